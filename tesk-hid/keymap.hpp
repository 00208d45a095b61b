#pragma once
// Key-map profiles: bindings from PC keys and game-controller buttons and sticks to touch points
// on the phone screen, their JSON file, the built-in presets, and the texts the editor shows.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::hid {

enum class PadButton : std::uint8_t {
    South,
    East,
    West,
    North,
    LB,
    RB,
    LT,
    RT,
    Select,
    Start,
    L3,
    R3,
    DPadUp,
    DPadDown,
    DPadLeft,
    DPadRight,
};
inline constexpr int PAD_BUTTON_COUNT = 16;

// The variant name as stored in files ("South", ..., "DPadRight").
std::string_view pad_button_name(PadButton b);
// The short name the editor shows ("A", "B", ..., "RT" for the right trigger and for d-pad right).
std::string_view pad_button_short_name(PadButton b);

struct BindingTrigger {
    enum class Type : std::uint8_t {
        GamepadButton,
        GamepadLeftStick,
        GamepadRightStick,
        Key,
        WasdStick,
        LeftStickAndWasd
    };
    Type type = Type::Key;
    PadButton button = PadButton::South;  // GamepadButton only
    std::string key;                      // Key only, stored as written (not normalised)

    static BindingTrigger gamepad_button(PadButton b) { return {Type::GamepadButton, b, {}}; }
    static BindingTrigger key_named(std::string k) { return {Type::Key, PadButton::South, std::move(k)}; }
    static BindingTrigger of(Type t) { return {t, PadButton::South, {}}; }
    bool operator==(const BindingTrigger&) const = default;
};

struct BindingKind {
    enum class Type : std::uint8_t { Tap, Joystick, LookStick };
    Type type = Type::Tap;
    float radius = 0.0f;       // Joystick, LookStick: throw as a fraction of the shorter screen side
    float sensitivity = 0.0f;  // LookStick only

    static BindingKind tap() { return {Type::Tap, 0.0f, 0.0f}; }
    static BindingKind joystick(float r) { return {Type::Joystick, r, 0.0f}; }
    static BindingKind look_stick(float r, float s) { return {Type::LookStick, r, s}; }
    bool operator==(const BindingKind&) const = default;
};

struct TouchBinding {
    std::uint32_t id = 0;
    std::string label;
    BindingTrigger trigger;
    BindingKind kind;
    float x = 0.0f;  // fraction of the device screen width
    float y = 0.0f;  // fraction of the device screen height
    bool operator==(const TouchBinding&) const = default;
};

struct KeymapProfile {
    std::string name;
    std::vector<TouchBinding> bindings;
    bool operator==(const KeymapProfile&) const = default;
};

// A failure of reading or writing a key-map file.
struct KeymapIoError {
    enum class Kind { NotFound, PermissionDenied, InvalidData, Other };
    Kind kind = Kind::Other;
    std::string message;
    const std::string& to_string() const { return message; }
};

// "tesk_keymap.json" beside the executable, else the bare relative name.
std::filesystem::path keymap_file_path();

// The pretty-printed JSON text of a profile (no line break at the end).
std::string keymap_profile_to_json(const KeymapProfile& profile);
// Parses a profile from JSON text (already known to be UTF-8).
std::expected<KeymapProfile, KeymapIoError> keymap_profile_from_json(std::string_view text);

std::expected<void, KeymapIoError> write_keymap_profile(const KeymapProfile& profile,
                                                        const std::filesystem::path& path);
std::expected<KeymapProfile, KeymapIoError> read_keymap_profile(const std::filesystem::path& path);

KeymapProfile preset_pubg_mobile();
KeymapProfile preset_mobile_legends();

std::string binding_trigger_label(const BindingTrigger& trigger);
std::string binding_badge_text(const BindingTrigger& trigger);

// The canonical form of a key name: trimmed of Unicode white space, ASCII lower-cased, aliases
// replaced ("spacebar" -> "space", "arrowup" -> "up", "escape" -> "esc", "return" -> "enter", ...).
std::string normalize_key_name(std::string_view name);

}  // namespace tesk::hid
