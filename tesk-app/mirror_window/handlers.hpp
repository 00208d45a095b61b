#pragma once
// The mirror window's handlers on the workspace: canvas pointer input, the keys of both windows,
// dropped files, the key-map editor's operations and its profile import and export. All run on
// the UI thread inside an update of the workspace.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tesk-app/mirror_window/editor_overlay.hpp"
#include "tesk-app/mirror_window/geometry.hpp"
#include "tesk-app/workspace/workspace.hpp"

namespace tesk::app::mirror_window {

using workspace::TeskWorkspace;
using workspace::WorkspaceContext;

// The frame slot's size when known, else the Streaming size, else 0 x 0.
FrameSize device_frame_size(const TeskWorkspace& ws);

// ---- pointer on the canvas (window coordinates) ----
void handle_canvas_mouse_down(TeskWorkspace& ws, const ui::MouseDownEvent& e, WorkspaceContext& cx);
void handle_canvas_mouse_move(TeskWorkspace& ws, const ui::MouseMoveEvent& e, WorkspaceContext& cx);
void handle_canvas_mouse_up(TeskWorkspace& ws, const ui::MouseUpEvent& e, WorkspaceContext& cx);
void handle_canvas_scroll(TeskWorkspace& ws, const ui::ScrollWheelEvent& e, WorkspaceContext& cx);
void handle_file_drop(TeskWorkspace& ws, const ui::FileDropEvent& e, WorkspaceContext& cx);

// ---- keys of the main and the mirror window (capture phase); they never stop propagation ----
void handle_key_down(TeskWorkspace& ws, const ui::KeyDownEvent& e, ui::Window& window, WorkspaceContext& cx);
void handle_key_up(TeskWorkspace& ws, const ui::KeyUpEvent& e, WorkspaceContext& cx);

// ---- overlay panel ----
void toggle_fullscreen(ui::Window& window);

// ---- key-map editor ----
// Writes the profile to the key-map file. The first failure since the last good write shows
// "Gagal simpan keymap"; the edit stays in memory either way.
void save_keymap(TeskWorkspace& ws, WorkspaceContext& cx);
// Hands the session a copy of the profile and sets its mapper to keymap_enabled && editor closed.
void apply_keymap_to_session(TeskWorkspace& ws);
void toggle_keymap_editor(TeskWorkspace& ws, WorkspaceContext& cx);
void toggle_keymap_editor_and_focus(TeskWorkspace& ws, WorkspaceContext& cx);
void add_keymap_binding(TeskWorkspace& ws, const hid::BindingKind& kind, WorkspaceContext& cx);
void delete_selected_binding(TeskWorkspace& ws, WorkspaceContext& cx);
void assign_key_to_selected_binding(TeskWorkspace& ws, std::string_view key, WorkspaceContext& cx);
void set_selected_binding_button(TeskWorkspace& ws, hid::PadButton button, WorkspaceContext& cx);
void set_selected_binding_label(TeskWorkspace& ws, std::string_view label, WorkspaceContext& cx);
void cycle_selected_binding_trigger(TeskWorkspace& ws, WorkspaceContext& cx);
void load_keymap_preset(TeskWorkspace& ws, hid::KeymapProfile preset, WorkspaceContext& cx);
void save_keymap_and_report(TeskWorkspace& ws, WorkspaceContext& cx);
// Import and export through the workspace's file prompts, on the runtime's blocking pool.
void load_keymap_file(TeskWorkspace& ws, WorkspaceContext& cx);
void start_save_keymap_as(TeskWorkspace& ws, WorkspaceContext& cx);
// What an editor button runs.
void run_editor_command(TeskWorkspace& ws, const EditorCommand& command, WorkspaceContext& cx);

// The prompts' parameters.
platform::PathPromptOptions keymap_open_prompt();
platform::PathPromptOptions keymap_save_prompt(std::string initial_name);

}  // namespace tesk::app::mirror_window
