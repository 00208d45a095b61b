/*
 * Holds one process-wide light/dark flag and builds small element decorations: a drag-over border
 * coloured from that flag, and a left-press blocker.
 */
#include "tesk-app/shell/window_helpers.hpp"

#include <atomic>

#include "tesk-ui/window.hpp"

namespace tesk::app::shell {

namespace {
std::atomic<bool> g_light_theme{false};
}

bool light_theme() {
    // Relaxed order is enough because the flag stands alone: no other data is published with it.
    return g_light_theme.load(std::memory_order_relaxed);
}

void set_light_theme(bool light) {
    g_light_theme.store(light, std::memory_order_relaxed);
}

ui::Rgba drag_over_color(bool light) {
    return light ? ui::rgb(0x7EC4F0) : ui::rgb(0x99D5F9);
}

ui::Element root_style(ui::Element element) {
    // The colour is read now and captured by value, so a later theme change shows only once the
    // element is built again.
    const ui::Rgba c = drag_over_color(light_theme());
    return std::move(element).drag_over([c](ui::StyleRefinement& s) { s.border(2).border_color(c); });
}

ui::Listener<ui::MouseDownEvent> stop_propagation_listener() {
    return [](const ui::MouseDownEvent&, ui::Window& w, ui::App&) { w.stop_propagation(); };
}

ui::Element stop_left_press(ui::Element element) {
    return std::move(element).on_mouse_down(ui::MouseButton::Left, stop_propagation_listener());
}

}  // namespace tesk::app::shell
