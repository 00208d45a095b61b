/*
 * Decides what a key press means and turns keys into messages for the device. route_key_down is a
 * pure choice by priority: window shortcuts, the key-map editor, the accessory keyboard, session
 * shortcuts, then plain delivery. accessory_key sends HID reports, while deliver_key_down and
 * deliver_key_up try the key mapper, then the HID keyboard, and last key codes or text. The two
 * deliver functions must keep the same order, so that a release takes the path of its press.
 */
#include "tesk-app/mirror_window/keys.hpp"

#include <algorithm>
#include <limits>

#include "tesk-hid/keymap.hpp"
#include "tesk-protocol/input_mapping.hpp"

namespace tesk::app::mirror_window {

namespace {

// Changes A to Z only, independent of the locale; bytes of multi-byte characters pass through
// unchanged.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Clamps rather than wraps: 70000 becomes 65535, where a bare cast would give 4464.
std::uint16_t u16(std::uint32_t v) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, std::numeric_limits<std::uint16_t>::max()));
}

}  // namespace

// The first step that matches wins. With an accessory session open, Alt+H is typed on the
// accessory and never becomes Home, yet Alt+F still toggles fullscreen.
KeyRoute route_key_down(const ui::KeyDownEvent& event, const KeyContext& context) {
    const auto& m = event.modifiers;
    // 1. Window shortcuts.
    if (m.alt && !m.control && event.key.size() == 1) {
        const char c = ascii_lower(event.key)[0];
        const bool display_session = context.session && context.display_source;
        switch (c) {
            case 'f':
                return {KeyCommand::ToggleFullscreen, {}};
            case 'j':
                // Without a display session the shortcut is swallowed as Ignored, so the device
                // does not receive a stray Alt+J.
                return {display_session ? KeyCommand::ToggleKeymapper : KeyCommand::Ignored, {}};
            case 'k':
                return {display_session ? KeyCommand::ToggleEditor : KeyCommand::Ignored, {}};
            case 'l':
                return {KeyCommand::ToggleOverlay, {}};
            case 'x':
                return {context.session ? KeyCommand::StopMirroring : KeyCommand::Ignored, {}};
            default:
                break;
        }
    }
    // 2. The key-map editor takes every key.
    if (context.editor_open) {
        std::string name = hid::normalize_key_name(event.key);
        // Tested before the modifiers, so Ctrl+Delete deletes as well. Other keys held with Alt,
        // Control or the platform key are ignored instead of being assigned.
        if (name == "esc") return {KeyCommand::ToggleEditor, {}};
        if (name == "delete" || name == "backspace") return {KeyCommand::DeleteBinding, {}};
        if (m.alt || m.control || m.platform) return {KeyCommand::Ignored, {}};
        return {KeyCommand::AssignKey, std::move(name)};
    }
    // 3. The accessory keyboard.
    if (context.accessory) return {KeyCommand::Accessory, {}};
    // 4. Session shortcuts.
    if (m.alt && !m.control && context.session) {
        const std::string k = ascii_lower(event.key);
        // Names with more than one letter, such as "up", can match only here, because step 1 looks
        // at single characters. An Alt combination that is not listed, such as Alt+Q, falls
        // through to Deliver.
        static constexpr std::pair<std::string_view, KeyCommand> table[] = {
            {"w", KeyCommand::VirtualCamera},  {"o", KeyCommand::ScreenOff},     {"b", KeyCommand::Back},
            {"h", KeyCommand::Home},           {"m", KeyCommand::Mute},          {"p", KeyCommand::Power},
            {"r", KeyCommand::Record},         {"s", KeyCommand::AppSwitch},     {"up", KeyCommand::VolumeUp},
            {"arrowup", KeyCommand::VolumeUp}, {"down", KeyCommand::VolumeDown}, {"arrowdown", KeyCommand::VolumeDown},
            {" ", KeyCommand::Pause},          {"space", KeyCommand::Pause},
        };
        for (const auto& [name, command] : table)
            if (name == k) return {command, {}};
    }
    return {KeyCommand::Deliver, {}};
}

// Letters and the digits 1 to 9 follow each other in the HID table: "c" gives 0x04 + 2 = 0x06 and
// "9" gives 0x1E + 8 = 0x26. Zero comes after nine there, so it needs its own line. A name without
// a usage, such as "f5", gives none.
std::optional<std::uint8_t> hid_usage_for_key_name(std::string_view name) {
    const std::string k = ascii_lower(name);
    if (k.size() == 1) {
        const char c = k[0];
        if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(0x04 + (c - 'a'));
        if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(0x1E + (c - '1'));
        if (c == '0') return 0x27;
    }
    static constexpr std::pair<std::string_view, std::uint8_t> table[] = {
        {"enter", 0x28},     {"return", 0x28},     {"esc", 0x29},  {"escape", 0x29},
        {"backspace", 0x2A}, {"tab", 0x2B},        {" ", 0x2C},    {"space", 0x2C},
        {"right", 0x4F},     {"arrowright", 0x4F}, {"left", 0x50}, {"arrowleft", 0x50},
        {"down", 0x51},      {"arrowdown", 0x51},  {"up", 0x52},   {"arrowup", 0x52},
    };
    for (const auto& [n, usage] : table)
        if (n == k) return usage;
    return std::nullopt;
}

std::uint8_t hid_modifier_byte(const ui::Modifiers& m) {
    // All four arguments are bools, so a swapped order would compile and send the wrong modifiers.
    return hid::keyboard_modifiers(m.control, m.shift, m.alt, m.platform);
}

// The bits are those of Android's KeyEvent meta state; Ctrl+Shift gives 0x1001.
std::uint32_t android_meta_state(const ui::Modifiers& m) {
    std::uint32_t meta = 0;
    if (m.shift) meta |= 0x1;
    if (m.alt) meta |= 0x2;
    if (m.control) meta |= 0x1000;
    if (m.platform) meta |= 0x10000;
    return meta;
}

void accessory_key(hid::KeyboardState& keyboard, AccessoryPort& accessory, std::string_view key,
                   const ui::Modifiers& modifiers, bool pressed) {
    const auto usage = hid_usage_for_key_name(key);
    // A key without a usage sends no report and leaves the keyboard state alone.
    if (!usage) return;
    accessory.send_keyboard_report(keyboard.key(*usage, pressed, hid_modifier_byte(modifiers)));
}

void deliver_key_down(SessionPort& session, const ui::KeyDownEvent& event, const DeliveryContext& context) {
    const auto& m = event.modifiers;
    // A true result means the mapper used the key, and sending it on as well would make it act
    // twice.
    if (context.keymapper_active &&
        session.keymap_handle_key(event.key, true, u16(context.frame.width), u16(context.frame.height)))
        return;
    if (context.hid_mode) {
        session.send_uhid_key(event.key, true, m.shift, m.control, m.alt, m.platform);
        return;
    }
    // Ctrl+V sends the host's clipboard text instead of the key. Without text nothing is sent and
    // no sequence number is used up. In HID mode this is not reached, so the key itself goes out.
    if (m.control && (event.key == "v" || event.key == "V")) {
        auto text = session.read_host_clipboard();
        if (!text) return;
        session.send(protocol::SetClipboard{session.take_clipboard_sequence(), 1, std::move(*text)});
        return;
    }
    // A character that AltGr or a dead key made is that character, not the bare letter's key.
    const bool composed_text = event.composed && event.text && !event.text->empty();
    // On a layout where AltGr+Q types "@", the event is composed and goes out as the text "@"
    // below, not as the key Q.
    if (auto code = protocol::is_mappable_key_name(event.key); code && !composed_text) {
        session.send(protocol::InjectKeycode{0, *code, 0, android_meta_state(m)});
        return;
    }
    if (event.text && !event.text->empty()) session.send(protocol::InjectText{*event.text});
}

void deliver_key_up(SessionPort& session, const ui::KeyUpEvent& event, const DeliveryContext& context) {
    const auto& m = event.modifiers;
    if (context.keymapper_active &&
        session.keymap_handle_key(event.key, false, u16(context.frame.width), u16(context.frame.height)))
        return;
    if (context.hid_mode) {
        session.send_uhid_key(event.key, false, m.shift, m.control, m.alt, m.platform);
        return;
    }
    // A key that typed composed text sent no key code, so its release sends none either.
    if (event.composed) return;
    // A key without a key code sends nothing, since its press went out as text, if at all, and
    // text has no release.
    if (auto code = protocol::is_mappable_key_name(event.key))
        session.send(protocol::InjectKeycode{1, *code, 0, android_meta_state(m)});
}

}  // namespace tesk::app::mirror_window
