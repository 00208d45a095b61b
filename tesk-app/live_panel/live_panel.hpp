#pragma once
// The live session panel: the main window's body while a session connects or runs. It keeps
// no state of its own; every render reads the workspace and builds a fresh tree whose
// controls call the listeners below. All functions run on the UI thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tesk-app/live_panel/derive.hpp"
#include "tesk-app/workspace/seams.hpp"
#include "tesk-app/workspace/workspace.hpp"
#include "tesk-ui/element.hpp"
#include "tesk-ui/window.hpp"

namespace tesk::app::live_panel {

using workspace::TeskWorkspace;
using workspace::WorkspaceContext;

// The mirror window's key-map listeners (the key-map file prompt and the editor); the panel
// calls them from its "Muat Keymap" and "Editor Keymap" buttons.
struct KeymapHooks {
    std::function<void(TeskWorkspace&, WorkspaceContext&)> load_keymap;
    // Opens or closes the editor and brings the mirror window to the front.
    std::function<void(TeskWorkspace&, WorkspaceContext&)> toggle_keymap_editor;
};

// Puts the panel into the main window's live-panel slot.
void install_live_panel(workspace::MainWindowParts& parts, KeymapHooks hooks = {});

ui::Element render_live_panel(TeskWorkspace& ws, ui::Window& window, WorkspaceContext& cx,
                              const KeymapHooks& hooks = {});

// ---- builders ----
std::vector<ui::Element> render_rotation_options(const TeskWorkspace& ws, WorkspaceContext& cx);
std::vector<ui::Element> render_zoom_options(const TeskWorkspace& ws, WorkspaceContext& cx);
ui::Element& render_live_toggle_cards(ui::Element& container, TeskWorkspace& ws, ui::Window& window,
                                      WorkspaceContext& cx, bool audio_enabled, bool audio_on);
ui::Element& render_camera_toggle_cards(ui::Element& container, TeskWorkspace& ws, ui::Window& window,
                                        WorkspaceContext& cx, bool audio_enabled, bool audio_on);
ui::Element live_log_line(const std::string& line, bool light_theme);

// ---- the panel's own controls ----
void on_live_stop(TeskWorkspace& ws, WorkspaceContext& cx);
void on_live_pause(TeskWorkspace& ws, WorkspaceContext& cx);
void on_live_focus(TeskWorkspace& ws, WorkspaceContext& cx);
void on_live_recents(TeskWorkspace& ws, WorkspaceContext& cx);
void on_live_vol_down(TeskWorkspace& ws, WorkspaceContext& cx);
void on_live_vol_up(TeskWorkspace& ws, WorkspaceContext& cx);
void on_live_rotation(TeskWorkspace& ws, std::uint8_t index, WorkspaceContext& cx);
void on_live_mirror(TeskWorkspace& ws, WorkspaceContext& cx);
void on_live_clear_logs(TeskWorkspace& ws, WorkspaceContext& cx);
// Joins the log oldest first and puts it on the PC clipboard.
void on_live_copy_logs(TeskWorkspace& ws, WorkspaceContext& cx);

// ---- toggle cards ----
void on_live_audio(TeskWorkspace& ws, WorkspaceContext& cx);
void on_live_hid(TeskWorkspace& ws, WorkspaceContext& cx);
void on_live_keymap(TeskWorkspace& ws, WorkspaceContext& cx);
void on_live_gamepad(TeskWorkspace& ws, WorkspaceContext& cx);
void on_live_vcam(TeskWorkspace& ws, WorkspaceContext& cx);
void on_live_screen_off(TeskWorkspace& ws, WorkspaceContext& cx);
void on_live_clipboard(TeskWorkspace& ws, WorkspaceContext& cx);
void on_live_awake(TeskWorkspace& ws, WorkspaceContext& cx);
void run_card_action(CardAction action, TeskWorkspace& ws, WorkspaceContext& cx);

// ---- camera strip ----
void on_camera_torch(TeskWorkspace& ws, WorkspaceContext& cx);
void on_camera_ae_lock(TeskWorkspace& ws, WorkspaceContext& cx);
void on_camera_zoom(TeskWorkspace& ws, std::uint16_t value, WorkspaceContext& cx);
// Switches the lens, resets the strip, stops the session (or cancels a start made with the
// old lens) and starts a new one after the workspace's flip delay. Only the newest flip's
// restart acts, it only ever starts a session, and a start or stop by the user in between
// wins over it.
void on_camera_flip(TeskWorkspace& ws, WorkspaceContext& cx);

}  // namespace tesk::app::live_panel
