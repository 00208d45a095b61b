#pragma once
// UTF-8: checking, cleaning, decoding and encoding, and the Unicode White_Space set.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tesk::text {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// One decoded character: a valid sequence gives its code point and length; an invalid one gives
// U+FFFD and the length of its maximal valid prefix (at least 1 byte), as Unicode's "substitution
// of maximal subparts" counts it.
struct Decoded {
    char32_t code_point = REPLACEMENT_CHARACTER;
    std::size_t length = 1;
    bool valid = false;
};

// The character that starts at byte `at` of `text` (at < text.size()).
Decoded decode_at(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

// The text with every invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

// Appends the UTF-8 form of a code point (at most U+10FFFF, surrogates not checked).
void append_utf8(std::string& out, char32_t code_point);

// Calls f(code_point) for each character in order; an invalid sequence counts as U+FFFD.
template <class F>
void for_each_code_point(std::string_view text, F&& f) {
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decode_at(text, at);
        f(d.code_point);
        at += d.length;
    }
}

// The Unicode White_Space property (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_space(char32_t code_point);

}  // namespace tesk::text
