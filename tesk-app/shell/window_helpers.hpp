#pragma once
// Small pieces the windows share: the process-wide theme flag, the drag-over style of the
// window roots and the listener that keeps left presses from falling through panels.
#include "tesk-ui/color.hpp"
#include "tesk-ui/element.hpp"

namespace tesk::app::shell {

// The process-wide theme flag: true while the light colours are used. The workspace keeps it
// equal to its light_theme field; every view builder may read it.
bool light_theme();
void set_light_theme(bool light);

// The drag-over border colour for files dragged from the system.
ui::Rgba drag_over_color(bool light);
// Gives the element the drag-over look (2 px border in the accent colour of the current
// theme) while files are dragged over it.
ui::Element root_style(ui::Element element);

// A left-button mouse-down listener (bubble phase, pointer over the element) that stops the
// press from reaching the elements beneath. Other buttons pass.
ui::Listener<ui::MouseDownEvent> stop_propagation_listener();
// Attaches stop_propagation_listener for the left button.
ui::Element stop_left_press(ui::Element element);

}  // namespace tesk::app::shell
