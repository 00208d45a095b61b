// Element tree of the app drawer. Built anew on every render from the desktop state.
#include <fmt/format.h>

#include <algorithm>

#include "tesk-app/taskora/panels/panel_elements.hpp"
#include "tesk-app/theme/phone_text.hpp"

namespace tesk::app::taskora::panels {

namespace {

// Tiles have a fixed size, so that which of them are in view is known before layout.
constexpr float TILE_WIDTH = 110;
constexpr float TILE_HEIGHT = 84;
// These two stand in for the scroll area's size until it has been laid out, and repeat the 510 and
// 470 set on the panel at the end of render_app_drawer; change them together.
constexpr float PANEL_WIDTH = 510;
constexpr float PANEL_HEIGHT = 470;

// The rows of tiles to build: those in the scroll area's view and one more below.
struct TileRows {
    std::size_t columns = 1;
    std::size_t total = 0;
    std::size_t first = 0;
    std::size_t end = 0;  // one past the last
};

// Works out from the scroll position which rows to build. For 50 tiles, width 480, viewport 370,
// offset 200 and gap 8: 4 columns, 13 rows of pitch 92, first 2 and end 8, so rows 2 to 7 are
// built.
TileRows rows_in_view(std::size_t tiles, float width, float viewport, float offset, float gap) {
    TileRows r;
    // A row of n tiles has n - 1 gaps, so one gap is added to the width before dividing. The
    // result is at least 1, even for a width narrower than a tile, because the next line divides
    // by it.
    r.columns = std::max<std::size_t>(1, static_cast<std::size_t>((width + gap) / (TILE_WIDTH + gap)));
    r.total = (tiles + r.columns - 1) / r.columns;
    const float pitch = TILE_HEIGHT + gap;
    const float content = r.total ? static_cast<float>(r.total) * pitch - gap : 0;
    // The offset comes from the last frame and may lie past the end of a list that a search has
    // since shortened; without the clamp there could be no rows to build.
    offset = std::clamp(offset, 0.0f, std::max(0.0f, content - viewport));
    r.first = std::min(r.total, static_cast<std::size_t>(offset / pitch));
    // The cut-off division gives the row at the bottom edge; adding 1 makes the end exclusive and
    // another 1 adds the spare row.
    r.end = std::min(r.total, static_cast<std::size_t>((offset + viewport) / pitch) + 2);
    return r;
}

}  // namespace

// Filters the apps once and uses the result for the title's count, the rows to build and the
// tiles' indices. Nothing is kept between renders here: the handlers change the view's state, and
// the next build reads it again. Handlers run after this function has returned, so they capture
// the package by value and get the view as an argument.
Element render_app_drawer(View& v, VCx& cx) {
    const auto& g = palette(v);
    const auto& s = v.state;
    const auto matches = filter_drawer_apps(s.app_list, s.app_labels, s.drawer_query);
    // A search shows matches and total, such as (3/120); without one the total is enough.
    const std::string title = s.drawer_query.empty()
                                  ? fmt::format("Aplikasi Android ({})", s.app_list.size())
                                  : fmt::format("Aplikasi Android ({}/{})", matches.size(), s.app_list.size());
    Element field_text = fill_row().overflow_hidden();
    if (!s.drawer_query.empty())
        field_text.child(field_line(s.drawer_query, opaque(g.text_primary)).id("taskora-drawer-query"));
    // Children appear in the order they are added, so the caret stands after a typed query but in
    // front of the hint.
    field_text.child(caret(s.caret_visible, g.accent));
    if (s.drawer_query.empty())
        field_text.child(field_line("Ketik nama aplikasi untuk mencari...", opaque(g.text_muted)));
    Element search = div()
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
                         .on_mouse_down(ui::MouseButton::Left, on_press_focus(cx, &on_drawer_search_press))
                         .child(fill_row()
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
    // Only the rows of tiles in view (and one more) are built; spacers stand for the rows above
    // and below, so the scroll height is the whole list's, and each tile keeps the id of its
    // place in the list. The scroll area's size and offset are the last frame's (before the
    // first frame: the panel's size); a wheel over it builds the drawer again.
    Element scroll = panel_scroll("taskora-drawer-scroll")
                         .on_scroll_wheel(cx.listener<ScrollWheelEvent>(
                             [](View&, const ScrollWheelEvent&, Window&, VCx& cx) { cx.notify(); }));
    // The wrapping decides the real number of columns, so tile width and gap have to match what
    // rows_in_view calculates with.
    Element grid = div().flex_shrink_0().flex().flex_wrap().content_start().gap(rems(0.5f));
    const Window* window = cx.app().rendering_window();
    // Without a rendering window a rem counts as 16 px, which makes the gap 8 and the pitch 92.
    const float rem = window ? window->rem_size() : 16.0f;
    const float pitch = TILE_HEIGHT + 0.5f * rem;  // a row and the grid's gap
    // Stays at zero rows while loading or without matches, so neither spacer is added.
    TileRows rows;
    if (s.apps_loading) {
        grid.child(loading_text("Memuat daftar aplikasi & ikon asli dari perangkat...", g));
    } else if (matches.empty()) {
        grid.child(loading_text(s.drawer_query.empty()
                                    ? std::string("Tidak ada aplikasi ditemukan.")
                                    : fmt::format("Tidak ada aplikasi cocok dengan \"{}\".", s.drawer_query),
                                g));
    } else {
        // First-frame estimate: 0.875 rem on each side and 2 more are taken off the width, leaving
        // 480 at 16 px per rem. The viewport is the full panel height, which errs towards building
        // too many rows.
        float width = PANEL_WIDTH - 2 * 0.875f * rem - 2, viewport = PANEL_HEIGHT, offset = 0;
        // The id must be the one given to panel_scroll above, or the estimate stays in use after
        // the first frame.
        if (const ui::FrameNode* area = window ? window->find("taskora-drawer-scroll") : nullptr) {
            width = area->bounds.size.width;
            viewport = area->bounds.size.height;
            offset = window->scroll_offset(area->element->frame().key);
        }
        rows = rows_in_view(matches.size(), width, viewport, offset, pitch - TILE_HEIGHT);
        if (rows.first > 0) scroll.child(div().flex_shrink_0().h(px(static_cast<float>(rows.first) * pitch)));
        // The last row may be only partly filled, so rows times columns can exceed the number of
        // matches: 13 rows of 4 make 52 places for 50 apps.
        const std::size_t end = std::min(matches.size(), rows.end * rows.columns);
        for (std::size_t i = rows.first * rows.columns; i < end; ++i) {
            // A copy, since the handlers below outlive the local matches.
            const std::string package = matches[i];
            const bool pinned =
                std::find(s.pinned_taskbar.begin(), s.pinned_taskbar.end(), package) != s.pinned_taskbar.end();
            grid.child(div()
                           .id(fmt::format("taskora-drawer-app-{}", i))
                           .relative()
                           .w(px(TILE_WIDTH))
                           .h(px(TILE_HEIGHT))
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
                                                     // The filter would otherwise still apply the next
                                                     // time the drawer is built.
                                                     v.state.drawer_query.clear();
                                                     open_app_window(v.state, v.services, package);
                                                 }))
                           .on_mouse_down(ui::MouseButton::Right,
                                          cx.listener<MouseDownEvent>(
                                              [package](View& v, const MouseDownEvent&, Window& w, VCx& cx) {
                                                  // Keeps the press from reaching handlers of the
                                                  // elements behind the tile.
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
                                              // The badge lies inside the tile, whose own click
                                              // opens the app; without this a click on the pin
                                              // would do both.
                                              w.stop_propagation();
                                              toggle_taskbar_pin(v.state, v.services, package);
                                              // Asks for a new build, which reads pinned_taskbar
                                              // again and recolours the badge.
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
    // Goes in after the top spacer and before the bottom one, as the order of adding is the order
    // on screen.
    scroll.child(std::move(grid));
    // The bottom spacer holds the height of the rows not built: 13 in all and an end of 8 leave 5
    // x 92 = 460 px.
    if (rows.end < rows.total)
        scroll.child(div().flex_shrink_0().h(px(static_cast<float>(rows.total - rows.end) * pitch)));
    return panel_shell("taskora-app-drawer", g)
        .left(px(16))
        .w(px(510))
        .h(px(470))
        .gap(rems(0.5f))
        .child(
            list_panel_header(panel_title(title, g).id("taskora-drawer-title"),
                              "Ketik cari \u2022 Klik kanan = Pin Desktop \u2022 Ikon pin = Pin Taskbar",
                              header_button("taskora-drawer-refresh", "Refresh", g.text_secondary, false, g)
                                  .on_click(cx.listener<ClickEvent>(
                                      [](View& v, const ClickEvent&, Window&, VCx& cx) { v.refresh_app_list(cx); })),
                              header_button("taskora-drawer-close", "\u00D7", g.text_primary, true, g)
                                  .on_click(on_click_do(cx, [](View& v, Window&, VCx&) { on_drawer_close(v.state); })),
                              g))
        .child(std::move(search))
        .child(std::move(scroll));
}

}  // namespace tesk::app::taskora::panels
