/*
 * Records what is sent to a session or an accessory instead of delivering it, so that a test can
 * compare the calls afterwards. FakeSession puts control messages and UHID input in one list of
 * variants, which keeps their order across kinds; its other recorded calls have lists of their
 * own, so their order relative to that list is lost. Plain fields, set by the test beforehand,
 * choose what the answering calls return. The fakes never clear a list, so a test interested only
 * in later calls must clear it or remember its size.
 */
#pragma once
// Recording stand-ins for a session and an accessory session.
#include <string>
#include <variant>
#include <vector>

#include "tesk-app/mirror_window/ports.hpp"

namespace tesk::app::mirror_window::testing {

// Each UHID call has its own type, so a move by 1, 2 and a scroll by 1, 2 stay distinct in the
// variant.
struct UhidButton {
    std::uint8_t mask;
    bool pressed;
    bool operator==(const UhidButton&) const = default;
};
struct UhidMove {
    std::int32_t dx, dy;
    bool operator==(const UhidMove&) const = default;
};
struct UhidScroll {
    std::int32_t h, v;
    bool operator==(const UhidScroll&) const = default;
};
struct UhidKey {
    std::string key;
    bool pressed, shift, ctrl, alt, meta;
    bool operator==(const UhidKey&) const = default;
};
using Sent = std::variant<protocol::ControlMessage, UhidButton, UhidMove, UhidScroll, UhidKey>;

class FakeSession final : public SessionPort {
public:
    void send(protocol::ControlMessage m) override { sent.emplace_back(std::move(m)); }
    void send_uhid_mouse_button(std::uint8_t mask, bool pressed) override {
        sent.emplace_back(UhidButton{mask, pressed});
    }
    void send_uhid_mouse_move(std::int32_t dx, std::int32_t dy) override { sent.emplace_back(UhidMove{dx, dy}); }
    void send_uhid_mouse_scroll(std::int32_t h, std::int32_t v) override { sent.emplace_back(UhidScroll{h, v}); }
    void send_uhid_key(std::string_view key, bool pressed, bool shift, bool ctrl, bool alt, bool meta) override {
        // The key is copied into a string because the view may not outlive the call.
        sent.emplace_back(UhidKey{std::string(key), pressed, shift, ctrl, alt, meta});
    }
    // Logs one text per call, whatever the answer: "w" pressed with 1080 and 2400 gives "w down
    // 1080x2400".
    bool keymap_handle_key(std::string_view key, bool pressed, std::uint16_t w, std::uint16_t h) override {
        mapper_calls.push_back(std::string(key) + (pressed ? " down " : " up ") + std::to_string(w) + "x" +
                               std::to_string(h));
        return mapper_consumes;
    }
    void set_keymap_profile(hid::KeymapProfile p) override { profiles.push_back(std::move(p)); }
    void set_keymap_enabled(bool on) override { mapper_switch.push_back(on); }
    void set_audio_muted(bool muted) override { mutes.push_back(muted); }
    bool virtual_camera_open() override { return camera_open; }
    // A failure returns before camera_open is touched, so virtual_camera_open keeps giving the old
    // state. It applies to switching off as well as on.
    std::expected<std::string, std::string> set_virtual_camera(bool on) override {
        if (camera_fails) return std::unexpected(std::string("shared memory refused"));
        camera_open = on;
        return on ? std::string("OBS Virtual Camera (Windows Shared Memory)") : std::string("off");
    }
    // Gives 1 on the first call, then 2, unless the test sets another start.
    std::uint64_t take_clipboard_sequence() override { return sequence++; }
    std::optional<std::string> read_host_clipboard() override { return clipboard; }

    // Leaves out the UHID entries and keeps the order of the rest: message A, a UhidMove, message
    // B gives A, B. The result holds copies, so later sends do not affect it.
    std::vector<protocol::ControlMessage> messages() const {
        std::vector<protocol::ControlMessage> out;
        for (const auto& s : sent)
            if (auto* m = std::get_if<protocol::ControlMessage>(&s)) out.push_back(*m);
        return out;
    }

    std::vector<Sent> sent;
    std::vector<std::string> mapper_calls;
    bool mapper_consumes = false;
    std::vector<hid::KeymapProfile> profiles;
    std::vector<bool> mapper_switch;
    std::vector<bool> mutes;
    bool camera_open = false;
    bool camera_fails = false;
    std::uint64_t sequence = 1;
    std::optional<std::string> clipboard;
};

// Keyboard and mouse reports go to separate lists: the order within each is kept, the order
// between them is not.
class FakeAccessory final : public AccessoryPort {
public:
    void send_keyboard_report(const hid::KeyboardReport& r) override { keyboard.push_back(r); }
    void send_mouse_report(const hid::MouseReport& r) override { mouse.push_back(r); }
    std::vector<hid::KeyboardReport> keyboard;
    std::vector<hid::MouseReport> mouse;
};

}  // namespace tesk::app::mirror_window::testing
