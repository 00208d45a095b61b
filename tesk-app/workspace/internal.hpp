#pragma once
// Shared by the workspace's source files: the runtime bridge, the start inputs, logging.
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "tesk-app/workspace/workspace.hpp"
#include "tesk-runtime/runtime.hpp"
#include "tesk-ui/runtime_bridge.hpp"

namespace tesk::app::workspace::detail {

std::shared_ptr<spdlog::logger> log();

inline std::string trim_copy(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n\f\v");
    return std::string(s.substr(b, e - b + 1));
}

// The whole file, or none when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// What one session start (or reconnect) copies out of the workspace.
struct StartInputs {
    adb::AdbClient adb{"adb"};
    std::optional<std::string> serial;
    std::filesystem::path server_path;
    protocol::SessionConfig config;
    std::shared_ptr<runtime::Runtime> runtime;
    std::shared_ptr<video::FrameSlot> frame_slot;
    core::EventSender events;
    core::SessionOptions options;
    std::uint64_t generation = 0;
};

StartInputs start_inputs(const TeskWorkspace& ws, std::optional<std::string> serial);

// Runs `job` on the async runtime from a UI task.
template <class T>
auto on_runtime(const std::shared_ptr<runtime::Runtime>& rt, runtime::Task<T> job) {
    return ui::await_runtime(rt->spawn(std::move(job)));
}

// Detached teardown work that the exit waits for (bounded).
void begin_teardown_job();
void end_teardown_job();

// Hands a new session its switches from the workspace (the reconnect variant also keeps the
// key mapper off while the editor is open).
void apply_session_switches(const TeskWorkspace& ws, const core::SessionHandle& handle, bool reconnect);

// Handles the end of the current session (Idle, or Failed with a text) as the supervisor
// does: retry, give up, clear the per-session flags.
void handle_session_end(TeskWorkspace& ws, const std::optional<std::string>& failure, WorkspaceContext& cx);

}  // namespace tesk::app::workspace::detail
