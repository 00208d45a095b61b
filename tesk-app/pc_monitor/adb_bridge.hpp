#pragma once
// The PC monitor's bridge operations on the device bridge client, and the service's
// dependencies on the async runtime.
#include "tesk-adb/transport.hpp"
#include "tesk-app/pc_monitor/pc_monitor.hpp"
#include "tesk-runtime/runtime.hpp"

namespace tesk::app::pc_monitor {

// Runs each operation as a task on the runtime and waits for it: call it on the blocking pool
// (PcMonitor does, through `run_blocking`), never on a worker thread.
class AdbPcMonitorBridge final : public PcMonitorBridge {
public:
    AdbPcMonitorBridge(adb::AdbClient client, runtime::Runtime& runtime) : client_(std::move(client)), runtime_(runtime) {}
    std::expected<void, std::string> add_reverse(const std::string& serial, std::uint16_t port) override;
    std::expected<void, std::string> remove_reverse(const std::string& serial, std::uint16_t port) override;
    std::expected<void, std::string> open_url_on_device(const std::string& serial, const std::string& url) override;

private:
    adb::AdbClient client_;
    runtime::Runtime& runtime_;
};

// The executor, the blocking pool and the bridge of a PcMonitor on this runtime and client;
// the caller adds the log, redraw, UI post and phone choice.
PcMonitorDeps runtime_pc_monitor_deps(runtime::Runtime& runtime, adb::AdbClient client);

}  // namespace tesk::app::pc_monitor
