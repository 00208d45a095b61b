#pragma once
// TeskWorkspace: the main window's root view and the application controller. One per process,
// an entity on the UI thread. Every method runs on the UI thread with the view's update
// context; long device work runs as tasks on the async runtime and comes back to the UI
// thread to write its result here. The record itself is WorkspaceState (state.hpp).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tesk-app/shell/update.hpp"
#include "tesk-app/workspace/archive.hpp"
#include "tesk-app/workspace/seams.hpp"
#include "tesk-app/workspace/state.hpp"
#include "tesk-ui/app.hpp"

namespace tesk::app::workspace {

using shell::UpdateAnswer;

// What the constructor is given. The executable fills it from the process; tests give a fake
// bridge, a temporary settings file, a recording mirror window and no clean-up wait.
struct WorkspaceDeps {
    std::shared_ptr<runtime::Runtime> runtime;  // required
    // The bridge executable; none: find_adb().
    std::optional<std::filesystem::path> adb_path;
    // Files; none: beside the executable.
    std::optional<std::filesystem::path> settings_file;
    std::optional<std::filesystem::path> keymap_file;
    // Where the server archive is looked for; none: from the process (archive.hpp).
    std::optional<ArchiveSearch> archive;
    // Start-up clean-up: run at all, and how long the constructor waits for it at most.
    bool run_startup_cleanup = true;
    std::chrono::milliseconds cleanup_wait{3000};
    // The clean-up job; none: adb::startup_cleanup.
    std::function<runtime::Task<void>(adb::AdbClient, std::optional<std::string>)> startup_cleanup;
    // The update notice; an empty base address turns it off.
    std::string backend_base_url;
    std::optional<std::string> backend_api_key;
    // The update request (blocking, on the blocking pool); none: the real request.
    std::function<std::optional<UpdateAnswer>(const std::string&, const std::optional<std::string>&)> check_for_update;
    // PC monitors; none: the display's monitors.
    std::function<std::vector<pc_monitor::MonitorInfo>()> enumerate_monitors;
    std::shared_ptr<const MainWindowParts> parts;
    std::shared_ptr<MirrorWindowSeam> mirror;  // none: no mirror window (nothing opens)
    std::shared_ptr<FilePrompts> prompts;      // none: the system prompts
    // Handed to every session start (tests: memory clipboard, no gamepad thread).
    core::SessionOptions session_options;
    // Timings (tests shorten none of them by default).
    std::chrono::milliseconds reconnect_delay{700};
    std::chrono::milliseconds supervisor_tick{33};
    std::chrono::milliseconds camera_flip_delay{450};
    std::chrono::milliseconds notice_clear_delay{3500};
};

// The device a session or an action uses: the selected serial, else the first device in
// state "device"; none when neither exists.
std::optional<std::string> choose_device(const WorkspaceState& state);
// The device the Wi-Fi switch uses: the selected serial, else the first non-network device
// (whatever its state).
std::optional<std::string> choose_wifi_device(const WorkspaceState& state);
// The serial kept after a listing: the selected one when listed, else the first in state
// "device", else the first listed, else none.
std::optional<std::string> serial_after_listing(const std::optional<std::string>& selected,
                                                const std::vector<adb::AdbDevice>& devices);
// Which body the main window shows.
enum class MainPanel { Cockpit, LivePanel };
MainPanel main_panel(const WorkspaceState& state);
// The clean-up duration line, or none when it took 0.3 s or less.
std::optional<std::string> cleanup_duration_line(std::chrono::nanoseconds took);
// Appends a line, dropping the oldest beyond ACTIVITY_LOG_CAP.
void append_log(std::deque<std::string>& log, std::string line);
// A package name as Android allows it (segments of letters, digits and '_', joined by '.').
bool is_valid_package_name(std::string_view name);
// Whether a file is installed (its extension is "apk" in any letter case) or pushed.
bool is_apk_path(const std::filesystem::path& path);
// The activity-log line of a device clipboard text: its first 40 characters, quoted.
std::string clipboard_line(const std::string& text);
// "Rekaman selesai ({:.2} MB, {} frame): {}" with the size in MiB.
std::string recording_done_line(std::uint64_t bytes, std::uint64_t video_frames, const std::filesystem::path& path);
// The initial content size of the mirror window for a frame size (logical px).
ui::Size mirror_content_size(std::uint32_t frame_width, std::uint32_t frame_height);

class TeskWorkspace : public WorkspaceState {
public:
    // Does the start-up work (Part of the record's documentation in state.hpp): bridge, server
    // archive, key map, settings, monitors, the bounded start-up clean-up, the close hook, the
    // first device refresh, the update notice and the session supervisor.
    TeskWorkspace(WorkspaceDeps deps, ui::Window& window, WorkspaceContext& cx);
    TeskWorkspace(TeskWorkspace&&) noexcept;
    TeskWorkspace& operator=(TeskWorkspace&&) noexcept;
    ~TeskWorkspace();

    ui::Element render(ui::Window& window, WorkspaceContext& cx);

    // ---- activity log and settings ----
    void push_log_line(std::string line);
    void push_log_str(std::string_view line);
    // Sets status_notice and clears it notice_clear_delay later if it is still this notice.
    void show_notice(std::string text, WorkspaceContext& cx);
    // Read-modify-write of the settings file with config, audio_muted, keymap_enabled and
    // last_serial; a failed save gives one (rate-limited) log line.
    void persist_workspace_settings();
    // Flips light_theme, follows it in the process-wide flag and saves app_light_theme.
    void set_light_theme(bool light, WorkspaceContext& cx);

    // ---- mirroring start, stop and teardown ----
    void toggle_mirroring(WorkspaceContext& cx);
    void teardown_session(WorkspaceContext& cx);
    void log_mirror_window_closed(WorkspaceContext& cx);

    // ---- mirror window and recording ----
    void reopen_mirror_window(std::uint32_t frame_width, std::uint32_t frame_height, WorkspaceContext& cx);
    void close_mirror_window(WorkspaceContext& cx);
    void focus_mirror_window(WorkspaceContext& cx);
    void toggle_recording(WorkspaceContext& cx);

    // ---- devices and Wi-Fi ----
    void refresh_devices(WorkspaceContext& cx);
    void refresh_devices_quiet(WorkspaceContext& cx);
    void refresh_battery(WorkspaceContext& cx);
    void switch_to_wifi(WorkspaceContext& cx);
    void reconnect_last_wifi(std::string address, WorkspaceContext& cx);
    void disconnect_wifi(std::vector<std::string> addresses, WorkspaceContext& cx);

    // ---- files and apps ----
    void open_apps_list(WorkspaceContext& cx);
    void open_pull_file_list(WorkspaceContext& cx);
    void close_launcher(WorkspaceContext& cx);
    void launch_app(std::string serial, std::string package, WorkspaceContext& cx);
    void pull_file(std::string serial, adb::MediaFile file, WorkspaceContext& cx);
    void pick_transfer_file(bool apk_mode, WorkspaceContext& cx);
    void send_files_to_device(std::vector<std::filesystem::path> paths, WorkspaceContext& cx);

    // ---- navigation keys, battery, stay awake ----
    void send_nav_key(std::uint32_t keycode, std::string label, WorkspaceContext& cx);
    void toggle_stay_awake(WorkspaceContext& cx);

    // ---- what other views need ----
    const WorkspaceDeps& deps() const { return *deps_; }
    MirrorWindowSeam* mirror() const { return deps_->mirror.get(); }
    FilePrompts& prompts() const;
    const std::filesystem::path& settings_file() const { return settings_file_; }
    const std::filesystem::path& keymap_file() const { return keymap_file_; }
    // The start inputs of a session: the configuration with the camera rules applied.
    protocol::SessionConfig session_config_for_start() const;

    // Blocks up to `limit` for the detached teardown work (bridge clean-up, Wi-Fi disconnects)
    // that teardown_session started; the executable calls it before it exits.
    static void wait_for_teardown(std::chrono::milliseconds limit);

    struct Impl;

private:
    void start_supervisor(ui::WindowId main_window, WorkspaceContext& cx);
    void start_update_check(WorkspaceContext& cx);
    std::unique_ptr<WorkspaceDeps> deps_;
    std::filesystem::path settings_file_;
    std::filesystem::path keymap_file_;
};

// Opens the 880 × 840 main window titled "Tesk Halvane" whose root is a new TeskWorkspace.
ui::WindowId open_main_window(ui::App& app, WorkspaceDeps deps);

}  // namespace tesk::app::workspace
