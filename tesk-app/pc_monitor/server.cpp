#include "tesk-app/pc_monitor/server.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "tesk-app/pc_monitor/page.hpp"
#include "tesk-app/pc_monitor/token.hpp"
#include "tesk-runtime/descriptors.hpp"
#include "tesk-runtime/log.hpp"
#include "tesk-runtime/stop.hpp"
#include "tesk-text/strings.hpp"

namespace tesk::app::pc_monitor {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

constexpr std::string_view NO_CONTENT = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
constexpr std::string_view NOT_FOUND = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view BAD_REQUEST = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view FORBIDDEN = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view TOO_LARGE =
    "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view UNSUPPORTED =
    "HTTP/1.1 415 Unsupported Media Type\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view BUSY = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view STREAM_HEAD =
    "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=tesk_frame\r\n"
    "Cache-Control: no-store, no-cache, must-revalidate\r\nPragma: no-cache\r\nConnection: close\r\n\r\n";

// What may stay queued for a stream client before its next part (besides up to one part).
constexpr std::size_t MIN_STREAM_BACKLOG = 16 * 1024;

// A connection between its accept and its request head. Its descriptor stays valid while it is
// listed: a connection leaves the list before its socket is closed.
struct PendingEntry {
    asio::ip::address address;
    int fd = -1;
};

struct Shared {
    ServerContext ctx;
    asio::any_io_executor executor;           // connections get their own strands of it
    std::atomic<std::size_t> connections{0};  // requests with the token in progress
    std::mutex pending_mutex;
    std::map<std::uint64_t, PendingEntry> pending;  // by accept order: the oldest first
    std::map<asio::ip::address, std::size_t> pending_by_address;
    std::uint64_t next_pending = 1;
    std::shared_ptr<spdlog::logger> log = runtime::logger("tesk_app::pc_monitor");
    Shared(ServerContext c, asio::any_io_executor ex) : ctx(std::move(c)), executor(std::move(ex)) {}
};

// A connection's place among the pending ones (accepted, head not read yet), given back when
// the head has arrived or the connection ends. A new connection always gets a place: when its
// address, or the server, has as many pending connections as it may, the oldest of them (of
// that address, or of all) is cut off to make room. Idle connections thus make way for the
// phone's, which sends its head at once; none of them can lock it out.
class PendingSlot {
public:
    static PendingSlot take(std::shared_ptr<Shared> sh, const asio::ip::address& address, int fd) {
        std::lock_guard lock(sh->pending_mutex);
        const auto& limits = sh->ctx.limits;
        if (limits.max_pending_per_address > 0) {
            while (count_locked(*sh, address) >= limits.max_pending_per_address)
                if (!evict_oldest_locked(*sh, &address)) break;
        }
        if (limits.max_pending > 0) {
            while (sh->pending.size() >= limits.max_pending)
                if (!evict_oldest_locked(*sh, nullptr)) break;
        }
        const std::uint64_t id = sh->next_pending++;
        sh->pending.emplace(id, PendingEntry{address, fd});
        ++sh->pending_by_address[address];
        return PendingSlot(std::move(sh), id);
    }
    PendingSlot(PendingSlot&& o) noexcept : sh_(std::move(o.sh_)), id_(o.id_) {}
    PendingSlot& operator=(PendingSlot&&) = delete;
    ~PendingSlot() { release(); }
    void release() {
        if (!sh_) return;
        std::lock_guard lock(sh_->pending_mutex);
        if (auto it = sh_->pending.find(id_); it != sh_->pending.end()) remove_locked(*sh_, it);
        sh_.reset();
    }

private:
    PendingSlot(std::shared_ptr<Shared> sh, std::uint64_t id) : sh_(std::move(sh)), id_(id) {}
    static std::size_t count_locked(const Shared& sh, const asio::ip::address& address) {
        const auto it = sh.pending_by_address.find(address);
        return it == sh.pending_by_address.end() ? 0 : it->second;
    }
    static void remove_locked(Shared& sh, std::map<std::uint64_t, PendingEntry>::iterator it) {
        auto count = sh.pending_by_address.find(it->second.address);
        if (count != sh.pending_by_address.end() && --count->second == 0) sh.pending_by_address.erase(count);
        sh.pending.erase(it);
    }
    // Cuts off the oldest pending connection (of `address` when given): its head read ends at
    // once, as at the end of the stream, and the connection goes without an answer.
    static bool evict_oldest_locked(Shared& sh, const asio::ip::address* address) {
        auto it = sh.pending.begin();
        if (address)
            while (it != sh.pending.end() && it->second.address != *address) ++it;
        if (it == sh.pending.end()) return false;
        ::shutdown(it->second.fd, SHUT_RDWR);
        remove_locked(sh, it);
        return true;
    }
    std::shared_ptr<Shared> sh_;
    std::uint64_t id_ = 0;
};

// Holds one count of an atomic counter for its lifetime.
template <class N>
class Counted {
public:
    explicit Counted(std::atomic<N>& n) : n_(n) { n_.fetch_add(1); }
    ~Counted() { release(); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    void release() {
        if (std::exchange(held_, false)) n_.fetch_sub(1);
    }

private:
    std::atomic<N>& n_;
    bool held_ = true;
};

std::string ok_response(std::string_view type, std::string_view body, bool no_store) {
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}Connection: close\r\n\r\n{}",
                       type, body.size(), no_store ? "Cache-Control: no-store\r\n" : "", body);
}

std::string state_body(const PcMonitorLiveState& live) {
    return fmt::format("{{\"mode\":{},\"rot\":{}}}", live.mode.load(std::memory_order_relaxed),
                       live.rotation.load(std::memory_order_relaxed) & 3);
}

std::string_view query_param(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        const std::size_t eq = part.find('=');
        if (part.substr(0, eq) == name) return eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_json_type(std::string_view content_type) {
    return iequals(text::trim_bytes(content_type.substr(0, content_type.find(';')), " \t"), "application/json");
}

std::string_view trim(std::string_view s) {
    return text::trim_bytes(s, " \t\r\n");
}

asio::awaitable<bool> write_all(beast::tcp_stream& stream, std::string_view text, std::chrono::milliseconds limit) {
    stream.expires_after(limit);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(text.data(), text.size()), use_tuple);
    co_return !ec;
}

// Waits up to `limit` for a newer frame or the slot's end. The wake comes from the capture
// thread and is posted onto this connection's strand, where the timer lives.
asio::awaitable<FrameReceiver::Poll> wait_frame(FrameReceiver& frames, std::chrono::milliseconds limit) {
    auto ex = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(ex, limit);
    auto state = frames.poll([timer, ex] { asio::post(ex, [timer] { timer->cancel(); }); });
    if (state != FrameReceiver::Poll::Pending) {
        co_return state;
    }
    co_await timer->async_wait(use_tuple);
    frames.cancel_wake();
    co_return frames.poll(nullptr);
}

std::string_view refusal_text(int status) {
    switch (status) {
        case 400:
            return BAD_REQUEST;
        case 403:
            return FORBIDDEN;
        case 413:
            return TOO_LARGE;
        case 415:
            return UNSUPPORTED;
        default:
            return NOT_FOUND;
    }
}

// The route of a request by its head, or why it is refused: a second Host (400), an unknown
// route (404), no token (403), and for the posts a Host that does not name the server (403) or a
// body that is not JSON (415).
RequestVerdict decide_request(const http::request_header<>& req, const ServerContext& ctx) {
    // One Host, as HTTP/1.1 wants: with two, which of them the checks saw would be a guess.
    if (req.count(http::field::host) > 1) return {PcMonitorRoute::NotFound, 400};
    const std::string_view method(req.method_string().data(), req.method_string().size());
    const std::string_view target(req.target().data(), req.target().size());
    const std::size_t q = target.find('?');
    const std::string_view path = target.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
    PcMonitorRoute route = PcMonitorRoute::NotFound;
    if (method == "GET") {
        if (path == "/")
            route = PcMonitorRoute::Page;
        else if (path == "/manifest.json")
            route = PcMonitorRoute::Manifest;
        else if (path.starts_with("/state"))
            route = PcMonitorRoute::StateGet;
        else if (path.starts_with("/stream"))
            route = PcMonitorRoute::Stream;
    } else if (method == "POST") {
        if (path == "/state")
            route = PcMonitorRoute::StatePost;
        else if (path == "/input")
            route = PcMonitorRoute::Input;
    }
    if (route == PcMonitorRoute::NotFound) return {route, 404};
    if (!tokens_equal(query_param(query, "t"), ctx.token)) return {route, 403};
    if (route == PcMonitorRoute::StatePost || route == PcMonitorRoute::Input) {
        const auto host = req[http::field::host];
        if (!host_allowed(std::string_view(host.data(), host.size()), ctx.allowed_hosts, ctx.port)) return {route, 403};
        const auto type = req[http::field::content_type];
        if (!is_json_type(std::string_view(type.data(), type.size()))) return {route, 415};
    }
    return {route, 0};
}

asio::awaitable<void> serve_stream(Shared& sh, beast::tcp_stream& stream, FrameReceiver frames) {
    auto& ctx = sh.ctx;
    Counted<std::uint32_t> counted(ctx.live->open_streams);
    if (!co_await write_all(stream, STREAM_HEAD, ctx.limits.write_timeout)) co_return;
    auto write_part = [&](const JpegFrame& jpeg) -> asio::awaitable<bool> {
        const std::string head =
            fmt::format("--tesk_frame\r\nContent-Type: image/jpeg\r\nContent-Length: {}\r\n\r\n", jpeg->size());
        const std::array<asio::const_buffer, 3> parts = {asio::buffer(head), asio::buffer(*jpeg),
                                                         asio::buffer("\r\n", 2)};
        stream.expires_after(ctx.limits.write_timeout);
        auto [ec, n] = co_await asio::async_write(stream, parts, use_tuple);
        co_return !ec;
    };
    // A part goes out only when what is still queued for this client is less than one part: a
    // client that reads slowly gets fewer frames, each of them the newest, instead of falling
    // further and further behind the screen.
    std::size_t last_part = 0;
    auto wait_sent = [&]() -> asio::awaitable<bool> {
        const auto until = std::chrono::steady_clock::now() + ctx.limits.write_timeout;
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
            int queued = 0;
            if (::ioctl(stream.socket().native_handle(), SIOCOUTQ, &queued) != 0) co_return true;
            if (static_cast<std::size_t>(queued) < std::max<std::size_t>(last_part, MIN_STREAM_BACKLOG)) co_return true;
            if (ctx.stop.is_set() || std::chrono::steady_clock::now() >= until) co_return false;
            timer.expires_after(std::chrono::milliseconds(5));
            co_await timer.async_wait(use_tuple);
        }
    };
    JpegFrame current = frames.take_current();
    if (!current->empty()) {
        if (!co_await write_part(current)) co_return;
        last_part = current->size();
    }
    const auto stop = ctx.stop.token();
    while (!stop.stopped()) {
        auto woke = co_await (wait_frame(frames, std::chrono::milliseconds(600)) || stop.wait());
        const auto* frame_state = std::get_if<0>(&woke);
        if (frame_state == nullptr) break;  // the run stopped
        const auto state = *frame_state;
        if (state == FrameReceiver::Poll::Closed) break;
        if (state == FrameReceiver::Poll::Pending) continue;
        if (!co_await wait_sent()) break;
        JpegFrame next = frames.take_current();  // the newest, after the wait
        if (next->empty()) continue;
        if (!co_await write_part(next)) break;
        last_part = next->size();
    }
}

asio::awaitable<void> handle_connection(std::shared_ptr<Shared> sh, tcp::socket socket, PendingSlot taken) {
    auto& ctx = sh->ctx;
    const auto accepted = std::chrono::steady_clock::now();
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    beast::tcp_stream stream(std::move(socket));
    // Declared after the stream, so given back before the stream closes the socket.
    PendingSlot pending(std::move(taken));

    // The head, within its size limit and a short time from the accept.
    beast::flat_buffer buffer(ctx.limits.max_head + ctx.limits.max_body);
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(ctx.limits.max_head));
    parser.body_limit(ctx.limits.max_body);
    auto read_failed = [&](const beast::error_code& ec) -> asio::awaitable<void> {
        if (ec == http::error::body_limit || ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            co_await write_all(stream, TOO_LARGE, ctx.limits.write_timeout);
        } else if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
                   ec == asio::error::connection_reset) {
            // Nothing, or not a whole request, arrived in time (the stream has closed the
            // socket on its time-out), or the peer went away: no answer.
        } else {
            co_await write_all(stream, BAD_REQUEST, ctx.limits.write_timeout);
        }
    };
    stream.expires_after(std::min(ctx.limits.head_timeout, ctx.limits.read_timeout));
    if (auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_tuple); ec) {
        co_await read_failed(ec);
        co_return;
    }
    pending.release();
    sh->log->debug("pc monitor request head read");
    auto& req = parser.get();
    const auto limit = ctx.limits.write_timeout;
    const RequestVerdict verdict = decide_request(req, ctx);
    const PcMonitorRoute route = verdict.route;
    if (verdict.status != 0) {
        co_await write_all(stream, refusal_text(verdict.status), limit);
        co_return;
    }
    // From here on the request is the phone's: it counts against the cap of requests in progress.
    Counted<std::size_t> counted(sh->connections);
    if (sh->connections.load() > ctx.limits.max_connections) {
        co_await write_all(stream, BUSY, limit);
        co_return;
    }
    if (!parser.is_done()) {
        const auto spent = std::chrono::steady_clock::now() - accepted;
        if (spent >= ctx.limits.read_timeout) co_return;
        stream.expires_after(ctx.limits.read_timeout - spent);
        if (auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple); ec) {
            co_await read_failed(ec);
            co_return;
        }
    }
    PcMonitorLiveState& live = *ctx.live;
    switch (route) {
        case PcMonitorRoute::Page:
            co_await write_all(
                stream, ok_response("text/html; charset=utf-8", build_pc_monitor_page(ctx.monitor, ctx.token), true),
                limit);
            break;
        case PcMonitorRoute::Manifest:
            co_await write_all(
                stream, ok_response("application/manifest+json; charset=utf-8", pc_monitor_manifest(ctx.token), true),
                limit);
            break;
        case PcMonitorRoute::StateGet:
            co_await write_all(stream, ok_response("application/json", state_body(live), true), limit);
            break;
        case PcMonitorRoute::StatePost: {
            // An empty or unreadable body changes nothing; the answer is the state as it is.
            auto patch = parse_state_patch(trim(req.body()));
            if (!patch) patch.emplace();
            if (patch->rot) live.rotation.store(*patch->rot & 3, std::memory_order_relaxed);
            const std::uint8_t was = live.mode.load(std::memory_order_relaxed);
            if (patch->mode && *patch->mode <= 2 && was != 0) {
                live.mode.store(*patch->mode, std::memory_order_relaxed);
                // Locked to view-only: let go of any button the phone was holding.
                if (*patch->mode == 0 && ctx.input) ctx.input->release_held();
            }
            co_await write_all(stream, ok_response("application/json", state_body(live), false), limit);
            break;
        }
        case PcMonitorRoute::Input: {
            const std::uint8_t mode = live.mode.load(std::memory_order_relaxed);
            const int rot = live.rotation.load(std::memory_order_relaxed) & 3;
            if (!input_allowed(mode) || !ctx.input) {
                co_await write_all(stream, FORBIDDEN, limit);
                break;
            }
            // The run has stopped (and let go of its buttons): a late request presses nothing.
            if (ctx.stop.is_set()) {
                co_await write_all(stream, BUSY, limit);
                break;
            }
            auto payload = parse_touch_input(trim(req.body()));
            if (!payload) {
                co_await write_all(stream, BAD_REQUEST, limit);
                break;
            }
            const bool injected = ctx.input->inject(ctx.monitor, rot, *payload);
            co_await write_all(stream, injected ? NO_CONTENT : BAD_REQUEST, limit);
            break;
        }
        case PcMonitorRoute::Stream:
            if (live.open_streams.load() >= ctx.limits.max_streams) {
                co_await write_all(stream, BUSY, limit);
                break;
            }
            co_await serve_stream(*sh, stream, ctx.frames);
            break;
        case PcMonitorRoute::NotFound:
            break;
    }
    // The place is given back before the peer sees the close: a request it sends once this
    // answer has ended finds the place free.
    counted.release();
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> accept_loop(std::shared_ptr<Shared> sh, std::shared_ptr<tcp::acceptor> acceptor) {
    auto& ctx = sh->ctx;
    auto ex = co_await asio::this_coro::executor;
    sh->log->info("Server Monitor PC \u2192 HP aktif di {}:{}", acceptor->local_endpoint().address().to_string(),
                  ctx.port);
    asio::steady_timer timer(ex);
    const auto stop = ctx.stop.token();
    while (!stop.stopped()) {
        auto woke = co_await (acceptor->async_accept(use_tuple) || stop.wait());
        auto* accepted = std::get_if<0>(&woke);
        if (accepted == nullptr) break;  // the run stopped
        auto [ec, socket] = std::move(*accepted);
        if (ec) {
            // Dropped; a short pause keeps a persistent failure (no descriptors left) from spinning.
            timer.expires_after(std::chrono::milliseconds(20));
            co_await timer.async_wait(use_tuple);
            continue;
        }
        beast::error_code peer_ec;
        const auto peer = socket.remote_endpoint(peer_ec);
        if (peer_ec || !runtime::set_close_on_exec(socket.native_handle())) {
            socket.close(peer_ec);
            continue;
        }
        auto pending = PendingSlot::take(sh, peer.address(), socket.native_handle());
        asio::co_spawn(asio::make_strand(sh->executor), handle_connection(sh, std::move(socket), std::move(pending)),
                       asio::detached);
    }
    sh->log->info("Server Monitor PC \u2192 HP dihentikan (port {})", ctx.port);
    beast::error_code ignored;
    acceptor->close(ignored);
    if (ctx.input) ctx.input->release_held();
}

}  // namespace

RequestVerdict check_pc_monitor_request(std::string_view raw, const ServerContext& ctx, std::string* body) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(ctx.limits.max_head));
    parser.body_limit(ctx.limits.max_body);
    parser.eager(true);
    beast::error_code ec;
    std::size_t used = 0;
    while (!parser.is_header_done() && used < raw.size()) {
        const std::size_t n = parser.put(asio::buffer(raw.data() + used, raw.size() - used), ec);
        if (ec == http::error::need_more) break;
        if (ec) return {PcMonitorRoute::NotFound, ec == http::error::header_limit ? 413 : 400};
        used += n;
        if (n == 0) break;
    }
    if (!parser.is_header_done()) return {PcMonitorRoute::NotFound, -1};
    const RequestVerdict verdict = decide_request(parser.get(), ctx);
    if (verdict.status != 0) return verdict;
    while (!parser.is_done() && used < raw.size()) {
        const std::size_t n = parser.put(asio::buffer(raw.data() + used, raw.size() - used), ec);
        if (ec == http::error::need_more) break;
        if (ec) return {verdict.route, ec == http::error::body_limit ? 413 : 400};
        used += n;
        if (n == 0) break;
    }
    if (!parser.is_done()) return {verdict.route, -1};
    if (body) *body = parser.get().body();
    return verdict;
}

std::optional<SplitRequest> split_http_request(std::string_view request) {
    const std::size_t pos = request.find("\r\n\r\n");
    if (pos == std::string_view::npos) return std::nullopt;
    return SplitRequest{request.substr(0, pos), request.substr(pos + 4)};
}

bool host_allowed(std::string_view host, const std::vector<std::string>& allowed, std::uint16_t port) {
    std::string_view name = host;
    std::string_view port_text;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port_text = rest.substr(1);
        }
    } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port_text = host.substr(colon + 1);
    }
    if (!port_text.empty() && port_text != std::to_string(port)) return false;
    if (name.empty()) return false;
    for (const auto& a : allowed) {
        if (iequals(name, a)) return true;
    }
    return false;
}

void serve_pc_monitor(asio::any_io_executor executor, int listen_fd, ServerContext context) {
    auto sh = std::make_shared<Shared>(std::move(context), executor);
    std::shared_ptr<tcp::acceptor> acceptor;
    try {
        acceptor = std::make_shared<tcp::acceptor>(asio::make_strand(executor), tcp::v4(), listen_fd);
    } catch (const boost::system::system_error& e) {
        sh->log->warn("Gagal konversi TcpListener Monitor PC");
        ::close(listen_fd);
        sh->ctx.live->failed.store(true, std::memory_order_relaxed);
        if (sh->ctx.on_failure) sh->ctx.on_failure(fmt::format("Gagal menjalankan server Monitor PC: {}", e.what()));
        if (sh->ctx.on_finished) sh->ctx.on_finished();
        return;
    }
    asio::co_spawn(acceptor->get_executor(), accept_loop(sh, acceptor), [sh](std::exception_ptr e) {
        if (e) {
            std::string what = "unknown error";
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                what = ex.what();
            } catch (...) {}
            sh->ctx.live->failed.store(true, std::memory_order_relaxed);
            if (sh->ctx.on_failure) sh->ctx.on_failure(fmt::format("Gagal menjalankan server Monitor PC: {}", what));
        }
        if (sh->ctx.on_finished) sh->ctx.on_finished();
    });
}

}  // namespace tesk::app::pc_monitor
