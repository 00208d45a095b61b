#pragma once
// What the session's own sources share: the run loop's inputs, the sub-task bodies and the
// small helpers around Asio. Included only by tesk-core's .cpp files.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "tesk-adb/server.hpp"
#include "tesk-core/session.hpp"
#include "tesk-runtime/log.hpp"

namespace tesk::core::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline auto session_log() {
    return runtime::logger("tesk_core::session");
}

inline void send_event(const EventSender& events, std::uint64_t id, protocol::SessionEvent event) {
    (void)events.send(SessionEventEnvelope{id, std::move(event)});
}
inline void send_log(const EventSender& events, std::uint64_t id, std::string text) {
    send_event(events, id, protocol::LogEvent{std::move(text)});
}
inline void send_state(const EventSender& events, std::uint64_t id, protocol::SessionState state) {
    send_event(events, id, protocol::StateEvent{std::move(state)});
}

// Counts the session tasks alive in the process while it exists.
struct TaskCount {
    TaskCount();
    ~TaskCount();
    TaskCount(const TaskCount&) = delete;
    TaskCount& operator=(const TaskCount&) = delete;
};

// A task started on a strand of its own; abort() cancels its current wait.
class TaskHandle {
public:
    TaskHandle() = default;
    TaskHandle(asio::strand<asio::any_io_executor> strand, std::shared_ptr<asio::cancellation_signal> signal)
        : strand_(std::move(strand)), signal_(std::move(signal)) {}
    void abort() const;

private:
    std::optional<asio::strand<asio::any_io_executor>> strand_;
    std::shared_ptr<asio::cancellation_signal> signal_;
};

// The runtime's worker pool behind the calling coroutine's strand.
asio::any_io_executor pool_executor(const asio::any_io_executor& current);
TaskHandle spawn_task(const asio::any_io_executor& pool, runtime::Task<void> task);

// A local port held for one session of this process, from the start until the run loop ends;
// two starts at the same time never get the same port.
class PortReservation {
public:
    PortReservation() = default;
    static PortReservation take(std::uint16_t first);
    PortReservation(PortReservation&& o) noexcept : port_(std::exchange(o.port_, 0)) {}
    PortReservation& operator=(PortReservation&& o) noexcept;
    ~PortReservation();
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_ = 0;
};

// A session's hold on its device, from the very beginning of its start until its clean-up is
// done. A clean-up ends every server on the device (a session that started no app), or every
// server of its socket's name (a session that started an app, and a start that failed), so:
// - a start waits, before it puts anything on the device, for the holds whose clean-up would end
//   its server: sessions that are ending, and starts of the same socket name still under way;
// - a clean-up reaches no further than leaves the servers of the other sessions on the device
//   that are starting or running.
class DeviceHold {
public:
    struct Entry;
    // What a clean-up may end besides this session's bridge child and forward.
    enum class Reach {
        Device,      // every server, and the device's shared state
        SocketName,  // the servers of this session's socket name
        OwnChild,    // nothing more: the server ends as its connections close
    };
    DeviceHold() = default;
    // Taken as a start begins, before anything reaches the device.
    DeviceHold(std::string serial, std::string socket_name);
    DeviceHold(DeviceHold&& o) noexcept : entry_(std::move(o.entry_)) {}
    DeviceHold& operator=(DeviceHold&& o) noexcept;
    ~DeviceHold();
    // Completes once no other hold's clean-up would end the server this start puts up, or after
    // `limit` (false then); from then on the start counts as under way.
    runtime::Task<bool> wait_until_clear(std::chrono::milliseconds limit);
    // The start succeeded: the session runs until `stop`, and its clean-up ends every server on
    // the device unless it started an app.
    void started(bool ends_every_server, runtime::StopToken stop);
    // The end sequence (or a failed start's clean-up) has begun.
    void ending();
    // How far this hold's clean-up may reach now. A device clean-up that a session which
    // started no app had to leave (other sessions on the device still ran) falls to the last
    // session on the device to clean up.
    Reach cleanup_reach();

private:
    void release();
    std::shared_ptr<Entry> entry_;
};

// Ends the server as far as `reach` allows; its hold stays until the caller drops it.
runtime::Task<void> end_server(adb::RunningServer server, DeviceHold::Reach reach);

// The session's end signal from inside (the control connection is lost): the run loop ends
// as if the stream had closed.
struct SessionEnd {
    runtime::StopSource source;
};

// What the run loop owns: the connections, the server, the port and the session's record.
struct RunLoopInputs {
    std::shared_ptr<SessionShared> shared;
    tcp::socket video;
    std::uint8_t dummy_byte = 0;
    adb::RunningServer server;
    PortReservation port;
    DeviceHold hold;
    std::optional<tcp::socket> audio;
    std::optional<tcp::socket> control;
    protocol::SessionConfig config;
    adb::AdbClient adb;
    std::string serial;
    ControlSender control_tx;
    runtime::UnboundedReceiver<protocol::ControlMessage> control_rx;
    runtime::StopToken stop;
    EventSender events;
    SessionOptions options;
};

runtime::Task<void> session_run_loop(RunLoopInputs in);

// Hands the handle's record and stop signal to the run loop.
void share_handle_state(RunLoopInputs& in, const SessionHandle& handle);

// The handle of a session that starts now: a new record with the configuration's switches.
SessionHandle new_session_handle(std::uint64_t id, const protocol::SessionConfig& config,
                                 std::shared_ptr<video::FrameSlot> frame_slot, ControlSender control_tx,
                                 std::shared_ptr<HostClipboard> host,
                                 std::string camera_shm_name = std::string(vcam::OBS_SHM_NAME));

struct AudioReaderInputs {
    std::shared_ptr<SessionShared> shared;
    tcp::socket socket;
    runtime::StopToken stop;
    EventSender events;
    std::chrono::milliseconds header_timeout{10000};
};
runtime::Task<void> audio_reader_task(AudioReaderInputs in);

runtime::Task<void> control_writer_task(tcp::socket socket, runtime::StopToken stop,
                                        runtime::UnboundedReceiver<protocol::ControlMessage> rx,
                                        std::shared_ptr<SessionEnd> end);

// Device messages: clipboard texts (applied while clipboard sync is on), acknowledgements.
runtime::Task<void> device_message_reader_task(std::shared_ptr<SessionShared> shared, tcp::socket socket,
                                               runtime::StopToken stop, EventSender events);

runtime::Task<void> heartbeat_task(adb::AdbClient adb, std::string serial, runtime::StopToken stop,
                                   std::shared_ptr<SessionShared> shared);

// Offers PC clipboard changes to the device while clipboard sync is on.
runtime::Task<void> host_clipboard_poll_task(std::shared_ptr<SessionShared> shared, runtime::StopToken stop,
                                             ControlSender control, EventSender events);

// A recording of the stream as far as it is described (the caller sets the path).
recorder::RecordingSetup recording_setup(const protocol::StreamInfo& info);

// The message a gamepad or key-map request becomes on the wire.
protocol::ControlMessage touch_message(const hid::KeymapTouch& touch);

}  // namespace tesk::core::detail
