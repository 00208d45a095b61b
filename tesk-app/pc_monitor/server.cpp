#include "tesk-app/pc_monitor/server.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <optional>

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

struct Shared {
    ServerContext ctx;
    asio::any_io_executor executor;  // connections get their own strands of it
    std::atomic<std::size_t> connections{0};
    std::shared_ptr<spdlog::logger> log = runtime::logger("tesk_app::pc_monitor");
    Shared(ServerContext c, asio::any_io_executor ex) : ctx(std::move(c)), executor(std::move(ex)) {}
};

// Holds one count of an atomic counter for its lifetime.
template <class N>
class Counted {
public:
    explicit Counted(std::atomic<N>& n) : n_(n) { n_.fetch_add(1); }
    ~Counted() { n_.fetch_sub(1); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    std::atomic<N>& n_;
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
    JpegFrame current = frames.take_current();
    if (!current->empty() && !co_await write_part(current)) co_return;
    const auto stop = ctx.stop.token();
    while (!stop.stopped()) {
        auto woke = co_await (wait_frame(frames, std::chrono::milliseconds(600)) || stop.wait());
        const auto* frame_state = std::get_if<0>(&woke);
        if (frame_state == nullptr) break;  // the run stopped
        const auto state = *frame_state;
        if (state == FrameReceiver::Poll::Closed) break;
        if (state == FrameReceiver::Poll::Pending) continue;
        JpegFrame next = frames.take_current();
        if (next->empty()) continue;
        if (!co_await write_part(next)) break;
    }
}

asio::awaitable<void> handle_connection(std::shared_ptr<Shared> sh, tcp::socket socket) {
    Counted<std::size_t> counted(sh->connections);
    auto& ctx = sh->ctx;
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    beast::tcp_stream stream(std::move(socket));
    if (sh->connections.load() > ctx.limits.max_connections) {
        co_await write_all(stream, BUSY, ctx.limits.write_timeout);
        co_return;
    }

    // The whole request: its head, then a Content-Length body, within the size limits and one
    // time limit.
    beast::flat_buffer buffer(ctx.limits.max_head + ctx.limits.max_body);
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(ctx.limits.max_head));
    parser.body_limit(ctx.limits.max_body);
    stream.expires_after(ctx.limits.read_timeout);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (ec) {
        if (ec == http::error::body_limit || ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            co_await write_all(stream, TOO_LARGE, ctx.limits.write_timeout);
        } else if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
                   ec == asio::error::connection_reset) {
            // Nothing, or not a whole request, arrived in time (the stream has closed the
            // socket on its time-out), or the peer went away: no answer.
        } else {
            co_await write_all(stream, BAD_REQUEST, ctx.limits.write_timeout);
        }
        co_return;
    }
    auto& req = parser.get();
    const std::string_view method(req.method_string().data(), req.method_string().size());
    const std::string_view target(req.target().data(), req.target().size());
    const std::size_t q = target.find('?');
    const std::string_view path = target.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);

    enum class Route { Page, Manifest, StateGet, Stream, StatePost, Input, NotFound };
    Route route = Route::NotFound;
    if (method == "GET") {
        if (path == "/")
            route = Route::Page;
        else if (path == "/manifest.json")
            route = Route::Manifest;
        else if (path.starts_with("/state"))
            route = Route::StateGet;
        else if (path.starts_with("/stream"))
            route = Route::Stream;
    } else if (method == "POST") {
        if (path == "/state")
            route = Route::StatePost;
        else if (path == "/input")
            route = Route::Input;
    }
    const auto limit = ctx.limits.write_timeout;
    if (route == Route::NotFound) {
        co_await write_all(stream, NOT_FOUND, limit);
        co_return;
    }
    if (!tokens_equal(query_param(query, "t"), ctx.token)) {
        co_await write_all(stream, FORBIDDEN, limit);
        co_return;
    }
    if (route == Route::StatePost || route == Route::Input) {
        const auto host = req[http::field::host];
        if (!host_allowed(std::string_view(host.data(), host.size()), ctx.allowed_hosts, ctx.port)) {
            co_await write_all(stream, FORBIDDEN, limit);
            co_return;
        }
        const auto type = req[http::field::content_type];
        if (!is_json_type(std::string_view(type.data(), type.size()))) {
            co_await write_all(stream, UNSUPPORTED, limit);
            co_return;
        }
    }
    PcMonitorLiveState& live = *ctx.live;
    switch (route) {
        case Route::Page:
            co_await write_all(
                stream, ok_response("text/html; charset=utf-8", build_pc_monitor_page(ctx.monitor, ctx.token), true),
                limit);
            break;
        case Route::Manifest:
            co_await write_all(
                stream, ok_response("application/manifest+json; charset=utf-8", pc_monitor_manifest(ctx.token), true),
                limit);
            break;
        case Route::StateGet:
            co_await write_all(stream, ok_response("application/json", state_body(live), true), limit);
            break;
        case Route::StatePost: {
            auto patch = parse_state_patch(trim(req.body()));
            if (!patch) {
                co_await write_all(stream, BAD_REQUEST, limit);
                break;
            }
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
        case Route::Input: {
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
        case Route::Stream:
            if (live.open_streams.load() >= ctx.limits.max_streams) {
                co_await write_all(stream, BUSY, limit);
                break;
            }
            co_await serve_stream(*sh, stream, ctx.frames);
            break;
        case Route::NotFound:
            break;
    }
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
        asio::co_spawn(asio::make_strand(sh->executor), handle_connection(sh, std::move(socket)), asio::detached);
    }
    sh->log->info("Server Monitor PC \u2192 HP dihentikan (port {})", ctx.port);
    beast::error_code ignored;
    acceptor->close(ignored);
    if (ctx.input) ctx.input->release_held();
}

}  // namespace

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
