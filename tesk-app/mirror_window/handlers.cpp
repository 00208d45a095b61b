/*
 * Turns mirror window events into changes of the workspace and messages to the session or the
 * accessory. Pointer events run on copies of the workspace's state that with_pointer takes and
 * stores back. A key press becomes a command through route_key_down and is carried out here, while
 * a release goes straight to the accessory or the session. Key-map edits change the profile in
 * memory first and then go through commit, which saves the profile, hands it to the session and
 * redraws. The file prompts block on the runtime's pool, and their coroutines return to the
 * workspace through a weak handle.
 */
#include "tesk-app/mirror_window/handlers.hpp"

#include <fmt/format.h>

#include <utility>

#include "tesk-app/mirror_window/editor_ops.hpp"
#include "tesk-app/mirror_window/export_name.hpp"
#include "tesk-app/mirror_window/keys.hpp"
#include "tesk-app/mirror_window/pointer.hpp"
#include "tesk-app/mirror_window/ports.hpp"
#include "tesk-app/mirror_window/profile_files.hpp"
#include "tesk-ui/runtime_bridge.hpp"

namespace tesk::app::mirror_window {

namespace {

// The editor operations work on this copy, so what they do to the selection reaches the workspace
// only through store_selection.
EditorSelection selection_of(const TeskWorkspace& ws) {
    return {ws.keymap_selected_binding, ws.keymap_drag};
}
void store_selection(TeskWorkspace& ws, const EditorSelection& s) {
    ws.keymap_selected_binding = s.selected;
    ws.keymap_drag = s.drag;
}

// Ends an edit that has already been made to ws.keymap_profile. A failed write does not stop the
// other two steps: the session still gets the edited profile and the window is redrawn.
void commit(TeskWorkspace& ws, WorkspaceContext& cx) {
    save_keymap(ws, cx);
    apply_keymap_to_session(ws);
    cx.notify();
}

// Owns the ports of one event. The pointer member holds raw pointers into the two unique_ptrs, so
// it must not outlive this object. Moving a Targets is fine, because the ports themselves stay at
// the same address.
struct Targets {
    std::unique_ptr<SessionPort> session;
    std::unique_ptr<AccessoryPort> accessory;
    PointerTargets pointer;
};

// Builds new ports on each call, and a missing session or accessory leaves its pointer null.
Targets targets_of(TeskWorkspace& ws) {
    Targets t;
    if (ws.session_handle) t.session = session_port(*ws.session_handle);
    if (ws.otg_session) t.accessory = accessory_port(*ws.otg_session);
    t.pointer.session = t.session.get();
    t.pointer.accessory = t.accessory.get();
    t.pointer.hid_mode = ws.config.hid_mode;
    // Before the first render the canvas size is not set here, so the pointer code does not work
    // with a size that was never drawn.
    if (ws.mirror_canvas_rendered) t.pointer.canvas = ws.mirror_canvas_size;
    t.pointer.frame = device_frame_size(ws);
    return t;
}

// Copies the three pointer fields out, in the order that PointerState declares them.
// store_pointer_state is the reverse, and a new field has to be added to both.
PointerState pointer_state_of(const TeskWorkspace& ws) {
    return {ws.last_pointer_position, ws.canvas_pointer_down, ws.otg_mouse_buttons};
}
void store_pointer_state(TeskWorkspace& ws, const PointerState& s) {
    ws.last_pointer_position = s.last_pointer_position;
    ws.canvas_pointer_down = s.canvas_pointer_down;
    ws.otg_mouse_buttons = s.otg_mouse_buttons;
}

// Carries out what a pointer function asks for. Only DragEnded writes the key-map file and updates
// the session; Redraw leaves both alone, so steps that report it cost no disk write.
void finish_pointer(TeskWorkspace& ws, PointerOutcome outcome, WorkspaceContext& cx) {
    switch (outcome) {
        case PointerOutcome::None:
            return;
        case PointerOutcome::Redraw:
            cx.notify();
            return;
        case PointerOutcome::DragEnded:
            commit(ws, cx);
            return;
    }
}

// Shared frame of the down, move and up handlers: f gets copies of the pointer state and the
// selection, but a pointer to the real profile, so a change to a binding takes effect at once.
template <typename F>
void with_pointer(TeskWorkspace& ws, WorkspaceContext& cx, F&& f) {
    auto t = targets_of(ws);
    PointerState state = pointer_state_of(ws);
    EditorSelection sel = selection_of(ws);
    const PointerOutcome outcome = f(state, t.pointer, PointerEditor{ws.keymap_editor_open, &ws.keymap_profile, &sel});
    // Both copies go back before finish_pointer, because saving and notifying must find the new
    // state in the workspace.
    store_pointer_state(ws, state);
    store_selection(ws, sel);
    finish_pointer(ws, outcome, cx);
}

// Gives the key state that belongs to the current accessory session. When the remembered owner is
// a different pointer, the state starts empty, so keys held in the previous session do not show up
// in the new one's reports. The owner is only compared here, never dereferenced.
hid::KeyboardState& accessory_keyboard(TeskWorkspace& ws) {
    if (ws.otg_keyboard_owner != ws.otg_session.get()) {
        ws.otg_keyboard_owner = ws.otg_session.get();
        ws.otg_keyboard = {};
    }
    return ws.otg_keyboard;
}

// Needs a non-null ws.otg_session; both callers check it first, handle_key_down through
// KeyContext::accessory. After the report, the workspace's own record of pressed keys and
// modifiers is brought in line with the keyboard state.
void accessory_key_event(TeskWorkspace& ws, std::string_view key, const ui::Modifiers& m, bool pressed) {
    auto port = accessory_port(*ws.otg_session);
    auto& kb = accessory_keyboard(ws);
    accessory_key(kb, *port, key, m, pressed);
    ws.otg_pressed_keys = kb.slots();
    ws.otg_modifiers = hid_modifier_byte(m);
}

}  // namespace

FrameSize device_frame_size(const TeskWorkspace& ws) {
    if (ws.frame_slot) {
        const auto stats = video::read_video_frame_stats(*ws.frame_slot);
        // Both sides must be non-zero for the slot to count. With 0 x 0 in the slot and a
        // Streaming state of 1080 x 2400, the result is 1080 x 2400.
        if (stats.width != 0 && stats.height != 0) return {stats.width, stats.height};
    }
    if (const auto* s = std::get_if<protocol::SessionStreaming>(&ws.session_state.value)) return {s->width, s->height};
    return {};
}

// The position is passed on in window coordinates; taking off the title bar is left to the pointer
// code.
void handle_canvas_mouse_down(TeskWorkspace& ws, const ui::MouseDownEvent& e, WorkspaceContext& cx) {
    with_pointer(ws, cx, [&](PointerState& s, const PointerTargets& t, PointerEditor ed) {
        return pointer_down(s, t, ed, e.button, e.position);
    });
}

void handle_canvas_mouse_move(TeskWorkspace& ws, const ui::MouseMoveEvent& e, WorkspaceContext& cx) {
    with_pointer(ws, cx, [&](PointerState& s, const PointerTargets& t, PointerEditor ed) {
        return pointer_move(s, t, ed, e.position);
    });
}

// A release that ends a marker drag comes back as DragEnded, and that is the moment the moved
// binding is saved.
void handle_canvas_mouse_up(TeskWorkspace& ws, const ui::MouseUpEvent& e, WorkspaceContext& cx) {
    with_pointer(ws, cx, [&](PointerState& s, const PointerTargets& t, PointerEditor ed) {
        return pointer_up(s, t, ed, e.button, e.position);
    });
}

// The wheel changes neither the pointer state nor the selection: it gets a temporary copy, nothing
// is stored back and no redraw is asked for.
void handle_canvas_scroll(TeskWorkspace& ws, const ui::ScrollWheelEvent& e, WorkspaceContext&) {
    auto t = targets_of(ws);
    pointer_wheel(pointer_state_of(ws), t.pointer, e);
}

void handle_file_drop(TeskWorkspace& ws, const ui::FileDropEvent& e, WorkspaceContext& cx) {
    std::vector<std::filesystem::path> paths(e.paths.begin(), e.paths.end());
    // A drop without paths must not start a transfer.
    if (paths.empty()) return;
    ws.send_files_to_device(std::move(paths), cx);
}

void toggle_fullscreen(ui::Window& window) {
    window.toggle_fullscreen();
}

// Works in two steps: the workspace's state is reduced to a KeyContext from which route_key_down
// picks one command, and the switch then runs it. The routing therefore depends on nothing but the
// event and those four flags.
void handle_key_down(TeskWorkspace& ws, const ui::KeyDownEvent& e, ui::Window& window, WorkspaceContext& cx) {
    KeyContext k;
    k.session = ws.session_handle.has_value();
    k.accessory = ws.otg_session != nullptr;
    k.display_source = ws.config.video_source == protocol::VideoSource::Display;
    k.editor_open = ws.keymap_editor_open;
    const KeyRoute route = route_key_down(e, k);
    // The session shortcuts below use this pointer without a check. That holds because
    // route_key_down returns them only when k.session is true, which is the same test as here. A
    // new command that uses the session needs the same guarantee or its own check.
    std::unique_ptr<SessionPort> session;
    if (ws.session_handle) session = session_port(*ws.session_handle);
    switch (route.command) {
        case KeyCommand::ToggleFullscreen:
            toggle_fullscreen(window);
            return;
        case KeyCommand::ToggleKeymapper:
            // The text is chosen before the flag flips, so it names the coming state: an enabled
            // mapper gives "Keymapper OFF".
            ws.show_notice(ws.keymap_enabled ? std::string("Keymapper OFF")
                                             : fmt::format("Keymapper ON ({})", ws.keymap_profile.name),
                           cx);
            ws.keymap_enabled = !ws.keymap_enabled;
            apply_keymap_to_session(ws);
            cx.notify();
            return;
        case KeyCommand::ToggleEditor:
            toggle_keymap_editor(ws, cx);
            return;
        case KeyCommand::ToggleOverlay:
            ws.overlay_panel_open = !ws.overlay_panel_open;
            cx.notify();
            return;
        case KeyCommand::StopMirroring:
            ws.toggle_mirroring(cx);
            return;
        case KeyCommand::Ignored:
            return;
        case KeyCommand::DeleteBinding:
            delete_selected_binding(ws, cx);
            return;
        case KeyCommand::AssignKey:
            assign_key_to_selected_binding(ws, route.name, cx);
            return;
        case KeyCommand::Accessory:
            accessory_key_event(ws, e.key, e.modifiers, true);
            return;
        case KeyCommand::VirtualCamera: {
            // The new state is the opposite of what the session reports, not of the setting, and
            // the setting changes only after the session has accepted the switch. A refusal leaves
            // it as it was and writes the error to the log.
            const bool on = !session->virtual_camera_open();
            auto r = session->set_virtual_camera(on);
            if (r) {
                ws.config.virtual_cam_enabled = on;
                ws.show_notice(on ? "Webcam Virtual ON" : "Webcam Virtual OFF", cx);
                ws.push_log_line(fmt::format("Webcam Virtual: {}", *r));
            } else {
                ws.push_log_line(fmt::format("Webcam Virtual gagal: {}", r.error()));
            }
            cx.notify();
            return;
        }
        case KeyCommand::ScreenOff:
            // Flipped first, so that the setting, the saved file and the message agree. Going from
            // on to off sets the flag to true and sends 0; the next press sends 2.
            ws.screen_off = !ws.screen_off;
            ws.config.turn_screen_off = ws.screen_off;
            ws.persist_workspace_settings();
            session->send(protocol::SetDisplayPower{static_cast<std::uint8_t>(ws.screen_off ? 0 : 2)});
            cx.notify();
            return;
        case KeyCommand::Back:
            press_back_or_screen_on(*session);
            return;
        case KeyCommand::Home:
            press_keycode(*session, KEYCODE_HOME);
            return;
        case KeyCommand::Mute:
            ws.audio_muted = !ws.audio_muted;
            ws.persist_workspace_settings();
            session->set_audio_muted(ws.audio_muted);
            cx.notify();
            return;
        case KeyCommand::Power:
            press_keycode(*session, KEYCODE_POWER);
            return;
        case KeyCommand::Record:
            ws.toggle_recording(cx);
            return;
        case KeyCommand::AppSwitch:
            press_keycode(*session, KEYCODE_APP_SWITCH);
            return;
        case KeyCommand::VolumeUp:
            press_keycode(*session, KEYCODE_VOLUME_UP);
            return;
        case KeyCommand::VolumeDown:
            press_keycode(*session, KEYCODE_VOLUME_DOWN);
            return;
        case KeyCommand::Pause:
            // Chosen from the old value, as for the key mapper: a paused window shows "Lanjut" and
            // then resumes.
            ws.show_notice(ws.paused ? "Lanjut" : "Pause — Alt+Space untuk lanjut", cx);
            ws.paused = !ws.paused;
            cx.notify();
            return;
        case KeyCommand::Deliver:
            // Deliver is the router's answer for whatever nothing else claimed, also without a
            // session, so this case has to check for one.
            if (!session) return;
            deliver_key_down(*session, e,
                             {ws.keymap_enabled && !ws.keymap_editor_open, ws.config.hid_mode, device_frame_size(ws)});
            return;
    }
}

// Releases are not routed through route_key_down. An accessory session takes them ahead of the
// mirroring session, and with neither the release is dropped.
void handle_key_up(TeskWorkspace& ws, const ui::KeyUpEvent& e, WorkspaceContext&) {
    if (ws.otg_session) {
        accessory_key_event(ws, e.key, e.modifiers, false);
        return;
    }
    if (!ws.session_handle) return;
    auto session = session_port(*ws.session_handle);
    // The editor may be open here, unlike at Deliver in handle_key_down, so the test for a closed
    // editor does matter: it keeps the release away from the mapper while bindings are being
    // edited.
    deliver_key_up(*session, e,
                   {ws.keymap_enabled && !ws.keymap_editor_open, ws.config.hid_mode, device_frame_size(ws)});
}

// ---- key-map editor ----

void save_keymap(TeskWorkspace& ws, WorkspaceContext& cx) {
    if (write_profile_atomically(ws.keymap_profile, ws.keymap_file())) {
        ws.keymap_autosave_failure_shown = false;
        return;
    }
    // Edits save themselves one after another, so a folder that cannot be written would otherwise
    // raise the notice at each of them. A good write clears the flag, and the next failure is
    // shown again.
    if (ws.keymap_autosave_failure_shown) return;
    ws.keymap_autosave_failure_shown = true;
    ws.show_notice("Gagal simpan keymap", cx);
}

void apply_keymap_to_session(TeskWorkspace& ws) {
    if (!ws.session_handle) return;
    auto session = session_port(*ws.session_handle);
    // The profile goes first, so that a mapper switched on by the next call already works with the
    // new bindings.
    session->set_keymap_profile(ws.keymap_profile);
    session->set_keymap_enabled(ws.keymap_enabled && !ws.keymap_editor_open);
}

void toggle_keymap_editor(TeskWorkspace& ws, WorkspaceContext& cx) {
    // A drag left unfinished must not go on when the editor is opened again.
    ws.keymap_drag.reset();
    if (!ws.keymap_editor_open) {
        ws.keymap_editor_open = true;
        // Opening the editor also turns the mapper on, but apply_keymap_to_session holds it back
        // until the editor closes. The edited keys therefore work as soon as the user is done.
        ws.keymap_enabled = true;
        ws.persist_workspace_settings();
        ws.show_notice("Editor Keymap (Alt+K selesai)", cx);
    } else {
        ws.keymap_editor_open = false;
        save_keymap(ws, cx);
        // Closing removes the editor's own notice but keeps the failure that save_keymap may just
        // have shown. The two are told apart by the text alone, so this string has to match the
        // one in save_keymap exactly.
        if (ws.status_notice != "Gagal simpan keymap") ws.status_notice.reset();
    }
    apply_keymap_to_session(ws);
    cx.notify();
}

void toggle_keymap_editor_and_focus(TeskWorkspace& ws, WorkspaceContext& cx) {
    toggle_keymap_editor(ws, cx);
    ws.focus_mirror_window(cx);
}

// The selection is stored before commit, so the redraw already shows what add_binding selected.
void add_keymap_binding(TeskWorkspace& ws, const hid::BindingKind& kind, WorkspaceContext& cx) {
    auto sel = selection_of(ws);
    add_binding(ws.keymap_profile, sel, kind);
    store_selection(ws, sel);
    commit(ws, cx);
}

void delete_selected_binding(TeskWorkspace& ws, WorkspaceContext& cx) {
    auto sel = selection_of(ws);
    // The two-argument overload on the profile does the removal. It returns false when nothing was
    // deleted, and then neither the file nor the session is touched.
    if (!mirror_window::delete_selected_binding(ws.keymap_profile, sel)) return;
    store_selection(ws, sel);
    commit(ws, cx);
}

// This and the next three setters change the binding but not the selection, so a temporary copy of
// the selection is enough. Each commits only when its operation reports a change, which avoids
// needless writes of the file.
void assign_key_to_selected_binding(TeskWorkspace& ws, std::string_view key, WorkspaceContext& cx) {
    if (assign_key_to_selected(ws.keymap_profile, selection_of(ws), key)) commit(ws, cx);
}

void set_selected_binding_button(TeskWorkspace& ws, hid::PadButton button, WorkspaceContext& cx) {
    if (set_selected_button(ws.keymap_profile, selection_of(ws), button)) commit(ws, cx);
}

void set_selected_binding_label(TeskWorkspace& ws, std::string_view label, WorkspaceContext& cx) {
    if (set_selected_label(ws.keymap_profile, selection_of(ws), label)) commit(ws, cx);
}

void cycle_selected_binding_trigger(TeskWorkspace& ws, WorkspaceContext& cx) {
    if (cycle_selected_trigger(ws.keymap_profile, selection_of(ws))) commit(ws, cx);
}

// Replaces the whole profile and commits it at once, so the previous bindings are overwritten in
// the key-map file too.
void load_keymap_preset(TeskWorkspace& ws, hid::KeymapProfile preset, WorkspaceContext& cx) {
    auto sel = selection_of(ws);
    load_preset(ws.keymap_profile, sel, std::move(preset));
    store_selection(ws, sel);
    commit(ws, cx);
}

// The Save button's version of save_keymap: the user asked for it, so each call reports its
// result, even when an autosave failure has already been shown. Success also clears that flag.
void save_keymap_and_report(TeskWorkspace& ws, WorkspaceContext& cx) {
    const auto path = ws.keymap_file();
    if (auto r = write_profile_atomically(ws.keymap_profile, path); r) {
        ws.keymap_autosave_failure_shown = false;
        ws.show_notice(fmt::format("Keymap '{}' tersimpan", ws.keymap_profile.name), cx);
        ws.push_log_line(fmt::format("Profil keymap disimpan ke {}", display_path(path)));
    } else {
        ws.show_notice("Gagal simpan keymap", cx);
        ws.push_log_line(fmt::format("Gagal simpan keymap: {}", r.error().to_string()));
    }
    apply_keymap_to_session(ws);
    cx.notify();
}

platform::PathPromptOptions keymap_open_prompt() {
    platform::PathPromptOptions o;
    o.title = "Muat Profil Keymap (Keyboard & Gamepad)";
    // Extensions are given without a dot, and the entry for all files has an empty list.
    o.filters = {{"Profil Keymap (*.json)", {"json"}}, {"Semua File (*.*)", {}}};
    return o;
}

platform::PathPromptOptions keymap_save_prompt(std::string initial_name) {
    platform::PathPromptOptions o;
    o.title = "Simpan Profil Keymap (Keyboard & Gamepad)";
    o.filters = {{"Profil Keymap (*.json)", {"json"}}, {"Semua File (*.*)", {}}};
    o.initial = std::move(initial_name);
    o.confirm_overwrite = true;
    o.default_extension = "json";
    return o;
}

namespace {

// No file dialog on this desktop: the user is told what to install. Other failures of a
// prompt end as quietly as a cancel.
void report_prompt_failure(ui::App& app, ui::WeakEntity<TeskWorkspace> weak, const workspace::PromptFailure& f) {
    // Other failures return before the workspace is touched.
    if (!f.no_chooser) return;
    (void)weak.update(app, [](TeskWorkspace& ws, WorkspaceContext& cx) {
        ws.push_log_line(std::string(workspace::NO_FILE_DIALOG_LINE));
        cx.notify();
    });
}

// A chosen save path without an extension gets ".json".
std::filesystem::path with_json_extension(std::filesystem::path p) {
    // "duel" becomes "duel.json", while "duel.txt" and "duel.v2" stay, since whatever follows the
    // last dot counts as an extension. A path that ends in a separator has no file name and is
    // left alone.
    if (p.has_filename() && !p.has_extension()) p += ".json";
    return p;
}

}  // namespace

void load_keymap_file(TeskWorkspace& ws, WorkspaceContext& cx) {
    // The runtime and the prompts are copied into the coroutine, which must not use ws after the
    // dialog: it may stay open for long, and the workspace is reached again only through the weak
    // handle.
    auto rt = ws.runtime;
    auto prompts = ws.deps().prompts ? ws.deps().prompts : workspace::system_file_prompts();
    cx.spawn([rt, prompts](ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
        // The job and the operation are named: g++ 12 may destroy temporaries of a co_await
        // expression twice, which would drop a reference to the prompts too many.
        auto job = [prompts] { return prompts->open_paths(keymap_open_prompt()); };
        auto op = ui::await_blocking(*rt, std::move(job));
        auto picked = co_await op;
        if (picked && !*picked) {
            report_prompt_failure(app, weak, (*picked).error());
            co_return;
        }
        // The result has layers: no value at all, a prompt failure (handled above), or a list of
        // paths that is empty after a cancel. Only a list with an entry goes on, and its first
        // path is used.
        if (!picked || (*picked)->empty()) co_return;
        const std::filesystem::path path = (**picked).front();
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            // Read into a local first, so a file that cannot be read or parsed leaves the current
            // profile and selection as they are.
            auto profile = read_profile_file(path);
            if (profile) {
                // Name and count are taken before the profile is moved away, because the messages
                // below still need them.
                const std::string name = profile->name;
                const std::size_t count = profile->bindings.size();
                ws.keymap_profile = std::move(*profile);
                // The selection and the drag refer to bindings of the old profile and would point
                // at the wrong ones, or at none, in the new one.
                ws.keymap_selected_binding.reset();
                ws.keymap_drag.reset();
                // Also writes the import to the workspace's own key-map file; the chosen file is
                // only read.
                save_keymap(ws, cx);
                apply_keymap_to_session(ws);
                ws.show_notice(fmt::format("Keymap dimuat: {} ({} tombol)", name, count), cx);
                ws.push_log_line(
                    fmt::format("Profil keymap '{}' ({} tombol) dimuat dari {}", name, count, display_path(path)));
            } else {
                ws.show_notice("Gagal muat keymap", cx);
                ws.push_log_line(
                    fmt::format("Gagal muat keymap {}: {}", display_path(path), profile.error().to_string()));
            }
            cx.notify();
        });
    });
}

void start_save_keymap_as(TeskWorkspace& ws, WorkspaceContext& cx) {
    auto rt = ws.runtime;
    auto prompts = ws.deps().prompts ? ws.deps().prompts : workspace::system_file_prompts();
    // Worked out now, on the UI thread, since the job runs on the blocking pool and must not read
    // the workspace.
    std::string initial = default_export_name(ws.keymap_profile.name);
    cx.spawn([rt, prompts, initial](ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
        auto job = [prompts, initial] { return prompts->save_path(keymap_save_prompt(initial)); };
        auto op = ui::await_blocking(*rt, std::move(job));
        auto picked = co_await op;
        if (picked && !*picked) {
            report_prompt_failure(app, weak, (*picked).error());
            co_return;
        }
        // An inner optional without a path is a cancel, so three levels are unwrapped before the
        // path is reached.
        if (!picked || !**picked) co_return;
        const std::filesystem::path path = with_json_extension(***picked);
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& cx) {
            // The profile takes the name of the chosen file, and does so before the write so that
            // the exported file carries it.
            if (auto stem = profile_name_from_path(path)) ws.keymap_profile.name = *stem;
            if (auto r = write_profile_atomically(ws.keymap_profile, path); r) {
                // Follows only a successful export, and carries the new name over to the
                // workspace's own key-map file.
                save_keymap(ws, cx);
                ws.show_notice(fmt::format("Keymap disimpan: {}", ws.keymap_profile.name), cx);
                ws.push_log_line(fmt::format("Profil keymap disimpan ke {}", display_path(path)));
            } else {
                ws.show_notice("Gagal simpan keymap", cx);
                ws.push_log_line(fmt::format("Gagal simpan keymap: {}", r.error().to_string()));
            }
            apply_keymap_to_session(ws);
            cx.notify();
        });
    });
}

// Maps a button to its operation; c.pad and c.label are read only for the Pad and Label buttons.
// The operations save and redraw by themselves, so nothing follows the switch.
void run_editor_command(TeskWorkspace& ws, const EditorCommand& c, WorkspaceContext& cx) {
    switch (c.button) {
        case EditorButton::PresetPubg:
            return load_keymap_preset(ws, hid::preset_pubg_mobile(), cx);
        case EditorButton::PresetMlbb:
            return load_keymap_preset(ws, hid::preset_mobile_legends(), cx);
        case EditorButton::PresetEmpty:
            return load_keymap_preset(ws, empty_profile(), cx);
        case EditorButton::AddTap:
            return add_keymap_binding(ws, hid::BindingKind::tap(), cx);
        case EditorButton::AddStick:
            return add_keymap_binding(ws, hid::BindingKind::joystick(0.11f), cx);
        case EditorButton::AddLook:
            return add_keymap_binding(ws, hid::BindingKind::look_stick(0.13f, 1.0f), cx);
        case EditorButton::Load:
            return load_keymap_file(ws, cx);
        case EditorButton::Save:
            return save_keymap_and_report(ws, cx);
        case EditorButton::SaveAs:
            return start_save_keymap_as(ws, cx);
        case EditorButton::Done:
            return toggle_keymap_editor(ws, cx);
        case EditorButton::QuickSpace:
            // Goes through the same normalisation as a key typed in the editor, so the button and
            // the real space bar store the same name.
            return assign_key_to_selected_binding(ws, hid::normalize_key_name("space"), cx);
        case EditorButton::Cycle:
            return cycle_selected_binding_trigger(ws, cx);
        case EditorButton::Delete:
            return delete_selected_binding(ws, cx);
        case EditorButton::Pad:
            return set_selected_binding_button(ws, c.pad, cx);
        case EditorButton::Label:
            return set_selected_binding_label(ws, c.label, cx);
    }
}

}  // namespace tesk::app::mirror_window
