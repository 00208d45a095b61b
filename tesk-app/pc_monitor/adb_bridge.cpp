#include "tesk-app/pc_monitor/adb_bridge.hpp"

namespace tesk::app::pc_monitor {

namespace {

std::expected<void, std::string> outcome(const runtime::TaskResult<adb::AdbResult<void>>& r) {
    if (!r) return std::unexpected(r.error().to_string());
    if (!*r) return std::unexpected(r->error().to_string());
    return {};
}

}  // namespace

std::expected<void, std::string> AdbPcMonitorBridge::add_reverse(const std::string& serial, std::uint16_t port) {
    return outcome(runtime_.spawn(client_.add_reverse(serial, port)).wait());
}

std::expected<void, std::string> AdbPcMonitorBridge::remove_reverse(const std::string& serial, std::uint16_t port) {
    auto r = runtime_.spawn(client_.remove_reverse(serial, port)).wait();
    if (!r) return std::unexpected(r.error().to_string());
    return {};
}

std::expected<void, std::string> AdbPcMonitorBridge::open_url_on_device(const std::string& serial, const std::string& url) {
    return outcome(runtime_.spawn(client_.open_url_on_device(serial, url)).wait());
}

PcMonitorDeps runtime_pc_monitor_deps(runtime::Runtime& runtime, adb::AdbClient client) {
    PcMonitorDeps deps;
    deps.executor = runtime.executor();
    deps.run_blocking = [&runtime](std::function<void()> f) { runtime.spawn_blocking(std::move(f)); };
    deps.bridge = std::make_shared<AdbPcMonitorBridge>(std::move(client), runtime);
    return deps;
}

}  // namespace tesk::app::pc_monitor
