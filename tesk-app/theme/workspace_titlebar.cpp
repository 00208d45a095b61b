/*
 * Connects the title bar to the workspace. Each render copies the fields the bar shows into a
 * `TitleBarInput`, builds the callbacks for its controls and passes both to `render_titlebar`. A
 * click later goes back through a weak handle to the workspace, changes it and, for theme and
 * help, notifies so that the change gets drawn.
 */
#include "tesk-app/theme/workspace_titlebar.hpp"

#include <utility>

namespace tesk::app::theme {

using workspace::TeskWorkspace;
using workspace::WorkspaceContext;

TitleBarInput titlebar_input(const workspace::WorkspaceState& ws, bool streaming) {
    TitleBarInput in;
    in.status_message = ws.status_notice;
    in.session_state = ws.session_state;
    in.streaming = streaming;
    in.paused = ws.paused;
    in.light_theme = ws.light_theme;
    // Without a session handle `recording_active` keeps its default of false, which hides the REC
    // pill.
    if (ws.session_handle) in.recording_active = ws.session_handle->recording_status().active;
    if (streaming && ws.frame_slot) in.stats = video::read_video_frame_stats(*ws.frame_slot);
    return in;
}

namespace {

// An action that runs `f` on the workspace, and nothing once it is gone.
std::function<void(ui::Window&, ui::App&)> on_workspace(
    ui::WeakEntity<TeskWorkspace> weak, std::function<void(TeskWorkspace&, ui::Window&, WorkspaceContext&)> f) {
    // The listener holds a weak handle, so a bar that is still on screen does not keep the
    // workspace alive.
    return [weak = std::move(weak), f = std::move(f)](ui::Window& w, ui::App& app) {
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) { f(ws, w, cx); });
    };
}

}  // namespace

ui::Element render_workspace_titlebar(TeskWorkspace& ws, WindowKind kind, bool streaming, WorkspaceContext& cx,
                                      std::function<void(ui::Window&, ui::App&)> hide_to_tray) {
    const ui::WeakEntity<TeskWorkspace> weak = cx.weak_entity();
    TitleBarActions actions;
    actions.toggle_recording =
        on_workspace(weak, [](TeskWorkspace& w, ui::Window&, WorkspaceContext& c) { w.toggle_recording(c); });
    actions.toggle_theme = on_workspace(weak, [](TeskWorkspace& w, ui::Window&, WorkspaceContext& c) {
        w.set_light_theme(!w.light_theme, c);
        c.notify();
    });
    actions.toggle_help = on_workspace(weak, [](TeskWorkspace& w, ui::Window&, WorkspaceContext& c) {
        w.help_open = !w.help_open;
        c.notify();
    });
    // Passed on without a workspace wrapper. An empty function stays empty, and the click listener
    // then ignores it.
    actions.hide_to_tray = std::move(hide_to_tray);
    if (kind == WindowKind::Main) {
        actions.before_close =
            on_workspace(weak, [](TeskWorkspace& w, ui::Window&, WorkspaceContext& c) { w.teardown_session(c); });
    } else {
        // Closing the mirror window takes a different workspace call from the main window's
        // `teardown_session`, so the two must not be merged.
        actions.before_close = on_workspace(
            weak, [](TeskWorkspace& w, ui::Window&, WorkspaceContext& c) { w.log_mirror_window_closed(c); });
    }
    return render_titlebar(titlebar_input(ws, streaming), kind, std::move(actions));
}

}  // namespace tesk::app::theme
