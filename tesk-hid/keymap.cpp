/*
 * Loads, saves and names key-map profiles, the lists of touch bindings that tie a key, button or
 * stick to a point. Reading goes from file bytes through a size check, a UTF-8 check and the JSON
 * parser to a value tree, which the parse functions turn into a profile. The first error stops
 * that path and comes back as a KeymapIoError. Writing builds the JSON text by hand, using the
 * same name tables as the reader, so the two sides must change together. Built-in presets and the
 * label texts for triggers complete it.
 */
#include "tesk-hid/keymap.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "tesk-platform/paths.hpp"
#include "tesk-text/json.hpp"
#include "tesk-text/strings.hpp"
#include "tesk-text/utf8.hpp"

namespace tesk::hid {

namespace {

// Indexed by the numeric value of PadButton when writing, and a parsed index is cast straight back
// to PadButton. The order must therefore follow the enum, and renaming an entry makes existing
// profiles that use the old name unreadable.
constexpr std::array<std::string_view, PAD_BUTTON_COUNT> PAD_BUTTON_NAMES = {
    "South",  "East",  "West", "North", "LB",     "RB",       "LT",       "RT",
    "Select", "Start", "L3",   "R3",    "DPadUp", "DPadDown", "DPadLeft", "DPadRight"};

// "RT" belongs to the right trigger; the d-pad's right gets "RG" so the two stay apart.
constexpr std::array<std::string_view, PAD_BUTTON_COUNT> PAD_BUTTON_SHORT = {
    "A", "B", "X", "Y", "LB", "RB", "LT", "RT", "SEL", "STA", "L3", "R3", "UP", "DN", "LF", "RG"};

// Position equals the numeric value of BindingTrigger::Type, in both directions. A new trigger
// type needs its name at the matching place, or files would load as a different trigger.
constexpr std::array<std::string_view, 6> TRIGGER_NAMES = {"GamepadButton", "GamepadLeftStick", "GamepadRightStick",
                                                           "Key",           "WasdStick",        "LeftStickAndWasd"};
// Follows the order of BindingKind::Type under the same rule, since parse_kind casts the index and
// write_kind looks the name up by it.
constexpr std::array<std::string_view, 3> KIND_NAMES = {"Tap", "Joystick", "LookStick"};

// A key-map file is a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t MAX_FILE_SIZE = 16u * 1024u * 1024u;

// ---------------------------------------------------------------------------------------------
// Reading: the ordered JSON tree mapped onto the profile model. The editor shows the messages,
// so columns count characters and numbers are named plainly; nesting deeper than 64 levels is
// refused rather than recursed into.

namespace json = text::json;
using json::Value;

constexpr json::Dialect KEYMAP_JSON{
    .max_depth = 64,
    .columns_in_characters = true,
    .end_after_last_character = true,
    .names_trailing_surrogates = true,
    .plain_numbers = true,
};

// Either a parsed value or an error with its place in the text. Helpers pass the error up
// unchanged, so the message points at the innermost value that failed and not at the binding
// around it.
template <class T>
using Result = std::expected<T, json::Error>;

std::unexpected<json::Error> bad(std::string message, json::Position at) {
    return std::unexpected(json::Error{std::move(message), at});
}

std::unexpected<json::Error> wrong_type(const Value& v, std::string_view expected) {
    return std::unexpected(json::invalid_type(v, expected, KEYMAP_JSON));
}

// Callers pick fields out of the result by their position in `names`, so the order of a names
// array and the indexes used after the call belong together.
Result<std::vector<const Value*>> fields_of(const Value& v, std::span<const std::string_view> names,
                                            std::string_view what) {
    return json::record_fields(v, names, what, KEYMAP_JSON);
}

Result<json::Variant> variant_of(const Value& v, std::span<const std::string_view> names, std::string_view what) {
    return json::enum_variant(v, names, what, KEYMAP_JSON);
}

Result<std::string> as_string(const Value& v) {
    return json::read_string(v, KEYMAP_JSON);
}

Result<std::uint32_t> as_u32(const Value& v) {
    return json::read_unsigned_as<std::uint32_t>(v, "u32", KEYMAP_JSON);
}

// A JSON number as a finite 32-bit float. Numbers that overflow the float range (1e400, 1e39)
// are refused instead of turning into infinities that the engine would have to cope with.
Result<float> as_f32(const Value& v) {
    auto d = json::read_double(v, "f32", KEYMAP_JSON);
    if (!d) return std::unexpected(std::move(d.error()));
    const float f = static_cast<float>(*d);
    // Both widths are tested because 1e39 is finite as a double and is lost only when narrowed to
    // a float.
    if (!std::isfinite(*d) || !std::isfinite(f)) {
        return bad(fmt::format("invalid value: number `{}`, expected a finite f32", v.text), v.position);
    }
    return f;
}

Result<float> as_non_negative_f32(const Value& v, std::string_view field) {
    auto f = as_f32(v);
    if (!f) return f;
    // Zero is accepted, and so is -0.0, which does not compare below zero.
    if (*f < 0.0f) {
        return bad(fmt::format("invalid value: number `{}`, expected a non-negative {}", v.text, field), v.position);
    }
    return f;
}

// Accepts a bare name for triggers without data, such as "WasdStick", and a one-entry object for
// those with data, such as {"Key": "space"}. The key text is kept as written; normalize_key_name
// is applied later, when a label is made.
Result<BindingTrigger> parse_trigger(const Value& v) {
    auto e = variant_of(v, TRIGGER_NAMES, "BindingTrigger");
    if (!e) return std::unexpected(e.error());
    const auto [index, data] = *e;
    const auto type = static_cast<BindingTrigger::Type>(index);
    const bool has_data = type == BindingTrigger::Type::GamepadButton || type == BindingTrigger::Type::Key;
    // This must come before the branches below, which dereference `data` without another test.
    if (has_data && data == nullptr) return bad("invalid type: unit variant, expected newtype variant", v.position);
    // A variant without data may also be written as an object holding null.
    if (!has_data && data != nullptr && data->kind != Value::Kind::Null) {
        return bad("invalid type: newtype variant, expected unit variant", v.position);
    }
    if (type == BindingTrigger::Type::Key) {
        auto k = as_string(*data);
        if (!k) return std::unexpected(k.error());
        return BindingTrigger::key_named(std::move(*k));
    }
    if (type == BindingTrigger::Type::GamepadButton) {
        // Only a plain string may name the button here, so an object around the name is refused
        // with a type error before the name is looked up.
        if (data->kind != Value::Kind::String) return wrong_type(*data, "enum PadButton");
        auto b = variant_of(*data, PAD_BUTTON_NAMES, "PadButton");
        if (!b) return std::unexpected(b.error());
        return BindingTrigger::gamepad_button(static_cast<PadButton>(b->index));
    }
    return BindingTrigger::of(type);
}

// Tap carries no numbers, Joystick carries a radius, and LookStick carries a radius and a
// sensitivity. Tap is dealt with first, so that everything after the null test can rely on `data`.
Result<BindingKind> parse_kind(const Value& v) {
    auto e = variant_of(v, KIND_NAMES, "BindingKind");
    if (!e) return std::unexpected(e.error());
    const auto [index, data] = *e;
    const auto type = static_cast<BindingKind::Type>(index);
    if (type == BindingKind::Type::Tap) {
        // Both "Tap" and {"Tap": null} are accepted, while {"Tap": {}} is refused.
        if (data != nullptr && data->kind != Value::Kind::Null) {
            return bad("invalid type: struct variant, expected unit variant", v.position);
        }
        return BindingKind::tap();
    }
    if (data == nullptr) return bad("invalid type: unit variant, expected struct variant", v.position);
    if (type == BindingKind::Type::Joystick) {
        static constexpr std::string_view names[] = {"radius"};
        auto f = fields_of(*data, names, "struct variant BindingKind::Joystick");
        if (!f) return std::unexpected(f.error());
        auto r = as_non_negative_f32(*(*f)[0], "radius");
        if (!r) return std::unexpected(r.error());
        return BindingKind::joystick(*r);
    }
    static constexpr std::string_view names[] = {"radius", "sensitivity"};
    auto f = fields_of(*data, names, "struct variant BindingKind::LookStick");
    if (!f) return std::unexpected(f.error());
    auto r = as_non_negative_f32(*(*f)[0], "radius");
    if (!r) return std::unexpected(r.error());
    // Unlike the radius, the sensitivity may be negative; it only has to be a finite number.
    auto s = as_f32(*(*f)[1]);
    if (!s) return std::unexpected(s.error());
    return BindingKind::look_stick(*r, *s);
}

Result<TouchBinding> parse_binding(const Value& v) {
    static constexpr std::string_view names[] = {"id", "label", "trigger", "kind", "x", "y"};
    auto f = fields_of(v, names, "struct TouchBinding");
    if (!f) return std::unexpected(f.error());
    const auto& field = *f;
    TouchBinding b;
    // Read in order; the first problem is the one reported.
    const std::expected<void, json::Error> read[] = {
        json::assign(b.id, as_u32(*field[0])),
        json::assign(b.label, as_string(*field[1])),
        json::assign(b.trigger, parse_trigger(*field[2])),
        json::assign(b.kind, parse_kind(*field[3])),
        json::assign(b.x, as_f32(*field[4])),
        json::assign(b.y, as_f32(*field[5])),
    };
    // All six reads have already run at this point, because the braced list evaluates every
    // element from left to right. If both the label and x are wrong, the label's error is the one
    // returned.
    for (const auto& r : read) {
        if (!r) return std::unexpected(r.error());
    }
    return b;
}

// One bad binding rejects the whole profile, so a caller does not receive a partly loaded list.
// Ids are not compared with each other, and an empty bindings array is valid.
Result<KeymapProfile> parse_profile(const Value& v) {
    static constexpr std::string_view names[] = {"name", "bindings"};
    auto f = fields_of(v, names, "struct KeymapProfile");
    if (!f) return std::unexpected(f.error());
    KeymapProfile p;
    auto name = as_string(*(*f)[0]);
    if (!name) return std::unexpected(name.error());
    p.name = std::move(*name);
    const Value& list = *(*f)[1];
    if (list.kind != Value::Kind::Array) return wrong_type(list, "a sequence");
    for (const auto& item : list.items) {
        auto b = parse_binding(item);
        if (!b) return std::unexpected(b.error());
        p.bindings.push_back(std::move(*b));
    }
    return p;
}

// ---------------------------------------------------------------------------------------------
// Writing.

void write_string(std::string& out, std::string_view s) {
    out += '"';
    for (const char ch : s) {
        // The unsigned copy matters where char is signed: a UTF-8 byte such as 0xC3 would be
        // negative there, pass the test for control characters below and be escaped by mistake. As
        // unsigned it is copied through, so non-ASCII labels stay readable in the file.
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
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(f)) {
        out += "null";
        return;
    }
    char buf[64];
    // Without a precision argument, to_chars gives the shortest text that reads back as the same
    // float, so 0.11f is written as 0.11 and not with a tail of digits.
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, f);
    std::string_view s(buf, static_cast<std::size_t>(p - buf));
    out += s;
    // Keeps whole numbers recognisable as floats: 1.0f comes out as "1" and becomes "1.0". The
    // search for 'e' leaves exponent forms alone, since "1e+20.0" would not be valid JSON.
    if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void indent(std::string& out, int level) {
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// `level` is the depth of the line on which the value starts, at two spaces per level. The opening
// brace continues that line, so nothing is indented before it. With level 3 the inner line gets
// eight spaces and the closing brace six.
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

// Uses the same meaning of `level` but nests one object deeper: at level 3 the variant name has
// eight spaces and its fields have ten. The keys must stay equal to the names that parse_kind asks
// for.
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
    // The separating comma is written here and not after the radius, because in a Joystick the
    // radius is the last field and JSON allows no trailing comma.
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
    // Comparing with std::errc tests the portable meaning of the code, so this works for the
    // system codes from std::filesystem as well as for errno values. Other failures keep the
    // default kind and are told apart by the message alone.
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

}  // namespace

// The value is used as an array index without a range check, so it must be a real PadButton
// enumerator.
std::string_view pad_button_name(PadButton b) {
    return PAD_BUTTON_NAMES[static_cast<std::size_t>(b)];
}
std::string_view pad_button_short_name(PadButton b) {
    return PAD_BUTTON_SHORT[static_cast<std::size_t>(b)];
}

std::filesystem::path keymap_file_path() {
    auto dir = tesk::platform::executable_dir();
    // With no known executable directory the bare file name is returned, which resolves against
    // the current working directory.
    if (!dir || dir->empty()) return "tesk_keymap.json";
    return *dir / "tesk_keymap.json";
}

// The field names and nesting repeat what parse_profile and parse_binding expect, so a field added
// here must be added there too. Strings go through write_string because names and labels may hold
// quotes or line breaks.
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
            // With two bindings, k = 0 ends in a comma and k = 1 does not.
            out += k + 1 < profile.bindings.size() ? ",\n" : "\n";
        }
        out += "  ]";
    }
    out += "\n}";
    return out;
}

// Broken JSON syntax and well-formed JSON of the wrong shape both come back as InvalidData, with
// the parser's or the field reader's message.
std::expected<KeymapProfile, KeymapIoError> keymap_profile_from_json(std::string_view text) {
    auto tree = json::parse(text, KEYMAP_JSON);
    if (!tree) return std::unexpected(invalid_data(tree.error().to_string()));
    auto profile = parse_profile(*tree);
    if (!profile) return std::unexpected(invalid_data(profile.error().to_string()));
    return std::move(*profile);
}

std::expected<void, KeymapIoError> write_keymap_profile(const KeymapProfile& profile,
                                                        const std::filesystem::path& path) {
    std::error_code ec;
    // A bare file name has no parent directory to create. Directories that already exist are not
    // an error for create_directories.
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(io_error(ec, path.parent_path()));
    }
    const std::string text = keymap_profile_to_json(profile);
    // Opening truncates an existing file, so the old profile is gone from here on, even if the
    // write that follows fails.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(io_error(std::error_code(errno, std::generic_category()), path));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Buffered bytes may reach the disk only on close, so the stream is tested afterwards; a full
    // disk might otherwise go unnoticed.
    out.close();
    // EIO replaces a zero errno, so that a failure is not reported with the code for success.
    if (!out) return std::unexpected(io_error(std::error_code(errno ? errno : EIO, std::generic_category()), path));
    return {};
}

std::expected<KeymapProfile, KeymapIoError> read_keymap_profile(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(io_error(ec, path));
    // Checked before the buffer below is allocated, since that buffer takes its size from the
    // file.
    if (size > MAX_FILE_SIZE) {
        return std::unexpected(invalid_data(fmt::format("key-map file too large ({} bytes)", size)));
    }
    // Binary mode keeps the byte count equal to file_size. Text mode on Windows turns each CRLF
    // into one character, and the count test below would then fail.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(io_error(std::error_code(errno, std::generic_category()), path));
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    // Fewer bytes than announced, for example because the file was shortened after its size was
    // read, counts as an I/O error instead of being parsed as a truncated profile.
    if (in.gcount() != static_cast<std::streamsize>(size)) {
        return std::unexpected(io_error(std::error_code(EIO, std::generic_category()), path));
    }
    if (!text::is_valid_utf8(text)) return std::unexpected(invalid_data("stream did not contain valid UTF-8"));
    return keymap_profile_from_json(text);
}

KeymapProfile preset_pubg_mobile() {
    using T = BindingTrigger;
    using K = BindingKind;
    // Each row lists id, label, trigger, kind, x and y by position, so swapping the last two
    // numbers would still compile but move the touch point. Move, Aim, Fire and Scope can be
    // driven from a gamepad, while the other rows answer to keys.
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
    // Move alone accepts gamepad input here; the other six bindings are taps on keys.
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

// Maps different spellings of a key to one name, so that they get the same label. " ArrowUp "
// becomes "up". A name made only of spaces is trimmed to nothing, which is why an empty result
// means the space bar. Names without an alias are returned trimmed and in lower case.
std::string normalize_key_name(std::string_view name) {
    const std::string n = text::to_lower_ascii(text::trim(name));
    if (n.empty()) return "space";
    if (n == "spacebar" || n == " ") return "space";
    if (n == "arrowup") return "up";
    if (n == "arrowdown") return "down";
    if (n == "arrowleft") return "left";
    if (n == "arrowright") return "right";
    if (n == "escape") return "esc";
    if (n == "return") return "enter";
    return n;
}

// Gives the long form of a trigger's name: the key "c" reads "Keyboard C" and PadButton::LT reads
// "Gamepad LT". Key names are normalized first, so "Return" and "enter" both read "Keyboard
// ENTER".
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
            return "Keyboard " + text::to_upper_ascii(n);
        }
        case BindingTrigger::Type::WasdStick:
            return "Keyboard WASD";
        case BindingTrigger::Type::LeftStickAndWasd:
            return "WASD + L-Stick";
    }
    // Reached only if the type holds a value outside the cases above; the label is then empty.
    return {};
}

// Gives the short form of the same trigger. A combined stick and WASD trigger shows only "WASD",
// the same as the keyboard-only one.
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
            // Compared after normalization, so "ArrowUp" is found under "up". Both "ctrl" and
            // "control" are listed because normalize_key_name does not merge them.
            static constexpr std::pair<std::string_view, std::string_view> badges[] = {
                {"up", "UP"},     {"down", "DN"},   {"left", "LF"},      {"right", "RT"},
                {"tab", "TAB"},   {"ctrl", "CTL"},  {"control", "CTL"},  {"space", "SPC"},
                {"shift", "SHF"}, {"enter", "ENT"}, {"backspace", "BSP"}};
            for (const auto& [name, badge] : badges) {
                if (n == name) return std::string(badge);
            }
            // Keys without an entry are shown whole in upper case, so "f1" gives "F1" and "esc"
            // gives "ESC".
            return text::to_upper_ascii(n);
        }
    }
    return {};
}

}  // namespace tesk::hid
