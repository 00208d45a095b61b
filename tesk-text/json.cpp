/*
 * Parses JSON text into a tree of Value nodes and reads typed data out of that tree, with errors
 * that carry a line and column. A Parser walks the text once by recursive descent and stops at the
 * first error. Numbers stay in the tree as text, so range and integer checks wait until a reader
 * asks for a type. The Dialect chooses wording, column counting and the nesting limit. The record
 * and variant readers return pointers into the tree, so the Value must outlive their results and
 * stay unchanged meanwhile.
 */
#include "tesk-text/json.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "tesk-text/utf8.hpp"

namespace tesk::text::json {

std::string Error::to_string() const {
    return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

namespace {

// Refers to the text and the dialect without copying them, so both must outlive the parser. The
// functions that read a value start with pos_ on its first character and leave it just past the
// last one. After an error nothing is rewound; the whole parse ends.
class Parser {
public:
    Parser(std::string_view text, const Dialect& dialect) : text_(text), dialect_(dialect) {}

    // Accepts exactly one value with whitespace around it. Blank text fails in parse_value as an
    // early end, and "1 2" fails at column 3, on the second number.
    std::expected<Value, Error> document() {
        skip_whitespace();
        Value value;
        if (auto ok = parse_value(value, 0); !ok) return std::unexpected(ok.error());
        skip_whitespace();
        if (pos_ < text_.size()) return fail_here("trailing characters");
        return value;
    }

private:
    std::string_view text_;
    const Dialect& dialect_;
    std::size_t pos_ = 0;
    Position next_{1, 1};  // of the next character
    Position last_{1, 0};  // of the last consumed character

    // The one place that moves pos_, which keeps the offset and both positions in step. It must
    // not be called at the end of the text.
    void advance() {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        // Bytes of the form 10xxxxxx continue a UTF-8 character. When columns count characters
        // they move neither position: a two-byte letter takes one column, and two when bytes are
        // counted. A newline still belongs to the line it ends, so last_ is taken before the line
        // number goes up.
        if (!dialect_.columns_in_characters || (c & 0xC0) != 0x80) last_ = next_;
        if (c == '\n') {
            ++next_.line;
            next_.column = 1;
        } else if (!dialect_.columns_in_characters || (c & 0xC0) != 0x80) {
            ++next_.column;
        }
        ++pos_;
    }

    // For the unfinished text "[1" this is column 3 or column 2, depending on the dialect. For
    // empty text the second form gives column 0, the starting value of last_.
    Position end_position() const { return dialect_.end_after_last_character ? next_ : last_; }

    std::unexpected<Error> fail_here(std::string message) const {
        return std::unexpected(Error{std::move(message), pos_ < text_.size() ? next_ : end_position()});
    }

    std::unexpected<Error> fail_eof(std::string_view what) const {
        return std::unexpected(Error{fmt::format("EOF while parsing {}", what), end_position()});
    }

    bool at_end() const { return pos_ >= text_.size(); }

    void skip_whitespace() {
        while (!at_end()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            advance();
        }
    }

    // Consumes the word whole or not at all, so after a mismatch the error still points at its
    // first letter. Text that ends early does not match either: "nul" is reported as a wrong word
    // and not as an early end.
    bool eat_literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        for (std::size_t i = 0; i < word.size(); ++i) advance();
        return true;
    }

    // The depth is the number of containers already open around this value, 0 at the top.
    std::expected<void, Error> parse_value(Value& out, std::size_t depth) {
        if (at_end()) return fail_eof("a value");
        // Recorded before anything is consumed, so that type errors found later by the readers
        // point at the start of the value.
        out.position = next_;
        const char c = text_[pos_];
        switch (c) {
            case 'n':
                if (!eat_literal("null")) return fail_here("expected ident");
                out.kind = Value::Kind::Null;
                return {};
            case 't':
                // What follows the word is not looked at here. In "truex" the x is reported by
                // whoever reads on, as a trailing character at the top level.
                if (!eat_literal("true")) return fail_here("expected ident");
                out.kind = Value::Kind::Bool;
                out.boolean = true;
                return {};
            case 'f':
                if (!eat_literal("false")) return fail_here("expected ident");
                out.kind = Value::Kind::Bool;
                out.boolean = false;
                return {};
            case '"':
                out.kind = Value::Kind::String;
                return parse_string(out.text);
            case '[':
                // Checked before the recursion, which bounds the use of the stack. With a limit of
                // 2, "[[" is accepted and a third bracket fails at its own position. Arrays and
                // objects count together.
                if (depth + 1 > dialect_.max_depth) return fail_here("recursion limit exceeded");
                return parse_array(out, depth + 1);
            case '{':
                if (depth + 1 > dialect_.max_depth) return fail_here("recursion limit exceeded");
                return parse_object(out, depth + 1);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    out.kind = Value::Kind::Number;
                    return parse_number(out.text);
                }
                return fail_here("expected value");
        }
    }

    bool digit_here() const { return !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9'; }

    // At least one digit, then any more.
    std::expected<void, Error> digits() {
        if (!digit_here()) return at_end() ? fail_eof("a value") : fail_here("invalid number");
        while (digit_here()) advance();
        return {};
    }

    // Checks the number against the grammar and keeps its exact text. Nothing is converted here,
    // so large integers lose no digits and "1.0" stays distinct from "1".
    std::expected<void, Error> parse_number(std::string& out) {
        const std::size_t start = pos_;
        if (text_[pos_] == '-') advance();
        // A leading zero must stand alone before any fraction or exponent: "0" and "-0.5" pass,
        // while "01" fails at the 1.
        if (digit_here() && text_[pos_] == '0') {
            advance();
            if (digit_here()) return fail_here("invalid number");
        } else if (auto ok = digits(); !ok) {
            return ok;
        }
        if (!at_end() && text_[pos_] == '.') {
            advance();
            if (auto ok = digits(); !ok) return ok;
        }
        if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            advance();
            if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) advance();
            if (auto ok = digits(); !ok) return ok;
        }
        out.assign(text_.substr(start, pos_ - start));
        return {};
    }

    std::expected<char32_t, Error> parse_hex4() {
        char32_t v = 0;
        // The digits come highest first: "00e9" runs through 0, 0, 14 and 14 * 16 + 9 = 233. A
        // wrong character is not consumed, so the error points at it.
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return fail_eof("a string");
            const char c = text_[pos_];
            char32_t d = 0;
            if (c >= '0' && c <= '9')
                d = static_cast<char32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<char32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<char32_t>(c - 'A' + 10);
            else
                return fail_here("invalid escape");
            v = v * 16 + d;
            advance();
        }
        return v;
    }

    // The code point of a \u escape whose "\u" is consumed, a surrogate pair joined.
    std::expected<char32_t, Error> parse_unicode_escape() {
        auto hi = parse_hex4();
        if (!hi) return hi;
        // The second half of a pair cannot come first. The dialect changes only the wording of the
        // error.
        if (*hi >= 0xDC00 && *hi <= 0xDFFF) {
            return fail_here(dialect_.names_trailing_surrogates ? "lone trailing surrogate in hex escape"
                                                                : "lone leading surrogate in hex escape");
        }
        // Outside the surrogate range the four digits are already the whole code point.
        if (*hi < 0xD800 || *hi > 0xDBFF) return hi;
        if (!eat_literal("\\u")) return at_end() ? fail_eof("a string") : fail_here("unexpected end of hex escape");
        auto lo = parse_hex4();
        if (!lo) return lo;
        if (*lo < 0xDC00 || *lo > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        // Each half carries ten bits. D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600.
        return 0x10000 + ((*hi - 0xD800) << 10) + (*lo - 0xDC00);
    }

    // Expects pos_ on the opening quote, which the callers have checked. Any earlier content of
    // out is dropped.
    std::expected<void, Error> parse_string(std::string& out) {
        advance();  // opening quote
        out.clear();
        while (true) {
            if (at_end()) return fail_eof("a string");
            // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative
            // and be taken for a control character below.
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                advance();
                break;
            }
            if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            if (c != '\\') {
                // Bytes of longer UTF-8 characters are copied one at a time; whether they form
                // valid characters is checked once for the whole string at the end.
                out += static_cast<char>(c);
                advance();
                continue;
            }
            advance();
            if (at_end()) return fail_eof("a string");
            const char e = text_[pos_];
            advance();
            // Pairs of an escape letter and the character it stands for. The loop steps by two so
            // that only the letters are compared: 'n' matches at index 10 and adds the newline at
            // index 11.
            static constexpr std::string_view ESCAPES = "\"\"\\\\//b\bf\fn\nr\rt\t";
            bool simple = false;
            for (std::size_t i = 0; i < ESCAPES.size(); i += 2) {
                if (ESCAPES[i] != e) continue;
                out += ESCAPES[i + 1];
                simple = true;
                break;
            }
            if (simple) continue;
            // The letter has been consumed already, so last_ is its position, while next_ would
            // point one past it.
            if (e != 'u') return std::unexpected(Error{"invalid escape", last_});
            auto cp = parse_unicode_escape();
            if (!cp) return std::unexpected(cp.error());
            append_utf8(out, *cp);
        }
        // The closing quote is behind us here, so this error points past the string and not at the
        // bad byte.
        if (!is_valid_utf8(out)) return fail_here("invalid unicode code point");
        return {};
    }

    // After an element: a comma (another must follow) or the closing bracket.
    // Returns true when the container is closed.
    std::expected<bool, Error> after_element(char close, std::string_view what) {
        skip_whitespace();
        if (at_end()) return fail_eof(what);
        if (text_[pos_] == ',') {
            advance();
            skip_whitespace();
            // Caught here because the caller would go on to read another element and report the
            // bracket as a wrong value or key. If the text ends after the comma, the caller
            // reports the early end.
            if (!at_end() && text_[pos_] == close) return fail_here("trailing comma");
            return false;
        }
        if (text_[pos_] == close) {
            advance();
            return true;
        }
        return fail_here(fmt::format("expected `,` or `{}`", close));
    }

    // After the opening bracket: true when the container is empty (and closed).
    std::expected<bool, Error> open(char close, std::string_view what) {
        advance();
        skip_whitespace();
        if (at_end()) return fail_eof(what);
        if (text_[pos_] != close) return false;
        advance();
        return true;
    }

    std::expected<void, Error> parse_array(Value& out, std::size_t depth) {
        out.kind = Value::Kind::Array;
        // The result has three states: an error and true both end the loop, and false means that
        // another element follows. The error case is sorted out after the loop.
        auto closed = open(']', "a list");
        while (closed && !*closed) {
            Value item;
            if (auto ok = parse_value(item, depth); !ok) return ok;
            out.items.push_back(std::move(item));
            closed = after_element(']', "a list");
        }
        if (!closed) return std::unexpected(closed.error());
        return {};
    }

    std::expected<void, Error> parse_object(Value& out, std::size_t depth) {
        out.kind = Value::Kind::Object;
        auto closed = open('}', "an object");
        while (closed && !*closed) {
            // Reached when the text ends right after a comma; the index below needs a character to
            // look at.
            if (at_end()) return fail_eof("an object");
            if (text_[pos_] != '"') return fail_here("key must be a string");
            Member member;
            member.position = next_;
            if (auto ok = parse_string(member.key); !ok) return ok;
            skip_whitespace();
            if (at_end()) return fail_eof("an object");
            if (text_[pos_] != ':') return fail_here("expected `:`");
            advance();
            skip_whitespace();
            if (auto ok = parse_value(member.value, depth); !ok) return ok;
            // Members keep their order in the text, and repeated keys are all stored. Whether a
            // repeat is an error is decided by the reader.
            out.members.push_back(std::move(member));
            closed = after_element('}', "an object");
        }
        if (!closed) return std::unexpected(closed.error());
        return {};
    }
};

// Goes by the spelling and not by the value, so "1.0" and "1e3" do not count as integers.
bool is_integer_text(std::string_view text) {
    return text.find_first_of(".eE") == std::string_view::npos;
}

Error invalid_integer(const Value& value, std::string_view expected) {
    return Error{fmt::format("invalid value: integer `{}`, expected {}", value.text, expected), value.position};
}

// The magnitude of an integer text (no fraction or exponent); false when it exceeds 64 bits.
bool magnitude(std::string_view digits, std::uint64_t& out) {
    // The sign is only skipped; callers look at it themselves.
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    std::uint64_t v = 0;
    for (const char c : digits) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so that v * 10 + d cannot wrap. With v at 1844674407370955161
        // a final 5 still fits, being the largest 64-bit value, and a final 6 does not. On failure
        // out is left alone.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

}  // namespace

// The tree and the errors hold their own strings, so the text may be released once this returns.
std::expected<Value, Error> parse(std::string_view text, const Dialect& dialect) {
    return Parser(text, dialect).document();
}

std::string describe(const Value& value, const Dialect& dialect) {
    switch (value.kind) {
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Bool:
            return fmt::format("boolean `{}`", value.boolean ? "true" : "false");
        case Value::Kind::Number:
            // The same 1.5 reads "number `1.5`" in this dialect and "floating point `1.5`" in the
            // other.
            if (dialect.plain_numbers) return fmt::format("number `{}`", value.text);
            return fmt::format("{} `{}`", is_integer_text(value.text) ? "integer" : "floating point", value.text);
        case Value::Kind::String:
            return fmt::format("string \"{}\"", value.text);
        case Value::Kind::Array:
            return "sequence";
        case Value::Kind::Object:
            return "map";
    }
    return "value";
}

Error invalid_type(const Value& value, std::string_view expected, const Dialect& dialect) {
    return Error{fmt::format("invalid type: {}, expected {}", describe(value, dialect), expected), value.position};
}

// Tells two failures apart: "1.5" or a string has the wrong type, while a negative or too large
// integer is an invalid value. The maximum itself is allowed.
std::expected<std::uint64_t, Error> read_unsigned(const Value& value, std::uint64_t max, std::string_view expected,
                                                  const Dialect& dialect) {
    if (value.kind != Value::Kind::Number || !is_integer_text(value.text)) {
        return std::unexpected(invalid_type(value, expected, dialect));
    }
    std::uint64_t v = 0;
    const bool negative = value.text.front() == '-';
    // A minus sign is refused only with a magnitude other than zero, so "-0" reads as 0.
    if (!magnitude(value.text, v) || (negative && v != 0) || v > max) {
        return std::unexpected(invalid_integer(value, expected));
    }
    return v;
}

std::expected<std::int64_t, Error> read_signed(const Value& value, std::int64_t min, std::int64_t max,
                                               std::string_view expected, const Dialect& dialect) {
    if (value.kind != Value::Kind::Number || !is_integer_text(value.text)) {
        return std::unexpected(invalid_type(value, expected, dialect));
    }
    std::uint64_t v = 0;
    const bool negative = value.text.front() == '-';
    // The lowest signed value has a magnitude one above the highest, 9223372036854775808, which is
    // accepted only with a minus sign.
    constexpr auto NEGATIVE_LIMIT = static_cast<std::uint64_t>(INT64_MAX) + 1;
    if (!magnitude(value.text, v) || v > (negative ? NEGATIVE_LIMIT : static_cast<std::uint64_t>(INT64_MAX))) {
        return std::unexpected(invalid_integer(value, expected));
    }
    // The subtraction is done unsigned, where wrapping is defined, and then converted: 5 becomes
    // 2^64 - 5 and so -5. Negating a signed value instead would overflow for the lowest one.
    const std::int64_t n = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    if (n < min || n > max) return std::unexpected(invalid_integer(value, expected));
    return n;
}

std::expected<double, Error> read_double(const Value& value, std::string_view expected, const Dialect& dialect) {
    if (value.kind != Value::Kind::Number) return std::unexpected(invalid_type(value, expected, dialect));
    // Whole numbers are accepted too, so "3" gives 3.0. The parser has already checked the
    // spelling, so no end pointer is needed to look for leftover characters.
    return std::strtod(value.text.c_str(), nullptr);
}

std::expected<bool, Error> read_bool(const Value& value, const Dialect& dialect) {
    if (value.kind != Value::Kind::Bool) return std::unexpected(invalid_type(value, "a boolean", dialect));
    return value.boolean;
}

std::expected<std::string, Error> read_string(const Value& value, const Dialect& dialect) {
    if (value.kind != Value::Kind::String) return std::unexpected(invalid_type(value, "a string", dialect));
    return value.text;
}

// Reads a record written as an object or as an array of its fields in order. The result follows
// the order of names: for a and b, both {"b":2,"a":1} and [1,2] give pointers to 1 and then 2.
std::expected<std::vector<const Value*>, Error> record_fields(const Value& value,
                                                              std::span<const std::string_view> names,
                                                              std::string_view what, const Dialect& dialect) {
    std::vector<const Value*> out(names.size(), nullptr);
    if (value.kind == Value::Kind::Array) {
        if (value.items.size() != names.size()) {
            return std::unexpected(Error{
                fmt::format("invalid length {}, expected {} with {} elements", value.items.size(), what, names.size()),
                value.position});
        }
        for (std::size_t k = 0; k < names.size(); ++k) out[k] = &value.items[k];
        return out;
    }
    if (value.kind != Value::Kind::Object) return std::unexpected(invalid_type(value, what, dialect));
    // Members whose key is not in names are passed over without an error, even when they are
    // repeated.
    for (const auto& member : value.members) {
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (member.key != names[k]) continue;
            // A filled slot also serves as the mark that this field was seen. A field set to null
            // fills its slot and so counts as present.
            if (out[k] != nullptr) {
                return std::unexpected(Error{fmt::format("duplicate field `{}`", member.key), member.value.position});
            }
            out[k] = &member.value;
        }
    }
    // Reports the first gap in the order of names, at the position of the whole object, since the
    // field has none of its own.
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (out[k] == nullptr) {
            return std::unexpected(Error{fmt::format("missing field `{}`", names[k]), value.position});
        }
    }
    return out;
}

// Accepts a variant as a bare string, or as an object with one member whose key is the name and
// whose value is the data. The returned index refers to names; the data pointer is null for the
// bare form.
std::expected<Variant, Error> enum_variant(const Value& value, std::span<const std::string_view> names,
                                           std::string_view what, const Dialect& dialect) {
    const std::string* name = nullptr;
    const Value* data = nullptr;
    if (value.kind == Value::Kind::String) {
        name = &value.text;
    } else if (value.kind == Value::Kind::Object) {
        if (value.members.size() != 1) {
            return std::unexpected(
                Error{fmt::format("invalid type: map with {} entries, expected enum {}", value.members.size(), what),
                      value.position});
        }
        name = &value.members[0].key;
        data = &value.members[0].value;
    } else {
        return std::unexpected(invalid_type(value, fmt::format("enum {}", what), dialect));
    }
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (names[k] == *name) return Variant{k, data};
    }
    return std::unexpected(
        Error{fmt::format("unknown variant `{}`, expected one of {}", *name, one_of(names)), value.position});
}

// Joins the names for an error message: three become "`a`, `b` or `c`" and two "`a` or `b`". A
// single name stands alone, and an empty list gives an empty string.
std::string one_of(std::span<const std::string_view> names) {
    std::string out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0) out += k + 1 == names.size() ? " or " : ", ";
        out += fmt::format("`{}`", names[k]);
    }
    return out;
}

}  // namespace tesk::text::json
