#pragma once
// A strict JSON reader for the program's own files. Unlike general-purpose readers it keeps
// every member of an object in document order, duplicates included, and numbers as written,
// so that the typed readers above it can reject duplicate keys, fractions, exponents and
// out-of-range integers with exact messages.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::protocol::json {

struct Position {
    std::size_t line = 1;    // from 1
    std::size_t column = 0;  // from 1; 0 before the first character
    bool operator==(const Position&) const = default;
};

struct Error {
    std::string message;  // the fixed text, e.g. "duplicate field `max_fps`"
    Position position;
    bool operator==(const Error&) const = default;
    // The message followed by " at line {} column {}".
    std::string to_string() const;
};

struct Member;

struct Value {
    enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;  // the contents of a string, or a number exactly as written
    std::vector<Value> items;
    std::vector<Member> members;  // document order, duplicates kept
    Position position;            // of the value's first character
};

struct Member {
    std::string key;
    Value value;
    Position position;  // of the key
};

// Deepest nesting of arrays and objects that is accepted.
inline constexpr std::size_t MAX_DEPTH = 128;

// Parses one JSON value with only space, tab, line feed and carriage return around it.
// Strings must be valid UTF-8 and their \u escapes valid code points; a byte-order mark is
// not whitespace.
std::expected<Value, Error> parse(std::string_view text);

// How a value is described in messages: "integer `-1`", "string \"x\"", "map", ...
std::string describe(const Value& value);

// "invalid type: {describe}, expected {expected}" at the value.
Error invalid_type(const Value& value, std::string_view expected);

// Reads an unsigned integer written without sign, fraction or exponent, at most `max`;
// `expected` names the type in messages ("u32").
std::expected<std::uint64_t, Error> read_unsigned(const Value& value, std::uint64_t max, std::string_view expected);

std::expected<bool, Error> read_bool(const Value& value);

// Stores a read value in a field, or passes the error on.
template <typename T>
std::expected<void, Error> assign(T& field, std::expected<T, Error> read) {
    if (!read) return std::unexpected(std::move(read.error()));
    field = std::move(*read);
    return {};
}
std::expected<std::string, Error> read_string(const Value& value);

}  // namespace tesk::protocol::json
