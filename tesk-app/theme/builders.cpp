/*
 * Turns captions, ids and state flags into styled elements by chaining calls on a fresh div(),
 * with colours taken from palette() while the element is being built. Strings and child elements
 * come in by value and are moved on, so a caller that is done with one can move it in. State such
 * as selected or on is fixed at build time, so showing a change means building the element again.
 * The one piece of shared state is the URL opener: set_url_opener writes it and a clicked link
 * pill reads it.
 */
#include "tesk-app/theme/builders.hpp"

#include <utility>

#include "tesk-app/theme/palette.hpp"
#include "tesk-platform/shell/open_url.hpp"

namespace tesk::app::theme {
namespace {

using ui::div;
using ui::px;
using ui::rems;

// Holds the process-wide opener in a function-local static, created on first use and therefore
// ready even if another static initialiser asks for it. Returning a reference lets set_url_opener
// assign to the same object that the pills call.
UrlOpener& url_opener() {
    static UrlOpener opener = [](std::string_view url) { (void)platform::open_url(url); };
    return opener;
}

}  // namespace

ui::Element cockpit_button(std::string id, std::string caption, bool primary) {
    const Palette& p = palette();
    ui::Element e = div();
    e.id(std::move(id))
        .block()
        .py(rems(0.375f))
        .px(rems(0.75f))
        .rounded(px(4))
        .border_1()
        .cursor_pointer()
        .text_size(CAPTION_SIZE);
    // The border width is set above for both kinds, so they differ in colours and weight but not
    // in border or padding. The accent fill needs its own caption colour: in the dark theme the
    // normal text is near white (0xFFF9F3) and would hardly show on the light blue fill.
    if (primary) {
        const ui::Rgba hovered = p.accent_fill_hovered;
        e.bg(p.accent_fill)
            .border_color(p.highlight)
            .font_weight(ui::FontWeight::Bold)
            .text_color(p.text_on_accent)
            .hover([&](ui::StyleRefinement& s) { s.bg(hovered); });
    } else {
        const ui::Rgba hovered = p.button_hover;
        e.bg(TRANSPARENT)
            .border_color(p.line)
            .font_weight(ui::FontWeight::Medium)
            .text_color(p.text)
            .hover([&](ui::StyleRefinement& s) { s.bg(hovered); });
    }
    e.child(std::move(caption));
    return e;
}

// The label's width is in pixels and may not shrink, so labels of stacked rows line up however
// many chips follow. The caption scales with the root size but the width does not: at a root of 32
// px the caption is 24 px high in the same 78 px. Chips share the rest evenly because option_chip
// sets flex_1; an element passed without it would not take an equal share.
ui::Element option_row(std::string caption, std::vector<ui::Element> chips) {
    const Palette& p = palette();
    return div()
        .w_full()
        .flex_row()
        .items_end()
        .gap(rems(0.5f))
        .child(div()
                   .w(px(OPTION_LABEL_WIDTH))
                   .flex_shrink_0()
                   .pb(px(3))
                   .text_size(CAPTION_SIZE)
                   .text_color(p.muted_text)
                   .child(std::move(caption)))
        .child(div().flex_1().flex_row().gap(px(3)).flex_nowrap().children(std::move(chips)));
}

ui::Element option_chip(std::string id, std::string caption, bool selected) {
    const Palette& p = palette();
    // Hovering recolours only the bar, so an unselected chip under the pointer still differs from
    // a selected one by its caption. On a selected chip the bar already has this colour and
    // hovering changes nothing.
    const ui::Rgba bar_hover = p.highlight;
    return div()
        .id(std::move(id))
        .flex_1()
        .pt(rems(0.375f))
        .pb(px(2))
        .border_t(4)
        .border_color(selected ? p.highlight : p.line)
        .cursor_pointer()
        .hover([&](ui::StyleRefinement& s) { s.border_color(bar_hover); })
        .text_size(CAPTION_SIZE)
        .font_weight(selected ? ui::FontWeight::Bold : ui::FontWeight::Normal)
        .text_color(selected ? p.highlight : p.text)
        .child(std::move(caption));
}

ui::Element feature_toggle_row(std::string id, std::string caption, bool on) {
    const Palette& p = palette();
    const ui::Rgba row_hover = p.row_hover;
    return div()
        .id(std::move(id))
        .flex_1()
        .py(rems(0.25f))
        .border_t(1)
        .border_color(p.line)
        .flex_row()
        .items_center()
        .gap(rems(0.5f))
        .cursor_pointer()
        .hover([&](ui::StyleRefinement& s) { s.bg(row_hover); })
        .child(div().size(px(8)).rounded_full().bg(on ? p.highlight : p.line))
        .child(div()
                   .text_size(CAPTION_SIZE)
                   .font_weight(on ? ui::FontWeight::Bold : ui::FontWeight::Normal)
                   .text_color(on ? p.text : p.muted_text)
                   .child(std::move(caption)));
}

// Display only: unlike the toggle row it has no id, hover style or pointer cursor.
ui::Element stream_summary_row(std::string caption, std::string value) {
    const Palette& p = palette();
    return div()
        .w_full()
        .py(rems(0.25f))
        .border_t(1)
        .border_color(p.line)
        .flex_row()
        .items_center()
        .justify_between()
        .child(div().text_size(CAPTION_SIZE).text_color(p.muted_text).child(std::move(caption)))
        .child(
            div().text_size(CAPTION_SIZE).font_weight(ui::FontWeight::Bold).text_color(p.text).child(std::move(value)));
}

ui::Element link_pill(std::string id, std::string caption, std::string address) {
    const Palette& p = palette();
    const ui::Rgba hovered = p.button_hover;
    return div()
        .id(std::move(id))
        .py(px(3))
        .px(rems(0.5f))
        .rounded(px(4))
        .border_1()
        .border_color(p.line)
        .hover([&](ui::StyleRefinement& s) { s.bg(hovered); })
        .cursor_pointer()
        .text_size(px(10))
        .font_weight(ui::FontWeight::Medium)
        .text_color(p.muted_text)
        .on_click([address = std::move(address)](const ui::ClickEvent&, ui::Window&, ui::App&) {
            // The opener is looked up at click time, so a replacement also applies to pills built
            // earlier. An empty one is skipped, because calling an empty std::function throws. The
            // opener receives a view into the string this listener owns and must copy the address
            // if it keeps it.
            if (const UrlOpener& open = url_opener()) open(address);
        })
        .child(std::move(caption));
}

// Replaces the opener for the whole process without handing back the previous one. An empty
// function makes clicks do nothing.
void set_url_opener(UrlOpener opener) {
    url_opener() = std::move(opener);
}

// Called by the activity_log_line template for each line it takes; being defined here, it keeps
// the palette out of the header.
ui::Element activity_log_line_element(std::string line) {
    return div().text_size(CAPTION_SIZE).text_color(palette().muted_text).child(std::move(line));
}

}  // namespace tesk::app::theme
