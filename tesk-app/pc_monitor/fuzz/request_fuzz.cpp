// One request as the PC monitor's server reads it from a hostile client: the head and body
// reader with its limits, the route, token, Host and Content-Type checks, then the body of a
// served post read and injected (into a sink that goes nowhere).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tesk-app/pc_monitor/server.hpp"
#include "tesk-app/pc_monitor/tests/null_sink.hpp"

using namespace tesk::app::pc_monitor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ServerContext ctx = [] {
        MonitorInfo monitor;
        monitor.width = 1920;
        monitor.height = 1080;
        auto [tx, rx] = make_frame_slot();
        return ServerContext{.monitor = monitor,
                             .stop = {},
                             .frames = std::move(rx),
                             .live = std::make_shared<PcMonitorLiveState>(),
                             .input = {},
                             .token = "0123456789abcdef0123456789abcdef",
                             .allowed_hosts = {"127.0.0.1", "localhost", "[::1]", "192.168.1.20"},
                             .port = 27190,
                             .limits = {},
                             .on_failure = {},
                             .on_finished = {}};
    }();
    static RemoteInput input(std::make_shared<testing::NullSink>());
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    std::string body;
    const auto verdict = check_pc_monitor_request(raw, ctx, &body);
    if (verdict.status == 0 && body.size() > ctx.limits.max_body) std::abort();
    if (verdict.status != 0) return 0;
    if (verdict.route == PcMonitorRoute::StatePost) {
        (void)parse_state_patch(body);
    } else if (verdict.route == PcMonitorRoute::Input) {
        if (auto payload = parse_touch_input(body))
            (void)input.inject(ctx.monitor, static_cast<int>(size % 4), *payload);
    }
    return 0;
}
