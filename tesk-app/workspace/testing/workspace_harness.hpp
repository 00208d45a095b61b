#pragma once
// A TeskWorkspace in the UI framework's test context, against the fake bridge (and, when
// asked, the fake device server started through it): a folder of its own for the scenario,
// the phone's files and the settings file; a recording mirror window; scripted file prompts;
// no start-up clean-up wait unless asked; the manual clock of the test context.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tesk-app/workspace/workspace.hpp"
#include "tesk-core/tests/fake_clipboard.hpp"
#include "tesk-ui/testing/test_app.hpp"

namespace tesk::app::workspace::testing {

using json = nlohmann::json;

struct HarnessOptions {
    // The phones the fake bridge lists.
    json devices = json::array({{{"serial", "fake-1"}, {"state", "device"}, {"extra", "model:Fake_Phone"}}});
    // Run the fake device server for session starts.
    bool fake_device = true;
    json fake_device_options = json::object();
    // More scenario keys for the fake bridge ("adb", "tools", "settings", ...).
    json bridge_extra = json::object();
    // The settings file's text before start (empty: no file).
    std::string settings_text;
    // Start-up clean-up (off by default; its wait is bounded anyway).
    bool run_startup_cleanup = false;
    std::chrono::milliseconds cleanup_wait{3000};
    // Last changes to the dependencies before the workspace is built.
    std::function<void(WorkspaceDeps&)> adjust;
    // Called with the test context before the main window opens (its clock, platform).
    std::function<void(ui::testing::TestAppContext&)> before_workspace;
    // Wait for the first device listing before the constructor of the harness returns.
    bool wait_first_listing = true;
    // Environment variables pointed at folders below root() (a relative path; empty: root()
    // itself) for the harness's life. Other threads read the environment whenever they start a
    // process, so it changes only while none run: these are set before the harness's threads
    // start and put back after they end; a test program that adds or removes a variable while
    // a harness's threads run stops with a message.
    std::map<std::string, std::filesystem::path> environment;
};

class WorkspaceHarness {
public:
    explicit WorkspaceHarness(HarnessOptions options = {});
    ~WorkspaceHarness();
    WorkspaceHarness(const WorkspaceHarness&) = delete;
    WorkspaceHarness& operator=(const WorkspaceHarness&) = delete;

    ui::testing::TestAppContext& ui() { return *ui_; }
    ui::App& app() { return ui_->app(); }
    ui::Entity<TeskWorkspace>& entity() { return entity_; }
    ui::WindowId main_window() const { return main_window_; }
    const TeskWorkspace& ws() { return entity_.read(app()); }
    // Runs `f(TeskWorkspace&, WorkspaceContext&)` as one update of the workspace.
    template <typename F>
    auto update(F&& f) {
        return entity_.update(app(), std::forward<F>(f));
    }

    // Lets the UI loop, the manual clock (in steps of `clock_step`) and the runtime run until
    // `done` holds or the real time is up.
    bool run_until(const std::function<bool(const TeskWorkspace&)>& done,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
    // The same with the manual clock standing still (only real time passes).
    bool wait_until(const std::function<bool(const TeskWorkspace&)>& done,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
    // Waits (clock still) until every listing and battery read started so far has come back.
    bool wait_reads_settled(std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
    // Advances the manual clock by `d` in supervisor ticks and runs the loop after each.
    void advance(std::chrono::milliseconds d);
    std::chrono::milliseconds clock_step{33};

    bool log_has(std::string_view line);
    std::vector<std::string> log_lines();

    RecordingMirrorWindow& mirror() { return *mirror_; }
    ScriptedFilePrompts& prompts() { return *prompts_; }
    core::testing::MemoryClipboard& clipboard() { return *clipboard_; }
    const std::shared_ptr<runtime::Runtime>& runtime() const { return runtime_; }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path settings_file() const { return root_ / "tesk_settings.json"; }
    std::filesystem::path device_dir() const { return root_ / "device"; }
    // What the fake bridge recorded: its invocations (argv arrays), the phone tools that ran
    // ({"tool", "args"}), and its state (forwards, settings, servers, ...).
    std::vector<json> bridge_calls() const;
    std::vector<json> tool_calls() const;
    json bridge_state() const;
    // What the fake device servers recorded, for the socket name of the configuration.
    std::vector<json> device_records(const std::string& socket_name) const;
    // Fake servers of this test still running.
    int live_servers() const;
    // Rewrites the scenario (devices, rules) while the workspace runs.
    void set_scenario(const json& changes);

private:
    std::filesystem::path root_;
    json scenario_;
    std::shared_ptr<runtime::Runtime> runtime_;
    std::unique_ptr<ui::testing::TestAppContext> ui_;
    std::shared_ptr<RecordingMirrorWindow> mirror_;
    std::shared_ptr<ScriptedFilePrompts> prompts_;
    std::shared_ptr<core::testing::MemoryClipboard> clipboard_;
    ui::Entity<TeskWorkspace> entity_;
    ui::WindowId main_window_ = 0;
    // The values that `environment` replaced.
    std::map<std::string, std::optional<std::string>> replaced_environment_;
};

// A short H.264 stream for the fake device (320 × 240, sent fast, the last frame held).
inline json small_video() {
    return {{"file", std::string(TESK_FIXTURE_DIR) + "/h264_320x240_2s.mkv"},
            {"codec", "h264"},
            {"width", 320},
            {"height", 240},
            {"pace", "fast"},
            {"end", "hold"}};
}

// A free local port base for this process's session starts (apart from parallel tests).
std::uint16_t test_port_base();

}  // namespace tesk::app::workspace::testing
