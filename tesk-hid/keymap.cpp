#include "tesk-hid/keymap.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cerrno>
#include <fstream>
#include <limits>
#include <optional>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "tesk-platform/files.hpp"
#include "tesk-platform/paths.hpp"

namespace tesk::hid {

namespace {

constexpr std::array<std::string_view, PAD_BUTTON_COUNT> PAD_BUTTON_NAMES = {
    "South",  "East",  "West", "North", "LB",     "RB",       "LT",       "RT",
    "Select", "Start", "L3",   "R3",    "DPadUp", "DPadDown", "DPadLeft", "DPadRight"};

// The d-pad's right shares "RT" with the right trigger: the d-pad names are the two-letter forms
// of up, down, left and right, like the arrow-key badges.
constexpr std::array<std::string_view, PAD_BUTTON_COUNT> PAD_BUTTON_SHORT = {
    "A", "B", "X", "Y", "LB", "RB", "LT", "RT", "SEL", "STA", "L3", "R3", "UP", "DN", "LF", "RT"};

constexpr std::array<std::string_view, 6> TRIGGER_NAMES = {"GamepadButton", "GamepadLeftStick", "GamepadRightStick",
                                                           "Key",           "WasdStick",        "LeftStickAndWasd"};
constexpr std::array<std::string_view, 3> KIND_NAMES = {"Tap", "Joystick", "LookStick"};

// Nesting deeper than this in a key-map file is refused rather than recursed into.
constexpr int MAX_DEPTH = 64;
// A key-map file is a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t MAX_FILE_SIZE = 16u * 1024u * 1024u;

// ---------------------------------------------------------------------------------------------
// A small JSON tree that keeps member order, duplicate keys and source positions, so that the
// profile reader can name the line and column of every problem.

struct Pos {
    int line = 1;
    int column = 1;
};

struct Value {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    Pos pos;
    bool boolean = false;
    std::string text;  // string contents, or the number's source text
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;
};

struct ParseFailure {
    std::string message;
};

std::string at(const std::string& what, Pos p) {
    return fmt::format("{} at line {} column {}", what, p.line, p.column);
}

class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    std::expected<Value, ParseFailure> parse_document() {
        skip_ws();
        auto v = parse_value(0);
        if (!v) return v;
        skip_ws();
        if (i_ != s_.size()) return fail("trailing characters");
        return v;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
    Pos pos_;

    std::unexpected<ParseFailure> fail(const std::string& what) const {
        return std::unexpected(ParseFailure{at(what, pos_)});
    }
    bool eof() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }
    void advance() {
        if (s_[i_] == '\n') {
            ++pos_.line;
            pos_.column = 1;
        } else if ((static_cast<unsigned char>(s_[i_]) & 0xC0) != 0x80) {
            ++pos_.column;
        }
        ++i_;
    }
    void skip_ws() {
        while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
    }

    std::expected<Value, ParseFailure> parse_value(int depth) {
        if (depth > MAX_DEPTH) return fail("recursion limit exceeded");
        if (eof()) return fail("EOF while parsing a value");
        Value v;
        v.pos = pos_;
        const char c = peek();
        if (c == '{') return parse_object(depth, v);
        if (c == '[') return parse_array(depth, v);
        if (c == '"') {
            auto str = parse_string();
            if (!str) return std::unexpected(str.error());
            v.type = Value::Type::String;
            v.text = std::move(*str);
            return v;
        }
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(v);
        if (literal("true")) {
            v.type = Value::Type::Bool;
            v.boolean = true;
            return v;
        }
        if (literal("false")) {
            v.type = Value::Type::Bool;
            return v;
        }
        if (literal("null")) return v;
        return fail("expected value");
    }

    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return false;
        for (std::size_t k = 0; k < word.size(); ++k) advance();
        return true;
    }

    std::expected<Value, ParseFailure> parse_number(Value v) {
        const std::size_t start = i_;
        if (peek() == '-') advance();
        if (eof() || !(peek() >= '0' && peek() <= '9')) return fail("invalid number");
        if (peek() == '0') {
            advance();
        } else {
            while (!eof() && peek() >= '0' && peek() <= '9') advance();
        }
        if (!eof() && peek() == '.') {
            advance();
            if (eof() || !(peek() >= '0' && peek() <= '9')) return fail("invalid number");
            while (!eof() && peek() >= '0' && peek() <= '9') advance();
        }
        if (!eof() && (peek() == 'e' || peek() == 'E')) {
            advance();
            if (!eof() && (peek() == '+' || peek() == '-')) advance();
            if (eof() || !(peek() >= '0' && peek() <= '9')) return fail("invalid number");
            while (!eof() && peek() >= '0' && peek() <= '9') advance();
        }
        v.type = Value::Type::Number;
        v.text = std::string(s_.substr(start, i_ - start));
        return v;
    }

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

    std::optional<std::uint32_t> hex4() {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            if (eof()) return std::nullopt;
            const char c = peek();
            std::uint32_t d;
            if (c >= '0' && c <= '9')
                d = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return std::nullopt;
            v = v * 16 + d;
            advance();
        }
        return v;
    }

    std::expected<std::string, ParseFailure> parse_string() {
        advance();  // opening quote
        std::string out;
        while (true) {
            if (eof()) return fail("EOF while parsing a string");
            const char c = peek();
            if (c == '"') {
                advance();
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character found while parsing a string");
            if (c != '\\') {
                out += c;
                advance();
                continue;
            }
            advance();
            if (eof()) return fail("EOF while parsing a string");
            const char e = peek();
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
                    auto cp = hex4();
                    if (!cp) return fail("invalid escape");
                    if (*cp >= 0xD800 && *cp < 0xDC00) {
                        if (s_.substr(i_, 2) != "\\u") return fail("unexpected end of hex escape");
                        advance();
                        advance();
                        auto lo = hex4();
                        if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
                        *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*lo - 0xDC00);
                    } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
                        return fail("lone trailing surrogate in hex escape");
                    }
                    append_utf8(out, *cp);
                    break;
                }
                default:
                    return fail("invalid escape");
            }
        }
    }

    std::expected<Value, ParseFailure> parse_array(int depth, Value v) {
        v.type = Value::Type::Array;
        advance();
        skip_ws();
        if (!eof() && peek() == ']') {
            advance();
            return v;
        }
        while (true) {
            skip_ws();
            auto item = parse_value(depth + 1);
            if (!item) return item;
            v.items.push_back(std::move(*item));
            skip_ws();
            if (eof()) return fail("EOF while parsing a list");
            if (peek() == ',') {
                advance();
                skip_ws();
                if (!eof() && peek() == ']') return fail("trailing comma");
                continue;
            }
            if (peek() == ']') {
                advance();
                return v;
            }
            return fail("expected `,` or `]`");
        }
    }

    std::expected<Value, ParseFailure> parse_object(int depth, Value v) {
        v.type = Value::Type::Object;
        advance();
        skip_ws();
        if (!eof() && peek() == '}') {
            advance();
            return v;
        }
        while (true) {
            skip_ws();
            if (eof()) return fail("EOF while parsing an object");
            if (peek() != '"') return fail("key must be a string");
            auto key = parse_string();
            if (!key) return std::unexpected(key.error());
            skip_ws();
            if (eof() || peek() != ':') return fail("expected `:`");
            advance();
            skip_ws();
            auto item = parse_value(depth + 1);
            if (!item) return item;
            v.members.emplace_back(std::move(*key), std::move(*item));
            skip_ws();
            if (eof()) return fail("EOF while parsing an object");
            if (peek() == ',') {
                advance();
                skip_ws();
                if (!eof() && peek() == '}') return fail("trailing comma");
                continue;
            }
            if (peek() == '}') {
                advance();
                return v;
            }
            return fail("expected `,` or `}`");
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Mapping the tree onto the profile model.

template <class T>
using Result = std::expected<T, ParseFailure>;

std::unexpected<ParseFailure> bad(const std::string& what, Pos p) {
    return std::unexpected(ParseFailure{at(what, p)});
}

std::string describe(const Value& v) {
    switch (v.type) {
        case Value::Type::Null:
            return "null";
        case Value::Type::Bool:
            return v.boolean ? "boolean `true`" : "boolean `false`";
        case Value::Type::Number:
            return fmt::format("number `{}`", v.text);
        case Value::Type::String:
            return fmt::format("string \"{}\"", v.text);
        case Value::Type::Array:
            return "sequence";
        case Value::Type::Object:
            return "map";
    }
    return "value";
}

std::unexpected<ParseFailure> wrong_type(const Value& v, std::string_view expected) {
    return bad(fmt::format("invalid type: {}, expected {}", describe(v), expected), v.pos);
}

template <std::size_t N>
std::string expected_list(const std::array<std::string_view, N>& names) {
    std::string out;
    for (std::size_t k = 0; k < N; ++k) {
        if (k > 0) out += k + 1 == N ? " or " : ", ";
        out += fmt::format("`{}`", names[k]);
    }
    return out;
}

// The fields of a record, given as an object (named, in any order) or as an array (positional).
// Unknown keys of an object are skipped; duplicated and missing keys are errors.
Result<std::vector<const Value*>> record_fields(const Value& v, std::span<const std::string_view> names,
                                                std::string_view what) {
    std::vector<const Value*> out(names.size(), nullptr);
    if (v.type == Value::Type::Array) {
        if (v.items.size() != names.size()) {
            return bad(
                fmt::format("invalid length {}, expected {} with {} elements", v.items.size(), what, names.size()),
                v.pos);
        }
        for (std::size_t k = 0; k < names.size(); ++k) out[k] = &v.items[k];
        return out;
    }
    if (v.type != Value::Type::Object) return wrong_type(v, what);
    for (const auto& [key, value] : v.members) {
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (key != names[k]) continue;
            if (out[k] != nullptr) return bad(fmt::format("duplicate field `{}`", key), value.pos);
            out[k] = &value;
        }
    }
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (out[k] == nullptr) return bad(fmt::format("missing field `{}`", names[k]), v.pos);
    }
    return out;
}

Result<std::string> as_string(const Value& v) {
    if (v.type != Value::Type::String) return wrong_type(v, "a string");
    return v.text;
}

Result<std::uint32_t> as_u32(const Value& v) {
    if (v.type != Value::Type::Number) return wrong_type(v, "u32");
    const bool integral = v.text.find_first_of(".eE") == std::string::npos;
    if (!integral) return wrong_type(v, "u32");
    if (v.text.starts_with('-')) {
        return bad(fmt::format("invalid value: integer `{}`, expected u32", v.text), v.pos);
    }
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
    if (ec != std::errc{} || p != v.text.data() + v.text.size() || n > std::numeric_limits<std::uint32_t>::max()) {
        return bad(fmt::format("invalid value: integer `{}`, expected u32", v.text), v.pos);
    }
    return static_cast<std::uint32_t>(n);
}

// A JSON number as a finite 32-bit float. Numbers that overflow the float range (1e400, 1e39)
// are refused instead of turning into infinities that the engine would have to cope with.
Result<float> as_f32(const Value& v) {
    if (v.type != Value::Type::Number) return wrong_type(v, "f32");
    errno = 0;
    const double d = std::strtod(v.text.c_str(), nullptr);
    const float f = static_cast<float>(d);
    if (!std::isfinite(d) || !std::isfinite(f)) {
        return bad(fmt::format("invalid value: number `{}`, expected a finite f32", v.text), v.pos);
    }
    return f;
}

Result<float> as_non_negative_f32(const Value& v, std::string_view field) {
    auto f = as_f32(v);
    if (!f) return f;
    if (*f < 0.0f) {
        return bad(fmt::format("invalid value: number `{}`, expected a non-negative {}", v.text, field), v.pos);
    }
    return f;
}

// An enumeration value: a bare string for a variant without data, an object with one key for a
// variant with data. Returns the variant index and the data value (null for bare strings).
template <std::size_t N>
Result<std::pair<std::size_t, const Value*>> enum_value(const Value& v, const std::array<std::string_view, N>& names,
                                                        std::string_view what) {
    const std::string* name = nullptr;
    const Value* data = nullptr;
    Pos name_pos = v.pos;
    if (v.type == Value::Type::String) {
        name = &v.text;
    } else if (v.type == Value::Type::Object) {
        if (v.members.size() != 1) {
            return bad(fmt::format("invalid type: map with {} entries, expected enum {}", v.members.size(), what),
                       v.pos);
        }
        name = &v.members[0].first;
        data = &v.members[0].second;
    } else {
        return wrong_type(v, fmt::format("enum {}", what));
    }
    for (std::size_t k = 0; k < N; ++k) {
        if (names[k] == *name) return std::pair{k, data};
    }
    return bad(fmt::format("unknown variant `{}`, expected one of {}", *name, expected_list(names)), name_pos);
}

Result<BindingTrigger> parse_trigger(const Value& v) {
    auto e = enum_value(v, TRIGGER_NAMES, "BindingTrigger");
    if (!e) return std::unexpected(e.error());
    const auto [index, data] = *e;
    const auto type = static_cast<BindingTrigger::Type>(index);
    const bool has_data = type == BindingTrigger::Type::GamepadButton || type == BindingTrigger::Type::Key;
    if (has_data && data == nullptr) return bad("invalid type: unit variant, expected newtype variant", v.pos);
    // A variant without data may also be written as an object holding null.
    if (!has_data && data != nullptr && data->type != Value::Type::Null) {
        return bad("invalid type: newtype variant, expected unit variant", v.pos);
    }
    if (type == BindingTrigger::Type::Key) {
        auto k = as_string(*data);
        if (!k) return std::unexpected(k.error());
        return BindingTrigger::key_named(std::move(*k));
    }
    if (type == BindingTrigger::Type::GamepadButton) {
        if (data->type != Value::Type::String) return wrong_type(*data, "enum PadButton");
        auto b = enum_value(*data, PAD_BUTTON_NAMES, "PadButton");
        if (!b) return std::unexpected(b.error());
        return BindingTrigger::gamepad_button(static_cast<PadButton>(b->first));
    }
    return BindingTrigger::of(type);
}

Result<BindingKind> parse_kind(const Value& v) {
    auto e = enum_value(v, KIND_NAMES, "BindingKind");
    if (!e) return std::unexpected(e.error());
    const auto [index, data] = *e;
    const auto type = static_cast<BindingKind::Type>(index);
    if (type == BindingKind::Type::Tap) {
        if (data != nullptr && data->type != Value::Type::Null) {
            return bad("invalid type: struct variant, expected unit variant", v.pos);
        }
        return BindingKind::tap();
    }
    if (data == nullptr) return bad("invalid type: unit variant, expected struct variant", v.pos);
    if (type == BindingKind::Type::Joystick) {
        static constexpr std::string_view names[] = {"radius"};
        auto f = record_fields(*data, names, "struct variant BindingKind::Joystick");
        if (!f) return std::unexpected(f.error());
        auto r = as_non_negative_f32(*(*f)[0], "radius");
        if (!r) return std::unexpected(r.error());
        return BindingKind::joystick(*r);
    }
    static constexpr std::string_view names[] = {"radius", "sensitivity"};
    auto f = record_fields(*data, names, "struct variant BindingKind::LookStick");
    if (!f) return std::unexpected(f.error());
    auto r = as_non_negative_f32(*(*f)[0], "radius");
    if (!r) return std::unexpected(r.error());
    auto s = as_f32(*(*f)[1]);
    if (!s) return std::unexpected(s.error());
    return BindingKind::look_stick(*r, *s);
}

Result<TouchBinding> parse_binding(const Value& v) {
    static constexpr std::string_view names[] = {"id", "label", "trigger", "kind", "x", "y"};
    auto f = record_fields(v, names, "struct TouchBinding");
    if (!f) return std::unexpected(f.error());
    TouchBinding b;
    auto id = as_u32(*(*f)[0]);
    if (!id) return std::unexpected(id.error());
    auto label = as_string(*(*f)[1]);
    if (!label) return std::unexpected(label.error());
    auto trigger = parse_trigger(*(*f)[2]);
    if (!trigger) return std::unexpected(trigger.error());
    auto kind = parse_kind(*(*f)[3]);
    if (!kind) return std::unexpected(kind.error());
    auto x = as_f32(*(*f)[4]);
    if (!x) return std::unexpected(x.error());
    auto y = as_f32(*(*f)[5]);
    if (!y) return std::unexpected(y.error());
    b.id = *id;
    b.label = std::move(*label);
    b.trigger = std::move(*trigger);
    b.kind = *kind;
    b.x = *x;
    b.y = *y;
    return b;
}

Result<KeymapProfile> parse_profile(const Value& v) {
    static constexpr std::string_view names[] = {"name", "bindings"};
    auto f = record_fields(v, names, "struct KeymapProfile");
    if (!f) return std::unexpected(f.error());
    KeymapProfile p;
    auto name = as_string(*(*f)[0]);
    if (!name) return std::unexpected(name.error());
    p.name = std::move(*name);
    const Value& list = *(*f)[1];
    if (list.type != Value::Type::Array) return wrong_type(list, "a sequence");
    for (const auto& item : list.items) {
        auto b = parse_binding(item);
        if (!b) return std::unexpected(b.error());
        p.bindings.push_back(std::move(*b));
    }
    return p;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writing.

void write_string(std::string& out, std::string_view s) {
    out += '"';
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20)
                    out += fmt::format("\\u{:04x}", c);
                else
                    out += ch;
        }
    }
    out += '"';
}

void write_float(std::string& out, float f) {
    if (!std::isfinite(f)) {
        out += "null";
        return;
    }
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, f);
    std::string_view s(buf, static_cast<std::size_t>(p - buf));
    out += s;
    if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void indent(std::string& out, int level) {
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void write_trigger(std::string& out, const BindingTrigger& t, int level) {
    const auto name = TRIGGER_NAMES[static_cast<std::size_t>(t.type)];
    if (t.type != BindingTrigger::Type::GamepadButton && t.type != BindingTrigger::Type::Key) {
        write_string(out, name);
        return;
    }
    out += "{\n";
    indent(out, level + 1);
    write_string(out, name);
    out += ": ";
    write_string(out, t.type == BindingTrigger::Type::Key ? std::string_view(t.key) : pad_button_name(t.button));
    out += '\n';
    indent(out, level);
    out += '}';
}

void write_kind(std::string& out, const BindingKind& k, int level) {
    if (k.type == BindingKind::Type::Tap) {
        write_string(out, "Tap");
        return;
    }
    out += "{\n";
    indent(out, level + 1);
    write_string(out, KIND_NAMES[static_cast<std::size_t>(k.type)]);
    out += ": {\n";
    indent(out, level + 2);
    out += "\"radius\": ";
    write_float(out, k.radius);
    if (k.type == BindingKind::Type::LookStick) {
        out += ",\n";
        indent(out, level + 2);
        out += "\"sensitivity\": ";
        write_float(out, k.sensitivity);
    }
    out += '\n';
    indent(out, level + 1);
    out += "}\n";
    indent(out, level);
    out += '}';
}

KeymapIoError io_error(const std::error_code& ec, const std::filesystem::path& path) {
    KeymapIoError e;
    if (ec == std::errc::no_such_file_or_directory)
        e.kind = KeymapIoError::Kind::NotFound;
    else if (ec == std::errc::permission_denied)
        e.kind = KeymapIoError::Kind::PermissionDenied;
    e.message = fmt::format("{} (os error {}): {}", ec.message(), ec.value(), path.string());
    return e;
}

KeymapIoError invalid_data(std::string message) {
    return KeymapIoError{KeymapIoError::Kind::InvalidData, std::move(message)};
}

bool is_unicode_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Decodes the code point starting at byte i; a malformed sequence counts as one byte.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    if (i + n >= s.size()) n = 0;
    for (std::size_t k = 1; k <= n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) n = 0;
    }
    // A byte that starts no valid sequence is no character at all (in particular no white space).
    std::uint32_t cp = n == 0 ? (c < 0x80 ? c : 0xFFFDu) : (c & (0x3Fu >> n));
    for (std::size_t k = 1; k <= n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) {
        len = 1;  // an overlong form ("\xC0\xA0" is no space either)
        return 0xFFFD;
    }
    len = n + 1;
    return cp;
}

std::string upper_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

}  // namespace

std::string_view pad_button_name(PadButton b) {
    return PAD_BUTTON_NAMES[static_cast<std::size_t>(b)];
}
std::string_view pad_button_short_name(PadButton b) {
    return PAD_BUTTON_SHORT[static_cast<std::size_t>(b)];
}

std::filesystem::path keymap_file_path() {
    auto dir = tesk::platform::executable_dir();
    if (!dir || dir->empty()) return "tesk_keymap.json";
    return *dir / "tesk_keymap.json";
}

std::string keymap_profile_to_json(const KeymapProfile& profile) {
    std::string out = "{\n  \"name\": ";
    write_string(out, profile.name);
    out += ",\n  \"bindings\": ";
    if (profile.bindings.empty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (std::size_t k = 0; k < profile.bindings.size(); ++k) {
            const auto& b = profile.bindings[k];
            out += "    {\n";
            out += fmt::format("      \"id\": {},\n", b.id);
            out += "      \"label\": ";
            write_string(out, b.label);
            out += ",\n      \"trigger\": ";
            write_trigger(out, b.trigger, 3);
            out += ",\n      \"kind\": ";
            write_kind(out, b.kind, 3);
            out += ",\n      \"x\": ";
            write_float(out, b.x);
            out += ",\n      \"y\": ";
            write_float(out, b.y);
            out += "\n    }";
            out += k + 1 < profile.bindings.size() ? ",\n" : "\n";
        }
        out += "  ]";
    }
    out += "\n}";
    return out;
}

std::expected<KeymapProfile, KeymapIoError> keymap_profile_from_json(std::string_view text) {
    Parser parser(text);
    auto tree = parser.parse_document();
    if (!tree) return std::unexpected(invalid_data(tree.error().message));
    auto profile = parse_profile(*tree);
    if (!profile) return std::unexpected(invalid_data(profile.error().message));
    return std::move(*profile);
}

std::expected<void, KeymapIoError> write_keymap_profile(const KeymapProfile& profile,
                                                        const std::filesystem::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(io_error(ec, path.parent_path()));
    }
    const std::string text = keymap_profile_to_json(profile);
    // Replaced whole: a write that fails (a full disk) leaves the old key map in place.
    if (auto ok = platform::write_file_atomically(path, text); !ok) return std::unexpected(io_error(ok.error(), path));
    return {};
}

std::expected<KeymapProfile, KeymapIoError> read_keymap_profile(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(io_error(ec, path));
    if (size > MAX_FILE_SIZE) {
        return std::unexpected(invalid_data(fmt::format("key-map file too large ({} bytes)", size)));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(io_error(std::error_code(errno, std::generic_category()), path));
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    if (in.gcount() != static_cast<std::streamsize>(size)) {
        return std::unexpected(io_error(std::error_code(EIO, std::generic_category()), path));
    }
    if (!valid_utf8(text)) return std::unexpected(invalid_data("stream did not contain valid UTF-8"));
    return keymap_profile_from_json(text);
}

KeymapProfile preset_pubg_mobile() {
    using T = BindingTrigger;
    using K = BindingKind;
    return KeymapProfile{"PUBG Mobile",
                         {
                             {1, "Move", T::of(T::Type::LeftStickAndWasd), K::joystick(0.11f), 0.16f, 0.72f},
                             {2, "Aim", T::of(T::Type::GamepadRightStick), K::look_stick(0.13f, 1.0f), 0.66f, 0.48f},
                             {3, "Fire", T::gamepad_button(PadButton::RT), K::tap(), 0.85f, 0.74f},
                             {4, "Scope", T::gamepad_button(PadButton::LT), K::tap(), 0.92f, 0.48f},
                             {5, "Jump", T::key_named("space"), K::tap(), 0.93f, 0.64f},
                             {6, "Crouch", T::key_named("c"), K::tap(), 0.85f, 0.89f},
                             {7, "Reload", T::key_named("r"), K::tap(), 0.76f, 0.88f},
                             {8, "Weapon", T::key_named("1"), K::tap(), 0.5f, 0.88f},
                             {9, "Lean L", T::key_named("q"), K::tap(), 0.2f, 0.42f},
                             {10, "Lean R", T::key_named("e"), K::tap(), 0.28f, 0.42f},
                         }};
}

KeymapProfile preset_mobile_legends() {
    using T = BindingTrigger;
    using K = BindingKind;
    return KeymapProfile{"Mobile Legends",
                         {
                             {1, "Move", T::of(T::Type::LeftStickAndWasd), K::joystick(0.11f), 0.15f, 0.76f},
                             {2, "Attack", T::key_named("space"), K::tap(), 0.89f, 0.82f},
                             {3, "Skill 1", T::key_named("1"), K::tap(), 0.76f, 0.86f},
                             {4, "Skill 2", T::key_named("2"), K::tap(), 0.79f, 0.67f},
                             {5, "Ult", T::key_named("3"), K::tap(), 0.89f, 0.56f},
                             {6, "Spell", T::key_named("f"), K::tap(), 0.68f, 0.86f},
                             {7, "Recall", T::key_named("b"), K::tap(), 0.57f, 0.88f},
                         }};
}

std::string normalize_key_name(std::string_view name) {
    std::size_t begin = 0;
    std::size_t end = name.size();
    while (begin < end) {
        std::size_t len = 1;
        const auto cp = decode_at(name, begin, len);
        if (!is_unicode_space(cp) || begin + len > end) break;
        begin += len;
    }
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80) --start;
        std::size_t len = 1;
        const auto cp = decode_at(name, start, len);
        if (start + len != end || !is_unicode_space(cp)) break;
        end = start;
    }
    std::string n(name.substr(begin, end - begin));
    if (n.empty()) return "space";
    for (char& c : n) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (n == "spacebar" || n == " ") return "space";
    if (n == "arrowup") return "up";
    if (n == "arrowdown") return "down";
    if (n == "arrowleft") return "left";
    if (n == "arrowright") return "right";
    if (n == "escape") return "esc";
    if (n == "return") return "enter";
    return n;
}

std::string binding_trigger_label(const BindingTrigger& trigger) {
    switch (trigger.type) {
        case BindingTrigger::Type::GamepadButton:
            return fmt::format("Gamepad {}", pad_button_short_name(trigger.button));
        case BindingTrigger::Type::GamepadLeftStick:
            return "Gamepad L-Stick";
        case BindingTrigger::Type::GamepadRightStick:
            return "Gamepad R-Stick";
        case BindingTrigger::Type::Key: {
            const auto n = normalize_key_name(trigger.key);
            if (n == "space") return "Keyboard SPACE";
            return "Keyboard " + upper_ascii(n);
        }
        case BindingTrigger::Type::WasdStick:
            return "Keyboard WASD";
        case BindingTrigger::Type::LeftStickAndWasd:
            return "WASD + L-Stick";
    }
    return {};
}

std::string binding_badge_text(const BindingTrigger& trigger) {
    switch (trigger.type) {
        case BindingTrigger::Type::GamepadButton:
            return std::string(pad_button_short_name(trigger.button));
        case BindingTrigger::Type::GamepadLeftStick:
            return "LS";
        case BindingTrigger::Type::GamepadRightStick:
            return "RS";
        case BindingTrigger::Type::WasdStick:
        case BindingTrigger::Type::LeftStickAndWasd:
            return "WASD";
        case BindingTrigger::Type::Key: {
            const auto n = normalize_key_name(trigger.key);
            static constexpr std::pair<std::string_view, std::string_view> badges[] = {
                {"up", "UP"},     {"down", "DN"},   {"left", "LF"},      {"right", "RT"},
                {"tab", "TAB"},   {"ctrl", "CTL"},  {"control", "CTL"},  {"space", "SPC"},
                {"shift", "SHF"}, {"enter", "ENT"}, {"backspace", "BSP"}};
            for (const auto& [name, badge] : badges) {
                if (n == name) return std::string(badge);
            }
            return upper_ascii(n);
        }
    }
    return {};
}

}  // namespace tesk::hid
