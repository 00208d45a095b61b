/*
 * Connects the input handlers to live sessions through two thin adapters, so the handlers depend
 * on small interfaces and not on the session types. Most calls pass straight through; a few
 * translate on the way, turning an error into text or filling in for an absent clipboard. The key
 * helpers at the end use only the interface, so they work with other implementations of it too.
 */
#include "tesk-app/mirror_window/ports.hpp"

#include "tesk-core/session.hpp"
#include "tesk-otg/aoa.hpp"

namespace tesk::app::mirror_window {

namespace {

class HandlePort final : public SessionPort {
public:
    explicit HandlePort(const core::SessionHandle& h) : h_(h) {}
    void send(protocol::ControlMessage m) override { h_.control_tx.send(std::move(m)); }
    void send_uhid_mouse_button(std::uint8_t mask, bool pressed) override { h_.send_uhid_mouse_button(mask, pressed); }
    void send_uhid_mouse_move(std::int32_t dx, std::int32_t dy) override { h_.send_uhid_mouse_move(dx, dy); }
    void send_uhid_mouse_scroll(std::int32_t h, std::int32_t v) override { h_.send_uhid_mouse_scroll(h, v); }
    void send_uhid_key(std::string_view key, bool pressed, bool shift, bool ctrl, bool alt, bool meta) override {
        h_.send_uhid_key(key, pressed, shift, ctrl, alt, meta);
    }
    bool keymap_handle_key(std::string_view key, bool pressed, std::uint16_t w, std::uint16_t h) override {
        return h_.keymap_handle_key(key, pressed, w, h);
    }
    void set_keymap_profile(hid::KeymapProfile p) override { h_.set_keymap_profile(std::move(p)); }
    void set_keymap_enabled(bool on) override { h_.set_keymap_enabled(on); }
    void set_audio_muted(bool muted) override { h_.set_audio_muted(muted); }
    bool virtual_camera_open() override {
        // The value is guarded by this mutex, so it is read under the lock. The answer can be out
        // of date once the lock is released.
        std::lock_guard lock(h_.virtual_camera->mutex);
        return h_.virtual_camera->value.has_value();
    }
    std::expected<std::string, std::string> set_virtual_camera(bool on) override {
        auto r = h_.set_virtual_camera(on);
        // The session's own error type ends here, as the interface carries plain text for success
        // and failure.
        if (!r) return std::unexpected(r.error().to_string());
        return *r;
    }
    // Without a session clipboard, 0 takes the place of a sequence number.
    std::uint64_t take_clipboard_sequence() override { return h_.clipboard ? h_.clipboard->take_sequence() : 0; }
    std::optional<std::string> read_host_clipboard() override {
        // The system clipboard is used only when the session has no clipboard of its own; a
        // session clipboard that yields no text does not lead to a second try.
        if (h_.clipboard) return h_.clipboard->host().read_text();
        return core::system_clipboard()->read_text();
    }

private:
    const core::SessionHandle& h_;
};

// Reports go on unchanged, so clamping the motion and keeping the button mask are the caller's
// work.
class OtgPort final : public AccessoryPort {
public:
    explicit OtgPort(otg::OtgSession& s) : s_(s) {}
    void send_keyboard_report(const hid::KeyboardReport& r) override { s_.send_keyboard_report(r); }
    void send_mouse_report(const hid::MouseReport& r) override { s_.send_mouse_report(r); }

private:
    otg::OtgSession& s_;
};

}  // namespace

std::unique_ptr<SessionPort> session_port(const core::SessionHandle& handle) {
    return std::make_unique<HandlePort>(handle);
}

std::unique_ptr<AccessoryPort> accessory_port(otg::OtgSession& session) {
    return std::make_unique<OtgPort>(session);
}

// Both halves go out together, so the key does not depend on a later release event to come up
// again.
void press_keycode(SessionPort& session, std::uint32_t keycode) {
    session.send(protocol::InjectKeycode{0, keycode, 0, 0});
    session.send(protocol::InjectKeycode{1, keycode, 0, 0});
}

void press_back_or_screen_on(SessionPort& session) {
    session.send(protocol::BackOrScreenOn{0});
    session.send(protocol::BackOrScreenOn{1});
}

}  // namespace tesk::app::mirror_window
