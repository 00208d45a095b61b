// Element trees of the dock, the app drawer, quick settings, the file manager, the notification
// centre and the desktop widgets. Built anew on every render from the desktop state.
#include <fmt/format.h>

#include "tesk-adb/text.hpp"
#include "tesk-app/taskora/glass.hpp"
#include "tesk-app/taskora/panels/panels.hpp"
#include "tesk-app/theme/palette.hpp"

namespace tesk::app::taskora::panels {

using namespace tesk::ui;

namespace {

constexpr Rgba WHITE = rgb(0xFFFFFF);
// The last byte is the alpha: 0x33 is 51 of 255, a fifth, so the dock shows through the tint.
constexpr Rgba RUNNING_TINT = rgba(0x2563EB33);
// Ink for content on an accent fill where WHITE is not used: the lit widget switches of quick
// settings and the play key of the telemetry card.
constexpr Rgba DARK_INK = rgb(0x0B1420);

// Palette colours may be translucent. Text and icons go through here so that they are drawn at
// full strength whatever alpha the palette entry has.
Rgba opaque(Rgba c) {
    return c.with_alpha(1.0f);
}

// Ends a press at the element that carries it, so handlers further out do not react. It is
// attached to mouse-down; the same elements can still have a click handler of their own.
void stop(const MouseDownEvent&, Window& w, App&) {
    w.stop_propagation();
}

// The colour is captured by value because the returned function runs later, when the element is
// hovered, after the caller's locals are gone.
auto hover_bg(Rgba c) {
    return [c](StyleRefinement& r) { r.bg(c); };
}

// Looked up from the state on each render, so a changed glass_theme shows at the next one without
// anything being cached here.
const GlassPalette& palette(const View& v) {
    return glass_palette(v.state.glass_theme);
}

// Runs a state change on a click, then redraws.
template <typename F>
Listener<ClickEvent> on_click_do(VCx& cx, F f) {
    // The functor is stored in the listener and runs after the render has returned, so callers
    // must capture by value and reach the state through the View they are handed. The redraw is
    // requested after f and without regard to whether f changed anything; handlers that want no
    // redraw, or request it themselves, use cx.listener directly.
    return cx.listener<ClickEvent>([f = std::move(f)](View& v, const ClickEvent&, Window& w, VCx& cx) {
        f(v, w, cx);
        cx.notify();
    });
}

// A hidden caret is painted with alpha 0 rather than left out. Its box stays 1.5 px wide plus 1 px
// of margin on both sides, so the text beside it does not jump by 3.5 px at each blink.
Element caret(bool visible, Rgba accent) {
    return div()
        .id("taskora-caret")
        .w(px(1.5f))
        .h(px(14))
        .mx(px(1))
        .flex_shrink_0()
        .rounded_full()
        .bg(visible ? opaque(accent) : accent.with_alpha(0.0f));
}

// Frame shared by the drawer, quick settings, the file manager and the notification centre. The
// caller still has to add the horizontal position, the width and the children. The dock reaches
// from 10 to 60 px above the bottom edge, so 72 leaves a gap of 12 px over it; a change of the
// dock's height or offset has to be carried over here. Left presses stop at the panel and do not
// reach the desktop under it.
Element panel_shell(std::string id, const GlassPalette& g) {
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

// Also used for the "nothing found" lines, so that a list looks the same while loading and when
// empty.
Element loading_text(std::string t, const GlassPalette& g) {
    return div().p(rems(0.75f)).text_size(rems(0.75f)).text_color(opaque(g.text_muted)).child(ui::text(std::move(t)));
}

// A small text button of a panel header ("Refresh", "×").
Element header_button(std::string id, std::string caption, Rgba colour, bool close, const GlassPalette& g) {
    // No click handler is set here; the caller chains its own onto the returned element.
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
    // A closing button turns red on hover and also switches its text to white, to stay readable on
    // the red; the other kind changes its background alone and keeps the colour it was given.
    if (close) {
        b.hover([](StyleRefinement& r) { r.bg(ALERT_RED).text_color(WHITE); });
    } else {
        b.hover(hover_bg(g.hover_fill));
    }
    b.child(ui::text(std::move(caption)));
    return b;
}

// ---- dock ----

Element dock_square(std::string id, std::string icon, bool active, const GlassPalette& g) {
    // The accent fill marks a button whose panel is open, so active must come from the same flag
    // that the button's click toggles. The fixed size and flex_shrink_0 keep the square from being
    // squeezed when the dock is narrow. The caller adds the click.
    return div()
        .id(std::move(id))
        .w(px(28))
        .h(px(28))
        .flex_shrink_0()
        .rounded(rems(0.5f))
        .bg(active ? g.accent : g.subtle_fill)
        .border_1()
        .border_color(active ? g.accent : g.border)
        .text_color(active ? WHITE : opaque(g.text_primary))
        .hover(hover_bg(g.hover_fill))
        .cursor_pointer()
        .flex()
        .items_center()
        .justify_center()
        .child(svg(std::move(icon)).size(px(13.5f)));
}

// Has no fill or border of its own, because it sits inside a capsule that draws both. The mute key
// is the exception and sets a fill on the returned element. icon_size varies a little from key to
// key while the 24 by 22 px hit area stays the same.
Element dock_key(std::string id, std::string icon, float icon_size, Rgba colour, const GlassPalette& g) {
    return div()
        .id(std::move(id))
        .w(px(24))
        .h(px(22))
        .rounded(rems(0.375f))
        .text_color(colour)
        .hover(hover_bg(g.hover_fill))
        .cursor_pointer()
        .flex()
        .items_center()
        .justify_center()
        .child(svg(std::move(icon)).size(px(icon_size)));
}

// Common background for a group of dock_key elements, here the three media keys and the three
// volume keys. It comes back empty and the caller adds the keys from left to right.
Element capsule(const GlassPalette& g) {
    return div()
        .flex()
        .items_center()
        .gap(rems(0.125f))
        .px(rems(0.25f))
        .py(rems(0.125f))
        .rounded(rems(0.5f))
        .bg(g.subtle_fill)
        .border_1()
        .border_color(g.border);
}

// Display only, without id or click. The text neither wraps nor shrinks, so a longer battery text
// makes the pill wider and takes the room from the window strip in the middle of the dock.
Element pill(std::string t, Rgba colour, const GlassPalette& g) {
    return div()
        .flex_shrink_0()
        .px(rems(0.5f))
        .py(rems(0.25f))
        .rounded(rems(0.5f))
        .bg(g.subtle_fill)
        .border_1()
        .border_color(g.border)
        .text_size(px(10.5f))
        .font_weight(FontWeight::Semibold)
        .text_color(colour)
        .whitespace_nowrap()
        .child(ui::text(std::move(t)));
}

// The element id is built from the label, so the presets need distinct labels. The marked chip is
// read from new_window_preset, which the row in quick settings reads and sets as well; a choice
// made in one place therefore shows in the other.
Element preset_chip(View& v, WindowPreset preset, VCx& cx) {
    const auto& g = palette(v);
    const bool active = v.state.new_window_preset == preset;
    return div()
        .id(fmt::format("taskora-preset-{}", preset_info(preset).label))
        .px(rems(0.5f))
        .py(rems(0.25f))
        .rounded(rems(0.375f))
        .bg(active ? g.accent : g.subtle_fill)
        .border_1()
        .border_color(active ? g.accent : g.border)
        .text_color(active ? WHITE : opaque(g.text_primary))
        .font_weight(active ? FontWeight::Semibold : FontWeight::Medium)
        .text_size(px(10))
        .hover(hover_bg(g.hover_fill))
        .cursor_pointer()
        .whitespace_nowrap()
        .on_click(on_click_do(cx, [preset](View& v, Window&, VCx&) { on_preset_chip(v.state, preset); }))
        .child(ui::text(std::string(preset_info(preset).label)));
}

// The package is a reference into pinned_taskbar, which may have changed by the time of a click.
// Both listeners therefore capture a copy of the string. The element id uses the position instead,
// so it belongs to the slot and not to the app.
Element dock_pinned_item(View& v, const std::string& package, std::size_t position, VCx& cx) {
    const auto& g = palette(v);
    // One window of the package is enough, and a minimized one counts too; the tint says that the
    // app has a window, not that it is in front.
    const bool running = std::any_of(v.state.windows.begin(), v.state.windows.end(),
                                     [&](const TaskoraAppWindow& w) { return w.package == package; });
    return div()
        .id(fmt::format("taskora-tb-pin-{}", position))
        .w(px(30))
        .h(px(30))
        .flex_shrink_0()
        .rounded(rems(0.5f))
        .bg(running ? RUNNING_TINT : g.subtle_fill)
        .hover(hover_bg(g.hover_fill))
        .cursor_pointer()
        .flex()
        .items_center()
        .justify_center()
        .on_click(on_click_do(cx, [package](View& v, Window&, VCx&) { open_app_window(v.state, v.services, package); }))
        .on_mouse_down(ui::MouseButton::Right,
                       cx.listener<MouseDownEvent>([package](View& v, const MouseDownEvent&, Window& w, VCx& cx) {
                           // The right button calls the same toggle as the pin badge on a drawer
                           // tile. This listener does not go through on_click_do, so it has to
                           // request the redraw itself.
                           w.stop_propagation();
                           toggle_taskbar_pin(v.state, v.services, package);
                           cx.notify();
                       }))
        .child(app_icon_tile(v.state, package, 22, 6));
}

Element dock_window_item(View& v, const TaskoraAppWindow& win, VCx& cx) {
    const auto& g = palette(v);
    // focused_window can still hold the id of a window that has been minimized, so the id alone is
    // not enough; without the second test such a window would be drawn as the one in front.
    const bool active = v.state.focused_window == win.id && !win.minimized;
    // Three looks: white on the accent for the active window, muted for a minimized one, and the
    // primary colour for an open window without focus.
    const Rgba ink = active ? WHITE : opaque(win.minimized ? g.text_muted : g.text_primary);
    // Only the id goes into the listener. win refers to an element of the windows list, and that
    // reference could be stale when the click comes, after a window was closed or the list
    // reordered.
    const std::uint32_t id = win.id;
    return div()
        .id(fmt::format("taskora-tb-win-{}", win.id))
        .flex_shrink_0()
        .px(rems(0.625f))
        .py(rems(0.25f))
        .rounded(rems(0.5f))
        .bg(active ? g.accent : g.subtle_fill)
        .border_1()
        .border_color(active ? g.accent : g.border)
        .text_color(ink)
        .hover(hover_bg(g.hover_fill))
        .cursor_pointer()
        .flex()
        .items_center()
        .gap(rems(0.375f))
        .on_click(on_click_do(cx, [id](View& v, Window&, VCx&) { on_dock_window_item(v.state, id); }))
        .child(app_icon_tile(v.state, win.package, 16, 4))
        .child(div().text_size(rems(0.75f)).whitespace_nowrap().child(ui::text(win.name)));
}

}  // namespace

// Builds the bar from three parts: left with the Apps button, the preset chips and the pins, the
// strip of open windows, and right with the tile button, the phone keys, the panel buttons and the
// two pills. Left and right refuse to shrink, so the strip in the middle takes whatever width
// remains. The clicks hand over to the state handlers and to the phone jobs; nothing is changed
// while the bar is being built.
Element render_dock(View& v, VCx& cx) {
    const auto& g = palette(v);
    const auto& s = v.state;
    Element presets = div().flex().items_center().gap(rems(0.25f));
    // The cast relies on the presets having the values 0 to 3. A further preset needs this bound
    // raised, and likewise the one of the loop in render_quick_settings.
    for (std::uint8_t p = 0; p < 4; ++p) presets.child(preset_chip(v, static_cast<WindowPreset>(p), cx));
    Element left =
        div()
            .flex()
            .items_center()
            .gap(rems(0.5f))
            .flex_shrink_0()
            .child(div()
                       .id("taskora-tb-apps")
                       .px(rems(0.625f))
                       .py(rems(0.375f))
                       .rounded(rems(0.5f))
                       .bg(s.drawer_open ? g.accent : g.subtle_fill)
                       .border_1()
                       .border_color(s.drawer_open ? g.accent : g.border)
                       .text_color(s.drawer_open ? WHITE : opaque(g.text_primary))
                       .hover(hover_bg(s.drawer_open ? g.accent : g.hover_fill))
                       .cursor_pointer()
                       .flex()
                       .items_center()
                       .gap(rems(0.375f))
                       .on_click(on_click_do(cx,
                                             [](View& v, Window& w, VCx&) {
                                                 // The keyboard focus goes to the view, so that
                                                 // typing can reach the drawer search without a press
                                                 // into its box. on_dock_apps then ends a note edit
                                                 // or a focused search, which would otherwise compete
                                                 // for the same keys.
                                                 v.focus_handle.focus(w);
                                                 on_dock_apps(v.state, v.services);
                                             }))
                       .child(svg("icons/apps-grid.svg").size(px(14)))
                       .child(div().text_size(rems(0.75f)).font_weight(FontWeight::Semibold).child(ui::text("Apps"))))
            .child(std::move(presets));
    // The group carries a dividing line on its left edge. With nothing pinned the whole group is
    // left out, or the line and its margins would stand there alone.
    if (!s.pinned_taskbar.empty()) {
        Element pins = div()
                           .flex()
                           .items_center()
                           .gap(rems(0.25f))
                           .ml(rems(0.25f))
                           .pl(rems(0.5f))
                           .border_l(1)
                           .border_color(g.border);
        // The order of pinned_taskbar is the order on the dock, and the index becomes part of the
        // element id.
        for (std::size_t i = 0; i < s.pinned_taskbar.size(); ++i)
            pins.child(dock_pinned_item(v, s.pinned_taskbar[i], i, cx));
        left.child(std::move(pins));
    }
    // min_w of 0 lets the strip get narrower than its items, and overflow_hidden clips them. With
    // many windows open the last ones are cut off rather than the right-hand group being pushed
    // out of the dock.
    Element strip = div().flex_1().min_w(px(0)).flex().items_center().gap(rems(0.375f)).overflow_hidden();
    for (const auto& w : s.windows) strip.child(dock_window_item(v, w, cx));

    const Rgba secondary = opaque(g.text_secondary);
    const Rgba primary = opaque(g.text_primary);
    // The outer lambda captures by reference, which is fine because it is called only while the
    // dock is built. The click handler inside outlives that, so it takes the key code by value and
    // gets the view as an argument.
    auto key = [&](std::string id, std::string icon, float size, Rgba colour, std::uint32_t code) {
        return dock_key(std::move(id), std::move(icon), size, colour, g)
            .on_click(on_click_do(cx, [code](View& v, Window&, VCx&) { send_phone_key(v.state, v.services, code); }));
    };
    // The mute key is not made with key(), since it calls toggle_desktop_audio instead of sending
    // a key code. It turns red with a white icon while audio_muted is set, and otherwise gets a
    // fill of alpha 0, so that the capsule shows through as with its neighbours.
    Element right =
        div()
            .flex()
            .items_center()
            .gap(rems(0.375f))
            .flex_shrink_0()
            .child(div()
                       .id("taskora-tile-btn")
                       .w(px(28))
                       .h(px(28))
                       .rounded(rems(0.5f))
                       .bg(g.subtle_fill)
                       .border_1()
                       .border_color(g.border)
                       .text_color(secondary)
                       .hover(hover_bg(g.hover_fill))
                       .cursor_pointer()
                       .flex()
                       .items_center()
                       .justify_center()
                       .on_click(on_click_do(cx, [](View& v, Window&, VCx&) { tile_app_windows(v.state); }))
                       .child(svg("icons/layout-grid.svg").size(px(13.5f))))
            .child(
                capsule(g)
                    .child(key("taskora-media-prev", "icons/skip-back.svg", 12, secondary, KEYCODE_MEDIA_PREVIOUS))
                    .child(key("taskora-media-play", "icons/play-pause.svg", 12.5f, primary, KEYCODE_MEDIA_PLAY_PAUSE))
                    .child(key("taskora-media-next", "icons/skip-forward.svg", 12, secondary, KEYCODE_MEDIA_NEXT)))
            .child(capsule(g)
                       .child(key("taskora-vol-dn", "icons/volume-1.svg", 13, secondary, KEYCODE_VOLUME_DOWN))
                       .child(key("taskora-vol-up", "icons/volume.svg", 13, primary, KEYCODE_VOLUME_UP))
                       .child(dock_key("taskora-vol-mute", "icons/volume-x.svg", 12.5f,
                                       s.audio_muted ? WHITE : secondary, g)
                                  .bg(s.audio_muted ? ALERT_RED : g.subtle_fill.with_alpha(0.0f))
                                  .on_click(on_click_do(
                                      cx, [](View& v, Window&, VCx&) { toggle_desktop_audio(v.state, v.services); }))))
            .child(dock_square("taskora-files-btn", "icons/folder.svg", s.files_open, g)
                       .on_click(on_click_do(cx,
                                             [](View& v, Window&, VCx& cx) {
                                                 // on_dock_files returns true when the click opened
                                                 // the panel, so each opening starts a new listing
                                                 // and closing starts none. The loading flag is set
                                                 // within this same click, so the panel first appears
                                                 // with its loading line and not with the earlier
                                                 // rows.
                                                 if (on_dock_files(v.state)) refresh_phone_files(v, cx);
                                             })))
            .child(dock_square("taskora-qs-btn", "icons/sliders.svg", s.quick_settings_open, g)
                       .on_click(on_click_do(cx, [](View& v, Window&, VCx&) { on_dock_quick_settings(v.state); })))
            .child(dock_square("taskora-wp-btn", "icons/image.svg", s.wallpaper_picker_open, g)
                       .on_click(on_click_do(cx, [](View& v, Window&, VCx&) { on_dock_wallpaper(v.state); })))
            .child(dock_square("taskora-notif-btn", "icons/bell.svg", s.notifications_open, g)
                       .on_click(on_click_do(cx,
                                             [](View& v, Window&, VCx& cx) {
                                                 // The same pattern as for the files: an opening
                                                 // reads the notifications anew, and a closing click
                                                 // leaves the phone alone.
                                                 if (on_dock_notifications(v.state)) refresh_notifications(v, cx);
                                             })))
            .child(pill(dock_battery_text(s.battery), BATTERY_GREEN, g))
            .child(pill(s.clock_text, primary, g));

    // Anchored 16 px from both sides, so the width follows the desktop while the height stays at
    // 50 px. The press handler covers the gaps between the buttons: a left press there would
    // otherwise pass through to the desktop. The children are added in the order left, strip,
    // right, which is also their order on screen.
    return div()
        .id("taskora-floating-dock")
        .absolute()
        .left(px(16))
        .right(px(16))
        .bottom(px(10))
        .h(px(50))
        .flex()
        .items_center()
        .justify_between()
        .gap(rems(0.75f))
        .px(rems(0.75f))
        .rounded(rems(1))
        .bg(g.dock_bg)
        .border_1()
        .border_color(g.border)
        .shadow_lg()
        .on_mouse_down(ui::MouseButton::Left, &stop)
        .child(std::move(left))
        .child(std::move(strip))
        .child(std::move(right));
}

// ---- app drawer ----

Element render_app_drawer(View& v, VCx& cx) {
    // Draws the drawer from app_list and drawer_query. The query is filtered on each render and
    // the result is not stored, so a typed character needs just a state change and a redraw. The
    // search field, the title and the grid are prepared first and put into the panel at the end.
    const auto& g = palette(v);
    const auto& s = v.state;
    const auto matches = filter_drawer_apps(s.app_list, s.app_labels, s.drawer_query);
    // Without a query the title gives the total, for example "(120)"; with one it gives matches
    // and total, for example "(3/120)".
    const std::string title = s.drawer_query.empty()
                                  ? fmt::format("Aplikasi Android ({})", s.app_list.size())
                                  : fmt::format("Aplikasi Android ({}/{})", matches.size(), s.app_list.size());
    // The children are added in reading order: query, caret, hint. The field may shrink to nothing
    // and clips its content, so a long query cannot widen the panel.
    Element field_text = div().flex_1().min_w(px(0)).flex().items_center().overflow_hidden();
    if (!s.drawer_query.empty()) {
        field_text.child(div()
                             .id("taskora-drawer-query")
                             .text_size(rems(0.75f))
                             .text_color(opaque(g.text_primary))
                             .whitespace_nowrap()
                             .child(ui::text(s.drawer_query)));
    }
    // The caret is added in both cases: it follows the typed text, or stands before the hint while
    // the query is empty. Unlike the search widget there is no focus test, since an open drawer is
    // where the typing goes.
    field_text.child(caret(s.caret_visible, g.accent));
    if (s.drawer_query.empty()) {
        field_text.child(div()
                             .text_size(rems(0.75f))
                             .text_color(opaque(g.text_muted))
                             .whitespace_nowrap()
                             .child(ui::text("Ketik nama aplikasi untuk mencari...")));
    }
    // The border has the accent colour at all times, for the same reason that the caret is always
    // there: the box counts as active as long as the drawer is open.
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
                               // The press is used up here, then the view takes the keyboard and
                               // on_drawer_search_press saves a note under edit and shows the
                               // caret at once. Without the focus call the keys could still go to
                               // whatever element had the keyboard before.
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
    // The clear button lies inside the search box, whose own press handler would take the focus
    // and restart the caret. Its press is therefore stopped, and the click that follows just
    // empties the query; the drawer stays open and shows the full list again. With an empty query
    // there is nothing to clear and the button is absent.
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
    // The grid sits in a scrolling column. flex_shrink_0 keeps it at its full height there, so
    // that it overflows and can be scrolled instead of being pressed into the visible area.
    Element grid = div().flex_shrink_0().flex().flex_wrap().content_start().gap(rems(0.5f));
    // Loading is tested before emptiness. An app list that is still empty during the first load
    // would otherwise be reported as "no apps found", and during a refresh the loading line
    // replaces the tiles.
    if (s.apps_loading) {
        grid.child(loading_text("Memuat daftar aplikasi & ikon asli dari perangkat...", g));
    } else if (matches.empty()) {
        // Two different situations lead here: the phone listed no apps, or the query matches none
        // of them. The second text repeats the query so that a typing mistake can be seen.
        grid.child(loading_text(s.drawer_query.empty()
                                    ? std::string("Tidak ada aplikasi ditemukan.")
                                    : fmt::format("Tidak ada aplikasi cocok dengan \"{}\".", s.drawer_query),
                                g));
    } else {
        for (std::size_t i = 0; i < matches.size(); ++i) {
            // A copy for the listeners below, which run after matches, a local of this render, is
            // gone.
            const std::string package = matches[i];
            // Concerns the taskbar pins alone and colours the small badge. A desktop pin, set with
            // the right button, is not marked on the tile.
            const bool pinned =
                std::find(s.pinned_taskbar.begin(), s.pinned_taskbar.end(), package) != s.pinned_taskbar.end();
            // A tile has three actions: a left click opens the app, a right press toggles its
            // desktop pin, and the badge in the corner toggles its taskbar pin. The badge is
            // placed absolutely, so the tile has to be relative for the corner to be its own. The
            // ids use the position in the filtered list, so the same app can have another id after
            // the query changes.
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
                                                     // Emptied before the window opens, so a drawer that
                                                     // is shown again begins with all apps and not with
                                                     // the old search.
                                                     v.state.drawer_query.clear();
                                                     open_app_window(v.state, v.services, package);
                                                 }))
                           .on_mouse_down(ui::MouseButton::Right,
                                          cx.listener<MouseDownEvent>(
                                              [package](View& v, const MouseDownEvent&, Window& w, VCx& cx) {
                                                  // A listener of its own with its own redraw, because
                                                  // on_click_do handles clicks and this reacts to the
                                                  // right button being pressed.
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
                                      .text_color(pinned ? WHITE : opaque(g.text_muted))
                                      .hover(hover_bg(g.accent))
                                      .flex()
                                      .items_center()
                                      .justify_center()
                                      .on_mouse_down(ui::MouseButton::Left, &stop)
                                      .on_click(cx.listener<ClickEvent>(
                                          [package](View& v, const ClickEvent&, Window& w, VCx& cx) {
                                              // The badge lies within the tile, so its click would
                                              // go on to the tile and open the app as well. The
                                              // press is stopped by its own handler, the click
                                              // here; both are needed, as they are separate
                                              // events.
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
                                      .whitespace_nowrap()
                                      .overflow_hidden()
                                      .child(ui::text(app_display_name(s.app_labels, package)))));
        }
    }
    // The title row and the search box keep their height, and the scroll area takes the rest of
    // the 470 px. Its min_h of 0 allows it to be smaller than its content, which is what makes it
    // scroll. Four tiles of 110 px fit a row; five would need 550 px even without gaps, more than
    // the panel's 510. The refresh button uses cx.listener directly and passes cx on to
    // refresh_app_list.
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

// ---- quick settings ----

Element render_quick_settings(View& v, VCx& cx) {
    // Builds the panel from three rows: phone actions, the size preset for new windows and the
    // switches for the desktop widgets. Settings are read back from the state on each render, so a
    // click needs no code here to move the highlight.
    const auto& g = palette(v);
    const auto& s = v.state;
    const Rgba primary = opaque(g.text_primary);
    // Gives the common look and leaves the click to the caller. At 146 px in a panel of 330 px two
    // tiles fit a row, so the four of them form two rows.
    auto tile = [&](std::string id, std::string icon, std::string caption, bool active) {
        return div()
            .id(std::move(id))
            .w(px(146))
            .p(rems(0.625f))
            .rounded(rems(0.75f))
            .border_1()
            .border_color(g.border)
            .bg(active ? g.accent : g.subtle_fill)
            .text_color(active ? WHITE : primary)
            .hover(hover_bg(g.hover_fill))
            .cursor_pointer()
            .flex()
            .items_center()
            .gap(rems(0.5f))
            .child(svg(std::move(icon)).size(px(15)))
            .child(div().text_size(rems(0.75f)).font_weight(FontWeight::Medium).child(ui::text(std::move(caption))));
    };
    // Just the first tile has an on state: its icon, caption and fill all follow screen_off. The
    // other three start an action and pass false. The screenshot tile may be clicked again while a
    // shot is running; take_phone_screenshot then answers with a toast and starts no second one
    // for the same phone.
    Element tiles =
        div()
            .flex()
            .flex_wrap()
            .gap(rems(0.5f))
            .child(tile("taskora-qs-screenoff", s.screen_off ? "icons/monitor-off.svg" : "icons/monitor.svg",
                        s.screen_off ? "Layar HP Mati" : "Matikan Layar HP", s.screen_off)
                       .on_click(
                           on_click_do(cx, [](View& v, Window&, VCx&) { toggle_phone_screen(v.state, v.services); })))
            .child(tile("taskora-qs-screenshot", "icons/camera.svg", "Screenshot HP", false)
                       .on_click(on_click_do(cx, [](View& v, Window&, VCx& cx) { take_phone_screenshot(v, cx); })))
            .child(tile("taskora-qs-clipboard", "icons/clipboard.svg", "Kirim Clipboard", false)
                       .on_click(on_click_do(
                           cx, [](View& v, Window&, VCx&) { send_clipboard_to_phone(v.state, v.services); })))
            .child(tile("taskora-qs-wallpaper", "icons/image.svg", "Ganti Wallpaper", false)
                       .on_click(on_click_do(cx, [](View& v, Window&, VCx&) { on_qs_wallpaper(v.state); })));
    Element presets = div().flex().items_center().gap(rems(0.375f));
    // The same four presets as in the dock, with the same reliance on the values 0 to 3. The ids
    // have another prefix than the dock's chips, because both rows can be on screen together and
    // share their labels.
    for (std::uint8_t p = 0; p < 4; ++p) {
        const auto preset = static_cast<WindowPreset>(p);
        const bool chosen = s.new_window_preset == preset;
        presets.child(
            div()
                .id(fmt::format("taskora-qs-res-{}", preset_info(preset).label))
                .flex_1()
                .py(rems(0.375f))
                .rounded(rems(0.5f))
                .bg(chosen ? g.accent : g.subtle_fill)
                .hover(hover_bg(g.hover_fill))
                .cursor_pointer()
                .text_center()
                .text_size(px(10.5f))
                .font_weight(FontWeight::Medium)
                .text_color(chosen ? WHITE : primary)
                .on_click(on_click_do(cx, [preset](View& v, Window&, VCx&) { on_preset_chip(v.state, preset); }))
                .child(ui::text(std::string(preset_info(preset).label))));
    }
    Element widgets = div().flex().items_center().gap(rems(0.25f));
    // The index i ties together three places: widget_shown for the state, WIDGET_CAPTIONS for the
    // text and on_qs_widget_toggle for the click. A fifth widget has to be added to all of them in
    // the same position, besides this bound.
    for (std::size_t i = 0; i < 4; ++i) {
        const bool on = widget_shown(s, i);
        // The click also writes the settings file through on_qs_widget_toggle, so the choice
        // outlasts the session. The lit caption is dark, unlike the white one of the lit preset
        // above it.
        widgets.child(div()
                          .id(fmt::format("taskora-qs-wid-{}", i))
                          .flex_1()
                          .py(rems(0.25f))
                          .rounded(rems(0.5f))
                          .bg(on ? g.accent : g.subtle_fill)
                          .hover(hover_bg(g.hover_fill))
                          .cursor_pointer()
                          .text_center()
                          .text_size(px(10))
                          .font_weight(FontWeight::Semibold)
                          .text_color(on ? DARK_INK : primary)
                          .on_click(on_click_do(cx, [i](View& v, Window&, VCx&) { on_qs_widget_toggle(v.state, i); }))
                          .child(ui::text(std::string(WIDGET_CAPTIONS[i]))));
    }
    // Takes the row by value and moves it in, so the caller has to hand over a finished row, as is
    // done below with std::move.
    auto section = [&](std::string caption, Element row) {
        return div()
            .flex_col()
            .gap(rems(0.25f))
            .child(div().text_size(px(10.5f)).text_color(opaque(g.text_muted)).child(ui::text(std::move(caption))))
            .child(std::move(row));
    };
    // No height is set, unlike for the other three panels: the content is fixed, so the panel is
    // as tall as its rows and needs no scroll area. It stands on the right edge, where the file
    // manager and the notification centre also open. The handlers for its dock button and the
    // files button close one another's panel, so those two do not overlap.
    return panel_shell("taskora-quick-settings", g)
        .right(px(16))
        .w(px(330))
        .gap(rems(0.625f))
        .child(div()
                   .flex()
                   .items_center()
                   .justify_between()
                   .child(div()
                              .flex()
                              .items_center()
                              .gap(rems(0.375f))
                              .child(svg("icons/sliders.svg").size(px(14)).text_color(opaque(g.accent)))
                              .child(div()
                                         .text_size(rems(0.875f))
                                         .font_weight(FontWeight::Bold)
                                         .text_color(primary)
                                         .child(ui::text("Quick Settings Taskora"))))
                   .child(div()
                              .id("taskora-qs-close")
                              .w(px(22))
                              .h(px(22))
                              .rounded(rems(0.375f))
                              .bg(g.subtle_fill)
                              .hover(hover_bg(ALERT_RED))
                              .cursor_pointer()
                              .flex()
                              .items_center()
                              .justify_center()
                              .text_color(primary)
                              .on_click(on_click_do(cx, [](View& v, Window&, VCx&) { on_qs_close(v.state); }))
                              .child(svg("icons/x.svg").size(px(12)))))
        .child(std::move(tiles))
        .child(section("Resolusi Jendela Aplikasi Baru", std::move(presets)))
        .child(section("Tampilkan Widget Desktop", std::move(widgets)));
}

// ---- file manager ----

Element render_file_manager(View& v, VCx& cx) {
    // Shows the rows of phone_files and the ways to move files: a click on a row pulls that file
    // to the PC, and two buttons send files to the phone. The transfers run in the background
    // jobs; this function only reads the state and wires up the clicks.
    const auto& g = palette(v);
    const auto& s = v.state;
    const Rgba primary = opaque(g.text_primary);
    // The hover colour is a parameter because the two squares differ: refresh uses the neutral
    // fill, close the alert red.
    auto square = [&](std::string id, std::string icon, Rgba colour, Rgba hover) {
        return div()
            .id(std::move(id))
            .w(px(24))
            .h(px(24))
            .rounded(rems(0.375f))
            .bg(g.subtle_fill)
            .hover(hover_bg(hover))
            .cursor_pointer()
            .flex()
            .items_center()
            .justify_center()
            .text_color(colour)
            .child(svg(std::move(icon)).size(px(12)));
    };
    Element list = div().flex_shrink_0().flex_col().gap(rems(0.25f));
    // The loading line hides the rows, but phone_files is not emptied when a listing starts. If
    // the listing fails, apply_files_listing clears the flag, keeps the list, and the earlier rows
    // come back.
    if (s.files_loading) {
        list.child(loading_text("Membaca file terbaru di /sdcard/Download & Camera...", g));
    } else if (s.phone_files.empty()) {
        list.child(loading_text("Belum ada file di /sdcard/Download atau Camera.", g));
    } else {
        for (std::size_t i = 0; i < s.phone_files.size(); ++i) {
            // The reference is good for this render only. The click handler copies f.path, so a
            // listing that replaces phone_files before the click cannot change which file is
            // pulled.
            const auto& f = s.phone_files[i];
            // The whole row is the button and the arrow on its right is just a sign. The text
            // column may shrink below its content and clips the name, so a long file name does not
            // push the arrow out of the row. The click passes the full phone path; pull_phone_file
            // takes the name for its toast from the part after the last slash.
            list.child(
                div()
                    .id(fmt::format("taskora-file-row-{}", i))
                    .flex()
                    .items_center()
                    .justify_between()
                    .gap(rems(0.5f))
                    .py(rems(0.375f))
                    .px(rems(0.625f))
                    .rounded(rems(0.5f))
                    .bg(g.subtle_fill)
                    .hover(hover_bg(g.hover_fill))
                    .border_1()
                    .border_color(g.border)
                    .cursor_pointer()
                    .on_click(
                        on_click_do(cx, [path = f.path](View& v, Window&, VCx& cx) { pull_phone_file(v, cx, path); }))
                    .child(
                        div()
                            .flex_1()
                            .min_w(px(0))
                            .flex_col()
                            .child(div()
                                       .text_size(rems(0.75f))
                                       .text_color(primary)
                                       .whitespace_nowrap()
                                       .overflow_hidden()
                                       .child(ui::text(f.name)))
                            .child(
                                div().text_size(px(9.5f)).text_color(opaque(g.text_muted)).child(ui::text(f.folder))))
                    .child(svg("icons/download.svg").size(px(13)).text_color(opaque(g.accent))));
        }
    }
    // The button that uses this is filled with the accent, so it gets a hover colour of its own,
    // chosen by light or dark theme. play_hover in render_widgets holds the same pair.
    const Rgba push_hover = theme::light_theme() ? rgb(0x64B5EB) : rgb(0x7AC7F5);
    // Leaves fill, text colour, border and click to the caller. flex_1 with min_w of 0 gives both
    // buttons the same width whatever their captions.
    auto action = [&](std::string id, std::string icon, float icon_size, std::string caption) {
        return div()
            .id(std::move(id))
            .flex_1()
            .min_w(px(0))
            .py(rems(0.375f))
            .px(rems(0.625f))
            .rounded(rems(0.5f))
            .cursor_pointer()
            .flex()
            .items_center()
            .justify_center()
            .gap(rems(0.375f))
            .child(svg(std::move(icon)).size(px(icon_size)))
            .child(div().text_size(rems(0.75f)).font_weight(FontWeight::Semibold).child(ui::text(std::move(caption))));
    };
    // The two buttons differ in the dialog alone: "Kirim File" lets several files be chosen,
    // "Install APK" one. Both choices end in push_files_to_phone, where is_apk decides for each
    // file; an APK picked with the first button is installed too, and another kind of file picked
    // with the second is pushed to Download. The header and the button row keep their height,
    // while the list scrolls in what is left of the 440 px.
    return panel_shell("taskora-file-manager", g)
        .right(px(16))
        .w(px(390))
        .h(px(440))
        .gap(rems(0.5f))
        .child(
            div()
                .flex_shrink_0()
                .flex()
                .items_center()
                .justify_between()
                .child(div()
                           .flex_col()
                           .child(div()
                                      .flex()
                                      .items_center()
                                      .gap(rems(0.375f))
                                      .child(svg("icons/folder.svg").size(px(14)).text_color(opaque(g.accent)))
                                      .child(div()
                                                 .text_size(rems(0.875f))
                                                 .font_weight(FontWeight::Bold)
                                                 .text_color(primary)
                                                 .child(ui::text("File HP & Drag-Drop"))))
                           .child(div()
                                      .text_size(px(10))
                                      .text_color(opaque(g.text_muted))
                                      .child(ui::text("Seret file/.apk dari Windows ke Taskora, atau klik file untuk "
                                                      "tarik ke PC"))))
                .child(div()
                           .flex()
                           .items_center()
                           .gap(rems(0.25f))
                           .child(square("taskora-files-refresh", "icons/refresh.svg", opaque(g.text_secondary),
                                         g.hover_fill)
                                      .on_click(on_click_do(
                                          cx, [](View& v, Window&, VCx& cx) { refresh_phone_files(v, cx); })))
                           .child(square("taskora-files-close", "icons/x.svg", primary, ALERT_RED)
                                      .on_click(on_click_do(
                                          cx, [](View& v, Window&, VCx&) { v.state.files_open = false; })))))
        .child(div()
                   .flex_shrink_0()
                   .flex()
                   .items_center()
                   .gap(rems(0.5f))
                   .child(action("taskora-files-push", "icons/upload.svg", 13, "Kirim File")
                              .bg(g.accent)
                              .text_color(WHITE)
                              .hover(hover_bg(push_hover))
                              .on_click(on_click_do(
                                  cx, [](View& v, Window&, VCx& cx) { prompt_files_to_send(v, cx, false); })))
                   .child(action("taskora-files-apk", "icons/apps-grid.svg", 12.5f, "Install APK")
                              .bg(g.subtle_fill)
                              .hover(hover_bg(g.hover_fill))
                              .border_1()
                              .border_color(g.border)
                              .text_color(primary)
                              .on_click(on_click_do(
                                  cx, [](View& v, Window&, VCx& cx) { prompt_files_to_send(v, cx, true); }))))
        .child(div()
                   .id("taskora-files-scroll")
                   .flex_1()
                   .min_h(px(0))
                   .overflow_y_scroll()
                   .flex_col()
                   .child(std::move(list)));
}

// ---- notification centre ----

Element render_notification_center(View& v, VCx& cx) {
    // Lists the notifications of the last successful read. A failed read leaves that list in place
    // and reports itself with a toast, so nothing about the error is drawn here.
    const auto& g = palette(v);
    const auto& s = v.state;
    Element list = div().flex_shrink_0().flex_col().gap(rems(0.375f));
    // Tested first, so that "no notifications" is not claimed while the answer is still on its
    // way. The rows of the previous read are hidden during that time.
    if (s.notifications_loading) {
        list.child(loading_text("Memuat notifikasi dari perangkat...", g));
    } else if (s.notifications.empty()) {
        list.child(loading_text("Tidak ada notifikasi aktif di HP.", g));
    } else {
        for (std::size_t i = 0; i < s.notifications.size(); ++i) {
            const auto& n = s.notifications[i];
            // The app's display name heads the entry in any case. Title and text follow only if
            // present, so an entry still shows where it came from when both are empty. min_w of 0
            // lets the column shrink beside the icon.
            Element body = div()
                               .flex_1()
                               .min_w(px(0))
                               .flex_col()
                               .gap(rems(0.125f))
                               .child(div()
                                          .text_size(px(10))
                                          .font_weight(FontWeight::Semibold)
                                          .text_color(opaque(g.accent))
                                          .child(ui::text(app_display_name(s.app_labels, n.package))));
            // An empty title or text adds no element at all; an empty one would still cost a line
            // or a gap in the column.
            if (!n.title.empty()) {
                body.child(div()
                               .text_size(rems(0.75f))
                               .font_weight(FontWeight::Semibold)
                               .text_color(opaque(g.text_primary))
                               .child(ui::text(n.title)));
            }
            if (!n.text.empty()) {
                body.child(div().text_size(px(10.5f)).text_color(opaque(g.text_secondary)).child(ui::text(n.text)));
            }
            // The listener takes a copy of the package name, as n refers into a list that the next
            // read replaces. The entry is drawn with items_start, so the icon stays at the top
            // when the text runs over several lines.
            list.child(div()
                           .id(fmt::format("taskora-notif-item-{}", i))
                           .flex()
                           .items_start()
                           .gap(rems(0.5f))
                           .p(rems(0.625f))
                           .rounded(rems(0.75f))
                           .bg(g.subtle_fill)
                           .hover(hover_bg(g.hover_fill))
                           .border_1()
                           .border_color(g.border)
                           .cursor_pointer()
                           .on_click(on_click_do(cx,
                                                 [package = n.package](View& v, Window&, VCx&) {
                                                     // Closes the panel before the app's window opens, so
                                                     // that the panel does not cover it. The notification
                                                     // itself is not dismissed, neither here nor on the
                                                     // phone by this handler.
                                                     v.state.notifications_open = false;
                                                     open_app_window(v.state, v.services, package);
                                                 }))
                           .child(app_icon_tile(s, n.package, 28, 7))
                           .child(std::move(body)));
        }
    }
    // The number in the title is the size of the stored list. During a refresh it still shows the
    // old count above the loading line, and changes when the answer is applied. Refresh starts a
    // new numbered read, so with two quick clicks the answer to the first is ignored.
    return panel_shell("taskora-notif-center", g)
        .right(px(16))
        .w(px(380))
        .h(px(420))
        .gap(rems(0.5f))
        .child(
            div()
                .flex_shrink_0()
                .flex()
                .items_center()
                .justify_between()
                .child(div()
                           .flex_col()
                           .child(div()
                                      .id("taskora-notif-title")
                                      .text_size(rems(0.875f))
                                      .font_weight(FontWeight::Bold)
                                      .text_color(opaque(g.text_primary))
                                      .child(ui::text(fmt::format("Notifikasi HP ({})", s.notifications.size()))))
                           .child(div()
                                      .text_size(px(10))
                                      .text_color(opaque(g.text_muted))
                                      .child(ui::text("Klik notifikasi untuk langsung buka aplikasinya di Taskora"))))
                .child(div()
                           .flex()
                           .items_center()
                           .gap(rems(0.25f))
                           .child(header_button("taskora-notif-refresh", "Refresh", g.text_secondary, false, g)
                                      .on_click(on_click_do(
                                          cx, [](View& v, Window&, VCx& cx) { refresh_notifications(v, cx); })))
                           .child(header_button("taskora-notif-close", "\u00D7", g.text_primary, true, g)
                                      .on_click(on_click_do(
                                          cx, [](View& v, Window&, VCx&) { v.state.notifications_open = false; })))))
        .child(div()
                   .id("taskora-notif-scroll")
                   .flex_1()
                   .min_h(px(0))
                   .overflow_y_scroll()
                   .flex_col()
                   .child(std::move(list)));
}

// ---- widgets ----

Element render_widgets(View& v, float desktop_width, VCx& cx) {
    // Draws the search box and, at the right edge, a column of cards for clock, telemetry and
    // note. Each has its own show flag, which the switches in quick settings set. The desktop
    // width is needed for the search box alone; the column is placed from the right edge.
    const auto& g = palette(v);
    const auto& s = v.state;
    const Rgba primary = opaque(g.text_primary);
    // Covers the whole desktop so that its children can be placed against the desktop's edges. It
    // has no press handler of its own; the cards stop their presses one by one.
    Element layer = div().id("taskora-widgets").absolute().inset_0();
    if (s.show_search_widget) {
        // At a desktop width of 1280 px the box is 370 px wide and starts at 455; at 700 px it is
        // 340 px wide and starts at 180.
        const auto place = search_box_place(desktop_width);
        Element field = div().flex_1().min_w(px(0)).flex().items_center().overflow_hidden();
        if (!s.search_text.empty()) {
            field.child(div()
                            .id("taskora-widget-google-text")
                            .text_size(rems(0.75f))
                            .text_color(primary)
                            .whitespace_nowrap()
                            .child(ui::text(s.search_text)));
        }
        // The caret appears while the box has the typing focus, after the text or before the hint.
        // This flag is the state's own search_focused, not the focus of the window toolkit, since
        // the view takes the keys for the drawer, the note and this box alike.
        if (s.search_focused) field.child(caret(s.caret_visible, g.accent));
        // The hint has two wordings: unfocused it says what the box is for, focused it says that
        // Enter starts the search.
        if (s.search_text.empty()) {
            field.child(div()
                            .text_size(rems(0.75f))
                            .text_color(opaque(g.text_muted))
                            .whitespace_nowrap()
                            .child(ui::text(s.search_focused ? "Ketik pencarian lalu Enter..."
                                                             : "Cari di Google atau ketik URL...")));
        }
        // The box starts at the same 18 px from the top as the card column, so the two line up.
        // The accent border follows search_focused. The round button on the right stops its press,
        // because the box's handler would otherwise close the panels and take the typing focus
        // before the click submits the search.
        layer.child(
            div()
                .id("taskora-widget-google")
                .absolute()
                .left(px(place.x))
                .top(px(18))
                .w(px(place.width))
                .h(px(42))
                .px(rems(0.875f))
                .rounded_full()
                .bg(g.widget_bg)
                .border_1()
                .border_color(s.search_focused ? opaque(g.accent) : g.border)
                .shadow_lg()
                .cursor(CursorStyle::IBeam)
                .flex()
                .items_center()
                .justify_between()
                .gap(rems(0.625f))
                .on_mouse_down(ui::MouseButton::Left,
                               cx.listener<MouseDownEvent>([](View& v, const MouseDownEvent&, Window& w, VCx& cx) {
                                   // First the press is kept from the desktop, then the view gets
                                   // the keyboard, then on_search_widget_press closes the panels,
                                   // saves a note under edit and turns the typing to this box.
                                   w.stop_propagation();
                                   v.focus_handle.focus(w);
                                   on_search_widget_press(v.state, v.services);
                                   cx.notify();
                               }))
                .child(div()
                           .flex_1()
                           .min_w(px(0))
                           .flex()
                           .items_center()
                           .gap(rems(0.625f))
                           .child(div()
                                      .w(px(22))
                                      .h(px(22))
                                      .flex_shrink_0()
                                      .rounded_full()
                                      .bg(rgba(0xFFFFFF18))
                                      .flex()
                                      .items_center()
                                      .justify_center()
                                      .text_size(rems(0.75f))
                                      .font_weight(FontWeight::Bold)
                                      .text_color(rgb(0x60A5FA))
                                      .child(ui::text("G")))
                           .child(std::move(field)))
                .child(div()
                           .id("taskora-widget-google-go")
                           .w(px(26))
                           .h(px(26))
                           .flex_shrink_0()
                           .rounded_full()
                           .bg(g.subtle_fill)
                           .hover(hover_bg(opaque(g.accent)))
                           .cursor_pointer()
                           .flex()
                           .items_center()
                           .justify_center()
                           .text_color(primary)
                           .on_mouse_down(ui::MouseButton::Left, &stop)
                           .on_click(cx.listener<ClickEvent>([](View& v, const ClickEvent&, Window&, VCx& cx) {
                               // The service is an empty function until install_panel_services has
                               // set it, and calling an empty std::function throws. The text is
                               // not passed along: the service reads search_text from the state
                               // and clears it, which is why a redraw follows.
                               if (v.services.open_web_search) v.services.open_web_search();
                               cx.notify();
                           }))
                           .child(svg("icons/search.svg").size(px(13)))));
    }
    // The cards stack from the top with 10 px between them. A hidden card is not added at all, so
    // the ones below it move up and leave no hole.
    Element column =
        div().id("taskora-widget-column").absolute().top(px(18)).right(px(22)).w(px(244)).flex_col().gap(px(10));
    // Common frame of the three cards. It sets a border colour that a caller can replace by
    // setting it again later in the chain, as the note card does. Padding and press handling are
    // also left to the caller.
    auto card = [&](std::string id) {
        return div()
            .id(std::move(id))
            .w_full()
            .rounded(rems(1))
            .bg(g.widget_bg)
            .border_1()
            .border_color(g.border)
            .shadow_lg()
            .flex_col();
    };
    // Time and date come as ready texts from the state, and the dock shows the same clock_text, so
    // the two cannot disagree. The card does nothing on a press but still stops it, to keep the
    // desktop from reacting.
    if (s.show_clock_widget) {
        column.child(
            card("taskora-widget-clock")
                .px(rems(1))
                .py(rems(0.875f))
                .gap(rems(0.25f))
                .on_mouse_down(ui::MouseButton::Left, &stop)
                .child(
                    div()
                        .flex()
                        .items_center()
                        .justify_between()
                        .child(div()
                                   .text_size(px(10))
                                   .font_weight(FontWeight::Semibold)
                                   .text_color(opaque(g.accent))
                                   .child(ui::text("TESK TASKORA")))
                        .child(
                            div().text_size(px(10)).text_color(opaque(g.text_muted)).child(ui::text(s.device_label))))
                .child(div()
                           .id("taskora-widget-clock-time")
                           .text_size(px(36))
                           .line_height(px(40))
                           .font_weight(FontWeight::Bold)
                           .text_color(primary)
                           .child(ui::text(s.clock_text)))
                .child(div().text_size(rems(0.75f)).text_color(opaque(g.text_secondary)).child(ui::text(s.date_text))));
    }
    if (s.show_telemetry_widget) {
        // The play key is filled with the accent and needs a hover colour that differs from the
        // neutral one of its two neighbours.
        const Rgba play_hover = theme::light_theme() ? rgb(0x64B5EB) : rgb(0x7AC7F5);
        // Colours are parameters since the play key stands out from the other two. The key code is
        // copied into the click handler, which runs after this lambda's arguments are gone. The
        // clicks send the same codes as the media keys in the dock.
        auto media = [&](std::string id, float width, std::string icon, float icon_size, std::uint32_t code, Rgba face,
                         Rgba hover, Rgba ink) {
            return div()
                .id(std::move(id))
                .w(px(width))
                .h(px(24))
                .rounded(rems(0.375f))
                .bg(face)
                .hover(hover_bg(hover))
                .cursor_pointer()
                .flex()
                .items_center()
                .justify_center()
                .text_color(ink)
                .on_click(
                    on_click_do(cx, [code](View& v, Window&, VCx&) { send_phone_key(v.state, v.services, code); }))
                .child(svg(std::move(icon)).size(px(icon_size)));
        };
        // All values come from one optional reading. Before the first one the card shows "Membaca
        // perangkat...", a dash and a red stub of 4 px. With 55 percent and 38.4 degrees it shows
        // "Baterai 55%", a green "38°C" and a green fill of 107.8 px. A failed later read keeps
        // the previous battery value, so the card does not fall back to the waiting text.
        column.child(
            card("taskora-widget-telemetry")
                .px(rems(0.875f))
                .py(rems(0.75f))
                .gap(rems(0.5f))
                .on_mouse_down(ui::MouseButton::Left, &stop)
                .child(div()
                           .flex()
                           .items_center()
                           .justify_between()
                           .child(div()
                                      .id("taskora-widget-battery")
                                      .text_size(rems(0.75f))
                                      .font_weight(FontWeight::Semibold)
                                      .text_color(primary)
                                      .child(ui::text(telemetry_battery_text(s.battery))))
                           .child(div()
                                      .id("taskora-widget-temp")
                                      .text_size(rems(0.75f))
                                      .font_weight(FontWeight::Medium)
                                      .text_color(telemetry_temperature_colour(s.battery))
                                      .child(ui::text(telemetry_temperature_text(s.battery)))))
                .child(div()
                           .w_full()
                           .h(px(5))
                           .rounded_full()
                           .bg(g.subtle_fill)
                           .overflow_hidden()
                           .child(div()
                                      .id("taskora-widget-battery-fill")
                                      .h_full()
                                      .w(px(battery_fill_width(s.battery)))
                                      .rounded_full()
                                      .bg(battery_fill_colour(s.battery))))
                .child(div()
                           .flex()
                           .items_center()
                           .justify_between()
                           .pt(rems(0.25f))
                           .border_t(1)
                           .border_color(g.border)
                           .child(div()
                                      .text_size(px(10.5f))
                                      .text_color(opaque(g.text_muted))
                                      .child(ui::text("Kontrol Media HP")))
                           .child(div()
                                      .flex()
                                      .items_center()
                                      .gap(rems(0.25f))
                                      .child(media("taskora-w-prev", 26, "icons/skip-back.svg", 11.5f,
                                                   KEYCODE_MEDIA_PREVIOUS, g.subtle_fill, g.hover_fill, primary))
                                      .child(media("taskora-w-play", 28, "icons/play-pause.svg", 12,
                                                   KEYCODE_MEDIA_PLAY_PAUSE, opaque(g.accent), play_hover, DARK_INK))
                                      .child(media("taskora-w-next", 26, "icons/skip-forward.svg", 11.5f,
                                                   KEYCODE_MEDIA_NEXT, g.subtle_fill, g.hover_fill, primary)))));
    }
    if (s.show_notes_widget) {
        // The heading is built apart from the card because the clear button joins it only when
        // there is a note.
        Element head = div().flex().items_center().justify_between().child(div()
                                                                               .text_size(px(10))
                                                                               .font_weight(FontWeight::Semibold)
                                                                               .text_color(opaque(g.accent))
                                                                               .child(ui::text("CATATAN CEPAT")));
        // The button lies in a card whose press handler starts editing. Its press is stopped, so
        // clearing the note does not also open it for typing. The click saves the empty text at
        // once, and with the note empty the button is gone at the next render.
        if (!s.sticky_note.empty()) {
            head.child(div()
                           .id("taskora-note-clear")
                           .text_size(px(9.5f))
                           .text_color(opaque(g.text_muted))
                           .hover([](StyleRefinement& r) { r.text_color(ALERT_RED); })
                           .cursor_pointer()
                           .on_mouse_down(ui::MouseButton::Left, &stop)
                           .on_click(on_click_do(
                               cx, [](View& v, Window&, VCx&) { on_sticky_note_clear(v.state, v.services); }))
                           .child(ui::text("Hapus")));
        }
        // The height is a minimum, and the body wraps its lines, so the card grows with the note.
        // Its accent border replaces the one set by card while the note is being edited.
        // note_body_text supplies the caret as a character within the text, so the caret element
        // of the search fields is not used here, and the hint is muted while a real note has the
        // primary colour.
        column.child(
            card("taskora-widget-note")
                .min_h(px(104))
                .px(rems(0.875f))
                .py(rems(0.75f))
                .gap(rems(0.375f))
                .border_color(s.note_editing ? opaque(g.accent) : g.border)
                .cursor(CursorStyle::IBeam)
                .on_mouse_down(ui::MouseButton::Left,
                               cx.listener<MouseDownEvent>([](View& v, const MouseDownEvent&, Window& w, VCx& cx) {
                                   // Like the search box: keep the press, take the keyboard, then
                                   // let on_sticky_note_press close the panels, drop the search
                                   // focus and start editing with the caret shown.
                                   w.stop_propagation();
                                   v.focus_handle.focus(w);
                                   on_sticky_note_press(v.state, v.services);
                                   cx.notify();
                               }))
                .child(std::move(head))
                .child(div()
                           .id("taskora-note-body")
                           .text_size(rems(0.75f))
                           .whitespace_normal()
                           .text_color(opaque(s.sticky_note.empty() ? g.text_muted : g.text_primary))
                           .child(ui::text(note_body_text(s)))));
    }
    // Added after the search box, and also when all three cards are hidden; it is then an empty
    // column.
    layer.child(std::move(column));
    return layer;
}

}  // namespace tesk::app::taskora::panels
