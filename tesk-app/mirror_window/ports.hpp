#pragma once
// What the mirror window's input handlers use of a running session and of an accessory (OTG)
// session. The real adapters wrap core::SessionHandle and otg::OtgSession; tests record.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tesk-hid/hid.hpp"
#include "tesk-hid/keymap.hpp"
#include "tesk-protocol/wire.hpp"

namespace tesk::core {
class SessionHandle;
}
namespace tesk::otg {
class OtgSession;
}

namespace tesk::app::mirror_window {

class SessionPort {
public:
    virtual ~SessionPort() = default;
    // A message on the control channel (lost silently once the session has ended).
    virtual void send(protocol::ControlMessage message) = 0;
    virtual void send_uhid_mouse_button(std::uint8_t mask, bool pressed) = 0;
    // One report: the caller keeps each value within -127..127.
    virtual void send_uhid_mouse_move(std::int32_t dx, std::int32_t dy) = 0;
    virtual void send_uhid_mouse_scroll(std::int32_t horizontal, std::int32_t vertical) = 0;
    virtual void send_uhid_key(std::string_view key, bool pressed, bool shift, bool ctrl, bool alt, bool meta) = 0;
    // Whether the key mapper took the key.
    virtual bool keymap_handle_key(std::string_view key, bool pressed, std::uint16_t width, std::uint16_t height) = 0;
    virtual void set_keymap_profile(hid::KeymapProfile profile) = 0;
    virtual void set_keymap_enabled(bool enabled) = 0;
    virtual void set_audio_muted(bool muted) = 0;
    virtual bool virtual_camera_open() = 0;
    // The success text, or the failure's text.
    virtual std::expected<std::string, std::string> set_virtual_camera(bool on) = 0;
    virtual std::uint64_t take_clipboard_sequence() = 0;
    // The PC clipboard's text (none when it holds none or cannot be read).
    virtual std::optional<std::string> read_host_clipboard() = 0;
};

class AccessoryPort {
public:
    virtual ~AccessoryPort() = default;
    // Queued for the accessory's USB thread; never waits.
    virtual void send_keyboard_report(const hid::KeyboardReport& report) = 0;
    virtual void send_mouse_report(const hid::MouseReport& report) = 0;
};

// Adapters over the real sessions; the handle or session must outlive the adapter.
std::unique_ptr<SessionPort> session_port(const core::SessionHandle& handle);
std::unique_ptr<AccessoryPort> accessory_port(otg::OtgSession& session);

// Key pairs on the control channel (down, then up, meta state 0).
void press_keycode(SessionPort& session, std::uint32_t keycode);
void press_back_or_screen_on(SessionPort& session);

inline constexpr std::uint32_t KEYCODE_HOME = 3;
inline constexpr std::uint32_t KEYCODE_VOLUME_UP = 24;
inline constexpr std::uint32_t KEYCODE_VOLUME_DOWN = 25;
inline constexpr std::uint32_t KEYCODE_POWER = 26;
inline constexpr std::uint32_t KEYCODE_APP_SWITCH = 187;

}  // namespace tesk::app::mirror_window
