/*
 * Lets blocking callers use the asynchronous device bridge client. Each bridge method turns its
 * client call into a task, runs it to the end on a private I/O context, and reports any failure as
 * a string. The factory at the end joins this bridge to the runtime's executor and blocking pool.
 */
#include "tesk-app/pc_monitor/adb_bridge.hpp"

#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace tesk::app::pc_monitor {

namespace {

// An exception_ptr gives up its message only by being rethrown. It must not be null; both callers
// test it first.
std::string describe(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown error";
    }
}

// Runs one bridge operation to its end on an I/O context of this (blocking-pool) thread. It
// needs no runtime worker, so a runtime that shuts down while it runs cannot strand it.
std::expected<void, std::string> run_here(adb::Task<adb::AdbResult<void>> task) {
    boost::asio::io_context io;
    // This preset error is what the caller gets if run() returns without the completion handler
    // having run.
    std::expected<void, std::string> out = std::unexpected(std::string("the bridge operation did not run"));
    // The handler writes to `out` by reference, which works because run() blocks until the task is
    // done.
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, adb::AdbResult<void> r) {
        if (e)
            out = std::unexpected(describe(e));
        else if (!r)
            out = std::unexpected(r.error().to_string());
        else
            out = {};
    });
    io.run();
    return out;
}

// For tasks that return no result, where an exception is the only sign of failure.
std::expected<void, std::string> run_here(adb::Task<void> task) {
    boost::asio::io_context io;
    std::expected<void, std::string> out = std::unexpected(std::string("the bridge operation did not run"));
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
        if (e)
            out = std::unexpected(describe(e));
        else
            out = {};
    });
    io.run();
    return out;
}

}  // namespace

std::expected<void, std::string> AdbPcMonitorBridge::add_reverse(const std::string& serial, std::uint16_t port) {
    return run_here(client_.add_reverse(serial, port));
}

std::expected<void, std::string> AdbPcMonitorBridge::remove_reverse(const std::string& serial, std::uint16_t port) {
    return run_here(client_.remove_reverse(serial, port));
}

std::expected<void, std::string> AdbPcMonitorBridge::open_url_on_device(const std::string& serial,
                                                                        const std::string& url) {
    return run_here(client_.open_url_on_device(serial, url));
}

PcMonitorDeps runtime_pc_monitor_deps(runtime::Runtime& runtime, adb::AdbClient client) {
    PcMonitorDeps deps;
    deps.executor = runtime.executor();
    // Captures the runtime by reference, so it must outlive these dependencies.
    deps.run_blocking = [&runtime](std::function<void()> f) { runtime.spawn_blocking(std::move(f)); };
    deps.bridge = std::make_shared<AdbPcMonitorBridge>(std::move(client));
    return deps;
}

}  // namespace tesk::app::pc_monitor
