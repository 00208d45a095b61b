// The panel's small styled elements: cards, labels, buttons, chips, the camera strip's
// buttons and the toggle cards.
#include "tesk-app/live_panel/elements.hpp"

namespace tesk::app::live_panel {

using ui::div;
using ui::Element;
using ui::FontWeight;
using ui::px;
using ui::rems;

// Leaves id and size to the caller, which chains them on the result. A later call replaces a value
// set here: the header card sets its border colour again while a stream runs.
Element card(const Palette& p) {
    return div()
        .flex_col()
        .gap(rems(0.5f))
        .p(rems(0.75f))
        .rounded(px(10))
        .border_1()
        .border_color(p.card_border)
        .bg(p.card_bg);
}

// Copies `s` into the element, so the view needs to live only for the call.
Element label(std::string_view s, float size_px, const Palette& p) {
    return div()
        .text_size(px(size_px))
        .font_weight(FontWeight::Semibold)
        .text_color(p.text_muted)
        .child(std::string(s));
}

// flex_1 gives equal widths to the buttons of one row, and whitespace_nowrap keeps a caption on
// one line when that share is narrow. The colours can be replaced on the result, as the paused and
// recording buttons do.
Element button(std::string id, std::string_view caption, float size_px, const Palette& p,
               ui::Listener<ui::ClickEvent> listener) {
    return div()
        .id(std::move(id))
        .flex()
        .flex_1()
        .items_center()
        .justify_center()
        .py(px(6))
        .px(px(6))
        .rounded(px(6))
        .border_1()
        .border_color(p.chip_border)
        .bg(p.button_bg)
        .hover([&](ui::StyleRefinement& s) { s.bg(p.button_hover); })
        .cursor_pointer()
        .text_size(px(size_px))
        .font_weight(FontWeight::Medium)
        .text_color(p.text)
        .whitespace_nowrap()
        .on_click(std::move(listener))
        .child(std::string(caption));
}

// Sets no widths itself: children with flex_1 split the row, and a lone one fills it.
Element row() {
    return div().flex_row().gap(rems(0.5f));
}

Element spread_row(Element start, Element end) {
    return div().flex_row().items_center().justify_between().gap(px(6)).child(std::move(start)).child(std::move(end));
}

// flex_shrink_0 keeps the pill whole when the text beside it is long, so that text has to give
// way.
Element pill(std::string id, ui::Rgba ground, ui::Rgba border) {
    return div().id(std::move(id)).flex_shrink_0().rounded_full().border_1().bg(ground).border_color(border);
}

Element caption(std::string id, std::string s, float size_px, ui::Rgba color) {
    return div().id(std::move(id)).text_size(px(size_px)).text_color(color).child(std::move(s));
}

Element value_text(std::string id, std::string s, ui::Rgba color) {
    return div()
        .id(std::move(id))
        .text_size(rems(1.25f))
        .font_weight(FontWeight::Bold)
        .text_color(color)
        .child(std::move(s));
}

// A selected chip has one colour for border, ground and hover, so it doesn't change under the
// pointer. Its text is a fixed dark colour because chip_selected is a light blue in both themes,
// where the dark theme's near-white chip_text would be hard to read. The hover lambda captures
// `selected` by reference and so relies on hover() running it before this function returns.
Element chip(std::string id, std::string_view caption, bool selected, const Palette& p,
             ui::Listener<ui::ClickEvent> listener) {
    return div()
        .id(std::move(id))
        .flex()
        .items_center()
        .justify_center()
        .px(px(8))
        .py(px(4))
        .rounded(px(6))
        .border_1()
        .border_color(selected ? p.chip_selected : p.chip_border)
        .bg(selected ? p.chip_selected : p.chip_bg)
        .hover([&](ui::StyleRefinement& s) { s.bg(selected ? p.chip_selected : p.button_hover); })
        .cursor_pointer()
        .text_size(px(10))
        .font_weight(selected ? FontWeight::Bold : FontWeight::Medium)
        .text_color(selected ? ui::rgb(0x151B21) : p.chip_text)
        .whitespace_nowrap()
        .on_click(std::move(listener))
        .child(std::string(caption));
}

Element camera_button(std::string id, std::string_view caption, ui::Rgba bg, ui::Rgba fg, bool zoom_step,
                      FontWeight weight, const Palette& p, ui::Listener<ui::ClickEvent> listener) {
    return div()
        .id(std::move(id))
        .flex()
        .items_center()
        .px(rems(zoom_step ? 0.375f : 0.5f))
        .py(rems(0.125f))
        .rounded(rems(0.25f))
        .border_1()
        .border_color(p.cam_border)
        .bg(bg)
        // A lit button (flash, AE lock, the chosen zoom) keeps its ground under the pointer: its
        // text is picked for that ground, not for the hover colour.
        .hover([&](ui::StyleRefinement& s) { s.bg(bg == p.cam_bg ? p.cam_hover : bg); })
        .cursor_pointer()
        .text_size(px(10))
        .font_weight(weight)
        .text_color(fg)
        .whitespace_nowrap()
        .on_click(std::move(listener))
        .child(std::string(caption));
}

// The listener sits on the outer element, so the whole card is the click target. `c.on` picks
// border, ground, title and dot, while the hover ground is the same for both states. The texts of
// `c` are copied, so the entry may go once the card is built. The dot's id comes from the card's:
// "x" gives "x-dot".
Element toggle_card(const CardEntry& c, const Palette& p, ui::Listener<ui::ClickEvent> listener) {
    return div()
        .id(std::string(c.id))
        .flex_row()
        .flex_1()
        .items_center()
        .justify_between()
        .px(rems(0.625f))
        .py(rems(0.375f))
        .rounded(rems(0.5f))
        .border_1()
        .border_color(c.on ? p.card_on_border : p.card_off_border)
        .bg(c.on ? p.card_on_bg : p.card_off_bg)
        .hover([&](ui::StyleRefinement& s) { s.bg(p.card_hover_bg); })
        .cursor_pointer()
        .on_click(std::move(listener))
        .child(div()
                   .flex_col()
                   .gap(px(1))
                   .child(div()
                              .text_size(rems(0.75f))
                              .font_weight(c.on ? FontWeight::Semibold : FontWeight::Medium)
                              .text_color(c.on ? p.card_on_title : p.card_off_title)
                              .child(std::string(c.title)))
                   .child(div().text_size(px(10)).text_color(p.card_caption).child(std::string(c.caption))))
        .child(div()
                   .id(std::string(c.id) + "-dot")
                   .size(px(7))
                   .flex_shrink_0()
                   .rounded_full()
                   .bg(c.on ? GOOD : p.card_dot_off));
}

}  // namespace tesk::app::live_panel
