/*
 * Turns JSON text into a tree of values by recursive descent in a single forward pass, then offers
 * typed readers that check and convert single nodes. Each node keeps the position where it began,
 * so a reader that rejects a value long after parsing can still point into the text. Numbers stay
 * as their source text until a reader asks for them, which leaves range and integer checks to that
 * step. The first error ends the parse and is handed up unchanged through the recursion.
 */
#include "tesk-protocol/json_reader.hpp"

#include <fmt/format.h>

#include "tesk-protocol/wire.hpp"

namespace tesk::protocol::json {

std::string Error::to_string() const {
    return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

namespace {

// Good for one document: pos_ only moves forward and is never reset. The text is held as a view,
// so it must outlive the parser.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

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
    std::size_t pos_ = 0;
    Position next_{1, 1};  // of the next character
    Position last_{1, 0};  // of the last consumed character

    Position next_position() const { return next_; }

    void advance() {
        last_ = next_;
        if (text_[pos_] == '\n') {
            ++next_.line;
            next_.column = 1;
        } else {
            ++next_.column;
        }
        ++pos_;
    }

    // Points at the character that was not accepted, so callers must not advance past it first. At
    // the end of the text there is no such character and the last consumed one is named instead.
    std::unexpected<Error> fail_here(std::string message) const {
        return std::unexpected(Error{std::move(message), pos_ < text_.size() ? next_ : last_});
    }

    std::unexpected<Error> fail_eof(std::string_view what) const {
        return std::unexpected(Error{fmt::format("EOF while parsing {}", what), last_});
    }

    void skip_whitespace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            advance();
        }
    }

    // Consumes nothing on a mismatch, so for "nul" the error points at the "n". What follows the
    // word is not examined: in "nullx" the "x" is left for the caller to reject. Near the end
    // substr returns a shorter piece, which simply fails to match.
    bool eat_literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        for (std::size_t i = 0; i < word.size(); ++i) advance();
        return true;
    }

    // Expects whitespace to be skipped already, so that the recorded position is that of the value
    // itself, and a fresh Value, because items and members are appended. The depth counts the
    // arrays and objects already open around this value.
    std::expected<void, Error> parse_value(Value& out, std::size_t depth) {
        if (pos_ >= text_.size()) return fail_eof("a value");
        out.position = next_position();
        const char c = text_[pos_];
        switch (c) {
            case 'n':
                if (!eat_literal("null")) return fail_here("expected ident");
                out.kind = Value::Kind::Null;
                return {};
            case 't':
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
                // Checked before descending, which bounds the recursion and with it the stack used
                // by deeply nested input; exactly MAX_DEPTH open levels are still accepted.
                if (depth + 1 > MAX_DEPTH) return fail_here("recursion limit exceeded");
                return parse_array(out, depth + 1);
            case '{':
                if (depth + 1 > MAX_DEPTH) return fail_here("recursion limit exceeded");
                return parse_object(out, depth + 1);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    out.kind = Value::Kind::Number;
                    return parse_number(out.text);
                }
                return fail_here("expected value");
        }
    }

    bool digit_here() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }

    // Only checks the grammar and copies the spelling, so "-0.5e+3" is stored as those seven
    // characters. Keeping the text avoids the rounding a detour through double would bring to
    // large integers.
    std::expected<void, Error> parse_number(std::string& out) {
        const std::size_t start = pos_;
        if (text_[pos_] == '-') advance();
        if (!digit_here()) return pos_ >= text_.size() ? fail_eof("a value") : fail_here("invalid number");
        if (text_[pos_] == '0') {
            advance();
            // A leading zero must stand alone before the fraction or exponent: "0.5" passes, while
            // "01" fails at the "1".
            if (digit_here()) return fail_here("invalid number");
        } else {
            while (digit_here()) advance();
        }
        if (pos_ < text_.size() && text_[pos_] == '.') {
            advance();
            if (!digit_here()) return pos_ >= text_.size() ? fail_eof("a value") : fail_here("invalid number");
            while (digit_here()) advance();
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            advance();
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) advance();
            if (!digit_here()) return pos_ >= text_.size() ? fail_eof("a value") : fail_here("invalid number");
            while (digit_here()) advance();
        }
        out.assign(text_.substr(start, pos_ - start));
        return {};
    }

    // The cp passed in must be a code point up to 0x10FFFF and no surrogate, which the escape
    // handling in parse_string ensures. For example 0x20AC takes the three-byte branch and gives
    // E2 82 AC.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Reads exactly four digits in either case, so the result is at most 0xFFFF. Each digit is
    // checked before advancing, which leaves the error on the offending character.
    std::expected<std::uint32_t, Error> parse_hex4() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= text_.size()) return fail_eof("a string");
            const char c = text_[pos_];
            std::uint32_t d = 0;
            if (c >= '0' && c <= '9')
                d = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return fail_here("invalid escape");
            v = v * 16 + d;
            advance();
        }
        return v;
    }

    // Serves both values and object keys; pos_ must be on the opening quote. Bytes are copied one
    // by one and checked as UTF-8 only once the string is complete.
    std::expected<void, Error> parse_string(std::string& out) {
        advance();  // opening quote
        out.clear();
        while (true) {
            if (pos_ >= text_.size()) return fail_eof("a string");
            // Unsigned, because a byte of 0x80 or more in a signed char would be negative and be
            // taken for a control character below.
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                advance();
                break;
            }
            if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                advance();
                continue;
            }
            advance();
            if (pos_ >= text_.size()) return fail_eof("a string");
            const char e = text_[pos_];
            // Consumed before the switch, so last_ in the default case is the position of the
            // unknown escape letter.
            advance();
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    auto hi = parse_hex4();
                    if (!hi) return std::unexpected(hi.error());
                    std::uint32_t cp = *hi;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (!(eat_literal("\\u"))) {
                            return pos_ >= text_.size() ? fail_eof("a string")
                                                        : fail_here("unexpected end of hex escape");
                        }
                        auto lo = parse_hex4();
                        if (!lo) return std::unexpected(lo.error());
                        if (*lo < 0xDC00 || *lo > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    return std::unexpected(Error{"invalid escape", last_});
            }
        }
        // Covers the raw bytes copied above, as escapes yield only whole characters. The error
        // therefore points just after the closing quote, not at the bad byte.
        if (!is_valid_utf8(out)) return fail_here("invalid unicode code point");
        return {};
    }

    // The depth already includes this array and is passed on as it is; parse_value adds one for a
    // nested container.
    std::expected<void, Error> parse_array(Value& out, std::size_t depth) {
        out.kind = Value::Kind::Array;
        advance();  // [
        skip_whitespace();
        if (pos_ >= text_.size()) return fail_eof("a list");
        if (text_[pos_] == ']') {
            advance();
            return {};
        }
        while (true) {
            Value item;
            if (auto ok = parse_value(item, depth); !ok) return ok;
            out.items.push_back(std::move(item));
            skip_whitespace();
            if (pos_ >= text_.size()) return fail_eof("a list");
            if (text_[pos_] == ',') {
                advance();
                skip_whitespace();
                // Caught here because parse_value would report the bracket as "expected value". If
                // the text ends after the comma, the next round reports the end instead.
                if (pos_ < text_.size() && text_[pos_] == ']') return fail_here("trailing comma");
                continue;
            }
            if (text_[pos_] == ']') {
                advance();
                return {};
            }
            return fail_here("expected `,` or `]`");
        }
    }

    // Members are kept in text order and keys are not compared, so a repeated key yields two
    // members and the choice between them falls to whoever looks them up.
    std::expected<void, Error> parse_object(Value& out, std::size_t depth) {
        out.kind = Value::Kind::Object;
        advance();  // {
        skip_whitespace();
        if (pos_ >= text_.size()) return fail_eof("an object");
        if (text_[pos_] == '}') {
            advance();
            return {};
        }
        while (true) {
            // Needed from the second round on, when the text may end after a comma.
            if (pos_ >= text_.size()) return fail_eof("an object");
            if (text_[pos_] != '"') return fail_here("key must be a string");
            Member member;
            // The position of the key; the value records its own in parse_value.
            member.position = next_position();
            if (auto ok = parse_string(member.key); !ok) return ok;
            skip_whitespace();
            if (pos_ >= text_.size()) return fail_eof("an object");
            if (text_[pos_] != ':') return fail_here("expected `:`");
            advance();
            skip_whitespace();
            if (auto ok = parse_value(member.value, depth); !ok) return ok;
            out.members.push_back(std::move(member));
            skip_whitespace();
            if (pos_ >= text_.size()) return fail_eof("an object");
            if (text_[pos_] == ',') {
                advance();
                skip_whitespace();
                if (pos_ < text_.size() && text_[pos_] == '}') return fail_here("trailing comma");
                continue;
            }
            if (text_[pos_] == '}') {
                advance();
                return {};
            }
            return fail_here("expected `,` or `}`");
        }
    }
};

// Judges the spelling, not the amount: "1.0" and "1e3" count as floating point, "-0" as an
// integer.
bool is_integer_text(std::string_view text) {
    return text.find_first_of(".eE") == std::string_view::npos;
}

}  // namespace

// The tree holds copies of all texts, so it stays usable after the input is gone.
std::expected<Value, Error> parse(std::string_view text) {
    return Parser(text).document();
}

// Supplies the "found" part of type errors. String content is inserted as it is, without escaping
// quotes or line breaks.
std::string describe(const Value& value) {
    switch (value.kind) {
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Bool:
            return fmt::format("boolean `{}`", value.boolean ? "true" : "false");
        case Value::Kind::Number:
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

Error invalid_type(const Value& value, std::string_view expected) {
    return Error{fmt::format("invalid type: {}, expected {}", describe(value), expected), value.position};
}

// A wrong kind or a fractional spelling is an "invalid type", while an integer outside 0..max is
// an "invalid value". With max 255, "-0" reads as 0, and "256" and "-1" are refused. The digit
// loop relies on the form parse_number guarantees: an optional minus and at least one digit.
std::expected<std::uint64_t, Error> read_unsigned(const Value& value, std::uint64_t max, std::string_view expected) {
    if (value.kind != Value::Kind::Number || !is_integer_text(value.text)) {
        return std::unexpected(invalid_type(value, expected));
    }
    std::string_view digits = value.text;
    const bool negative = digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    std::uint64_t v = 0;
    bool overflow = false;
    for (const char c : digits) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so v never wraps. From v = 1844674407370955161 a further 5 is
        // accepted and gives UINT64_MAX, while a 6 lowers the quotient by one and counts as
        // overflow.
        if (v > (UINT64_MAX - d) / 10) {
            overflow = true;
            break;
        }
        v = v * 10 + d;
    }
    // The overflow flag must be tested as well, because v then holds only the digits read so far
    // and could pass the max check.
    if ((negative && v != 0) || overflow || v > max) {
        return std::unexpected(
            Error{fmt::format("invalid value: integer `{}`, expected {}", value.text, expected), value.position});
    }
    return v;
}

// No conversion takes place: 0, 1 and "true" in quotes are type errors.
std::expected<bool, Error> read_bool(const Value& value) {
    if (value.kind != Value::Kind::Bool) return std::unexpected(invalid_type(value, "a boolean"));
    return value.boolean;
}

// Null is a type error here too; an empty string is accepted.
std::expected<std::string, Error> read_string(const Value& value) {
    if (value.kind != Value::Kind::String) return std::unexpected(invalid_type(value, "a string"));
    return value.text;
}

}  // namespace tesk::protocol::json
