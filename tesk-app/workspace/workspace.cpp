// The workspace's constructor, render, activity log, settings and the pure decisions.
#include "tesk-app/workspace/workspace.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "tesk-adb/discovery.hpp"
#include "tesk-adb/server.hpp"
#include "tesk-app/pc_monitor/monitors.hpp"
#include "tesk-app/settings/settings.hpp"
#include "tesk-app/shell/window_helpers.hpp"
#include "tesk-app/workspace/internal.hpp"
#include "tesk-app/workspace/standin.hpp"
#include "tesk-runtime/log.hpp"

namespace tesk::app::workspace {

using namespace std::chrono_literals;

namespace detail {
std::shared_ptr<spdlog::logger> log() {
    static auto l = runtime::logger("tesk_app::workspace");
    return l;
}

// No value means a missing path, something other than a regular file, or a failed open or read. An
// empty file gives an empty string instead. The error_code overload keeps a failed status query
// from throwing.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // The extra parentheses around the first iterator keep this line from being parsed as a
    // function declaration.
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return s;
}
}  // namespace detail

// ---- decisions ----

std::optional<std::string> choose_device(const WorkspaceState& s) {
    // A selection wins without a look at the list, so the result may be a phone that is not
    // connected or not ready. Only the fallback asks for the Device state.
    if (s.selected_serial) return s.selected_serial;
    for (const auto& d : s.device_list)
        if (d.state == adb::AdbDeviceState::Device) return d.serial;
    return std::nullopt;
}

std::optional<std::string> choose_wifi_device(const WorkspaceState& s) {
    if (s.selected_serial) return s.selected_serial;
    // Here the fallback skips network devices and does not look at the state, unlike
    // choose_device.
    for (const auto& d : s.device_list)
        if (!d.is_network) return d.serial;
    return std::nullopt;
}

std::optional<std::string> serial_after_listing(const std::optional<std::string>& selected,
                                                const std::vector<adb::AdbDevice>& devices) {
    // The selection survives as long as its serial is listed, in whatever state. With "a"
    // selected, a listing of b unauthorized and c ready gives c; b unauthorized alone gives b; an
    // empty listing clears the selection.
    if (selected)
        for (const auto& d : devices)
            if (d.serial == *selected) return selected;
    for (const auto& d : devices)
        if (d.state == adb::AdbDeviceState::Device) return d.serial;
    if (!devices.empty()) return devices.front().serial;
    return std::nullopt;
}

MainPanel main_panel(const WorkspaceState& s) {
    if (s.session_state.is_connecting() || s.session_state.is_streaming() || s.session_handle)
        return MainPanel::LivePanel;
    return MainPanel::Cockpit;
}

std::optional<std::string> cleanup_duration_line(std::chrono::nanoseconds took) {
    // The limit itself is still silent: 300 ms gives no line, 2500 ms gives "(2.5s)".
    if (took <= 300ms) return std::nullopt;
    return fmt::format("Pemulihan setelan HP selesai ({:.1f}s)", std::chrono::duration<double>(took).count());
}

void append_log(std::deque<std::string>& log, std::string line) {
    // The new line goes in before the trimming, so what falls out is always the oldest.
    log.push_back(std::move(line));
    while (log.size() > ACTIVITY_LOG_CAP) log.pop_front();
}

// ---- construction ----

namespace {

bool is_escape(std::string_view key) {
    return key == "escape" || key == "esc";
}

// Runs the start-up clean-up on the runtime and waits for it, at most `limit`. Says whether it
// finished in that time.
bool run_bounded_cleanup(const WorkspaceDeps& deps, const adb::AdbClient& adb,
                         const std::optional<std::string>& serial) {
    auto job = deps.startup_cleanup ? deps.startup_cleanup(adb, serial) : adb::startup_cleanup(adb, serial);
    auto handle = deps.runtime->spawn(std::move(job));
    // Shared between this function and the completion callback. After a timeout the function
    // returns while the callback may still run, so the state cannot live on this stack.
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    // The result is not looked at: finished means that the job ended, not that it succeeded.
    handle.on_complete([done](runtime::TaskResult<void>) {
        {
            // The flag changes under the mutex, so the waiter cannot read it as false and then
            // miss the notification before it sleeps.
            std::lock_guard lock(done->m);
            done->done = true;
        }
        done->cv.notify_all();
    });
    std::unique_lock lock(done->m);
    // The predicate also covers a job that ended before the wait began, and wake-ups without
    // cause. A false result means the flag was still unset at the limit.
    if (!done->cv.wait_for(lock, deps.cleanup_wait, [&] { return done->done; })) {
        detail::log()->warn("start-up clean-up did not finish in time; going on without it");
        handle.abort();
        return false;
    }
    return true;
}

}  // namespace

// Blocks the calling UI thread for up to cleanup_wait when the clean-up is switched on. The
// parameter is moved into deps_ first, so the body has to read deps_ and not deps.
TeskWorkspace::TeskWorkspace(WorkspaceDeps deps, ui::Window& window, WorkspaceContext& cx)
    : deps_(std::make_unique<WorkspaceDeps>(std::move(deps))) {
    ui::App& app = cx.app();
    runtime = deps_->runtime;
    // 1. bridge, 2. server archive
    adb = adb::AdbClient(deps_->adb_path ? *deps_->adb_path : adb::find_adb());
    server_path = place_server_archive(deps_->archive ? *deps_->archive : ArchiveSearch::from_process());
    // 3. event channel, 4. focus
    auto [tx, rx] = runtime::unbounded_channel<core::SessionEventEnvelope>();
    event_tx = std::move(tx);
    event_rx = std::move(rx);
    focus_handle = ui::FocusHandle::create();
    // 5. key map
    keymap_file_ = deps_->keymap_file ? *deps_->keymap_file : hid::keymap_file_path();
    // A profile that cannot be read is not an error: the built-in preset takes its place.
    if (auto p = hid::read_keymap_profile(keymap_file_))
        keymap_profile = std::move(*p);
    else
        keymap_profile = hid::preset_pubg_mobile();
    // 6. settings
    settings_file_ = deps_->settings_file ? *deps_->settings_file : settings::settings_path();
    const settings::Settings s = settings::load_settings_from(settings_file_);
    light_theme = s.app_light_theme;
    // The theme is held in the member, in the process-wide flag and by the parts' hook;
    // set_light_theme updates the same three.
    shell::set_light_theme(light_theme);
    if (deps_->parts && deps_->parts->apply_theme) deps_->parts->apply_theme(light_theme);
    // 7. update notice
    backend_base_url = deps_->backend_base_url;
    backend_api_key = deps_->backend_api_key;
    // 8. times and settings fields
    const SteadyTime now = app.clock().now();
    last_battery_poll = now;
    last_redraw = now;
    // The remembered serial becomes the selection before any listing has run, so the clean-up
    // below can aim at that phone even when it is not connected.
    selected_serial = s.last_serial;
    config = s.config;
    last_wifi_addr = s.last_wifi_addr;
    last_device_poll = app.clock().now();
    audio_muted = s.audio_muted;
    keymap_enabled = s.keymap_enabled;
    // 9. monitors
    if (deps_->enumerate_monitors) {
        monitors = deps_->enumerate_monitors();
    } else {
        // A failure here is only logged, and start-up goes on without a monitor list.
        try {
            monitors = pc_monitor::enumerate_pc_monitors();
        } catch (const std::exception& e) {
            detail::log()->warn("cannot list the monitors: {}", e.what());
        }
    }
    // 10. frame slot, 11. log
    frame_slot = std::make_shared<video::FrameSlot>();
    push_log_str("Tesk Halvane siap digunakan (Windows • Tesk UI, OpenGL).");
    push_log_str("Hubungkan perangkat Android via USB (aktifkan USB Debugging) atau TCP/IP.");
    // 13. start-up clean-up, bounded as a whole
    if (deps_->run_startup_cleanup) {
        // The duration is taken from the app's clock, which tests can move by hand, while the
        // bound in run_bounded_cleanup is real waiting time.
        const SteadyTime before = app.clock().now();
        const bool finished = run_bounded_cleanup(*deps_, adb, selected_serial);
        // After a timeout there is no duration line; the warning in the diagnostics is the only
        // trace.
        if (finished) {
            if (auto line = cleanup_duration_line(app.clock().now() - before)) push_log_line(std::move(*line));
        }
        // The supervisor's periods count from here: its first quiet listing does not overtake the
        // logged one that follows.
        const SteadyTime after = app.clock().now();
        last_battery_poll = after;
        last_redraw = after;
        last_device_poll = after;
    }
    // 14. focus, 15. close hook: the teardown runs before the window (and with it the
    // workspace) goes away.
    window.focus(focus_handle);
    // The hook keeps a weak handle, so it does not hold the workspace alive by itself.
    auto weak = cx.weak_entity();
    app.set_close_hook(window.id(), [weak](ui::Window&, ui::App& a) {
        (void)weak.update(a, [](TeskWorkspace& ws, WorkspaceContext& c) { ws.teardown_session(c); });
        return true;
    });
    // 16. first device refresh
    refresh_devices(cx);
    // 17. update notice
    if (!detail::trim_copy(backend_base_url).empty()) start_update_check(cx);
    // 18. supervisor
    start_supervisor(window.id(), cx);
}

// A move hands over the deps_ pointer, so the WorkspaceDeps object keeps its address. The
// moved-from workspace is left with a null deps_, and methods that read it must not be called on
// it.
TeskWorkspace::TeskWorkspace(TeskWorkspace&&) noexcept = default;
TeskWorkspace& TeskWorkspace::operator=(TeskWorkspace&&) noexcept = default;
TeskWorkspace::~TeskWorkspace() = default;

FilePrompts& TeskWorkspace::prompts() const {
    // Created on first use. A const method can do this because the constness of a unique_ptr does
    // not extend to the object it points to.
    if (!deps_->prompts) deps_->prompts = system_file_prompts();
    return *deps_->prompts;
}

// ---- activity log and settings ----

void TeskWorkspace::push_log_line(std::string line) {
    append_log(activity_log, std::move(line));
}

void TeskWorkspace::push_log_str(std::string_view line) {
    push_log_line(std::string(line));
}

void TeskWorkspace::persist_workspace_settings() {
    settings::update_settings_at(settings_file_, [&](settings::Settings& s) {
        // Only these four fields are assigned. The theme is saved separately by set_light_theme.
        s.config = config;
        s.audio_muted = audio_muted;
        s.keymap_enabled = keymap_enabled;
        s.last_serial = selected_serial;
    });
    // update_settings_at logs its own failures; the activity log gets one line for a failed
    // save (at most one per 10 s).
    const auto written = settings::parse_settings(detail::read_file(settings_file_).value_or(std::string()));
    // Success is judged by reading the file back: it must parse and hold the four values just set.
    const bool ok = written && written->config == config && written->audio_muted == audio_muted &&
                    written->keymap_enabled == keymap_enabled && written->last_serial == selected_serial;
    if (!ok) {
        const auto now = std::chrono::steady_clock::now();
        // Lines left out do not move the stored time. Failures at 0, 4 and 11 s give lines at 0
        // and 11 s.
        if (!last_save_failure_log || now - *last_save_failure_log >= 10s) {
            last_save_failure_log = now;
            push_log_line(fmt::format("Gagal menyimpan setelan: {}", settings_file_.string()));
        }
    }
}

void TeskWorkspace::set_light_theme(bool light, WorkspaceContext& cx) {
    light_theme = light;
    shell::set_light_theme(light);
    if (deps_->parts && deps_->parts->apply_theme) deps_->parts->apply_theme(light);
    settings::update_settings_at(settings_file_, [&](settings::Settings& s) { s.app_light_theme = light; });
    cx.notify();
}

// ---- render ----

ui::Element TeskWorkspace::render(ui::Window& window, WorkspaceContext& cx) {
    // May be null, and each builder in it may be empty, so both are checked before every call.
    const MainWindowParts* parts = deps_->parts.get();
    auto root = ui::div().id("tesk-root").flex_col().size_full().relative().overflow_hidden().track_focus(focus_handle);
    root.bg(standin_palette(light_theme).background).text_color(standin_palette(light_theme).text);
    // Escape closes the topmost of the help overlay and the launcher; it is not the phone's key
    // while one of them covers the window.
    root.capture_key_down(cx.listener<ui::KeyDownEvent>(
        [](TeskWorkspace& ws, const ui::KeyDownEvent& e, ui::Window& w, WorkspaceContext& c) {
            // Taken in the capture phase, so the root sees Escape before the elements below it.
            // One press closes one overlay, the help first.
            if (is_escape(e.key) && (ws.help_open || ws.launcher_mode != LAUNCHER_CLOSED)) {
                if (ws.help_open)
                    ws.help_open = false;
                else
                    ws.launcher_mode = LAUNCHER_CLOSED;
                // The matching release arrives when the overlay is already closed. Without this
                // flag it would reach key_up as a release whose press the phone never got.
                ws.escape_closed_overlay = true;
                w.stop_propagation();
                c.notify();
                return;
            }
            const MainWindowParts* p = ws.deps_->parts.get();
            // The hook's return value says whether it used the key; with false the event travels
            // on to the focused elements.
            if (p && p->key_down && p->key_down(ws, e, w, c)) w.stop_propagation();
        }));
    root.capture_key_up(
        cx.listener<ui::KeyUpEvent>([](TeskWorkspace& ws, const ui::KeyUpEvent& e, ui::Window& w, WorkspaceContext& c) {
            if (ws.escape_closed_overlay && is_escape(e.key)) {
                // Cleared after one release, so the next Escape pair with nothing open goes
                // through to the hook.
                ws.escape_closed_overlay = false;
                w.stop_propagation();
                return;
            }
            const MainWindowParts* p = ws.deps_->parts.get();
            if (p && p->key_up && p->key_up(ws, e, w, c)) w.stop_propagation();
        }));
    root.on_drop(cx.listener<ui::FileDropEvent>(
        [](TeskWorkspace& ws, const ui::FileDropEvent& e, ui::Window& w, WorkspaceContext& c) {
            // A file_drop hook replaces the default handling completely; without one, the dropped
            // files are sent to the device.
            if (ws.deps_->parts && ws.deps_->parts->file_drop) {
                ws.deps_->parts->file_drop(ws, e, w, c);
                return;
            }
            std::vector<std::filesystem::path> paths(e.paths.begin(), e.paths.end());
            ws.send_files_to_device(std::move(paths), c);
        }));
    if (parts && parts->title_bar) root.child(parts->title_bar(*this, window, cx));
    // The body takes the height below the title bar and may shrink (its content scrolls).
    auto body = ui::div().id("tesk-body").flex_col().flex_1().w_full().min_h(ui::px(0));
    const bool live = main_panel(*this) == MainPanel::LivePanel;
    if (live && parts && parts->live_panel_body)
        body.child(parts->live_panel_body(*this, window, cx));
    else if (!live && parts && parts->cockpit_body)
        body.child(parts->cockpit_body(*this, window, cx));
    else
        body.child(render_standin_body(*this, live, cx));
    root.child(std::move(body));
    if (launcher_mode != LAUNCHER_CLOSED && parts && parts->launcher_modal)
        root.child(parts->launcher_modal(*this, window, cx));
    // Added after the launcher and so drawn over it, which matches the order in which Escape
    // closes them.
    if (help_open && parts && parts->help_overlay) root.child(parts->help_overlay(*this, window, cx));
    return shell::root_style(std::move(root));
}

ui::WindowId open_main_window(ui::App& app, WorkspaceDeps deps) {
    ui::WindowOptions o;
    o.title = "Tesk Halvane";
    o.size = {880, 840};
    // The deps are moved twice, into this mutable lambda and from there into the workspace, so the
    // lambda is good for a single call.
    auto opened = app.open_window(o, [deps = std::move(deps)](ui::Window& w, ui::App& a) mutable {
        return a.new_entity<TeskWorkspace>([&](WorkspaceContext& cx) { return TeskWorkspace(std::move(deps), w, cx); });
    });
    if (!opened) {
        // Without its main window the program has nothing to show: a start-up failure.
        const std::string why = opened.error().to_string();
        runtime::logger("tesk_app::main")->critical("the main window failed to open: {}", why);
        // _Exit runs no destructors or exit handlers and need not flush streams, so the logger is
        // shut down and stderr flushed by hand before it.
        spdlog::shutdown();
        std::fprintf(stderr, "tesk-halvane: fatal: the main window failed to open: %s\n", why.c_str());
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    return *opened;
}

}  // namespace tesk::app::workspace
