#pragma once
// Keys of the main and the mirror window: which step takes a key (window shortcuts, the key-map
// editor, the accessory keyboard, session shortcuts, delivery to the phone), and the delivery.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tesk-app/mirror_window/geometry.hpp"
#include "tesk-app/mirror_window/ports.hpp"
#include "tesk-hid/hid.hpp"
#include "tesk-ui/events.hpp"

namespace tesk::app::mirror_window {

enum class KeyCommand : std::uint8_t {
    // Window shortcuts (Alt, no Control, a one-character name).
    ToggleFullscreen,  // Alt+F
    ToggleKeymapper,   // Alt+J
    ToggleEditor,      // Alt+K, Escape in the editor
    ToggleOverlay,     // Alt+L
    StopMirroring,     // Alt+X
    Ignored,           // taken, nothing happens
    // Key-map editor capture.
    DeleteBinding,
    AssignKey,  // `name` holds the normalised key name
    // Accessory keyboard.
    Accessory,
    // Session shortcuts.
    VirtualCamera,
    ScreenOff,
    Back,
    Home,
    Mute,
    Power,
    Record,
    AppSwitch,
    VolumeUp,
    VolumeDown,
    Pause,
    // Delivery to the phone (key mapper, UHID, paste, key code or text).
    Deliver,
};

struct KeyRoute {
    KeyCommand command = KeyCommand::Deliver;
    std::string name;
    friend bool operator==(const KeyRoute&, const KeyRoute&) = default;
};

struct KeyContext {
    bool session = false;        // a session is held
    bool accessory = false;      // an accessory session is held
    bool display_source = true;  // the session's video source is the display
    bool editor_open = false;
};

// The step that takes a key press, in the order of the handler.
KeyRoute route_key_down(const ui::KeyDownEvent& event, const KeyContext& context);

// The Keyboard/Keypad usage of a key name (ASCII lower-cased first); none: the key is not sent.
std::optional<std::uint8_t> hid_usage_for_key_name(std::string_view name);
// The HID modifier byte: bit 0 control, 1 shift, 2 alt, 3 platform.
std::uint8_t hid_modifier_byte(const ui::Modifiers& modifiers);
// The Android meta state: shift 0x1, alt 0x2, control 0x1000, platform 0x10000.
std::uint32_t android_meta_state(const ui::Modifiers& modifiers);

// The accessory keyboard: records the press or release and queues the whole report. A key held
// while six are down gives the roll-over report. Keys without a usage are dropped.
void accessory_key(hid::KeyboardState& keyboard, AccessoryPort& accessory, std::string_view key,
                   const ui::Modifiers& modifiers, bool pressed);

struct DeliveryContext {
    bool keymapper_active = false;  // keymap_enabled and the editor closed
    bool hid_mode = false;
    FrameSize frame;  // device_frame_size
};

// The key press delivered to a running session: key mapper, UHID key, Ctrl+V paste, key code,
// else the character text.
void deliver_key_down(SessionPort& session, const ui::KeyDownEvent& event, const DeliveryContext& context);
// The release: key mapper, UHID key, else the key code's release (never text).
void deliver_key_up(SessionPort& session, const ui::KeyUpEvent& event, const DeliveryContext& context);

}  // namespace tesk::app::mirror_window
