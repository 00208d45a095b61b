/*
 * Exercises the reader on its own, below the level of settings fields. The parse function turns
 * text into a tree of values or an error with a message and a position, and read_unsigned then
 * converts a number value within a given limit. Numbers stay as source text in the tree, so range
 * and type are judged only at that second step.
 */
#include "tesk-protocol/json_reader.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tesk::protocol::json {
namespace {

// Both b members are kept, in place, so code that walks the members can detect a duplicate key
// itself.
TEST(JsonReader, KeepsMembersInOrderWithDuplicates) {
    const auto v = parse(R"({"b": 1, "a": [true, null, "x"], "b": -2.5e3})");
    ASSERT_TRUE(v) << v.error().to_string();
    ASSERT_EQ(v->members.size(), 3u);
    EXPECT_EQ(v->members[0].key, "b");
    EXPECT_EQ(v->members[1].key, "a");
    EXPECT_EQ(v->members[2].value.text, "-2.5e3");
    EXPECT_EQ(v->members[1].value.items.size(), 3u);
    EXPECT_EQ(v->members[1].value.items[2].text, "x");
}

// The last two escapes are a surrogate pair and must join into one character: 0x10000 + 0x3D *
// 0x400 + 0x200 = 0x1F600, which is four bytes in UTF-8.
TEST(JsonReader, StringEscapes) {
    const auto v = parse(R"("q\" b\\ s\/ \b\f\n\r\t \u00e9 \ud83d\ude00")");
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_EQ(v->text, "q\" b\\ s/ \b\f\n\r\t \xC3\xA9 \xF0\x9F\x98\x80");
}

TEST(JsonReader, RejectsMalformedText) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
        Position position;
    };
    const Case cases[] = {
        {"empty", "", "EOF while parsing a value", {1, 0}},
        {"blank", " \n ", "EOF while parsing a value", {2, 1}},
        {"byte-order mark", "\xEF\xBB\xBF{}", "expected value", {1, 1}},
        {"trailing text", "{} x", "trailing characters", {1, 4}},
        {"second value", "{}\n{}", "trailing characters", {2, 1}},
        {"unclosed object", "{\"a\": 1", "EOF while parsing an object", {1, 7}},
        {"unclosed array", "[1,", "EOF while parsing a value", {1, 3}},
        {"trailing comma", "[1,]", "trailing comma", {1, 4}},
        {"trailing comma in object", "{\"a\": 1,}", "trailing comma", {1, 9}},
        {"bare key", "{a: 1}", "key must be a string", {1, 2}},
        {"missing colon", "{\"a\" 1}", "expected `:`", {1, 6}},
        {"leading zero", "01", "invalid number", {1, 2}},
        {"lone minus", "-x", "invalid number", {1, 2}},
        {"bad fraction", "1.", "EOF while parsing a value", {1, 2}},
        {"plus sign", "+1", "expected value", {1, 1}},
        {"nan", "NaN", "expected value", {1, 1}},
        {"bad literal", "tru", "expected ident", {1, 1}},
        {"raw control character",
         "\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string",
         {1, 3}},
        {"bad escape", R"("\x")", "invalid escape", {1, 3}},
        {"lone trailing surrogate", R"("\udc00")", "lone leading surrogate in hex escape", {1, 8}},
        {"lone leading surrogate", R"("\ud800x")", "unexpected end of hex escape", {1, 8}},
        {"invalid UTF-8", "\"\xFF\"", "invalid unicode code point", {1, 3}},
        {"comment", "// x\n{}", "expected value", {1, 1}},
        {"unclosed string", "\"abc", "EOF while parsing a string", {1, 4}},
    };
    for (const auto& c : cases) {
        const auto v = parse(c.text);
        ASSERT_FALSE(v) << c.name;
        EXPECT_EQ(v.error().message, c.message) << c.name;
        EXPECT_EQ(v.error().position, c.position) << c.name << ": " << v.error().to_string();
    }
}

// A depth of exactly MAX_DEPTH is accepted. The second text never closes its brackets, so getting
// the limit message and not an end-of-text one shows that parsing stops at the bound.
TEST(JsonReader, NestingIsBounded) {
    EXPECT_TRUE(parse(std::string(MAX_DEPTH, '[') + std::string(MAX_DEPTH, ']')));
    const auto deep = parse(std::string(100000, '['));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

// The limit is inclusive, and the last argument is the type name shown in messages. A minus sign
// alone does not disqualify a number, as -0 reads as 0. One more than UINT64_MAX is reported with
// its original digits and does not wrap to 0.
TEST(JsonReader, UnsignedIntegers) {
    auto num = [](const char* t) { return parse(t).value(); };
    EXPECT_EQ(read_unsigned(num("0"), 255, "u8").value(), 0u);
    EXPECT_EQ(read_unsigned(num("-0"), 255, "u8").value(), 0u);
    EXPECT_EQ(read_unsigned(num("255"), 255, "u8").value(), 255u);
    EXPECT_EQ(read_unsigned(num("18446744073709551615"), UINT64_MAX, "u64").value(), UINT64_MAX);
    EXPECT_EQ(read_unsigned(num("18446744073709551616"), UINT64_MAX, "u64").error().message,
              "invalid value: integer `18446744073709551616`, expected u64");
    EXPECT_EQ(read_unsigned(num("256"), 255, "u8").error().message, "invalid value: integer `256`, expected u8");
    EXPECT_EQ(read_unsigned(num("\"1\""), 255, "u8").error().message, "invalid type: string \"1\", expected u8");
    EXPECT_EQ(read_unsigned(num("[]"), 255, "u8").error().message, "invalid type: sequence, expected u8");
    EXPECT_EQ(read_unsigned(num("{}"), 255, "u8").error().message, "invalid type: map, expected u8");
}

}  // namespace
}  // namespace tesk::protocol::json
