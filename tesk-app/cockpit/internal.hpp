#pragma once
// Shared by the cockpit's source files.
#include <functional>
#include <optional>
#include <string>

#include "tesk-app/cockpit/cockpit.hpp"
#include "tesk-app/cockpit/derive.hpp"

namespace tesk::app::cockpit::detail {

// A click listener that runs `f` on the workspace, and nothing once it is gone.
template <typename F>
ui::Listener<ui::ClickEvent> on_click(WorkspaceContext& cx, F f) {
    return cx.listener<ui::ClickEvent>(
        [f = std::move(f)](TeskWorkspace& ws, const ui::ClickEvent&, ui::Window& w, WorkspaceContext& c) mutable {
            if constexpr (std::is_invocable_v<F&, TeskWorkspace&, ui::Window&, WorkspaceContext&>) {
                f(ws, w, c);
            } else {
                f(ws, c);
            }
        });
}

// A left-press listener that runs `f` on the workspace.
template <typename F>
ui::Listener<ui::MouseDownEvent> on_left_press(WorkspaceContext& cx, F f) {
    return cx.listener<ui::MouseDownEvent>([f = std::move(f)](TeskWorkspace& ws, const ui::MouseDownEvent&, ui::Window&,
                                                              WorkspaceContext& c) mutable { f(ws, c); });
}

// Stops a left press at the element (modal cards), so that it never reaches the backdrop.
inline void stop_propagation_listener(const ui::MouseDownEvent&, ui::Window& w, ui::App&) {
    w.stop_propagation();
}

// The values a render derives once from the workspace.
struct Derived {
    StartMode mode = StartMode::Mirroring;
    bool desktop_active = false;
    bool pc_running = false;
    bool network_device = false;
};
Derived derive(const TeskWorkspace& ws);

std::optional<BatteryReading> battery_reading(const TeskWorkspace& ws);

// The right column's sections, appended in order.
void append_start_section(ui::Element& column, TeskWorkspace& ws, const Derived& d, WorkspaceContext& cx,
                          const SharedEnv& env);
void append_mode_section(ui::Element& column, TeskWorkspace& ws, const Derived& d, WorkspaceContext& cx,
                         const SharedEnv& env);
void append_connection_section(ui::Element& column, TeskWorkspace& ws, const Derived& d, WorkspaceContext& cx,
                               const SharedEnv& env);
void append_chip_rows(ui::Element& column, TeskWorkspace& ws, WorkspaceContext& cx);
void append_tools_and_log(ui::Element& column, TeskWorkspace& ws, WorkspaceContext& cx);

ui::Element render_sidebar(TeskWorkspace& ws, const Derived& d, WorkspaceContext& cx, const SharedEnv& env);

void open_url(const SharedEnv& env, std::string_view url);

// Enumerates the PC's monitors into `monitors` (ordered and numbered); a selected index past the
// new end goes back to 0. `log` adds "Terdeteksi {} monitor PC aktif.".
void enumerate_monitors(TeskWorkspace& ws, bool log);
void refresh_monitors(TeskWorkspace& ws, WorkspaceContext& cx);

}  // namespace tesk::app::cockpit::detail
