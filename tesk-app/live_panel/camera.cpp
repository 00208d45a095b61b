// The camera strip's listeners: torch, zoom and exposure lock go to the running camera as
// control messages; the lens flip restarts the session with the other lens.
#include <unordered_map>

#include "tesk-app/live_panel/live_panel.hpp"
#include "tesk-ui/app.hpp"

namespace tesk::app::live_panel {

namespace {

void send_camera(const TeskWorkspace& ws, protocol::CameraControl message) {
    if (ws.session_handle) ws.session_handle->send_control(message);
}

// The newest flip of each workspace; a restart whose flip is older does nothing. UI thread
// only.
std::unordered_map<ui::EntityId, std::uint64_t>& latest_flips() {
    static std::unordered_map<ui::EntityId, std::uint64_t> flips;
    return flips;
}

// Runs when the flip's delay has passed.
void restart_after_flip(TeskWorkspace& ws, WorkspaceContext& cx, std::uint64_t flip, std::uint64_t start_generation) {
    auto& flips = latest_flips();
    const auto it = flips.find(cx.entity_id());
    if (it == flips.end() || it->second != flip) return;  // a newer flip owns the restart
    // A start, stop or cancel since the flip is the user's choice and stands.
    if (ws.start_generation != start_generation) return;
    // Only ever start: a session that is held or connecting is left alone.
    if (ws.session_handle || ws.session_state.is_connecting() || ws.session_state.is_streaming()) return;
    ws.toggle_mirroring(cx);
}

}  // namespace

void on_camera_torch(TeskWorkspace& ws, WorkspaceContext& cx) {
    ws.camera_torch = !ws.camera_torch;
    send_camera(ws, torch_message(ws.camera_torch));
    ws.push_log_line(torch_log_line(ws.camera_torch));
    cx.notify();
}

void on_camera_ae_lock(TeskWorkspace& ws, WorkspaceContext& cx) {
    ws.camera_ae_awb_lock = !ws.camera_ae_awb_lock;
    send_camera(ws, ae_lock_message(ws.camera_ae_awb_lock));
    ws.push_log_line(ae_lock_log_line(ws.camera_ae_awb_lock));
    cx.notify();
}

void on_camera_zoom(TeskWorkspace& ws, std::uint16_t value, WorkspaceContext& cx) {
    ws.camera_zoom = value;
    send_camera(ws, zoom_message(value));
    ws.push_log_line(zoom_log_line(value));
    cx.notify();
}

void on_camera_flip(TeskWorkspace& ws, WorkspaceContext& cx) {
    ws.config.video_source = flipped_lens(ws.config.video_source);
    ws.camera_torch = false;
    ws.camera_ae_awb_lock = false;
    ws.camera_zoom = 100;
    ws.persist_workspace_settings();
    ws.push_log_line(flip_log_line(ws.config.video_source));

    // A running session stops; a start still under way was made with the old lens and is
    // cancelled. Either way the restart below starts the new lens.
    const bool starting_or_running = ws.session_state.is_connecting() || ws.session_state.is_streaming();
    if (ws.session_handle || starting_or_running) ws.toggle_mirroring(cx);

    const std::uint64_t flip = ++latest_flips()[cx.entity_id()];
    const std::uint64_t start_generation = ws.start_generation;
    const auto delay = ws.deps().camera_flip_delay;
    cx.spawn([flip, start_generation, delay](ui::WeakEntity<TeskWorkspace> weak, ui::App& app) -> ui::Task {
        co_await app.timer(delay);
        (void)weak.update(app, [&](TeskWorkspace& ws2, WorkspaceContext& cx2) {
            restart_after_flip(ws2, cx2, flip, start_generation);
        });
    });
    cx.notify();
}

}  // namespace tesk::app::live_panel
