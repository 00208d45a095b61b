#pragma once
// A strict JSON reader for the program's own files and requests. Unlike general-purpose readers
// it keeps every member of an object in document order, duplicates included, numbers as written
// and the line and column of every value, so that the typed readers above it can reject
// duplicate keys, fractions, exponents and out-of-range integers with exact messages. Helpers
// below read records (an object by name or an array by position) and enumerations (a bare name
// or an object with one key).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesk::text::json {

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

// How one kind of file words its positions and messages; the defaults are the settings files'.
struct Dialect {
    // Deepest nesting of arrays and objects that is accepted.
    std::size_t max_depth = 128;
    // Columns count characters (code points) rather than bytes.
    bool columns_in_characters = false;
    // A text that ends too early is reported after its last character rather than on it.
    bool end_after_last_character = false;
    // A lone trailing surrogate escape is named so (else it is reported as a lone leading one).
    bool names_trailing_surrogates = false;
    // Messages say "number `1.5`" rather than "integer `1`" / "floating point `1.5`".
    bool plain_numbers = false;
};

struct Member;

struct Value {
    enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;  // the contents of a string, or a number exactly as written
    // Children are held through the vectors' own storage, so the type is complete for any
    // standard library before Member is.
    std::vector<Value> items;
    std::vector<Member> members;  // document order, duplicates kept
    Position position;            // of the value's first character
};

struct Member {
    std::string key;
    Value value;
    Position position;  // of the key
};

// Deepest nesting of arrays and objects that the default dialect accepts.
inline constexpr std::size_t MAX_DEPTH = Dialect{}.max_depth;

// Parses one JSON value with only space, tab, line feed and carriage return around it.
// Strings must be valid UTF-8 and their \u escapes valid code points; a byte-order mark is
// not whitespace.
std::expected<Value, Error> parse(std::string_view text, const Dialect& dialect = {});

// How a value is described in messages: "integer `-1`", "string \"x\"", "map", ...
std::string describe(const Value& value, const Dialect& dialect = {});

// "invalid type: {describe}, expected {expected}" at the value.
Error invalid_type(const Value& value, std::string_view expected, const Dialect& dialect = {});

// Reads an integer written without fraction or exponent, at most `max` (a minus sign only
// before zero); `expected` names the type in messages ("u32").
std::expected<std::uint64_t, Error> read_unsigned(const Value& value, std::uint64_t max, std::string_view expected,
                                                  const Dialect& dialect = {});
// read_unsigned up to the largest value of T, as a T.
template <class T>
std::expected<T, Error> read_unsigned_as(const Value& value, std::string_view expected, const Dialect& dialect = {}) {
    auto n = read_unsigned(value, std::numeric_limits<T>::max(), expected, dialect);
    if (!n) return std::unexpected(std::move(n.error()));
    return static_cast<T>(*n);
}

// Reads an integer written without fraction or exponent, within [min, max].
std::expected<std::int64_t, Error> read_signed(const Value& value, std::int64_t min, std::int64_t max,
                                               std::string_view expected, const Dialect& dialect = {});
// Reads any number as the nearest double (±infinity beyond its range).
std::expected<double, Error> read_double(const Value& value, std::string_view expected, const Dialect& dialect = {});

std::expected<bool, Error> read_bool(const Value& value, const Dialect& dialect = {});
std::expected<std::string, Error> read_string(const Value& value, const Dialect& dialect = {});

// Stores a read value in a field, or passes the error on.
template <typename T>
std::expected<void, Error> assign(T& field, std::expected<T, Error> read) {
    if (!read) return std::unexpected(std::move(read.error()));
    field = std::move(*read);
    return {};
}

// The fields of a record, given as an object (by name, in any order) or as an array (by
// position), in the order of `names`. Unknown keys of an object are skipped; a duplicated or
// missing key and an array of another length are errors. `what` names the record in messages
// ("struct TouchBinding").
std::expected<std::vector<const Value*>, Error> record_fields(const Value& value,
                                                              std::span<const std::string_view> names,
                                                              std::string_view what, const Dialect& dialect = {});

// One variant of an enumeration: a bare string names a variant without data, an object with one
// key a variant with data (`data` is then that key's value, else null).
struct Variant {
    std::size_t index = 0;
    const Value* data = nullptr;
};
std::expected<Variant, Error> enum_variant(const Value& value, std::span<const std::string_view> names,
                                           std::string_view what, const Dialect& dialect = {});

// "`a`, `b` or `c`".
std::string one_of(std::span<const std::string_view> names);

}  // namespace tesk::text::json
