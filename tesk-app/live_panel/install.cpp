/*
 * Binds the mirror window's key-map prompt and editor to the panel's hooks, so that the panel's
 * own sources need not include the mirror window.
 */
#include "tesk-app/live_panel/install.hpp"

#include "tesk-app/live_panel/live_panel.hpp"
#include "tesk-app/mirror_window/handlers.hpp"

namespace tesk::app::live_panel {

void install_main_window_parts(workspace::MainWindowParts& parts) {
    // The hooks capture nothing and get the workspace at each call.
    KeymapHooks hooks;
    hooks.load_keymap = [](TeskWorkspace& ws, WorkspaceContext& cx) { mirror_window::load_keymap_file(ws, cx); };
    hooks.toggle_keymap_editor = [](TeskWorkspace& ws, WorkspaceContext& cx) {
        mirror_window::toggle_keymap_editor_and_focus(ws, cx);
    };
    install_live_panel(parts, std::move(hooks));
}

}  // namespace tesk::app::live_panel
