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
