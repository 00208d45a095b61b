/*
 * Checks the JSON reader from text to typed values: first the parsed tree and the exact errors of
 * parse, then what a dialect changes, then the readers that turn a Value into integers, doubles,
 * records and enumerations. Errors are compared by full wording and mostly by position too, so a
 * changed message or column fails here. The record and enumeration readers return pointers into
 * the parsed Value, so tests that follow such a pointer keep that Value alive.
 */
#include "tesk-text/json.hpp"

#include <cmath>
#include <deque>
#include <string>

#include <gtest/gtest.h>

namespace tesk::text::json {
namespace {

TEST(JsonReader, KeepsMembersInOrderWithDuplicates) {
    // The second "b" must come back as a third member rather than replace the first, and its
    // number must keep its spelling, exponent included.
    const auto v = parse(R"({"b": 1, "a": [true, null, "x"], "b": -2.5e3})");
    ASSERT_TRUE(v) << v.error().to_string();
    ASSERT_EQ(v->members.size(), 3u);
    EXPECT_EQ(v->members[0].key, "b");
    EXPECT_EQ(v->members[1].key, "a");
    EXPECT_EQ(v->members[2].value.text, "-2.5e3");
    EXPECT_EQ(v->members[1].value.items.size(), 3u);
    EXPECT_EQ(v->members[1].value.items[2].text, "x");
}

TEST(JsonReader, StringEscapes) {
    // The raw literal hands the backslashes to the parser undecoded. The last two escapes are one
    // surrogate pair: 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8.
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
        // The assertion must stop the test here, because error() may not be called on a result
        // that holds a value.
        ASSERT_FALSE(v) << c.name;
        EXPECT_EQ(v.error().message, c.message) << c.name;
        EXPECT_EQ(v.error().position, c.position) << c.name << ": " << v.error().to_string();
    }
}

TEST(JsonReader, NestingIsBounded) {
    // Exactly MAX_DEPTH levels still parse; the limit is inclusive.
    EXPECT_TRUE(parse(std::string(MAX_DEPTH, '[') + std::string(MAX_DEPTH, ']')));
    // No bracket is closed, so the depth error has to be raised on the way down, before the end of
    // the text is reached and reported instead.
    const auto deep = parse(std::string(100000, '['));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

TEST(JsonReader, UnsignedIntegers) {
    // value() throws if the text does not parse, which fails the test instead of passing an empty
    // Value on.
    auto num = [](const char* t) { return parse(t).value(); };
    EXPECT_EQ(read_unsigned(num("0"), 255, "u8").value(), 0u);
    EXPECT_EQ(read_unsigned(num("-0"), 255, "u8").value(), 0u);
    EXPECT_EQ(read_unsigned(num("255"), 255, "u8").value(), 255u);
    // The largest 64-bit value is read, and one more is refused. That number fits no uint64_t, so
    // the message has to quote the text as written.
    EXPECT_EQ(read_unsigned(num("18446744073709551615"), UINT64_MAX, "u64").value(), UINT64_MAX);
    EXPECT_EQ(read_unsigned(num("18446744073709551616"), UINT64_MAX, "u64").error().message,
              "invalid value: integer `18446744073709551616`, expected u64");
    // A number out of range is an "invalid value", whereas the wrong kind of JSON value is an
    // "invalid type".
    EXPECT_EQ(read_unsigned(num("256"), 255, "u8").error().message, "invalid value: integer `256`, expected u8");
    EXPECT_EQ(read_unsigned(num("\"1\""), 255, "u8").error().message, "invalid type: string \"1\", expected u8");
    EXPECT_EQ(read_unsigned(num("[]"), 255, "u8").error().message, "invalid type: sequence, expected u8");
    EXPECT_EQ(read_unsigned(num("{}"), 255, "u8").error().message, "invalid type: map, expected u8");
}

// What a dialect changes.
TEST(JsonDialect, PositionsAndMessages) {
    const Dialect characters{.columns_in_characters = true, .end_after_last_character = true};
    struct Case {
        const char* name;
        std::string text;
        Dialect dialect;
        std::string message;
        Position position;
    };
    // The first two rows share one text. In bytes, each of the two accented letters takes two
    // columns and `x` stands at 10; in characters it stands at 8. "[1" likewise ends at column 2
    // or, reported after its last character, at 3. With a depth of 2, the third bracket is the one
    // refused.
    const Case cases[] = {
        {"bytes", "[\"\xC3\xA9\xC3\xA9\", x]", {}, "expected value", {1, 10}},
        {"characters", "[\"\xC3\xA9\xC3\xA9\", x]", characters, "expected value", {1, 8}},
        {"end on last character", "[1", {}, "EOF while parsing a list", {1, 2}},
        {"end after it", "[1", characters, "EOF while parsing a list", {1, 3}},
        {"empty, after the end", "", characters, "EOF while parsing a value", {1, 1}},
        {"trailing surrogate",
         R"("\udc00")",
         {.names_trailing_surrogates = true},
         "lone trailing surrogate in hex escape",
         {1, 8}},
        {"shallow nesting", "[[[]]]", {.max_depth = 2}, "recursion limit exceeded", {1, 3}},
    };
    for (const auto& c : cases) {
        const auto v = parse(c.text, c.dialect);
        ASSERT_FALSE(v) << c.name;
        EXPECT_EQ(v.error().message, c.message) << c.name;
        EXPECT_EQ(v.error().position, c.position) << c.name << ": " << v.error().to_string();
    }
    // Nesting equal to max_depth is accepted, so the row above fails only for its third level.
    EXPECT_TRUE(parse("[[]]", {.max_depth = 2}));
    // One parsed Value is described under both dialects: the option changes the wording, not what
    // was stored.
    const auto number = parse("1.5").value();
    EXPECT_EQ(describe(number), "floating point `1.5`");
    EXPECT_EQ(describe(number, {.plain_numbers = true}), "number `1.5`");
}

TEST(JsonReaders, SignedIntegersAndDoubles) {
    auto num = [](const char* t) { return parse(t).value(); };
    EXPECT_EQ(read_signed(num("-2147483648"), INT32_MIN, INT32_MAX, "i32").value(), INT32_MIN);
    EXPECT_EQ(read_signed(num("-0"), INT32_MIN, INT32_MAX, "i32").value(), 0);
    EXPECT_EQ(read_signed(num("-9223372036854775808"), INT64_MIN, INT64_MAX, "i64").value(), INT64_MIN);
    // These lie just above and just below the 32-bit range, just above the signed 64-bit range,
    // and beyond 64 bits altogether. All must give the same error, so overflow while reading may
    // not wrap into an accepted number.
    for (const char* bad : {"2147483648", "-2147483649", "9223372036854775808", "99999999999999999999"}) {
        EXPECT_EQ(read_signed(num(bad), INT32_MIN, INT32_MAX, "i32").error().message,
                  std::string("invalid value: integer `") + bad + "`, expected i32");
    }
    // 1e3 is a whole number, but its exponent makes it a floating point in the reader's terms, so
    // the type is wrong rather than the value.
    EXPECT_EQ(read_signed(num("1e3"), INT32_MIN, INT32_MAX, "i32").error().message,
              "invalid type: floating point `1e3`, expected i32");
    EXPECT_EQ(read_double(num("-2.5e3"), "f64").value(), -2500.0);
    // A number too large for a double reads as infinity, not as an error.
    EXPECT_EQ(read_double(num("1e400"), "f64").value(), HUGE_VAL);
    EXPECT_EQ(read_double(num("null"), "f64").error().message, "invalid type: null, expected f64");
}

TEST(JsonReaders, RecordsAndEnumerations) {
    static constexpr std::string_view FIELDS[] = {"a", "b"};
    // The fields point into the parsed value: it is kept for the test's length.
    std::deque<Value> parsed;
    // A deque leaves its elements in place when it grows at the end, so pointers from earlier
    // calls stay valid; a vector could move them.
    auto fields = [&](const char* t) {
        return record_fields(parsed.emplace_back(parse(t).value()), FIELDS, "struct R");
    };
    // The result follows the order of FIELDS, not of the text: "a" comes first though written
    // last, and the unknown "x" is skipped.
    const auto by_name = fields(R"({"b": 2, "x": 0, "a": 1})");
    ASSERT_TRUE(by_name) << by_name.error().to_string();
    EXPECT_EQ((*by_name)[0]->text, "1");
    EXPECT_EQ((*by_name)[1]->text, "2");
    EXPECT_EQ((*fields("[1, 2]"))[1]->text, "2");
    EXPECT_EQ(fields("[1]").error().to_string(),
              "invalid length 1, expected struct R with 2 elements at line 1 column 1");
    // Column 15 is where the second `2` stands, past the repeated key.
    EXPECT_EQ(fields(R"({"a": 1, "a": 2})").error().to_string(), "duplicate field `a` at line 1 column 15");
    EXPECT_EQ(fields(R"({"a": 1})").error().message, "missing field `b`");
    EXPECT_EQ(fields("true").error().message, "invalid type: boolean `true`, expected struct R");

    static constexpr std::string_view VARIANTS[] = {"Tap", "Hold", "Swipe"};
    // The parsed Value dies when this lambda returns, so its callers may check the index, a null
    // data pointer or the message, but must not follow a data pointer.
    auto variant = [](const char* t) { return enum_variant(parse(t).value(), VARIANTS, "Gesture"); };
    EXPECT_EQ(variant(R"("Hold")")->index, 1u);
    EXPECT_EQ(variant(R"("Hold")")->data, nullptr);
    // Kept in a variable because `data` must point at the member's value inside this very object,
    // not at a copy.
    const auto with_data = parse(R"({"Swipe": [1]})").value();
    const auto swipe = enum_variant(with_data, VARIANTS, "Gesture");
    ASSERT_TRUE(swipe);
    EXPECT_EQ(swipe->index, 2u);
    EXPECT_EQ(swipe->data, &with_data.members[0].value);
    EXPECT_EQ(variant(R"("Drag")").error().message, "unknown variant `Drag`, expected one of `Tap`, `Hold` or `Swipe`");
    // Both keys are known variants, yet two entries are refused: an object must have exactly one
    // key to name a variant.
    EXPECT_EQ(variant(R"({"Tap": null, "Hold": null})").error().message,
              "invalid type: map with 2 entries, expected enum Gesture");
    EXPECT_EQ(variant("3").error().message, "invalid type: integer `3`, expected enum Gesture");
}

}  // namespace
}  // namespace tesk::text::json
