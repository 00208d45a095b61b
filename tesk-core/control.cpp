/*
 * Carries out what the user asks of a running session, turning each request into control messages
 * for the device or changes to the state shared with the rest of the session. The methods are
 * const because they change that state through a pointer, not the handle itself. Simple switches
 * are stored without a lock, while larger values such as the stream info, the recorder, the camera
 * and the keymap engine each have their own mutex. Input methods first update what is held down,
 * then send a report built from it. Whatever is held must be released before its device or engine
 * goes away, or it stays down on the phone.
 */
#include <fmt/format.h>

#include "tesk-core/internal.hpp"
#include "tesk-hid/hid.hpp"

namespace tesk::core {

// Copies the stream's format into a recorder setup and leaves the path for the caller to fill in.
// The caller holds the stream info lock when `s` is the shared value.
recorder::RecordingSetup detail::recording_setup(const protocol::StreamInfo& s) {
    recorder::RecordingSetup setup;
    setup.video_codec_tag = s.video_codec_tag;
    setup.video_config = s.video_config;
    // Sizes below 16, including 0, are raised to 16.
    setup.width = std::max<std::uint16_t>(s.width, 16);
    setup.height = std::max<std::uint16_t>(s.height, 16);
    setup.audio_codec_tag = s.audio_codec_tag;
    setup.sample_rate = s.sample_rate;
    setup.channels = s.channels;
    setup.audio_config = s.audio_config;
    return setup;
}

namespace {

// Android key codes, sent as they are in InjectKeycode.
constexpr std::uint32_t KEY_HOME = 3, KEY_POWER = 26, KEY_APP_SWITCH = 187, KEY_VOLUME_UP = 24, KEY_VOLUME_DOWN = 25;

template <std::size_t N>
std::vector<std::uint8_t> bytes(const std::array<std::uint8_t, N>& a) {
    return {a.begin(), a.end()};
}

}  // namespace

SessionHandle::SessionHandle(std::shared_ptr<SessionShared> shared, ControlSender control_tx)
    : shared_(std::move(shared)), control_tx_(std::move(control_tx)) {}

const std::shared_ptr<SessionShared>& detail::session_shared(const SessionHandle& handle) {
    return handle.shared_;
}

// A handle without shared state reports 0. The methods that read the session's state need it to be
// present.
std::uint64_t SessionHandle::session_id() const {
    return shared_ ? shared_->session_id : 0;
}
void SessionHandle::stop() const {
    stop_.stop();
}
runtime::StopToken SessionHandle::stop_token() const {
    return stop_.token();
}
const std::shared_ptr<video::FrameSlot>& SessionHandle::frame_slot() const {
    return shared_->frame_slot;
}
// Returns a copy, so the caller can use it after the lock is gone.
protocol::StreamInfo SessionHandle::stream_info() const {
    std::lock_guard lock(shared_->stream_info.mutex);
    return shared_->stream_info.value;
}

void SessionHandle::send_control(protocol::ControlMessage message) const {
    control_tx_.send(std::move(message));
}
bool SessionHandle::control_open() const {
    return !control_tx_.is_closed();
}

bool SessionHandle::audio_muted() const {
    return shared_->audio_muted.load();
}
void SessionHandle::set_clipboard_sync_enabled(bool on) const {
    shared_->clipboard_sync_enabled.store(on);
}
bool SessionHandle::clipboard_sync_enabled() const {
    return shared_->clipboard_sync_enabled.load();
}
void SessionHandle::set_gamepad_enabled(bool on) const {
    shared_->gamepad_enabled.store(on);
}
bool SessionHandle::gamepad_enabled() const {
    return shared_->gamepad_enabled.load();
}
void SessionHandle::set_video_rotation(std::uint8_t quarter_turns) const {
    // Keeps the value within 0 to 3, so turns wrap around: 5 is stored as 1.
    shared_->video_rotation.store(static_cast<std::uint8_t>(quarter_turns & 3));
}
std::uint8_t SessionHandle::video_rotation() const {
    return shared_->video_rotation.load();
}
void SessionHandle::set_video_mirror(bool on) const {
    shared_->video_mirror.store(on);
}
bool SessionHandle::video_mirror() const {
    return shared_->video_mirror.load();
}

std::uint64_t SessionHandle::take_clipboard_sequence() const {
    return shared_->clipboard->take_sequence();
}
std::optional<std::string> SessionHandle::read_host_clipboard() const {
    return shared_->clipboard->host().read_text();
}

bool SessionHandle::virtual_camera_open() const {
    std::lock_guard lock(shared_->virtual_camera.mutex);
    return shared_->virtual_camera.value.has_value();
}

// Hands the recorder over to the caller and leaves none behind, so a second call returns none and
// the session no longer reaches it.
std::optional<recorder::MkvRecorder> SessionHandle::take_recording() const {
    std::lock_guard lock(shared_->recording.mutex);
    return std::exchange(shared_->recording.value, std::nullopt);
}

bool SessionHandle::keymap_enabled() const {
    return shared_->keymap_enabled.load();
}

// `f` runs with the engine locked. It must not call methods of the handle that take the same lock,
// such as keymap_handle_key, and should not keep the reference.
void SessionHandle::with_keymap_engine(const std::function<void(hid::KeymapEngine&)>& f) const {
    std::lock_guard lock(shared_->keymap_engine.mutex);
    f(shared_->keymap_engine.engine);
}

// Sends the press (0) and then the release (1), so that the key does not stay down.
void SessionHandle::key_pair(std::uint32_t keycode) const {
    control_tx_.send(protocol::InjectKeycode{0, keycode, 0, 0});
    control_tx_.send(protocol::InjectKeycode{1, keycode, 0, 0});
}

void SessionHandle::press_back_or_screen_on() const {
    control_tx_.send(protocol::BackOrScreenOn{0});
    control_tx_.send(protocol::BackOrScreenOn{1});
}
void SessionHandle::press_home() const {
    key_pair(KEY_HOME);
}
void SessionHandle::press_power() const {
    key_pair(KEY_POWER);
}
void SessionHandle::press_app_switch() const {
    key_pair(KEY_APP_SWITCH);
}
void SessionHandle::press_volume_up() const {
    key_pair(KEY_VOLUME_UP);
}
void SessionHandle::press_volume_down() const {
    key_pair(KEY_VOLUME_DOWN);
}

// Empty text sends nothing.
void SessionHandle::inject_text(std::string text) const {
    if (!text.empty()) control_tx_.send(protocol::InjectText{std::move(text)});
}

// Key names without a HID usage are ignored. The keyboard value remembers which keys are held,
// since a report describes the whole keyboard and not just the key that changed.
void SessionHandle::send_uhid_key(std::string_view key_name, bool pressed, bool shift, bool ctrl, bool alt,
                                  bool meta) const {
    const auto usage = hid::hid_usage_for_key(key_name);
    if (!usage) return;
    // The lock also covers the send, so reports leave in the order in which they were built.
    // Otherwise an older report could arrive last and bring back a released key.
    std::lock_guard lock(shared_->uhid_keyboard.mutex);
    const hid::KeyboardReport report =
        shared_->uhid_keyboard.value.key(*usage, pressed, hid::keyboard_modifiers(ctrl, shift, alt, meta));
    control_tx_.send(
        protocol::UhidInput{hid::HID_ID_KEYBOARD, std::vector<std::uint8_t>(report.begin(), report.end())});
}

void SessionHandle::set_uhid_devices(bool on) const {
    if (on) {
        for (const auto& d : {hid::KEYBOARD_DEVICE, hid::MOUSE_DEVICE})
            control_tx_.send(
                protocol::UhidCreate{d.id, d.vendor_id, d.product_id, std::string(d.name),
                                     std::vector<std::uint8_t>(d.report_desc.begin(), d.report_desc.end())});
        return;
    }
    // Everything is released first, so that no key or button stays down on the phone or comes
    // back when the devices are created again.
    {
        std::lock_guard lock(shared_->uhid_keyboard.mutex);
        shared_->uhid_keyboard.value = {};
        // Sent under the same lock as the reset, so no key report made from the old state can slip
        // in between. The release must also precede the destroy messages below, while the device
        // still exists.
        control_tx_.send(protocol::UhidInput{hid::HID_ID_KEYBOARD, std::vector<std::uint8_t>(8, 0)});
    }
    {
        std::lock_guard lock(shared_->uhid_mouse_buttons.mutex);
        shared_->uhid_mouse_buttons.value = 0;
        control_tx_.send(protocol::UhidInput{hid::HID_ID_MOUSE, std::vector<std::uint8_t>(5, 0)});
    }
    control_tx_.send(protocol::UhidDestroy{hid::HID_ID_KEYBOARD});
    control_tx_.send(protocol::UhidDestroy{hid::HID_ID_MOUSE});
}

// Each mouse report carries the button state too, so the held buttons are repeated here; a drag
// would otherwise end at the first movement.
void SessionHandle::send_uhid_mouse_move(std::int32_t dx, std::int32_t dy) const {
    std::uint8_t buttons;
    {
        std::lock_guard lock(shared_->uhid_mouse_buttons.mutex);
        buttons = shared_->uhid_mouse_buttons.value;
    }
    control_tx_.send(protocol::UhidInput{hid::HID_ID_MOUSE, bytes(hid::mouse_motion_report(buttons, dx, dy))});
}

void SessionHandle::send_uhid_mouse_button(std::uint8_t mask, bool pressed) const {
    std::uint8_t buttons;
    {
        std::lock_guard lock(shared_->uhid_mouse_buttons.mutex);
        auto& b = shared_->uhid_mouse_buttons.value;
        // Only the bits in `mask` change. With buttons at 1, pressing mask 2 gives 3, and then
        // releasing mask 1 leaves 2.
        b = pressed ? static_cast<std::uint8_t>(b | mask) : static_cast<std::uint8_t>(b & ~mask);
        buttons = b;
    }
    control_tx_.send(protocol::UhidInput{hid::HID_ID_MOUSE, bytes(hid::mouse_buttons_report(buttons))});
}

// As with movement, the held buttons go along so that scrolling does not release them.
void SessionHandle::send_uhid_mouse_scroll(std::int32_t horizontal, std::int32_t vertical) const {
    std::uint8_t buttons;
    {
        std::lock_guard lock(shared_->uhid_mouse_buttons.mutex);
        buttons = shared_->uhid_mouse_buttons.value;
    }
    control_tx_.send(
        protocol::UhidInput{hid::HID_ID_MOUSE, bytes(hid::mouse_scroll_report(buttons, horizontal, vertical))});
}

// The flag keeps the choice even when no audio output is open. If there is one, its ring is told
// as well; a muted ring goes on draining, so old sound does not pile up.
void SessionHandle::set_audio_muted(bool muted) const {
    shared_->audio_muted.store(muted);
    std::lock_guard lock(shared_->audio_output.mutex);
    if (shared_->audio_output.value && shared_->audio_output.value->ring)
        shared_->audio_output.value->ring->muted().store(muted);
}

// The camera lock is held for the whole call, so two calls cannot both open a camera. Turning it
// on again returns the same status and keeps the open one, and turning it off when none is open
// still gives "off".
std::expected<std::string, vcam::VirtualCameraError> SessionHandle::set_virtual_camera(bool on) const {
    std::lock_guard lock(shared_->virtual_camera.mutex);
    if (!on) {
        if (shared_->virtual_camera.value) vcam::close_virtual_camera(*shared_->virtual_camera.value);
        shared_->virtual_camera.value.reset();
        return std::string("off");
    }
    if (shared_->virtual_camera.value) return std::string(VIRTUAL_CAMERA_STATUS);
    std::uint32_t w, h;
    {
        // Taken while the camera lock is held. Code that needs both locks must take them in this
        // order.
        std::lock_guard info(shared_->stream_info.mutex);
        w = shared_->stream_info.value.width;
        h = shared_->stream_info.value.height;
    }
    // At least 640 by 480, with odd sizes rounded down to even: 1081 high becomes 1080, and a
    // stream still at 0 by 0 gives 640 by 480. The size is fixed at opening and does not follow
    // later changes of the stream.
    w = std::max<std::uint32_t>(w, 640) & ~1u;
    h = std::max<std::uint32_t>(h, 480) & ~1u;
    auto cam = vcam::open_virtual_camera(w, h, 60, shared_->camera_shm_name);
    if (!cam) return std::unexpected(cam.error());
    shared_->virtual_camera.value.emplace(std::move(*cam));
    return std::string(VIRTUAL_CAMERA_STATUS);
}

std::expected<std::filesystem::path, recorder::RecorderError> SessionHandle::start_recording(
    std::optional<std::filesystem::path> path) const {
    recorder::RecordingSetup setup;
    {
        std::lock_guard lock(shared_->stream_info.mutex);
        const auto& s = shared_->stream_info.value;
        setup = detail::recording_setup(s);
        // Without a given path, the name is made from the device name, or from "android" when that
        // is empty.
        setup.path = path ? *path : recorder::recording_path(s.device_name.empty() ? "android" : s.device_name);
    }
    // The recorder is created with no lock held. If this fails, a recording already in place is
    // left as it was.
    auto rec = recorder::create_mkv_recorder(setup);
    if (!rec) return std::unexpected(rec.error());
    // Copied now, because the recorder is moved away below.
    auto file = rec->path();
    std::lock_guard lock(shared_->recording.mutex);
    // An earlier recorder is dropped here, once its replacement exists.
    shared_->recording.value.reset();
    shared_->recording.value.emplace(std::move(*rec));
    return file;
}

// Without a recording, a default status is returned.
recorder::RecordingStatus SessionHandle::recording_status() const {
    std::lock_guard lock(shared_->recording.mutex);
    if (!shared_->recording.value) return {};
    return shared_->recording.value->status();
}

// Returns whether the keymap used the key. While the keymap is off this is false and the engine is
// not touched. The engine's touches are collected under the lock and sent after it is released.
bool SessionHandle::keymap_handle_key(std::string_view key_name, bool pressed, std::uint16_t width,
                                      std::uint16_t height) const {
    if (!shared_->keymap_enabled.load()) return false;
    hid::KeyEventResult r;
    {
        std::lock_guard lock(shared_->keymap_engine.mutex);
        r = hid::keymap_key_event(shared_->keymap_engine.engine, key_name, pressed, width, height);
    }
    for (const auto& m : r.messages) control_tx_.send(detail::touch_message(m));
    return r.consumed;
}

void SessionHandle::set_keymap_enabled(bool enabled) const {
    // Cleared first, so that later key events are turned away before the held touches are lifted.
    shared_->keymap_enabled.store(enabled);
    if (enabled) return;
    // No key event supplies a picture size here, so the size comes from the frame slot's
    // statistics.
    const auto stats = video::read_video_frame_stats(*shared_->frame_slot);
    std::vector<hid::KeymapTouch> ups;
    {
        std::lock_guard lock(shared_->keymap_engine.mutex);
        ups = hid::release_all_touches(shared_->keymap_engine.engine, static_cast<std::uint16_t>(stats.width),
                                       static_cast<std::uint16_t>(stats.height));
    }
    for (const auto& m : ups) control_tx_.send(detail::touch_message(m));
}

// The old engine knows which touches are down, so they are lifted through it before it is
// replaced; the new one could not release them. The lock spans both steps, so no key event can
// start a touch in between.
void SessionHandle::set_keymap_profile(hid::KeymapProfile profile) const {
    std::lock_guard lock(shared_->keymap_engine.mutex);
    const auto stats = video::read_video_frame_stats(*shared_->frame_slot);
    for (const auto& m :
         hid::release_all_touches(shared_->keymap_engine.engine, static_cast<std::uint16_t>(stats.width),
                                  static_cast<std::uint16_t>(stats.height)))
        control_tx_.send(detail::touch_message(m));
    shared_->keymap_engine.engine = hid::KeymapEngine(std::move(profile.bindings));
}

}  // namespace tesk::core
