#pragma once
// The panel's small styled elements. Each returns one element in the given palette; the
// caller attaches ids and listeners where the signature does not take them.
#include <string>
#include <string_view>

#include "tesk-app/live_panel/derive.hpp"
#include "tesk-app/live_panel/palette.hpp"
#include "tesk-ui/element.hpp"

namespace tesk::app::live_panel {

// A bordered card: a column with its children 0.5 rem apart.
ui::Element card(const Palette& p);
// A section label in the muted text colour.
ui::Element label(std::string_view s, float size_px, const Palette& p);
// A neutral button that shares its row equally with its siblings.
ui::Element button(std::string id, std::string_view caption, float size_px, const Palette& p,
                   ui::Listener<ui::ClickEvent> listener);
// A row of equal buttons or cards.
ui::Element row();
// A card's header line: `start` at the left edge, `end` at the right, centred across.
ui::Element spread_row(ui::Element start, ui::Element end);
// A rounded pill with a 1 px border; the caller adds the content.
ui::Element pill(std::string id, ui::Rgba ground, ui::Rgba border);
// A one-line caption `s` in `color` at `size_px`.
ui::Element caption(std::string id, std::string s, float size_px, ui::Rgba color);
// A card's headline value (battery level, temperature): 1.25 rem, bold.
ui::Element value_text(std::string id, std::string s, ui::Rgba color);
// The rotation chips' and the mirror-image button's look.
ui::Element chip(std::string id, std::string_view caption, bool selected, const Palette& p,
                 ui::Listener<ui::ClickEvent> listener);
// A button of the camera strip; zoom steps have narrower padding.
ui::Element camera_button(std::string id, std::string_view caption, ui::Rgba bg, ui::Rgba fg, bool zoom_step,
                          ui::FontWeight weight, const Palette& p, ui::Listener<ui::ClickEvent> listener);
// A toggle card: title and caption on the left, the status dot ("{id}-dot") on the right.
ui::Element toggle_card(const CardEntry& c, const Palette& p, ui::Listener<ui::ClickEvent> listener);

}  // namespace tesk::app::live_panel
