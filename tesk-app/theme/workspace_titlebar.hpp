#pragma once
// The title bar of the windows whose root reads the workspace (the main window and the mirror
// window), filled from the workspace record and wired to its actions.
#include <functional>

#include "tesk-app/theme/titlebar.hpp"
#include "tesk-app/workspace/workspace.hpp"

namespace tesk::app::theme {

// The bar's inputs from the workspace: the status notice, the session state, pause, theme, the
// recording state (read only while a session handle is held) and the frame statistics (read
// under the slot's lock only when `streaming`).
TitleBarInput titlebar_input(const workspace::WorkspaceState& ws, bool streaming);

// The main window's bar closes after tearing every session down (session, mirror window,
// accessory mode, PC monitor); the mirror window's stops only the mirroring session. The theme
// toggle flips the workspace's theme and saves only app_light_theme; help opens and closes the
// help overlay; the tray button calls `hide_to_tray` (none: nothing).
ui::Element render_workspace_titlebar(workspace::TeskWorkspace& ws, WindowKind kind, bool streaming,
                                      workspace::WorkspaceContext& cx,
                                      std::function<void(ui::Window&, ui::App&)> hide_to_tray = {});

}  // namespace tesk::app::theme
