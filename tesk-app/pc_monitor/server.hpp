#pragma once
// The PC monitor's HTTP server: the page, the manifest, the state endpoint, the MJPEG stream
// and the input endpoint, one request per connection, on the runtime's executor.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "tesk-app/pc_monitor/frame_slot.hpp"
#include "tesk-app/pc_monitor/input.hpp"
#include "tesk-app/pc_monitor/types.hpp"

namespace tesk::app::pc_monitor {

// A connection is "pending" from its accept until its request head has arrived; it counts
// against `max_connections` only once its head carries the token, so that clients without the
// token (a flood of half-open connections) can never take the phone's place. A new connection
// is always accepted: beyond the pending caps the oldest pending connection (of its address,
// or of all) is closed to make room.
struct ServerLimits {
    std::chrono::milliseconds head_timeout{1000};   // from the accept to the whole request head
    std::chrono::milliseconds read_timeout{3000};   // from the accept to the whole request, body included
    std::chrono::milliseconds write_timeout{5000};  // each answer or stream part
    std::size_t max_head = 8192;
    std::size_t max_body = 16384;
    std::size_t max_connections = 32;  // requests with the token in progress (streams included)
    std::size_t max_streams = 8;
    std::size_t max_pending = 64;             // pending connections in all
    std::size_t max_pending_per_address = 8;  // pending connections of one client address
};

struct ServerContext {
    MonitorInfo monitor;
    PcMonitorStopFlag stop;
    FrameReceiver frames;
    std::shared_ptr<PcMonitorLiveState> live;
    std::shared_ptr<RemoteInput> input;      // null: input is never injected
    std::string token;                       // required on every route but 404
    std::vector<std::string> allowed_hosts;  // Host names a POST may carry (without the port)
    std::uint16_t port = 0;
    ServerLimits limits;
    // Called with a "Gagal ..." line when the server cannot run (from a runtime thread).
    std::function<void(std::string)> on_failure;
    // Called once when the accept loop has ended and the listener is closed.
    std::function<void()> on_finished;
};

// Takes over a bound, listening IPv4 socket (its descriptor) and serves it until the stop
// flag is set. Returns at once; the work runs on the executor.
void serve_pc_monitor(boost::asio::any_io_executor executor, int listen_fd, ServerContext context);

enum class PcMonitorRoute { Page, Manifest, StateGet, Stream, StatePost, Input, NotFound };

// What the server does with a request: serve its route (status 0), or refuse it with that status
// (400 a malformed head or two Host headers, 403 no token or a foreign Host on a post, 404 no
// such route, 413 too large, 415 a post that is not JSON; -1 the request is not whole yet).
struct RequestVerdict {
    PcMonitorRoute route = PcMonitorRoute::NotFound;
    int status = 0;
};

// Reads one request from `raw` with the server's own reader and limits and decides on it as the
// server does; a post's body goes to `body` when it is to be served. For tests and fuzzing.
RequestVerdict check_pc_monitor_request(std::string_view raw, const ServerContext& ctx, std::string* body = nullptr);

// The head and the body of a request text: the parts before and after the first blank line.
struct SplitRequest {
    std::string_view head;
    std::string_view body;
};
std::optional<SplitRequest> split_http_request(std::string_view request);

// Whether a Host header value names this server (one of `allowed`, with our port or none).
bool host_allowed(std::string_view host_header, const std::vector<std::string>& allowed, std::uint16_t port);

}  // namespace tesk::app::pc_monitor
