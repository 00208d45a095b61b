#pragma once
// The 32 px title bar the main and the mirror window draw in place of a system caption: the
// title, the PAUSE and REC pills, the main window's theme, help and tray buttons, and minimise,
// maximise and close. Dragging the bar moves the window.
//
// The bar reads a small record that its caller fills from the workspace, and reaches the
// workspace through the actions it is given, so that both windows build it the same way.
#include <functional>
#include <optional>
#include <string>

#include "tesk-protocol/events.hpp"
#include "tesk-ui/app.hpp"
#include "tesk-video/frame_slot.hpp"

namespace tesk::app::theme {

enum class WindowKind : bool { Main = false, Mirror = true };

struct TitleBarInput {
    std::optional<std::string> status_message;
    protocol::SessionState session_state = protocol::SessionState::idle();
    // session_state is Streaming (both windows compute it the same way).
    bool streaming = false;
    bool paused = false;
    // The workspace's theme field: names the theme the toggle switches to.
    bool light_theme = false;
    // A session handle is held and its recorder reports an active recording.
    bool recording_active = false;
    // The session's frame statistics, read under the slot's read lock.
    video::VideoFrameStats stats;
};

// The bar's title for the window kind.
std::string titlebar_title(const TitleBarInput& input, WindowKind kind);

// What the bar's controls do beyond the window operations. Empty actions do nothing.
struct TitleBarActions {
    std::function<void(ui::Window&, ui::App&)> toggle_recording;  // tb-rec-pill
    std::function<void(ui::Window&, ui::App&)> toggle_theme;      // win-theme-toggle
    std::function<void(ui::Window&, ui::App&)> toggle_help;       // win-help-btn
    std::function<void(ui::Window&, ui::App&)> hide_to_tray;      // win-tray
    // win-close, before the window closes: the main window tears every session down, the
    // mirror window stops only its session.
    std::function<void(ui::Window&, ui::App&)> before_close;
};

ui::Element render_titlebar(const TitleBarInput& input, WindowKind kind, TitleBarActions actions);

// The window operations behind the bar, for the window that received the click (on X11 a click
// does not make a window active, so "the active window" is the one under the pointer).
// Drag: a maximised window is restored first, then the system move loop starts.
void titlebar_drag(ui::Window& window);
// Maximise when restored, restore when maximised.
void toggle_maximize(ui::Window& window);

}  // namespace tesk::app::theme
