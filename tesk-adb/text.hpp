#pragma once
// Text rules shared by the bridge's runner and parsers: lines, Unicode white space, UTF-8.
#include <string>
#include <string_view>
#include <vector>

namespace tesk::adb {

// Lines split at "\n"; a "\r" ending a line goes with it; a last line without a break counts;
// an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// Leading and trailing white space removed (the Unicode White_Space set, in UTF-8).
std::string_view trim(std::string_view text);

// The non-empty pieces between runs of white space.
std::vector<std::string_view> split_whitespace(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

bool starts_with(std::string_view text, std::string_view prefix);

}  // namespace tesk::adb
