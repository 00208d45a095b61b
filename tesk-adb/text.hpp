#pragma once
// Text rules shared by the bridge's runner and parsers: lines, Unicode white space, UTF-8.
#include <string_view>

#include "tesk-text/strings.hpp"
#include "tesk-text/utf8.hpp"

namespace tesk::adb {

using text::decode_utf8_lossy;
using text::is_valid_utf8;
using text::split_lines;
using text::split_whitespace;
using text::trim;

inline bool starts_with(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix);
}

}  // namespace tesk::adb
