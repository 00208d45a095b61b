// The panel's own listeners: stop, pause, focus, the extra navigation keys, rotation, mirror
// image and the log buttons.
#include <string>

#include "tesk-app/live_panel/live_panel.hpp"
#include "tesk-ui/app.hpp"

namespace tesk::app::live_panel {

void on_live_stop(TeskWorkspace& ws, WorkspaceContext& cx) {
    // toggle_mirroring also starts a session, as the restart after a lens flip uses it, so this
    // listener belongs only where a session is running or connecting.
    ws.toggle_mirroring(cx);
}

void on_live_pause(TeskWorkspace& ws, WorkspaceContext& cx) {
    // Only the workspace flag changes here; no message goes to the session from this listener.
    ws.paused = !ws.paused;
    ws.push_log_str(pause_log_line(ws.paused));
    cx.notify();
}

void on_live_focus(TeskWorkspace& ws, WorkspaceContext& cx) {
    ws.focus_mirror_window(cx);
}

void on_live_recents(TeskWorkspace& ws, WorkspaceContext& cx) {
    ws.send_nav_key(187, "Recents", cx);
}

void on_live_vol_down(TeskWorkspace& ws, WorkspaceContext& cx) {
    ws.send_nav_key(25, "Vol-", cx);
}

void on_live_vol_up(TeskWorkspace& ws, WorkspaceContext& cx) {
    ws.send_nav_key(24, "Vol+", cx);
}

namespace {
// The running session turns and flips every frame after these two switches.
void apply_picture_switches(TeskWorkspace& ws) {
    // Without a session the switches live on in the config alone.
    if (!ws.session_handle) return;
    const auto& h = *ws.session_handle;
    h.set_video_rotation(protocol::quarter_turns(ws.config.video_rotation));
    h.set_video_mirror(ws.config.video_mirror);
}
}  // namespace

// The index counts quarter turns, 0 to 3, as numbered by rotation_chips. The config must be set
// before apply_picture_switches, which reads the rotation from there.
void on_live_rotation(TeskWorkspace& ws, std::uint8_t index, WorkspaceContext& cx) {
    ws.config.video_rotation = protocol::rotation_from_turns(index);
    ws.persist_workspace_settings();
    apply_picture_switches(ws);
    cx.notify();
}

void on_live_mirror(TeskWorkspace& ws, WorkspaceContext& cx) {
    ws.config.video_mirror = !ws.config.video_mirror;
    ws.persist_workspace_settings();
    apply_picture_switches(ws);
    cx.notify();
}

void on_live_clear_logs(TeskWorkspace& ws, WorkspaceContext& cx) {
    ws.activity_log.clear();
    cx.notify();
}

void on_live_copy_logs(TeskWorkspace& ws, WorkspaceContext& cx) {
    std::string text;
    for (const auto& line : ws.activity_log) {
        // The separator goes before each line but the first, so "a" and "b" become "a", a newline,
        // "b" with none at the end.
        if (!text.empty()) text += '\n';
        text += line;
    }
    // A refused copy ends without a log entry. The success line is added after the text was built,
    // so it is not in the copied text.
    if (!cx.app().platform().set_clipboard_text(text)) return;
    ws.push_log_str("Log aktivitas disalin ke clipboard.");
    cx.notify();
}

}  // namespace tesk::app::live_panel
