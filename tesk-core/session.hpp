#pragma once
// The mirroring session: start, the handle the user interface keeps, and the operations it runs
// on a live session. Dropping the handle ends the session.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "tesk-adb/transport.hpp"
#include "tesk-core/clipboard.hpp"
#include "tesk-core/shared.hpp"
#include "tesk-hid/keymap.hpp"
#include "tesk-protocol/config.hpp"
#include "tesk-protocol/events.hpp"
#include "tesk-protocol/wire.hpp"
#include "tesk-runtime/channel.hpp"
#include "tesk-runtime/stop.hpp"
#include "tesk-video/decoder.hpp"

namespace tesk::core {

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
    // The program is closing: the start was called off and what it had set up removed.
    struct Closing {};
    std::variant<Adb, ServerSocketTimeout, Closing> value;
    std::string to_string() const;
};

// What the tests (and only they) change about a start.
struct SessionOptions {
    // The PC clipboard; none: the system clipboard.
    std::shared_ptr<HostClipboard> clipboard;
    // Bound on each read of the device header and the audio codec word.
    std::chrono::milliseconds header_timeout{10000};
    // Bound on the dummy byte of one video connection attempt.
    std::chrono::milliseconds dummy_byte_timeout{2000};
    // Bound on a start's wait for the clean-up of an ended session on the same device.
    std::chrono::milliseconds ended_session_wait{20000};
    // Whether the game-controller thread runs for sessions with a control connection.
    bool start_gamepad_thread = true;
    // Shared-memory name of the virtual camera.
    std::string camera_shm_name = std::string(vcam::OBS_SHM_NAME);
    // Makes the stream's video decoder (codec id, width, height); empty: create_video_decoder.
    std::function<std::expected<std::unique_ptr<video::VideoDecoder>, video::VideoDecoderError>(
        std::uint32_t, std::uint16_t, std::uint16_t)>
        make_decoder;
};

class SessionHandle;
namespace detail {
// The handle's shared record, for the session's own code and its tests.
const std::shared_ptr<SessionShared>& session_shared(const SessionHandle& handle);
}  // namespace detail

// What the owner of a running session holds: the session's operations and copies of what it
// describes. Dropping the handle (or stop()) ends the session. The operations stay valid after
// the session ended: then messages are never delivered and switches have no further effect.
// A default handle holds no session and must not be used.
class SessionHandle {
public:
    SessionHandle() = default;
    SessionHandle(std::shared_ptr<SessionShared> shared, ControlSender control_tx);
    SessionHandle(SessionHandle&&) noexcept = default;
    SessionHandle& operator=(SessionHandle&&) noexcept = default;
    SessionHandle(const SessionHandle&) = delete;
    SessionHandle& operator=(const SessionHandle&) = delete;
    ~SessionHandle() = default;

    std::uint64_t session_id() const;
    // Raises the stop signal: every task of the session ends and the server is torn down.
    void stop() const;
    runtime::StopToken stop_token() const;

    // The slot the session publishes its (turned and flipped) pictures into.
    const std::shared_ptr<video::FrameSlot>& frame_slot() const;
    // A copy of the stream's description as far as it is known.
    protocol::StreamInfo stream_info() const;

    // ---- control operations ----
    // Queues a message on the control channel; sending never blocks.
    void send_control(protocol::ControlMessage message) const;
    // Whether queued messages still reach the session: false once its control writer has gone.
    bool control_open() const;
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

    // ---- switches the session's tasks follow ----
    void set_audio_muted(bool muted) const;
    bool audio_muted() const;
    void set_clipboard_sync_enabled(bool on) const;
    bool clipboard_sync_enabled() const;
    void set_gamepad_enabled(bool on) const;
    bool gamepad_enabled() const;
    // Quarter turns clockwise (0 to 3) and the left-right flip of every published picture.
    void set_video_rotation(std::uint8_t quarter_turns) const;
    std::uint8_t video_rotation() const;
    void set_video_mirror(bool on) const;
    bool video_mirror() const;

    // ---- clipboard ----
    // The next number for a SetClipboard message (never repeats within the session).
    std::uint64_t take_clipboard_sequence() const;
    // The PC clipboard this session syncs with.
    std::optional<std::string> read_host_clipboard() const;

    // ---- virtual camera and recording ----
    std::expected<std::string, vcam::VirtualCameraError> set_virtual_camera(bool on) const;
    bool virtual_camera_open() const;
    std::expected<std::filesystem::path, recorder::RecorderError> start_recording(
        std::optional<std::filesystem::path> path) const;
    recorder::RecordingStatus recording_status() const;
    // Takes the recorder out of the session (to stop the recording with finish_recording).
    std::optional<recorder::MkvRecorder> take_recording() const;

    // ---- key mapper ----
    bool keymap_handle_key(std::string_view key_name, bool pressed, std::uint16_t width, std::uint16_t height) const;
    void set_keymap_enabled(bool enabled) const;
    bool keymap_enabled() const;
    void set_keymap_profile(hid::KeymapProfile profile) const;
    // Runs f on the key-map engine under its lock.
    void with_keymap_engine(const std::function<void(hid::KeymapEngine&)>& f) const;

private:
    friend const std::shared_ptr<SessionShared>& detail::session_shared(const SessionHandle& handle);
    void key_pair(std::uint32_t keycode) const;

    std::shared_ptr<SessionShared> shared_;
    ControlSender control_tx_;
    runtime::StopSource stop_;
};

inline constexpr std::string_view VIRTUAL_CAMERA_STATUS = "OBS Virtual Camera (Windows Shared Memory)";

// Deploys and starts the device server, opens its connections and leaves the session running.
runtime::Task<std::expected<SessionHandle, SessionError>> start_session(
    adb::AdbClient adb, std::string serial, std::filesystem::path server_archive, protocol::SessionConfig config,
    std::shared_ptr<video::FrameSlot> frame_slot, EventSender events, SessionOptions options = {});

// Tasks of sessions (starts under way, run loops and their sub-tasks) still running in this
// process.
int running_session_tasks();

// The program is closing: a start under way stops at its next step, removes the forward and the
// server it set up and fails; later starts fail at once. For good (the process ends).
void refuse_session_starts();

}  // namespace tesk::core
