// Element tree of the app drawer. Built anew on every render from the desktop state.
#include <fmt/format.h>

#include "tesk-app/taskora/panels/panel_elements.hpp"
#include "tesk-app/theme/phone_text.hpp"

namespace tesk::app::taskora::panels {

Element render_app_drawer(View& v, VCx& cx) {
    const auto& g = palette(v);
    const auto& s = v.state;
    const auto matches = filter_drawer_apps(s.app_list, s.app_labels, s.drawer_query);
    const std::string title = s.drawer_query.empty()
                                  ? fmt::format("Aplikasi Android ({})", s.app_list.size())
                                  : fmt::format("Aplikasi Android ({}/{})", matches.size(), s.app_list.size());
    Element field_text = div().flex_1().min_w(px(0)).flex().items_center().overflow_hidden();
    if (!s.drawer_query.empty()) {
        field_text.child(div()
                             .id("taskora-drawer-query")
                             .text_size(rems(0.75f))
                             .text_color(opaque(g.text_primary))
                             .whitespace_nowrap()
                             .child(ui::text(s.drawer_query)));
    }
    field_text.child(caret(s.caret_visible, g.accent));
    if (s.drawer_query.empty()) {
        field_text.child(div()
                             .text_size(rems(0.75f))
                             .text_color(opaque(g.text_muted))
                             .whitespace_nowrap()
                             .child(ui::text("Ketik nama aplikasi untuk mencari...")));
    }
    Element search =
        div()
            .id("taskora-drawer-search-box")
            .flex_shrink_0()
            .py(rems(0.5f))
            .px(rems(0.75f))
            .rounded(rems(0.75f))
            .bg(g.subtle_fill)
            .border_1()
            .border_color(g.accent)
            .flex()
            .items_center()
            .justify_between()
            .gap(rems(0.5f))
            .cursor(CursorStyle::IBeam)
            .on_mouse_down(ui::MouseButton::Left,
                           cx.listener<MouseDownEvent>([](View& v, const MouseDownEvent&, Window& w, VCx& cx) {
                               w.stop_propagation();
                               v.focus_handle.focus(w);
                               on_drawer_search_press(v.state, v.services);
                               cx.notify();
                           }))
            .child(div()
                       .flex_1()
                       .min_w(px(0))
                       .flex()
                       .items_center()
                       .gap(rems(0.5f))
                       .overflow_hidden()
                       .child(svg("icons/search.svg").size(px(13.5f)).text_color(opaque(g.accent)))
                       .child(std::move(field_text)));
    if (!s.drawer_query.empty()) {
        search.child(div()
                         .id("taskora-search-clear")
                         .py(px(1))
                         .px(rems(0.375f))
                         .rounded(rems(0.25f))
                         .bg(g.subtle_fill)
                         .hover(hover_bg(g.hover_fill))
                         .cursor_pointer()
                         .text_size(px(10))
                         .text_color(opaque(g.text_secondary))
                         .on_mouse_down(ui::MouseButton::Left, &stop)
                         .on_click(on_click_do(cx, [](View& v, Window&, VCx&) { v.state.drawer_query.clear(); }))
                         .child(ui::text("Bersihkan")));
    }
    Element grid = div().flex_shrink_0().flex().flex_wrap().content_start().gap(rems(0.5f));
    if (s.apps_loading) {
        grid.child(loading_text("Memuat daftar aplikasi & ikon asli dari perangkat...", g));
    } else if (matches.empty()) {
        grid.child(loading_text(s.drawer_query.empty()
                                    ? std::string("Tidak ada aplikasi ditemukan.")
                                    : fmt::format("Tidak ada aplikasi cocok dengan \"{}\".", s.drawer_query),
                                g));
    } else {
        for (std::size_t i = 0; i < matches.size(); ++i) {
            const std::string package = matches[i];
            const bool pinned =
                std::find(s.pinned_taskbar.begin(), s.pinned_taskbar.end(), package) != s.pinned_taskbar.end();
            grid.child(div()
                           .id(fmt::format("taskora-drawer-app-{}", i))
                           .relative()
                           .w(px(110))
                           .py(rems(0.625f))
                           .px(rems(0.5f))
                           .rounded(rems(0.75f))
                           .bg(g.subtle_fill)
                           .border_1()
                           .border_color(g.border)
                           .hover(hover_bg(g.hover_fill))
                           .cursor_pointer()
                           .flex_col()
                           .items_center()
                           .gap(rems(0.375f))
                           .on_click(on_click_do(cx,
                                                 [package](View& v, Window&, VCx&) {
                                                     v.state.drawer_query.clear();
                                                     open_app_window(v.state, v.services, package);
                                                 }))
                           .on_mouse_down(ui::MouseButton::Right,
                                          cx.listener<MouseDownEvent>(
                                              [package](View& v, const MouseDownEvent&, Window& w, VCx& cx) {
                                                  w.stop_propagation();
                                                  toggle_desktop_pin(v.state, v.services, package);
                                                  cx.notify();
                                              }))
                           .child(div()
                                      .id(fmt::format("taskora-pin-tb-{}", i))
                                      .absolute()
                                      .top(px(5))
                                      .right(px(5))
                                      .w(px(18))
                                      .h(px(18))
                                      .rounded(rems(0.375f))
                                      .bg(pinned ? g.accent : g.subtle_fill)
                                      .text_color(pinned ? DARK_INK : opaque(g.text_muted))
                                      .hover(hover_bg(g.accent))
                                      .flex()
                                      .items_center()
                                      .justify_center()
                                      .on_mouse_down(ui::MouseButton::Left, &stop)
                                      .on_click(cx.listener<ClickEvent>(
                                          [package](View& v, const ClickEvent&, Window& w, VCx& cx) {
                                              w.stop_propagation();
                                              toggle_taskbar_pin(v.state, v.services, package);
                                              cx.notify();
                                          }))
                                      .child(svg("icons/pin.svg").size(px(10))))
                           .child(app_icon_tile(s, package, 42, 11))
                           .child(div()
                                      .w_full()
                                      .text_center()
                                      .text_size(px(10.5f))
                                      .font_weight(FontWeight::Medium)
                                      .text_color(opaque(g.text_primary))
                                      .child(theme::phone_label(app_display_name(s.app_labels, package)))));
        }
    }
    return panel_shell("taskora-app-drawer", g)
        .left(px(16))
        .w(px(510))
        .h(px(470))
        .gap(rems(0.5f))
        .child(div()
                   .flex_shrink_0()
                   .flex()
                   .items_center()
                   .justify_between()
                   .child(div()
                              .flex_col()
                              .child(div()
                                         .id("taskora-drawer-title")
                                         .text_size(rems(0.875f))
                                         .font_weight(FontWeight::Bold)
                                         .text_color(opaque(g.text_primary))
                                         .child(ui::text(title)))
                              .child(div()
                                         .text_size(px(10))
                                         .text_color(opaque(g.text_muted))
                                         .child(ui::text(
                                             "Ketik cari \u2022 Klik kanan = Pin Desktop \u2022 Ikon pin = Pin "
                                             "Taskbar"))))
                   .child(div()
                              .flex()
                              .items_center()
                              .gap(rems(0.25f))
                              .child(header_button("taskora-drawer-refresh", "Refresh", g.text_secondary, false, g)
                                         .on_click(cx.listener<ClickEvent>([](View& v, const ClickEvent&, Window&,
                                                                              VCx& cx) { v.refresh_app_list(cx); })))
                              .child(header_button("taskora-drawer-close", "\u00D7", g.text_primary, true, g)
                                         .on_click(on_click_do(
                                             cx, [](View& v, Window&, VCx&) { on_drawer_close(v.state); })))))
        .child(std::move(search))
        .child(div()
                   .id("taskora-drawer-scroll")
                   .flex_1()
                   .min_h(px(0))
                   .overflow_y_scroll()
                   .flex_col()
                   .child(std::move(grid)));
}

}  // namespace tesk::app::taskora::panels
