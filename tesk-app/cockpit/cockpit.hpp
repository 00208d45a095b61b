#pragma once
// The main window's cockpit (device card, stream summary, start button, mode cards, connection
// and presets, option chips, feature toggles, tools, keys and activity log), its help overlay
// and its launcher modal, installed into the workspace's main-window seam.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tesk-app/cockpit/derive.hpp"
#include "tesk-app/workspace/seams.hpp"
#include "tesk-app/workspace/workspace.hpp"
#include "tesk-platform/shell/error.hpp"
#include "tesk-platform/usb/usb.hpp"
#include "tesk-ui/app.hpp"

namespace tesk::app::pc_monitor {
class PcMonitor;
}

namespace tesk::app::cockpit {

using workspace::TeskWorkspace;
using workspace::WorkspaceContext;

// What the cockpit reaches outside the workspace. Empty members get the defaults noted.
struct CockpitDeps {
    // The desktop mode's start (open, focus or ignore while opening); none: nothing happens.
    std::function<void(TeskWorkspace&, WorkspaceContext&)> start_taskora_mode;
    // Opens the USB bus for the accessory mode, on the blocking pool; none: libusb.
    std::function<std::expected<std::unique_ptr<platform::usb::UsbBus>, std::string>()> open_usb_bus;
    // Web pages of the link pills and "Download"; none: the desktop's browser.
    std::function<void(std::string_view)> open_url;
    // "Pengaturan Layar Windows"; none: the desktop's display settings tool. A failure goes to
    // the activity log.
    std::function<std::expected<void, platform::ShellError>()> open_display_settings;
    // The title bar's tray button; none: the shell's tray.
    std::function<void(ui::Window&, ui::App&)> hide_to_tray;
    // The PC monitor's start and stop, and its page reopened on the phone; none: the PC-monitor
    // service run by the cockpit (default_toggle_pc_monitor).
    std::function<void(TeskWorkspace&, WorkspaceContext&)> toggle_pc_monitor;
    std::function<void(TeskWorkspace&, WorkspaceContext&)> reopen_pc_monitor;
};

// State the cockpit's listeners share across renders: the accessory-mode start or stop that is
// under way (further clicks on "ck-otg" are ignored until it ends).
struct CockpitEnv {
    CockpitDeps deps;
    bool otg_busy = false;
    // The PC-monitor service behind the default start button, made at its first use.
    std::shared_ptr<pc_monitor::PcMonitor> pc_monitor;
    // The workspace while a call into the service runs (its phone choice reads it).
    const TeskWorkspace* service_workspace = nullptr;
};
using SharedEnv = std::shared_ptr<CockpitEnv>;

SharedEnv make_env(CockpitDeps deps);

// Fills the title bar, cockpit body, help overlay and launcher modal slots of the main window.
void install_main_window_parts(workspace::MainWindowParts& parts, CockpitDeps deps);

// The builders behind the slots.
ui::Element render_cockpit(TeskWorkspace& ws, ui::Window& window, WorkspaceContext& cx, const SharedEnv& env);
ui::Element render_help_overlay(TeskWorkspace& ws, WorkspaceContext& cx, const SharedEnv& env);
// The launcher's backdrop covers the window below `top` (the title bar's height in the main window).
ui::Element render_launcher_modal(TeskWorkspace& ws, std::uint8_t mode, WorkspaceContext& cx, float top = 32);
ui::Element shortcut_row(std::string key, std::string description);

// ---- handlers (UI thread, inside an update of the workspace) ----
void on_go(TeskWorkspace& ws, WorkspaceContext& cx, const SharedEnv& env);
void on_update_later(TeskWorkspace& ws, WorkspaceContext& cx);
void on_mode_mirror(TeskWorkspace& ws, WorkspaceContext& cx);
void on_mode_taskora(TeskWorkspace& ws, WorkspaceContext& cx);
void on_mode_camera(TeskWorkspace& ws, WorkspaceContext& cx);
void on_mode_pc_monitor(TeskWorkspace& ws, WorkspaceContext& cx);
void on_lens_chip(TeskWorkspace& ws, protocol::VideoSource source, WorkspaceContext& cx);
void on_otg_toggle(TeskWorkspace& ws, WorkspaceContext& cx, const SharedEnv& env);
void on_wifi_last(TeskWorkspace& ws, WorkspaceContext& cx);
void on_wifi_disconnect(TeskWorkspace& ws, WorkspaceContext& cx);
void on_profile(TeskWorkspace& ws, Preset preset, WorkspaceContext& cx, const SharedEnv& env);
void on_copy_logs(TeskWorkspace& ws, ui::Window& window, WorkspaceContext& cx);
// Starts or stops the PC monitor through the service, and keeps the workspace's running handle,
// monitor list and reverse-mapping serial in step with it; the workspace's teardown (which drops
// the handle) stops the run through the handle's shared stop flag.
void default_toggle_pc_monitor(TeskWorkspace& ws, WorkspaceContext& cx, const SharedEnv& env);
void default_reopen_pc_monitor(TeskWorkspace& ws, WorkspaceContext& cx, const SharedEnv& env);
// Whether an activity-log line holds a viewer address with its access token ("?t=").
bool carries_access_token(std::string_view line);
void on_open_launcher(TeskWorkspace& ws, bool files, WorkspaceContext& cx);
void on_pull_item(TeskWorkspace& ws, const adb::MediaFile& file, WorkspaceContext& cx);
void on_app_item(TeskWorkspace& ws, const std::string& package, WorkspaceContext& cx);

}  // namespace tesk::app::cockpit
