#pragma once
// Element shapes and small helpers the desktop's panels share.
#include <string>
#include <utility>

#include "tesk-app/taskora/glass.hpp"
#include "tesk-app/taskora/panels/panels.hpp"
#include "tesk-app/theme/palette.hpp"

namespace tesk::app::taskora::panels {

using namespace tesk::ui;

inline constexpr Rgba WHITE = rgb(0xFFFFFF);
inline constexpr Rgba DARK_INK = rgb(0x0B1420);

inline Rgba opaque(Rgba c) {
    return c.with_alpha(1.0f);
}

inline void stop(const MouseDownEvent&, Window& w, App&) {
    w.stop_propagation();
}

inline auto hover_bg(Rgba c) {
    return [c](StyleRefinement& r) { r.bg(c); };
}

// The pointer face of a chosen (accent) item that turns to `c` like the others: its dark ink
// gives way to `ink`, the text colour of that face.
inline auto hover_bg_and_ink(Rgba c, Rgba ink) {
    return [c, ink](StyleRefinement& r) { r.bg(c).text_color(ink); };
}

inline const GlassPalette& palette(const View& v) {
    return glass_palette(v.state.glass_theme);
}

// Runs a state change on a click, then redraws.
template <typename F>
inline Listener<ClickEvent> on_click_do(VCx& cx, F f) {
    return cx.listener<ClickEvent>([f = std::move(f)](View& v, const ClickEvent&, Window& w, VCx& cx) {
        f(v, w, cx);
        cx.notify();
    });
}

inline Element caret(bool visible, Rgba accent) {
    return div()
        .id("taskora-caret")
        .w(px(1.5f))
        .h(px(14))
        .mx(px(1))
        .flex_shrink_0()
        .rounded_full()
        .bg(visible ? opaque(accent) : accent.with_alpha(0.0f));
}

inline Element panel_shell(std::string id, const GlassPalette& g) {
    return div()
        .id(std::move(id))
        .absolute()
        .bottom(px(72))
        .p(rems(0.875f))
        .rounded(rems(1))
        .bg(g.panel_bg)
        .border_1()
        .border_color(g.border)
        .shadow_lg()
        .flex_col()
        .on_mouse_down(ui::MouseButton::Left, &stop);
}

// A clickable card of a panel's list: the subtle fill, a 1 px border, the hover fill.
inline Element list_card(std::string id, Length radius, const GlassPalette& g) {
    return div()
        .id(std::move(id))
        .rounded(radius)
        .bg(g.subtle_fill)
        .hover(hover_bg(g.hover_fill))
        .border_1()
        .border_color(g.border)
        .cursor_pointer();
}

// A press that takes the keyboard focus for the view (a search field's), runs `f(state,
// services)`, then redraws.
template <typename F>
inline Listener<MouseDownEvent> on_press_focus(VCx& cx, F f) {
    return cx.listener<MouseDownEvent>([f = std::move(f)](View& v, const MouseDownEvent&, Window& w, VCx& cx) {
        w.stop_propagation();
        v.focus_handle.focus(w);
        f(v.state, v.services);
        cx.notify();
    });
}

// A row that takes the room left beside its siblings, its items centred across.
inline Element fill_row() {
    return div().flex_1().min_w(px(0)).flex().items_center();
}

// One line of a search field: the typed text or its placeholder.
inline Element field_line(std::string t, Rgba colour) {
    return div().text_size(rems(0.75f)).text_color(colour).whitespace_nowrap().child(ui::text(std::move(t)));
}

// A panel's title: bold, in the primary text colour.
inline Element panel_title(std::string t, const GlassPalette& g) {
    return div()
        .text_size(rems(0.875f))
        .font_weight(FontWeight::Bold)
        .text_color(opaque(g.text_primary))
        .child(ui::text(std::move(t)));
}

// A panel's title led by its 14 px icon in the accent colour.
inline Element icon_title(std::string icon, std::string t, const GlassPalette& g) {
    return div()
        .flex()
        .items_center()
        .gap(rems(0.375f))
        .child(svg(std::move(icon)).size(px(14)).text_color(opaque(g.accent)))
        .child(panel_title(std::move(t), g));
}

// A panel's header: the title at the left, its controls at the right.
inline Element panel_header(Element title, Element controls) {
    return div().flex().items_center().justify_between().child(std::move(title)).child(std::move(controls));
}

// The header of a list panel: the title above a muted hint line, two buttons at the right; it
// keeps its height when the list below fills the panel.
inline Element list_panel_header(Element title, std::string hint, Element first, Element second,
                                 const GlassPalette& g) {
    return panel_header(
               div()
                   .flex_col()
                   .child(std::move(title))
                   .child(div().text_size(px(10)).text_color(opaque(g.text_muted)).child(ui::text(std::move(hint)))),
               div().flex().items_center().gap(rems(0.25f)).child(std::move(first)).child(std::move(second)))
        .flex_shrink_0();
}

// A square icon button of a panel header (refresh, close): the subtle fill, `hover` under the
// pointer, a 12 px icon.
inline Element icon_square(std::string id, std::string icon, float size, Rgba colour, Rgba hover,
                           const GlassPalette& g) {
    return div()
        .id(std::move(id))
        .w(px(size))
        .h(px(size))
        .rounded(rems(0.375f))
        .bg(g.subtle_fill)
        .hover(hover_bg(hover))
        .cursor_pointer()
        .flex()
        .items_center()
        .justify_center()
        .text_color(colour)
        .child(svg(std::move(icon)).size(px(12)));
}

// The scroll area of a panel's list: the room the panel has left, scrolled up and down.
inline Element panel_scroll(std::string id) {
    return div().id(std::move(id)).flex_1().min_h(px(0)).overflow_y_scroll().flex_col();
}

inline Element loading_text(std::string t, const GlassPalette& g) {
    return div().p(rems(0.75f)).text_size(rems(0.75f)).text_color(opaque(g.text_muted)).child(ui::text(std::move(t)));
}

// A small text button of a panel header ("Refresh", "×").
inline Element header_button(std::string id, std::string caption, Rgba colour, bool close, const GlassPalette& g) {
    Element b = div()
                    .id(std::move(id))
                    .py(rems(0.125f))
                    .px(rems(0.5f))
                    .rounded(rems(0.25f))
                    .bg(g.subtle_fill)
                    .border_1()
                    .border_color(g.border)
                    .cursor_pointer()
                    .text_size(rems(0.75f))
                    .text_color(opaque(colour));
    if (close) {
        b.hover([](StyleRefinement& r) { r.bg(ALERT_RED).text_color(WHITE); });
    } else {
        b.hover(hover_bg(g.hover_fill));
    }
    b.child(ui::text(std::move(caption)));
    return b;
}

}  // namespace tesk::app::taskora::panels
