#include "tesk-text/strings.hpp"
#include "tesk-text/utf8.hpp"

#include <gtest/gtest.h>

namespace tesk::text {
namespace {

TEST(Text, Lines) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_lines(""), V{});
    EXPECT_EQ(split_lines("a"), V{"a"});
    EXPECT_EQ(split_lines("a\r\nb\n"), (V{"a", "b"}));
    EXPECT_EQ(split_lines("a\n\nb"), (V{"a", "", "b"}));
    EXPECT_EQ(split_lines("a\r"), V{"a\r"});  // only a CR before a line break goes
}

TEST(Text, UnicodeWhiteSpace) {
    // U+00A0, U+2003, U+3000 and U+0085 are white space; U+200B (zero width space) is not.
    EXPECT_EQ(trim("\xC2\xA0 \t a b \xE2\x80\x83\xE3\x80\x80\xC2\x85"), "a b");
    EXPECT_EQ(trim("\xE2\x80\x8B"
                   "a"),
              "\xE2\x80\x8B"
              "a");
    EXPECT_EQ(trim(" \xE2\x80\xA8 "), "");
    EXPECT_EQ(split_whitespace("a\xE2\x80\x8A"
                               "b\t\tc "),
              (std::vector<std::string_view>{"a", "b", "c"}));
    // A non-space character whose UTF-8 ends in the byte of U+0085's tail is kept whole.
    EXPECT_EQ(trim("x\xC3\x85"), "x\xC3\x85");
}

TEST(Text, Utf8) {
    EXPECT_TRUE(is_valid_utf8("Halo — °"));
    EXPECT_FALSE(is_valid_utf8("\xFF"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a UTF-16 surrogate
    EXPECT_EQ(decode_utf8_lossy("a\xFF"
                                "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(decode_utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");  // a truncated sequence is one U+FFFD
    EXPECT_EQ(decode_utf8_lossy("ok\r\n"), "ok\r\n");
}

TEST(Text, TrimBytesAndCase) {
    EXPECT_EQ(trim_bytes(" \t a b\t ", " \t"), "a b");
    EXPECT_EQ(trim_bytes("\r\n", " \t"), "\r\n");
    EXPECT_EQ(trim_bytes(" \t ", " \t"), "");
    EXPECT_EQ(trim_bytes("", " "), "");
    EXPECT_EQ(to_lower_ascii("ArrowUP \xC3\x84"), "arrowup \xC3\x84");
    EXPECT_EQ(to_upper_ascii("f5 \xC3\xA4"), "F5 \xC3\xA4");
}

}  // namespace
}  // namespace tesk::text
