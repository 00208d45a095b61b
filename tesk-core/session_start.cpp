#include <algorithm>
#include <set>

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "tesk-core/internal.hpp"
#include "tesk-runtime/descriptors.hpp"
#include "tesk-runtime/race.hpp"
#include "tesk-runtime/signal.hpp"
#include "tesk-runtime/time.hpp"

namespace tesk::core {

SessionShared::SessionShared(std::uint64_t id, const protocol::SessionConfig& config,
                             std::shared_ptr<video::FrameSlot> slot, std::shared_ptr<ClipboardSync> clipboard_sync,
                             std::string camera_shm)
    : session_id(id),
      frame_slot(std::move(slot)),
      clipboard(std::move(clipboard_sync)),
      camera_shm_name(std::move(camera_shm)),
      clipboard_sync_enabled(config.clipboard_sync),
      gamepad_enabled(config.gamepad_enabled),
      video_rotation(protocol::quarter_turns(config.video_rotation)),
      video_mirror(config.video_mirror) {
    keymap_engine.engine = hid::KeymapEngine(hid::preset_pubg_mobile().bindings);
}

std::string SessionError::to_string() const {
    if (const auto* a = std::get_if<Adb>(&value)) return fmt::format("ADB error: {}", a->error.to_string());
    if (std::holds_alternative<Closing>(value)) return "the program is closing";
    return fmt::format("timed out waiting for Android server socket on port {}",
                       std::get<ServerSocketTimeout>(value).port);
}

namespace detail {

struct DeviceHold::Entry {
    enum class Phase {
        Waiting,   // the start waits for other holds; nothing of it is on the device yet
        Starting,  // the start is under way: its server may run
        Running,   // the session runs until its stop signal
        Ending,    // the end sequence or a failed start's clean-up runs
    };
    Entry(std::string s, std::string name) : serial(std::move(s)), socket_name(std::move(name)) {}
    const std::string serial;
    const std::string socket_name;
    // The rest is guarded by the holds' mutex.
    Phase phase = Phase::Waiting;
    // The clean-up ends every server on the device, not only those of its socket's name.
    bool ends_every_server = false;
    runtime::StopToken stop;
    bool ending() const { return phase == Phase::Ending || (phase == Phase::Running && stop.stopped()); }
    // Starting or running, and not about to end: its server is one to keep.
    bool live() const { return phase == Phase::Starting || (phase == Phase::Running && !stop.stopped()); }
};

namespace {

std::atomic<int> g_running_tasks{0};
std::atomic<bool> g_starts_refused{false};
bool starts_refused() {
    return g_starts_refused.load();
}
std::atomic<std::uint64_t> g_next_session_id{1};
std::mutex g_ports_mutex;
std::set<std::uint16_t> g_ports;

std::mutex g_holds_mutex;
std::vector<std::shared_ptr<DeviceHold::Entry>> g_holds;
// Devices whose clean-up (every server, the stay-awake setting, the state files) was left to
// the last session on them to end.
std::set<std::string> g_device_cleanup_owed;
// Bumped whenever a hold goes or a start has come through.
const std::shared_ptr<runtime::detail::Signal>& holds_signal() {
    static const auto signal = runtime::detail::Signal::create();
    return signal;
}

// Whether another hold's clean-up would end the server that `self` puts up: a session that is
// ending, or a start of the same socket name under way (two servers of one name cannot both
// serve, and a failed start ends every server of its name). The caller holds the mutex.
bool start_must_wait(const DeviceHold::Entry& self) {
    return std::ranges::any_of(g_holds, [&](const auto& e) {
        if (e.get() == &self || e->serial != self.serial) return false;
        const bool same_name = e->socket_name == self.socket_name;
        return (e->ending() && (e->ends_every_server || same_name)) ||
               (e->phase == DeviceHold::Entry::Phase::Starting && same_name);
    });
}

// Marks the start under way once it need not wait; checked and marked under one lock, so that a
// clean-up deciding its reach either sees this start or is waited for by it.
bool come_through(DeviceHold::Entry& self) {
    {
        std::lock_guard lock(g_holds_mutex);
        if (start_must_wait(self)) return false;
        self.phase = DeviceHold::Entry::Phase::Starting;
    }
    holds_signal()->notify();
    return true;
}

runtime::Task<void> until_clear(std::shared_ptr<DeviceHold::Entry> self) {
    for (;;) {
        const auto seen = holds_signal()->generation();
        if (come_through(*self)) co_return;
        co_await holds_signal()->wait_changed(seen);
    }
}

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// One TCP connection to the forwarded port, with send coalescing off. The socket is
// close-on-exec from its creation: the bridge calls and xclip started during the session must
// not keep the phone's connections open.
runtime::Task<std::optional<tcp::socket>> connect_once(std::uint16_t port) {
    auto ex = co_await asio::this_coro::executor;
    tcp::socket socket(ex);
    const int fd = runtime::new_tcp_socket();
    if (fd < 0) co_return std::nullopt;
    boost::system::error_code assigned;
    socket.assign(tcp::v4(), fd, assigned);
    if (assigned) {
        ::close(fd);
        co_return std::nullopt;
    }
    auto [ec] = co_await socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), use_tuple);
    if (ec) co_return std::nullopt;
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    co_return std::optional<tcp::socket>(std::move(socket));
}

runtime::Task<std::optional<std::uint8_t>> read_one_byte(tcp::socket& socket) {
    std::uint8_t byte = 0;
    auto [ec, n] = co_await asio::async_read(socket, asio::buffer(&byte, 1), use_tuple);
    if (ec || n != 1) co_return std::nullopt;
    co_return std::optional<std::uint8_t>(byte);
}

runtime::Task<std::expected<tcp::socket, SessionError>> connect_server_socket(std::uint16_t port, std::uint32_t tries) {
    for (std::uint32_t attempt = 1; attempt <= tries; ++attempt) {
        if (auto s = co_await connect_once(port)) {
            session_log()->debug("Connected to Android server socket port={} attempt={}", port, attempt);
            co_return std::move(*s);
        }
        if (starts_refused()) break;
        if (attempt < tries) co_await runtime::sleep(std::chrono::milliseconds(120));
    }
    co_return std::unexpected(SessionError{SessionError::ServerSocketTimeout{port}});
}

struct VideoConnection {
    tcp::socket socket;
    std::uint8_t dummy = 0;
};

runtime::Task<std::expected<VideoConnection, SessionError>> connect_video(std::uint16_t port,
                                                                          std::chrono::milliseconds byte_timeout) {
    constexpr std::uint32_t tries = 40;
    for (std::uint32_t attempt = 1; attempt <= tries; ++attempt) {
        if (auto s = co_await connect_once(port)) {
            // A server that accepts and never sends the byte must not hold the start forever.
            auto byte = co_await runtime::with_timeout(read_one_byte(*s), byte_timeout);
            if (byte && *byte) {
                session_log()->debug("Connected to plenyx-server video socket port={} attempt={}", port, attempt);
                co_return VideoConnection{std::move(*s), **byte};
            }
        }
        if (starts_refused()) break;
        if (attempt < tries) co_await runtime::sleep(std::chrono::milliseconds(120));
    }
    co_return std::unexpected(SessionError{SessionError::ServerSocketTimeout{port}});
}

// A forward that failed because its local port is in use (the bridge says it cannot bind, or
// the port cannot be bound now).
bool port_was_taken(const adb::AdbError& error, std::uint16_t port) {
    if (error.kind != adb::AdbError::Kind::CommandFailed) return false;
    if (error.output.find("cannot bind") != std::string::npos ||
        error.output.find("Address already in use") != std::string::npos)
        return true;
    return protocol::find_free_local_port(port) != port;
}

}  // namespace

DeviceHold::DeviceHold(std::string serial, std::string socket_name)
    : entry_(std::make_shared<Entry>(std::move(serial), std::move(socket_name))) {
    std::lock_guard lock(g_holds_mutex);
    g_holds.push_back(entry_);
}

DeviceHold& DeviceHold::operator=(DeviceHold&& o) noexcept {
    if (this != &o) {
        release();
        entry_ = std::move(o.entry_);
    }
    return *this;
}

DeviceHold::~DeviceHold() {
    release();
}

runtime::Task<bool> DeviceHold::wait_until_clear(std::chrono::milliseconds limit) {
    if (!entry_ || come_through(*entry_)) co_return true;
    session_log()->info("Waiting for the clean-up of an ended session on the device serial={}", entry_->serial);
    const bool clear = co_await runtime::with_timeout(until_clear(entry_), limit);
    if (!clear) {
        std::lock_guard lock(g_holds_mutex);
        entry_->phase = Entry::Phase::Starting;
    }
    holds_signal()->notify();
    co_return clear;
}

void DeviceHold::started(bool ends_every_server, runtime::StopToken stop) {
    if (!entry_) return;
    {
        std::lock_guard lock(g_holds_mutex);
        entry_->phase = Entry::Phase::Running;
        entry_->ends_every_server = ends_every_server;
        entry_->stop = std::move(stop);
    }
    holds_signal()->notify();
}

void DeviceHold::ending() {
    if (!entry_) return;
    std::lock_guard lock(g_holds_mutex);
    entry_->phase = Entry::Phase::Ending;
}

DeviceHold::Reach DeviceHold::cleanup_reach() {
    if (!entry_) return Reach::SocketName;
    std::lock_guard lock(g_holds_mutex);
    auto& self = *entry_;
    bool others = false, same_name = false;
    for (const auto& e : g_holds) {
        if (e == entry_ || e->serial != self.serial || !e->live()) continue;
        others = true;
        same_name |= e->socket_name == self.socket_name;
    }
    if (!others) {
        if (g_device_cleanup_owed.erase(self.serial) > 0) self.ends_every_server = true;
        return self.ends_every_server ? Reach::Device : Reach::SocketName;
    }
    if (self.ends_every_server) g_device_cleanup_owed.insert(self.serial);
    return same_name ? Reach::OwnChild : Reach::SocketName;
}

void DeviceHold::release() {
    if (!entry_) return;
    {
        std::lock_guard lock(g_holds_mutex);
        std::erase(g_holds, entry_);
    }
    entry_.reset();
    holds_signal()->notify();
}

runtime::Task<void> end_server(adb::RunningServer server, DeviceHold::Reach reach) {
    switch (reach) {
        case DeviceHold::Reach::Device:
            server.app_started = false;  // the teardown then cleans the whole device up
            break;
        case DeviceHold::Reach::SocketName:
            if (!server.app_started)
                session_log()->info(
                    "Another session on the device runs a server; ending only this one serial={} socket_name={}",
                    server.serial, server.socket_name);
            server.app_started = true;  // the teardown then ends only the servers of its socket's name
            break;
        case DeviceHold::Reach::OwnChild:
            session_log()->info(
                "Another session on the device runs a server of the same name; this one is left to end with its "
                "connections serial={} socket_name={}",
                server.serial, server.socket_name);
            co_await adb::teardown_server_link(std::move(server));
            co_return;
    }
    co_await adb::teardown_server(std::move(server));
}

TaskCount::TaskCount() {
    g_running_tasks.fetch_add(1);
}
TaskCount::~TaskCount() {
    g_running_tasks.fetch_sub(1);
}

void TaskHandle::abort() const {
    if (!strand_ || !signal_) return;
    asio::post(*strand_, [signal = signal_] { signal->emit(asio::cancellation_type::terminal); });
}

asio::any_io_executor pool_executor(const asio::any_io_executor& current) {
    if (const auto* s = current.target<asio::strand<asio::io_context::executor_type>>()) return s->get_inner_executor();
    if (const auto* s = current.target<asio::strand<asio::any_io_executor>>()) return s->get_inner_executor();
    return current;
}

TaskHandle spawn_task(const asio::any_io_executor& pool, runtime::Task<void> task) {
    auto strand = asio::make_strand(pool);
    auto signal = std::make_shared<asio::cancellation_signal>();
    asio::co_spawn(strand, std::move(task),
                   asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
    return TaskHandle(strand, signal);
}

PortReservation PortReservation::take(std::uint16_t first) {
    std::lock_guard lock(g_ports_mutex);
    std::uint16_t from = first;
    for (int round = 0; round < protocol::LOCAL_PORT_CANDIDATES; ++round) {
        const auto port = protocol::find_free_local_port(from);
        if (!g_ports.contains(port)) {
            g_ports.insert(port);
            PortReservation r;
            r.port_ = port;
            return r;
        }
        if (port == 65535) break;
        from = static_cast<std::uint16_t>(std::max<int>(port, from) + 1);
    }
    PortReservation r;
    r.port_ = first;  // nothing better: the forward will tell
    g_ports.insert(first);
    return r;
}

PortReservation& PortReservation::operator=(PortReservation&& o) noexcept {
    if (this != &o) {
        PortReservation old(std::move(*this));
        port_ = std::exchange(o.port_, 0);
    }
    return *this;
}

PortReservation::~PortReservation() {
    if (port_ == 0) return;
    std::lock_guard lock(g_ports_mutex);
    g_ports.erase(port_);
}

SessionHandle new_session_handle(std::uint64_t id, const protocol::SessionConfig& config,
                                 std::shared_ptr<video::FrameSlot> frame_slot, ControlSender control_tx,
                                 std::shared_ptr<HostClipboard> host, std::string camera_shm_name) {
    auto shared = std::make_shared<SessionShared>(id, config, std::move(frame_slot), new_clipboard_sync(host),
                                                  std::move(camera_shm_name));
    return SessionHandle(std::move(shared), std::move(control_tx));
}

void share_handle_state(RunLoopInputs& in, const SessionHandle& handle) {
    in.shared = session_shared(handle);
    in.stop = handle.stop_token();
}

}  // namespace detail

int running_session_tasks() {
    return detail::g_running_tasks.load();
}

void refuse_session_starts() {
    detail::g_starts_refused.store(true);
}

runtime::Task<std::expected<SessionHandle, SessionError>> start_session(adb::AdbClient adb, std::string serial,
                                                                        std::filesystem::path server_archive,
                                                                        protocol::SessionConfig config,
                                                                        std::shared_ptr<video::FrameSlot> frame_slot,
                                                                        EventSender events, SessionOptions options) {
    using namespace detail;
    // The program waits for starts under way too before it ends.
    TaskCount count;
    const SessionError closing{SessionError::Closing{}};
    if (starts_refused()) co_return std::unexpected(closing);
    const std::uint64_t id = g_next_session_id.fetch_add(1);
    send_state(events, id, protocol::SessionState::connecting(fmt::format("Menyiapkan server di {}...", serial)));

    // A session of this device that was just stopped may still be cleaning up, or a start of the
    // same socket name may still be under way (one the user called off comes back and is stopped):
    // their clean-up would end this start's server too. The hold is taken before anything reaches
    // the device, so that a clean-up that begins later sees this start. A clean-up that hangs
    // holds the start up only so long.
    DeviceHold hold(serial, config.socket_name);
    if (!co_await hold.wait_until_clear(options.ended_session_wait))
        session_log()->warn("An ended session's clean-up is still running serial={}; starting anyway", serial);

    if (starts_refused()) co_return std::unexpected(closing);

    const std::uint16_t wanted_port = config.local_port;
    auto port = PortReservation::take(config.local_port);
    config.local_port = port.port();

    if (auto r = co_await adb.push_server_archive(serial, server_archive); !r)
        co_return std::unexpected(SessionError{SessionError::Adb{r.error()}});
    if (starts_refused()) co_return std::unexpected(closing);
    // The port was free when it was picked; another program may have taken it since. Then the
    // next free one of the port rule's candidates is tried.
    const int last_candidate = std::min(65535, int{wanted_port} + protocol::LOCAL_PORT_CANDIDATES - 1);
    for (;;) {
        auto r = co_await adb.forward_server_port(serial, config.local_port, config.socket_name);
        if (r) break;
        const int next = int{config.local_port} + 1;
        if (next > last_candidate || !port_was_taken(r.error(), config.local_port))
            co_return std::unexpected(SessionError{SessionError::Adb{r.error()}});
        auto other = PortReservation::take(static_cast<std::uint16_t>(next));
        if (other.port() < next || other.port() > last_candidate)
            co_return std::unexpected(SessionError{SessionError::Adb{r.error()}});
        session_log()->info("Local port taken meanwhile, trying the next one port={} next={}", config.local_port,
                            other.port());
        port = std::move(other);
        config.local_port = port.port();
    }

    // From here on a failed start removes what it set up: the forward, and the server once it
    // runs. Only this server is ended (other sessions may use the same device).
    adb::RunningServer server{{}, serial, config.socket_name, adb, config.local_port, true};
    auto fail = [&](SessionError error) -> runtime::Task<std::expected<SessionHandle, SessionError>> {
        hold.ending();
        co_await end_server(std::move(server), hold.cleanup_reach());
        co_return std::unexpected(std::move(error));
    };

    if (starts_refused()) co_return co_await fail(closing);
    auto child = co_await adb.spawn_server(serial, protocol::server_arguments(config));
    if (!child) co_return co_await fail(SessionError{SessionError::Adb{child.error()}});
    server.child = std::move(*child);
    if (starts_refused()) co_return co_await fail(closing);
    const bool app_started = config.start_app.has_value();

    send_log(events, id, fmt::format("tesk-server dikirim & dijalankan di {} (port {})", serial, config.local_port));

    auto video = co_await connect_video(config.local_port, options.dummy_byte_timeout);
    if (starts_refused()) co_return co_await fail(closing);
    if (!video) co_return co_await fail(video.error());
    std::optional<tcp::socket> audio, control;
    if (config.audio_enabled) {
        auto s = co_await connect_server_socket(config.local_port, 15);
        if (!s) co_return co_await fail(s.error());
        audio.emplace(std::move(*s));
    }
    if (config.control_enabled) {
        auto s = co_await connect_server_socket(config.local_port, 15);
        if (!s) co_return co_await fail(s.error());
        control.emplace(std::move(*s));
    }
    server.app_started = app_started;
    if (starts_refused()) co_return co_await fail(closing);

    auto [control_tx, control_rx] = runtime::unbounded_channel<protocol::ControlMessage>();
    auto host = options.clipboard ? options.clipboard : system_clipboard();
    SessionHandle handle = new_session_handle(id, config, frame_slot, control_tx, host, options.camera_shm_name);

    RunLoopInputs in{
        .video = std::move(video->socket),
        .dummy_byte = video->dummy,
        .server = std::move(server),
        .port = std::move(port),
        .audio = std::move(audio),
        .control = std::move(control),
        .config = config,
        .adb = adb,
        .serial = serial,
        .control_tx = control_tx,
        .control_rx = std::move(control_rx),
        .events = events,
        .options = options,
    };
    share_handle_state(in, handle);
    hold.started(!in.server.app_started, in.stop);
    in.hold = std::move(hold);
    auto ex = co_await asio::this_coro::executor;
    (void)spawn_task(pool_executor(ex), session_run_loop(std::move(in)));
    co_return std::move(handle);
}

}  // namespace tesk::core
