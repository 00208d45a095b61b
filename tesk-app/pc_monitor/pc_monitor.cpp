/*
 * Runs the screen-to-phone service: one run at a time, built from an access token, a listening
 * socket, a capture thread and an HTTP server. start() acquires these in an order that lets each
 * failure undo what came before it, and fills running_ once nothing more can fail. Frames go from
 * the capture thread through a slot to the server, while mode and rotation reach it through a
 * shared live state and the end of the run through a stop flag. Bridge calls may block, so they
 * run in the background and post their outcome to the UI thread, where a weak pointer tells
 * whether the service still exists.
 */
#include "tesk-app/pc_monitor/pc_monitor.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "tesk-app/pc_monitor/monitors.hpp"
#include "tesk-app/pc_monitor/token.hpp"
#include "tesk-runtime/log.hpp"

namespace tesk::app::pc_monitor {

namespace {

std::string errno_text(int e) {
    return std::strerror(e);
}

// The bridge's error texts may quote the command line, and with it the page address.
std::string redact_token(std::string text, const std::string& token) {
    // find() matches an empty token at each position, so without this return the loop would insert
    // text forever.
    if (token.empty()) return text;
    for (std::size_t pos = text.find(token); pos != std::string::npos; pos = text.find(token, pos)) {
        text.replace(pos, token.size(), "\u2026");
    }
    return text;
}

// Frees the whole getaddrinfo list at once, so a walk along ai_next must end before its owner goes
// out of scope.
struct AddrInfoFree {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// Turns a numeric address and port into socket addresses. AI_NUMERICHOST rules out name lookups,
// so the call does not wait for DNS, and a host name gives null just as a malformed address does.
// Callers treat null as an empty list.
std::unique_ptr<addrinfo, AddrInfoFree> resolve(const std::string& host, std::uint16_t port, int socktype) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socktype;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return nullptr;
    return std::unique_ptr<addrinfo, AddrInfoFree>(res);
}

}  // namespace

std::optional<std::string> choose_phone(const std::optional<std::string>& selected,
                                        const std::vector<BridgeDevice>& devices) {
    if (selected) return selected;
    for (const auto& d : devices) {
        if (d.ready) return d.serial;
    }
    return std::nullopt;
}

// Tries the ports in ascending order and, for each, the addresses that resolve() gives. A failed
// socket, bind or listen moves on to the next candidate, while a failure after that ends the
// search with an error. On success the caller owns the descriptor and must close it or hand it on.
// When first is greater than last, no port is tried and the range error comes back.
std::expected<BoundListener, std::string> bind_first_free_port(const std::string& address, std::uint16_t first,
                                                               std::uint16_t last) {
    // The counter is wider than a port: with last at 65535, a 16-bit one would wrap to 0 and the
    // loop would not end.
    for (unsigned port = first; port <= last; ++port) {
        auto res = resolve(address, static_cast<std::uint16_t>(port), SOCK_STREAM);
        for (addrinfo* a = res.get(); a != nullptr; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) continue;
            const int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
                ::close(fd);
                continue;
            }
            sockaddr_storage local{};
            socklen_t len = sizeof local;
            // The port is read back from the socket because a requested port 0 makes the kernel
            // choose one.
            if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
                // errno is saved first, since close() may overwrite it.
                const int e = errno;
                ::close(fd);
                return std::unexpected(fmt::format("Gagal baca port lokal: {}", errno_text(e)));
            }
            const std::uint16_t bound = local.ss_family == AF_INET6
                                            ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                            : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
            const int flags = fcntl(fd, F_GETFL, 0);
            // O_NONBLOCK is added to the flags read above, so those already set are kept.
            if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
                const int e = errno;
                ::close(fd);
                return std::unexpected(fmt::format("Gagal set nonblocking: {}", errno_text(e)));
            }
            return BoundListener{fd, bound};
        }
    }
    return std::unexpected(fmt::format("Tidak ada port lokal bebas ({}-{}).", first, last));
}

// Connecting a UDP socket makes the kernel choose a route, and with it the local address that
// getsockname() then reports. The socket is bound to port 0 first, which takes any free port.
std::optional<std::string> find_lan_ipv4(const std::string& target) {
    auto local = resolve("0.0.0.0", 0, SOCK_DGRAM);
    int fd = -1;
    for (addrinfo* a = local.get(); a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && ::bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    auto remote = resolve(target, 80, SOCK_DGRAM);
    if (remote && remote->ai_family == AF_INET && ::connect(fd, remote->ai_addr, remote->ai_addrlen) == 0) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.sin_family == AF_INET) {
            const std::uint32_t ip = ntohl(addr.sin_addr.s_addr);
            if ((ip >> 24) != 127 && ip != 0) {
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
                out = text;
            }
        }
    }
    ::close(fd);
    return out;
}

// Fills in the callbacks left empty, so the other methods call them without a check. The bridge
// gets no default: a null one is handled where it is used.
PcMonitor::PcMonitor(PcMonitorDeps deps) : deps_(std::move(deps)) {
    if (!deps_.post_ui) deps_.post_ui = [](std::function<void()> f) { f(); };
    if (!deps_.run_blocking) deps_.run_blocking = [](std::function<void()> f) { std::thread(std::move(f)).detach(); };
    if (!deps_.redraw) deps_.redraw = [] {};
    if (!deps_.log) deps_.log = [](std::string) {};
    if (!deps_.phone) deps_.phone = [] { return std::optional<std::string>(); };
    if (!deps_.enumerate) deps_.enumerate = enumerate_pc_monitors;
    if (!deps_.frame_source) deps_.frame_source = screen_frame_source();
    if (!deps_.input) deps_.input = open_screen_input;
}

PcMonitor::~PcMonitor() {
    teardown();
}

void PcMonitor::log(std::string line) {
    deps_.log(std::move(line));
}

void PcMonitor::toggle_pc_monitor() {
    if (running_)
        stop(true);
    else
        start();
}

// Nothing is kept in the members about the run until the capture thread has started, so an earlier
// failure leaves the service stopped and ready for another try.
void PcMonitor::start() {
    auto fail = [&](const std::string& why) {
        log(fmt::format("Gagal memulai Monitor PC \u2192 HP: {}", why));
        deps_.redraw();
    };
    if (monitors.empty()) monitors = deps_.enumerate();
    if (monitors.empty()) {
        log("Gagal memulai: tidak ada monitor PC terdeteksi.");
        deps_.redraw();
        return;
    }
    // The monitor is copied, so a later refresh of the list does not change what this run shows.
    // An index past the end falls back to the first monitor.
    const MonitorInfo monitor =
        options.selected_monitor < monitors.size() ? monitors[options.selected_monitor] : monitors[0];
    const PcMonitorOptions opts = options;
    // Each run gets its own flag and live state. The flag goes to the capture job, the server and
    // the handle, and stop() sets it through the handle.
    PcMonitorStopFlag stop_flag;
    auto live = std::make_shared<PcMonitorLiveState>();
    live->mode.store(opts.control_mode, std::memory_order_relaxed);
    // The mask keeps the quarter turns in 0..3: 4 becomes 0 and 5 becomes 1.
    live->rotation.store(opts.rotation & 3, std::memory_order_relaxed);

    auto token = make_access_token();
    if (!token) return fail(fmt::format("Gagal membuat token akses: {}", token.error()));

    auto listener = bind_first_free_port(deps_.config.bind_address, deps_.config.first_port, deps_.config.last_port);
    if (!listener) return fail(listener.error());

    auto [sender, receiver] = make_frame_slot();
    std::weak_ptr<int> alive = alive_;
    // Called from the capture thread or a runtime thread: it touches this object only on the
    // UI thread, and only while it exists.
    auto report = [this, alive, post_ui = deps_.post_ui](std::string line) {
        post_ui([this, alive, line = std::move(line)]() mutable {
            if (alive.expired()) return;
            log(std::move(line));
            deps_.redraw();
        });
    };

    PcMonitorCaptureJob job{monitor, opts.target_width,  opts.fps, opts.quality, std::move(sender), stop_flag,
                            live,    deps_.frame_source, report};
    auto capture = start_capture_thread(std::move(job));
    // The server has not taken over the listener yet, so its descriptor must be closed here.
    if (!capture) {
        ::close(listener->fd);
        return fail(fmt::format("Gagal mulai thread capture layar PC: {}", capture.error()));
    }

    token_ = *token;
    std::shared_ptr<InputSink> sink = deps_.input();
    // Without a sink the run goes on as view-only: the server answers input posts with 403 when it
    // has no input.
    input_ = sink ? std::make_shared<RemoteInput>(std::move(sink)) : nullptr;
    if (!input_) runtime::logger("tesk_app::pc_monitor")->warn("no input injection: the X display cannot be opened");

    // The loopback address works on the phone because the reverse mapping leads the same port
    // number there back to this PC.
    const std::string usb_url = fmt::format("http://127.0.0.1:{}/?t={}", listener->port, token_);
    const auto lan = find_lan_ipv4(deps_.config.lan_probe_target);
    std::optional<std::string> wifi_url;
    if (lan) wifi_url = fmt::format("http://{}:{}/?t={}", *lan, listener->port, token_);

    // Names a post's Host header may carry. The IPv6 entry keeps its brackets because
    // host_allowed() compares them as part of the name. The LAN address is added so that posts
    // from the page opened over Wi-Fi are accepted.
    std::vector<std::string> hosts = {"127.0.0.1", "localhost", "[::1]"};
    if (lan) hosts.push_back(*lan);
    // The server takes over the descriptor here, and also closes it when it cannot start, so this
    // class must not close it any more.
    serve_pc_monitor(deps_.executor, listener->fd,
                     ServerContext{.monitor = monitor,
                                   .stop = stop_flag,
                                   .frames = std::move(receiver),
                                   .live = live,
                                   .input = input_,
                                   .token = token_,
                                   .allowed_hosts = std::move(hosts),
                                   .port = listener->port,
                                   .limits = deps_.config.limits,
                                   .on_failure = report,
                                   .on_finished = {}});

    PcMonitorHandle handle;
    handle.usb_url = usb_url;
    handle.wifi_url = wifi_url;
    handle.stop = stop_flag;
    handle.live = live;
    handle.port = listener->port;
    handle.capture = std::move(*capture);
    running_.emplace(std::move(handle));

    log(fmt::format("Monitor PC \u2192 HP aktif ({}) di {}{}", monitor_label(monitor), usb_url,
                    wifi_url ? fmt::format(" \u2022 Wi-Fi: {}", *wifi_url) : std::string()));
    if (auto serial = deps_.phone()) {
        // Remembered so that stop() removes the mapping from this phone even when another one is
        // selected by then.
        reverse_serial_ = *serial;
        open_on_phone(*serial, usb_url, listener->port, false);
    } else {
        log("HP belum terhubung via ADB \u2014 buka URL Wi-Fi di browser HP untuk melihat layar PC.");
    }
    deps_.redraw();
}

// Works on copies of all it needs, since the run may end or the service may go while the bridge is
// busy. The background part does not touch the members; that is left to the posted function, after
// its check.
void PcMonitor::open_on_phone(std::string serial, std::string url, std::uint16_t port, bool reopen) {
    std::weak_ptr<int> alive = alive_;
    auto bridge = deps_.bridge;
    // Copied on the calling thread, because a later run replaces token_ while this task may still
    // be working.
    const std::string token = token_;
    deps_.run_blocking([this, alive, bridge, serial, url, port, reopen, token, post_ui = deps_.post_ui] {
        std::expected<void, std::string> result;
        // An exception that left a detached thread would end the whole program, so it becomes an
        // ordinary error text.
        try {
            if (!bridge) {
                result = std::unexpected(
                    std::string("adb executable not found. Install Android Platform-Tools or set ADB_PATH."));
            } else {
                // The mapping must exist before the page opens, or the phone's loopback address
                // would lead nowhere.
                result = bridge->add_reverse(serial, port);
                if (result) result = bridge->open_url_on_device(serial, url);
            }
        } catch (const std::exception& e) {
            result = std::unexpected(std::string(e.what()));
        }
        if (!result) result = std::unexpected(redact_token(result.error(), token));
        post_ui([this, alive, result, reopen] {
            if (alive.expired()) return;
            if (result) {
                log(reopen ? "Membuka ulang layar PC di browser HP..."
                           : "Layar PC otomatis dibuka di browser HP (via USB adb reverse).");
            } else {
                log(reopen ? fmt::format("Gagal buka ulang di HP: {}", result.error())
                           : fmt::format("Buka otomatis di HP gagal ({}) \u2014 buka manual via URL Wi-Fi.",
                                         result.error()));
            }
            deps_.redraw();
        });
    });
}

void PcMonitor::reopen_on_phone() {
    if (!running_) return;
    auto serial = deps_.phone();
    if (!serial) {
        log("Tidak ada HP terhubung via ADB.");
        deps_.redraw();
        return;
    }
    // Takes the same path as the first opening, so the mapping is set up again too, in case it was
    // lost when the phone was unplugged.
    open_on_phone(*serial, running_->usb_url, running_->port, true);
}

void PcMonitor::stop(bool write_line) {
    if (!running_) return;
    // Moving from an optional leaves it engaged, so the reset is needed for running_ to read as
    // stopped and for a second stop to return at once.
    PcMonitorHandle handle = std::move(*running_);
    running_.reset();
    // Set before the buttons are released: the server checks this flag before it injects, so a
    // late request is turned away instead of pressing a button again.
    handle.stop.set();
    if (input_) input_->release_held();
    input_.reset();
    // The exchange clears the serial while reading it, so the mapping is removed once per run.
    if (auto serial = std::exchange(reverse_serial_, std::nullopt)) {
        auto bridge = deps_.bridge;
        const std::uint16_t port = handle.port;
        if (bridge) {
            // Captures the bridge but not this object, so the removal can finish after the service
            // is gone. Its outcome is ignored, as the run has ended either way.
            deps_.run_blocking([bridge, serial = *serial, port] {
                try {
                    (void)bridge->remove_reverse(serial, port);
                } catch (...) {}
            });
        }
    }
    if (write_line) {
        log("Mode Monitor PC \u2192 HP dihentikan.");
        deps_.redraw();
    }
}

// May be called repeatedly: the destructor calls it again, and stop() does nothing when no run is
// active.
void PcMonitor::teardown() {
    stop(false);
}

void PcMonitor::refresh_monitors() {
    monitors = deps_.enumerate();
    // The list may have shrunk. With an empty list the index becomes 0, and the next start
    // enumerates again.
    if (options.selected_monitor >= monitors.size()) options.selected_monitor = 0;
    log(fmt::format("Terdeteksi {} monitor PC aktif.", monitors.size()));
    deps_.redraw();
}

// The option serves the next run, the live state the present one. A post from the phone cannot
// leave mode 0, but this call can.
void PcMonitor::set_control_mode(std::uint8_t mode) {
    options.control_mode = mode;
    if (running_) {
        running_->live->mode.store(mode, std::memory_order_relaxed);
        // Releases held buttons after the new mode is stored, since the phone's own release would
        // now be refused.
        if (!input_allowed(mode) && input_) input_->release_held();
    }
    deps_.redraw();
}

// The option keeps the value as given; the mask is applied where it enters the live state, here
// and in start().
void PcMonitor::set_rotation(std::uint8_t rotation) {
    options.rotation = rotation;
    if (running_) running_->live->rotation.store(rotation & 3, std::memory_order_relaxed);
    deps_.redraw();
}

}  // namespace tesk::app::pc_monitor
