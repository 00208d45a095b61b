#pragma once
// Trimming and splitting text.
#include <string>
#include <string_view>
#include <vector>

namespace tesk::text {

// Leading and trailing white space removed (the Unicode White_Space set, in UTF-8; a byte that
// starts no valid sequence is no white space).
std::string_view trim(std::string_view text);

// Leading and trailing bytes that occur in `bytes` removed (e.g. " \t").
std::string_view trim_bytes(std::string_view text, std::string_view bytes);

// The non-empty pieces between runs of (Unicode) white space.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Lines split at "\n"; a "\r" ending a line goes with it; a last line without a break counts;
// an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// ASCII letters changed case; every other byte kept.
std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);

}  // namespace tesk::text
