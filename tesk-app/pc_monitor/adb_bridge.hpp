#pragma once
// The PC monitor's bridge operations on the device bridge client, and the service's
// dependencies on the async runtime.
#include "tesk-adb/transport.hpp"
#include "tesk-app/pc_monitor/pc_monitor.hpp"
#include "tesk-runtime/runtime.hpp"

namespace tesk::app::pc_monitor {

// Runs each operation to its end on the calling thread (PcMonitor calls it on the blocking pool,
// through `run_blocking`).
class AdbPcMonitorBridge final : public PcMonitorBridge {
public:
    explicit AdbPcMonitorBridge(adb::AdbClient client) : client_(std::move(client)) {}
    std::expected<void, std::string> add_reverse(const std::string& serial, std::uint16_t port) override;
    std::expected<void, std::string> remove_reverse(const std::string& serial, std::uint16_t port) override;
    std::expected<void, std::string> open_url_on_device(const std::string& serial, const std::string& url) override;

private:
    adb::AdbClient client_;
};

// The executor, the blocking pool and the bridge of a PcMonitor on this runtime and client;
// the caller adds the log, redraw, UI post and phone choice.
PcMonitorDeps runtime_pc_monitor_deps(runtime::Runtime& runtime, adb::AdbClient client);

}  // namespace tesk::app::pc_monitor
