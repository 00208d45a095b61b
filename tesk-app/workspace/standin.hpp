#pragma once
// The plain main-window body used until the cockpit and the live panel are installed: the
// devices, the session state, the activity log and the start control ("ck-btn-go").
#include "tesk-app/workspace/workspace.hpp"
#include "tesk-ui/color.hpp"

namespace tesk::app::workspace {

struct StandinPalette {
    ui::Rgba background;
    ui::Rgba panel;
    ui::Rgba text;
    ui::Rgba muted;
    ui::Rgba accent;
    ui::Rgba accent_text;
};
StandinPalette standin_palette(bool light);

// The session state as a short text ("Idle", "Menghubungkan ke X...", "Streaming", "Failed: ...").
std::string session_state_text(const protocol::SessionState& state);
// The caption of the start control for the current state.
std::string start_control_caption(const WorkspaceState& state);

ui::Element render_standin_body(TeskWorkspace& ws, bool live, WorkspaceContext& cx);

}  // namespace tesk::app::workspace
