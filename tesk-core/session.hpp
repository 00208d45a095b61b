#pragma once
// The mirroring session: start, the handle the user interface keeps, and the operations it runs
// on a live session. Dropping the handle ends the session.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "tesk-adb/transport.hpp"
#include "tesk-audio/player.hpp"
#include "tesk-core/clipboard.hpp"
#include "tesk-hid/keymap.hpp"
#include "tesk-hid/keymap_engine.hpp"
#include "tesk-protocol/config.hpp"
#include "tesk-protocol/events.hpp"
#include "tesk-protocol/wire.hpp"
#include "tesk-recorder/mkv.hpp"
#include "tesk-runtime/channel.hpp"
#include "tesk-runtime/stop.hpp"
#include "tesk-vcam/obs_shm.hpp"
#include "tesk-video/frame_slot.hpp"

namespace tesk::core {

// A value behind its own lock.
template <class T>
struct Guarded {
    std::mutex mutex;
    T value{};
};

// Every event names the session that sent it, so that a late event of an ended session can be
// told apart from the events of the one that replaced it.
struct SessionEventEnvelope {
    std::uint64_t session_id = 0;
    protocol::SessionEvent event;
};
using EventSender = runtime::UnboundedSender<SessionEventEnvelope>;
using EventReceiver = runtime::UnboundedReceiver<SessionEventEnvelope>;
using ControlSender = runtime::UnboundedSender<protocol::ControlMessage>;

struct SessionError {
    struct Adb {
        adb::AdbError error;
    };
    struct ServerSocketTimeout {
        std::uint16_t port = 0;
    };
    std::variant<Adb, ServerSocketTimeout> value;
    std::string to_string() const;
};

// Virtual keyboard state: modifier byte and six key slots.
struct UhidKeyboardState {
    std::uint8_t modifiers = 0;
    std::array<std::uint8_t, 6> slots{};
};

// What the tests (and only they) change about a start.
struct SessionOptions {
    // The PC clipboard; none: the system clipboard.
    std::shared_ptr<HostClipboard> clipboard;
    // Bound on each read of the device header and the audio codec word.
    std::chrono::milliseconds header_timeout{10000};
    // Bound on the dummy byte of one video connection attempt.
    std::chrono::milliseconds dummy_byte_timeout{2000};
    // Whether the game-controller thread runs for sessions with a control connection.
    bool start_gamepad_thread = true;
    // Shared-memory name of the virtual camera.
    std::string camera_shm_name = std::string(vcam::OBS_SHM_NAME);
};

class SessionHandle {
public:
    SessionHandle() = default;
    SessionHandle(SessionHandle&&) noexcept = default;
    SessionHandle& operator=(SessionHandle&&) noexcept = default;
    SessionHandle(const SessionHandle&) = delete;
    SessionHandle& operator=(const SessionHandle&) = delete;

    std::uint64_t session_id = 0;
    ControlSender control_tx;
    std::unique_ptr<runtime::StopSource> stop_tx;
    std::shared_ptr<video::FrameSlot> frame_slot;
    std::shared_ptr<ClipboardSync> clipboard;
    std::shared_ptr<std::atomic<bool>> clipboard_sync_enabled;
    std::shared_ptr<Guarded<std::optional<audio::AudioPlayer>>> audio_output;
    std::shared_ptr<std::atomic<bool>> audio_muted;
    std::shared_ptr<Guarded<std::optional<recorder::MkvRecorder>>> recording;
    std::shared_ptr<Guarded<std::optional<vcam::VirtualCamera>>> virtual_camera;
    std::shared_ptr<Guarded<protocol::StreamInfo>> stream_info;
    std::shared_ptr<Guarded<UhidKeyboardState>> uhid_keyboard;
    std::shared_ptr<Guarded<std::uint8_t>> uhid_mouse_buttons;
    std::shared_ptr<hid::SharedKeymapEngine> keymap_engine;
    std::shared_ptr<std::atomic<bool>> keymap_enabled;
    std::shared_ptr<std::atomic<bool>> gamepad_enabled;
    std::shared_ptr<std::atomic<std::uint8_t>> video_rotation;
    std::shared_ptr<std::atomic<bool>> video_mirror;
    std::string camera_shm_name = std::string(vcam::OBS_SHM_NAME);

    // ---- control operations ----
    void press_back_or_screen_on() const;
    void press_home() const;
    void press_power() const;
    void press_app_switch() const;
    void press_volume_up() const;
    void press_volume_down() const;
    void inject_text(std::string text) const;
    void send_uhid_key(std::string_view key_name, bool pressed, bool shift, bool ctrl, bool alt, bool meta) const;
    void set_uhid_devices(bool on) const;
    void send_uhid_mouse_move(std::int32_t dx, std::int32_t dy) const;
    void send_uhid_mouse_button(std::uint8_t mask, bool pressed) const;
    void send_uhid_mouse_scroll(std::int32_t horizontal, std::int32_t vertical) const;
    void set_audio_muted(bool muted) const;
    std::expected<std::string, vcam::VirtualCameraError> set_virtual_camera(bool on) const;
    std::expected<std::filesystem::path, recorder::RecorderError> start_recording(
        std::optional<std::filesystem::path> path) const;
    recorder::RecordingStatus recording_status() const;
    bool keymap_handle_key(std::string_view key_name, bool pressed, std::uint16_t width, std::uint16_t height) const;
    void set_keymap_enabled(bool enabled) const;
    void set_keymap_profile(hid::KeymapProfile profile) const;

private:
    void key_pair(std::uint32_t keycode) const;
};

inline constexpr std::string_view VIRTUAL_CAMERA_STATUS = "OBS Virtual Camera (Windows Shared Memory)";

// Deploys and starts the device server, opens its connections and leaves the session running.
runtime::Task<std::expected<SessionHandle, SessionError>> start_session(
    adb::AdbClient adb, std::string serial, std::filesystem::path server_archive, protocol::SessionConfig config,
    std::shared_ptr<video::FrameSlot> frame_slot, EventSender events, SessionOptions options = {});

// Tasks of sessions (run loops and their sub-tasks) still running in this process.
int running_session_tasks();

}  // namespace tesk::core
