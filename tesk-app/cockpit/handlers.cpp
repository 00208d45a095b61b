// The cockpit's click handlers that do more than call one workspace action.
#include <fmt/format.h>

#include <variant>

#include "tesk-app/cockpit/internal.hpp"
#include "tesk-app/pc_monitor/monitors.hpp"
#include "tesk-otg/aoa.hpp"
#include "tesk-ui/runtime_bridge.hpp"

namespace tesk::app::cockpit {

using protocol::VideoSource;

// ---- start button and update banner ----

void on_go(TeskWorkspace& ws, WorkspaceContext& cx, const SharedEnv& env) {
    // PC monitor mode is tested first, so it would win if both flags were set. The mode card
    // handlers below never leave both set.
    if (ws.pc_monitor_mode) {
        if (env->deps.toggle_pc_monitor) {
            // A callback supplied in the deps replaces the built-in PC monitor service entirely;
            // the two are never both run for one click.
            env->deps.toggle_pc_monitor(ws, cx);
        } else {
            default_toggle_pc_monitor(ws, cx, env);
        }
    } else if (ws.taskora_mode) {
        // With no callback the click does nothing here. It does not fall through to mirroring.
        if (env->deps.start_taskora_mode) env->deps.start_taskora_mode(ws, cx);
    } else {
        ws.toggle_mirroring(cx);
    }
}

void on_update_later(TeskWorkspace& ws, WorkspaceContext& cx) {
    ws.update_version.reset();
    cx.notify();
}

// ---- mode cards ----

void on_mode_mirror(TeskWorkspace& ws, WorkspaceContext& cx) {
    ws.taskora_mode = false;
    ws.pc_monitor_mode = false;
    // This also drops a lens picked earlier, so going to mirror and back to the camera card starts
    // again from CameraBack.
    ws.config.video_source = VideoSource::Display;
    ws.persist_workspace_settings();
    cx.notify();
}

// Unlike the mirror and camera cards, this handler changes the fields in memory only and does not
// call persist_workspace_settings.
void on_mode_taskora(TeskWorkspace& ws, WorkspaceContext& cx) {
    ws.taskora_mode = true;
    ws.pc_monitor_mode = false;
    ws.config.video_source = VideoSource::Display;
    cx.notify();
}

void on_mode_camera(TeskWorkspace& ws, WorkspaceContext& cx) {
    ws.taskora_mode = false;
    ws.pc_monitor_mode = false;
    // Only Display is replaced, so clicking the card again while another lens is chosen keeps that
    // lens.
    if (ws.config.video_source == VideoSource::Display) ws.config.video_source = VideoSource::CameraBack;
    ws.config.virtual_display.reset();
    ws.config.virtual_cam_enabled = true;
    ws.persist_workspace_settings();
    cx.notify();
}

namespace detail {

// The list is completed in a local and then moved into the workspace, so ws.monitors never holds
// unsorted or unnumbered entries.
void enumerate_monitors(TeskWorkspace& ws, bool log) {
    std::vector<pc_monitor::MonitorInfo> list =
        ws.deps().enumerate_monitors ? ws.deps().enumerate_monitors() : pc_monitor::enumerate_pc_monitors();
    if (list.size() >= 2) pc_monitor::sort_monitors(list);
    // Numbering has to follow the sort, because selected_monitor is treated as a position in the
    // list. Monitors that come out of the sort numbered 2, 0, 1 become 0, 1, 2.
    for (std::size_t i = 0; i < list.size(); ++i) list[i].index = i;
    ws.monitors = std::move(list);
    // With two monitors left, a selection of 2 becomes 0 and a selection of 1 stays. An empty list
    // also gives 0, so a reader must still check the size before indexing.
    if (ws.pc_monitor_options.selected_monitor >= ws.monitors.size()) ws.pc_monitor_options.selected_monitor = 0;
    if (log) ws.push_log_line(fmt::format("Terdeteksi {} monitor PC aktif.", ws.monitors.size()));
}

void refresh_monitors(TeskWorkspace& ws, WorkspaceContext& cx) {
    enumerate_monitors(ws, true);
    cx.notify();
}

}  // namespace detail

void on_mode_pc_monitor(TeskWorkspace& ws, WorkspaceContext& cx) {
    ws.pc_monitor_mode = true;
    ws.taskora_mode = false;
    // Enumerating on entry gives the mode a current list; false keeps a mere change of mode from
    // adding the count to the log.
    detail::enumerate_monitors(ws, false);
    cx.notify();
}

void on_lens_chip(TeskWorkspace& ws, VideoSource source, WorkspaceContext& cx) {
    ws.config.video_source = source;
    ws.persist_workspace_settings();
    cx.notify();
}

// ---- accessory mode ----

namespace {

// What a start on the blocking pool found.
struct OtgStarted {
    // Sole owner of the open session until the UI side moves it into the workspace. If the
    // workspace is gone by then, the session is destroyed along with the outcome.
    std::unique_ptr<otg::OtgSession> session;
};
// A finished line for the activity log, used for failures and for the case where no phone is
// attached.
struct OtgLine {
    std::string text;
};
using OtgOutcome = std::variant<OtgStarted, OtgLine>;

// Runs off the UI thread, so it takes the deps and the gamepad setting as arguments and never
// touches the workspace. The first step that fails ends the start with its own line.
OtgOutcome start_otg(const CockpitDeps& deps, bool gamepad) {
    std::unique_ptr<platform::usb::UsbBus> bus;
    if (deps.open_usb_bus) {
        auto b = deps.open_usb_bus();
        if (!b) return OtgLine{fmt::format("OTG scan gagal: USB enumeration failed: {}", b.error())};
        bus = std::move(*b);
    } else {
        auto b = platform::usb::open_libusb_bus();
        if (!b) return OtgLine{fmt::format("OTG scan gagal: USB enumeration failed: {}", b.error().to_string())};
        bus = std::move(*b);
    }
    auto devices = otg::list_android_usb_devices(*bus);
    if (!devices) return OtgLine{fmt::format("OTG scan gagal: {}", devices.error().to_string())};
    // An empty list is a successful scan with no phone attached, so it gets its own message. The
    // check must also precede front(), which is undefined on an empty container.
    if (devices->empty()) {
        return OtgLine{"OTG: Tidak ada perangkat Android USB terdeteksi (pastikan kabel USB terpasang)."};
    }
    const otg::AndroidUsbDevice first = devices->front();
    auto session = otg::start_otg_session(*bus, first.vendor_id, first.product_id, true, true, gamepad);
    if (!session) return OtgLine{fmt::format("OTG gagal: {}", session.error().to_string())};
    return OtgStarted{std::move(*session)};
}

}  // namespace

void on_otg_toggle(TeskWorkspace& ws, WorkspaceContext& cx, const SharedEnv& env) {
    // USB transfers may wait 500 ms each: they run on the blocking pool, one start or stop at a
    // time, and clicks that arrive meanwhile are ignored.
    if (env->otg_busy) return;
    // Tested before the busy flag is raised; otherwise the flag would stay set with no job to
    // lower it.
    if (!ws.runtime) return;
    env->otg_busy = true;
    // The coroutine holds its own reference, so the runtime outlives the workspace if that closes
    // while the job is waiting.
    std::shared_ptr<runtime::Runtime> rt = ws.runtime;
    if (ws.otg_session) {
        // The session leaves the workspace at once, so the UI sees no active session while the
        // stop is still running. The coroutine and the job then share it.
        std::shared_ptr<otg::OtgSession> session(std::move(ws.otg_session));
        const std::string name = session->name();
        cx.spawn([rt, session, name, env](ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
            auto job = [session] {
                // The HIDs are unregistered through the session, so this has to happen while it is
                // still open.
                otg::unregister_otg_hids(*session);
                session->close();
            };
            auto op = ui::await_blocking(*rt, std::move(job));
            (void)co_await std::move(op);
            // Lowered outside the workspace update, so the flag is cleared even when the workspace
            // no longer exists.
            env->otg_busy = false;
            (void)weak.update(app, [&](TeskWorkspace& w, WorkspaceContext& c) {
                w.push_log_line(fmt::format("Mode OTG dihentikan ({}).", name));
                c.notify();
            });
        });
        cx.notify();
        return;
    }
    const bool gamepad = ws.config.gamepad_enabled;
    cx.spawn([rt, env, gamepad](ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
        // The outcome can hold a unique_ptr and is therefore move-only; the shared_ptr around it
        // gives the job a copyable result.
        auto job = [env, gamepad] { return std::make_shared<OtgOutcome>(start_otg(env->deps, gamepad)); };
        auto op = ui::await_blocking(*rt, std::move(job));
        auto result = co_await std::move(op);
        env->otg_busy = false;
        (void)weak.update(app, [&](TeskWorkspace& w, WorkspaceContext& c) {
            // Two levels of failure: here the job itself did not deliver, while an OtgLine below
            // means that it ran and reported why no session was started.
            if (!result) {
                w.push_log_line(fmt::format("OTG gagal: {}", result.error().to_string()));
            } else if (auto* line = std::get_if<OtgLine>(result->get())) {
                w.push_log_line(line->text);
            } else {
                auto& started = std::get<OtgStarted>(**result);
                // The name is read before the session is moved into the workspace, since
                // started.session is null afterwards.
                w.push_log_line(fmt::format("Mode OTG (AOAv2) aktif di {} — Keyboard/Mouse fisik siap tanpa ADB!",
                                            started.session->name()));
                w.otg_session = std::move(started.session);
            }
            c.notify();
        });
    });
}

// ---- Wi-Fi ----

void on_wifi_last(TeskWorkspace& ws, WorkspaceContext& cx) {
    if (!ws.last_wifi_addr) {
        ws.push_log_line("Belum ada alamat Wi-Fi tersimpan. Gunakan 'Pindah ke Wi-Fi' saat USB tercolok.");
        cx.notify();
        return;
    }
    // A copy, so the address passed on does not refer to a field that the calls below could
    // change.
    const std::string address = *ws.last_wifi_addr;
    ws.push_log_line(fmt::format("Menyambung ulang ke Wi-Fi {}...", address));
    cx.notify();
    ws.reconnect_last_wifi(address, cx);
}

void on_wifi_disconnect(TeskWorkspace& ws, WorkspaceContext& cx) {
    std::vector<std::string> serials = network_serials(ws.device_list);
    if (serials.empty()) {
        ws.push_log_line("Tidak ada koneksi Wi-Fi yang sedang aktif.");
        cx.notify();
        return;
    }
    // A colon marks a network serial of the form host:5555. Mirroring over that link is toggled
    // off before the link is cut; without a session or a pending connection the toggle would start
    // one instead, hence the second condition.
    if (ws.selected_serial && ws.selected_serial->find(':') != std::string::npos &&
        (ws.session_handle || ws.session_state.is_connecting())) {
        ws.toggle_mirroring(cx);
    }
    // The count has to be read before the list is moved into disconnect_wifi.
    ws.push_log_line(fmt::format("Memutuskan {} koneksi Wi-Fi...", serials.size()));
    cx.notify();
    ws.disconnect_wifi(std::move(serials), cx);
}

// ---- presets ----

void on_profile(TeskWorkspace& ws, Preset preset, WorkspaceContext& cx, const SharedEnv& env) {
    // The preset edits the config in place but the modes through this copy, so both flags must be
    // written back before the code below acts on them.
    ModeFlags modes{ws.taskora_mode, ws.pc_monitor_mode};
    apply_preset(preset, ws.config, modes);
    ws.taskora_mode = modes.taskora_mode;
    ws.pc_monitor_mode = modes.pc_monitor_mode;
    // This preset starts its own mode and returns early, skipping the save, the log line and the
    // mirroring start.
    if (preset == Preset::Taskora) {
        if (env->deps.start_taskora_mode) env->deps.start_taskora_mode(ws, cx);
        cx.notify();
        return;
    }
    ws.persist_workspace_settings();
    if (auto line = preset_log_line(preset)) ws.push_log_str(*line);
    // The call is a toggle: with a session running it would stop that session, so an existing one
    // is left alone.
    if (!ws.session_handle) ws.toggle_mirroring(cx);
}

// ---- log ----

void on_copy_logs(TeskWorkspace& ws, ui::Window&, WorkspaceContext& cx) {
    // A clipboard that could not take the text is not reported as copied.
    if (!cx.app().platform().set_clipboard_text(join_log(ws.activity_log))) return;
    ws.push_log_str("Log aktivitas disalin ke clipboard.");
    cx.notify();
}

}  // namespace tesk::app::cockpit

namespace tesk::app::cockpit {

// ---- launcher ----

void on_open_launcher(TeskWorkspace& ws, bool files, WorkspaceContext& cx) {
    // The workspace records the device the list is read from; the rows act on that device.
    if (files) {
        ws.open_pull_file_list(cx);
    } else {
        ws.open_apps_list(cx);
    }
}

namespace {

// Prefers the device the list was read from, so a selection changed while the modal is open does
// not send a row's file or package to another phone.
std::optional<std::string> launcher_item_serial(const TeskWorkspace& ws) {
    if (ws.launcher_serial) return ws.launcher_serial;
    return workspace::choose_device(ws);
}

}  // namespace

void on_pull_item(TeskWorkspace& ws, const adb::MediaFile& file, WorkspaceContext& cx) {
    auto serial = launcher_item_serial(ws);
    // With no device to act on, the click has no effect and the modal stays open.
    if (!serial) return;
    ws.launcher_mode = workspace::LAUNCHER_CLOSED;
    ws.status_notice = fmt::format("Mengunduh {}...", file.name);
    ws.push_log_line(fmt::format("Menarik {} ke Downloads\\Tesk Halvane...", file.name));
    cx.notify();
    ws.pull_file(std::move(*serial), file, cx);
}

void on_app_item(TeskWorkspace& ws, const std::string& package, WorkspaceContext& cx) {
    auto serial = launcher_item_serial(ws);
    if (!serial) return;
    ws.launcher_mode = workspace::LAUNCHER_CLOSED;
    ws.push_log_line(fmt::format("Membuka {}...", package));
    cx.notify();
    ws.launch_app(std::move(*serial), package, cx);
}

}  // namespace tesk::app::cockpit
