/*
 * Checks UTF-8 decoding one character at a time, then the functions that work on whole texts. The
 * cases centre on limits: the first and last code points of each encoded length, and how many
 * bytes an invalid sequence uses up, which decides how many replacement characters a lossy
 * decoding yields.
 */
#include "tesk-text/utf8.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tesk::text {
namespace {

TEST(Utf8, DecodesCharactersAndMaximalInvalidSubparts) {
    struct Case {
        std::string text;
        char32_t code_point;
        std::size_t length;
        bool valid;
    };
    // For invalid input, the length covers the bytes that could still have begun a character: F0
    // 9F 98 followed by "x" gives 3, leaving the "x" to be decoded next.
    const Case cases[] = {
        {"A", U'A', 1, true},
        {"\xC3\xA9", 0xE9, 2, true},
        {"\xE2\x82\xAC", 0x20AC, 3, true},
        {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"\x80", REPLACEMENT_CHARACTER, 1, false},              // a lone continuation byte
        {"\xC0\xAF", REPLACEMENT_CHARACTER, 1, false},          // an overlong lead
        {"\xE0\x80\x80", REPLACEMENT_CHARACTER, 1, false},      // overlong three-byte form
        {"\xED\xA0\x80", REPLACEMENT_CHARACTER, 1, false},      // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", REPLACEMENT_CHARACTER, 1, false},  // above U+10FFFF
        {"\xE2\x82", REPLACEMENT_CHARACTER, 2, false},          // cut short: one replacement for both
        {"\xF0\x9F\x98x", REPLACEMENT_CHARACTER, 3, false},
        {"\xFF", REPLACEMENT_CHARACTER, 1, false},
    };
    for (const auto& c : cases) {
        const Decoded d = decode_at(c.text, 0);
        EXPECT_EQ(d.code_point, c.code_point) << c.text;
        EXPECT_EQ(d.length, c.length) << c.text;
        EXPECT_EQ(d.valid, c.valid) << c.text;
        // Each valid row holds a single character, so the whole text is valid exactly when that
        // character fills it.
        EXPECT_EQ(is_valid_utf8(c.text), c.valid && c.length == c.text.size()) << c.text;
    }
}

TEST(Utf8, LossyDecodingAndEncodingRoundTrip) {
    EXPECT_EQ(decode_utf8_lossy("a\xF0\x9F\x98x\xC3"), "a\xEF\xBF\xBDx\xEF\xBF\xBD");
    // ED allows no second byte above 0x9F, so it fails alone, and each BF then fails as a lone
    // continuation byte: three replacements.
    const std::vector<std::uint8_t> bytes = {'o', 'k', 0xED, 0xBF, 0xBF};
    EXPECT_EQ(decode_utf8_lossy(bytes), "ok\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // Both sides of each change in encoded length, from one byte to four.
    for (const char32_t cp : {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
        std::string s;
        append_utf8(s, cp);
        const Decoded d = decode_at(s, 0);
        EXPECT_TRUE(d.valid) << static_cast<std::uint32_t>(cp);
        EXPECT_EQ(d.code_point, cp);
        EXPECT_EQ(d.length, s.size());
    }
    std::u32string seen;
    // An invalid byte reaches the callback as U+FFFD instead of being skipped.
    for_each_code_point("a\xC3\xA9\xFF", [&](char32_t cp) { seen += cp; });
    EXPECT_EQ(seen, (std::u32string{U'a', 0xE9, REPLACEMENT_CHARACTER}));
}

}  // namespace
}  // namespace tesk::text
