// The bodies of POST /state and POST /input as a hostile phone page may send them: read strictly
// and, for input, injected at every rotation into a sink that checks where the pointer goes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tesk-app/pc_monitor/input.hpp"
#include "tesk-app/pc_monitor/tests/null_sink.hpp"

using namespace tesk::app::pc_monitor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (auto patch = parse_state_patch(body)) {
        (void)patch->rot;
    }
    auto payload = parse_touch_input(body);
    if (!payload) return 0;
    if (payload->text.size() > MAX_TEXT_BYTES) std::abort();
    MonitorInfo monitor;
    monitor.left = 1920;
    monitor.width = 1280;
    monitor.height = 1024;
    auto sink = std::make_shared<testing::NullSink>();
    RemoteInput input(sink);
    for (int rotation = 0; rotation < 4; ++rotation) (void)input.inject(monitor, rotation, *payload);
    input.release_held();
    // Absolute points stay on the desktop.
    if (sink->outside) std::abort();
    return 0;
}
