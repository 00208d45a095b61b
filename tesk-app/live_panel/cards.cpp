// The toggle cards' listeners: each changes the workspace, saves the settings and, while a
// session handle is held, applies the change to the running session.
#include "tesk-app/live_panel/live_panel.hpp"

namespace tesk::app::live_panel {

// Mute works only on a session whose audio was enabled at the start. With audio_enabled false the
// click just logs the reason: audio_muted keeps its value and nothing is saved.
void on_live_audio(TeskWorkspace& ws, WorkspaceContext& cx) {
    if (!ws.config.audio_enabled) {
        ws.push_log_str("Audio tidak diaktifkan saat sesi dimulai.");
        cx.notify();
        return;
    }
    ws.audio_muted = !ws.audio_muted;
    ws.persist_workspace_settings();
    if (ws.session_handle) ws.session_handle->set_audio_muted(ws.audio_muted);
    cx.notify();
}

// The new mode is saved first and then handed to a held session, so without a session the click
// still changes the stored setting.
void on_live_hid(TeskWorkspace& ws, WorkspaceContext& cx) {
    ws.config.hid_mode = !ws.config.hid_mode;
    ws.persist_workspace_settings();
    if (ws.session_handle) ws.session_handle->set_uhid_devices(ws.config.hid_mode);
    cx.notify();
}

void on_live_keymap(TeskWorkspace& ws, WorkspaceContext& cx) {
    ws.keymap_enabled = !ws.keymap_enabled;
    ws.persist_workspace_settings();
    if (ws.session_handle) {
        // The profile goes in before the switch, so a keymap that turns on here does so with the
        // workspace's current profile.
        ws.session_handle->set_keymap_profile(ws.keymap_profile);
        // An open editor holds the keymap off in the session without touching the saved setting:
        // keymap_enabled true with the editor open sends false.
        ws.session_handle->set_keymap_enabled(ws.keymap_enabled && !ws.keymap_editor_open);
    }
    cx.notify();
}

void on_live_gamepad(TeskWorkspace& ws, WorkspaceContext& cx) {
    ws.config.gamepad_enabled = !ws.config.gamepad_enabled;
    ws.persist_workspace_settings();
    if (ws.session_handle) ws.session_handle->set_gamepad_enabled(ws.config.gamepad_enabled);
    cx.notify();
}

// Unlike the other cards, this one asks the session before it changes the setting. If
// set_virtual_camera returns an error, virtual_cam_enabled keeps its old value and the error goes
// to the log. With no session there is nothing to ask, so the wish is stored directly.
void on_live_vcam(TeskWorkspace& ws, WorkspaceContext& cx) {
    const bool want = !ws.config.virtual_cam_enabled;
    if (ws.session_handle) {
        auto status = ws.session_handle->set_virtual_camera(want);
        if (status) {
            ws.config.virtual_cam_enabled = want;
            ws.push_log_line("Webcam Virtual: " + *status);
        } else {
            ws.push_log_line("Webcam Virtual gagal: " + status.error().to_string());
        }
    } else {
        ws.config.virtual_cam_enabled = want;
    }
    ws.persist_workspace_settings();
    cx.notify();
}

void on_live_screen_off(TeskWorkspace& ws, WorkspaceContext& cx) {
    ws.screen_off = !ws.screen_off;
    // screen_off and config.turn_screen_off must stay equal, so the config copy is written before
    // the settings are saved.
    ws.config.turn_screen_off = ws.screen_off;
    ws.persist_workspace_settings();
    if (ws.session_handle)
        ws.session_handle->send_control(protocol::SetDisplayPower{static_cast<std::uint8_t>(ws.screen_off ? 0 : 2)});
    cx.notify();
}

void on_live_clipboard(TeskWorkspace& ws, WorkspaceContext& cx) {
    ws.config.clipboard_sync = !ws.config.clipboard_sync;
    ws.persist_workspace_settings();
    if (ws.session_handle) ws.session_handle->set_clipboard_sync_enabled(ws.config.clipboard_sync);
    cx.notify();
}

void on_live_awake(TeskWorkspace& ws, WorkspaceContext& cx) {
    // The switch is changed inside toggle_stay_awake, so no field is flipped or saved here.
    ws.toggle_stay_awake(cx);
    cx.notify();
}

// Maps the action carried by a card from toggle_cards to its listener. There is no default case,
// so a new CardAction needs its own case here or its card does nothing.
void run_card_action(CardAction action, TeskWorkspace& ws, WorkspaceContext& cx) {
    switch (action) {
        case CardAction::Audio:
            return on_live_audio(ws, cx);
        case CardAction::Hid:
            return on_live_hid(ws, cx);
        case CardAction::Keymap:
            return on_live_keymap(ws, cx);
        case CardAction::Gamepad:
            return on_live_gamepad(ws, cx);
        case CardAction::Vcam:
            return on_live_vcam(ws, cx);
        case CardAction::ScreenOff:
            return on_live_screen_off(ws, cx);
        case CardAction::Clipboard:
            return on_live_clipboard(ws, cx);
        case CardAction::Awake:
            return on_live_awake(ws, cx);
    }
}

}  // namespace tesk::app::live_panel
