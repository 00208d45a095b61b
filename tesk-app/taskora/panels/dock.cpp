// Element tree of the floating dock. Built anew on every render from the desktop state.
#include <fmt/format.h>

#include "tesk-app/taskora/panels/panel_elements.hpp"
#include "tesk-app/theme/phone_text.hpp"

namespace tesk::app::taskora::panels {

namespace {

// Lays the dock out as one row of three parts: a left group with the apps button, the preset chips
// and the pinned apps, a middle strip with one entry per open window, and a right group of
// controls and readouts. The small builders in the unnamed namespace return finished shapes or
// bare ones to which render_dock adds children and click handlers. Nothing is kept between
// renders: a handler receives the view again when it runs, changes its state, and the redraw that
// follows rebuilds the row from that state. Handlers therefore capture only copied values, such as
// a package or a window id.
constexpr Rgba RUNNING_TINT = rgba(0x2563EB33);
// A window's entry in the dock is at most this wide; a longer name is cut with an ellipsis.
constexpr float DOCK_ITEM_MAX_WIDTH = 200;

// Returns the square without a click handler, so the caller has to chain one. The active flag
// swaps fill, border and ink together, because the dark ink is meant for the accent fill and the
// primary text colour for the subtle one.
Element dock_square(std::string id, std::string icon, bool active, const GlassPalette& g) {
    return div()
        .id(std::move(id))
        .w(px(28))
        .h(px(28))
        .flex_shrink_0()
        .rounded(rems(0.5f))
        .bg(active ? g.accent : g.subtle_fill)
        .border_1()
        .border_color(active ? g.accent : g.border)
        .text_color(active ? DARK_INK : opaque(g.text_primary))
        .hover(hover_bg(g.hover_fill))
        .cursor_pointer()
        .flex()
        .items_center()
        .justify_center()
        .child(svg(std::move(icon)).size(px(13.5f)));
}

// Sets no fill or border of its own, so the capsule around it shows through until a caller adds a
// background, as the mute key does. The icon size is a parameter because the keys draw their icons
// between 12 and 13 px within the same 24 by 22 px box.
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

// Neither shrinks nor wraps, so a readout stays whole on one line when the dock gets narrow; the
// window strip gives up the width instead.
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

// The element id is built from the preset's label, so two presets need different labels to keep
// their ids apart. The click handler copies the preset and does not refer back to this call's
// arguments.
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
        .text_color(active ? DARK_INK : opaque(g.text_primary))
        .font_weight(active ? FontWeight::Semibold : FontWeight::Medium)
        .text_size(px(10))
        .hover(hover_bg_and_ink(g.hover_fill, opaque(g.text_primary)))
        .cursor_pointer()
        .whitespace_nowrap()
        .on_click(on_click_do(cx, [preset](View& v, Window&, VCx&) { on_preset_chip(v.state, preset); }))
        .child(ui::text(std::string(preset_info(preset).label)));
}

// A left click opens the app and a right press toggles its pin. Both handlers hold their own copy
// of the package name, since the reference passed in points into the state's pin list, which may
// have changed by the time they run.
Element dock_pinned_item(View& v, const std::string& package, std::size_t position, VCx& cx) {
    const auto& g = palette(v);
    // Counts a window in any condition, minimized ones included. With windows of packages A and B
    // open, a pin for B gets the running tint and a pin for C keeps the subtle fill.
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
                           // Keeps the right press from travelling on to handlers of the elements
                           // around the pin.
                           w.stop_propagation();
                           toggle_taskbar_pin(v.state, v.services, package);
                           // This listener is built directly and not through on_click_do, so it
                           // has to ask for the redraw itself; without it the changed pin would
                           // not show until something else caused a render.
                           cx.notify();
                       }))
        .child(app_icon_tile(v.state, package, 22, 6));
}

// The entry keeps its natural width up to the cap and does not shrink in the strip. Inside it the
// name has a minimum width of 0, which lets it become narrower than its text so that the icon and
// the padding keep their room.
Element dock_window_item(View& v, const TaskoraAppWindow& win, VCx& cx) {
    const auto& g = palette(v);
    // Focus alone is not enough: if focused_window is 3 and window 3 is minimized, its entry is
    // drawn with the subtle fill and muted ink, not with the accent.
    const bool active = v.state.focused_window == win.id && !win.minimized;
    const Rgba ink = active ? DARK_INK : opaque(win.minimized ? g.text_muted : g.text_primary);
    // Copied so that the click handler holds a plain number and not a reference to a window in the
    // state's list, which can change before the click.
    const std::uint32_t id = win.id;
    return div()
        .id(fmt::format("taskora-tb-win-{}", win.id))
        .flex_shrink_0()
        .max_w(px(DOCK_ITEM_MAX_WIDTH))
        .px(rems(0.625f))
        .py(rems(0.25f))
        .rounded(rems(0.5f))
        .bg(active ? g.accent : g.subtle_fill)
        .border_1()
        .border_color(active ? g.accent : g.border)
        .text_color(ink)
        .hover(hover_bg_and_ink(g.hover_fill, opaque(win.minimized ? g.text_muted : g.text_primary)))
        .cursor_pointer()
        .flex()
        .items_center()
        .gap(rems(0.375f))
        .on_click(on_click_do(cx, [id](View& v, Window&, VCx&) { on_dock_window_item(v.state, id); }))
        .child(app_icon_tile(v.state, win.package, 16, 4))
        .child(div()
                   .id(fmt::format("taskora-tb-name-{}", win.id))
                   .min_w(px(0))
                   .text_size(rems(0.75f))
                   .child(theme::phone_label(win.name)));
}

}  // namespace

Element render_dock(View& v, VCx& cx) {
    const auto& g = palette(v);
    const auto& s = v.state;
    Element presets = div().flex().items_center().gap(rems(0.25f));
    // The loop casts 0 to 3 straight to WindowPreset, so those four values must be valid presets,
    // and their numeric order is the order of the chips. A preset added with the value 4 would get
    // no chip until the bound is raised.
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
                       .text_color(s.drawer_open ? DARK_INK : opaque(g.text_primary))
                       .hover(hover_bg(s.drawer_open ? g.accent : g.hover_fill))
                       .cursor_pointer()
                       .flex()
                       .items_center()
                       .gap(rems(0.375f))
                       .on_click(on_click_do(cx,
                                             [](View& v, Window& w, VCx&) {
                                                 // Moves the keyboard focus to the view before
                                                 // on_dock_apps runs, so key presses that follow the
                                                 // click go to the view.
                                                 v.focus_handle.focus(w);
                                                 on_dock_apps(v.state, v.services);
                                             }))
                       .child(svg("icons/apps-grid.svg").size(px(14)))
                       .child(div().text_size(rems(0.75f)).font_weight(FontWeight::Semibold).child(ui::text("Apps"))))
            .child(std::move(presets));
    // Skipped when nothing is pinned, because the group carries its own margin, padding and left
    // border and would leave a lone divider beside the chips.
    if (!s.pinned_taskbar.empty()) {
        Element pins = div()
                           .flex()
                           .items_center()
                           .gap(rems(0.25f))
                           .ml(rems(0.25f))
                           .pl(rems(0.5f))
                           .border_l(1)
                           .border_color(g.border);
        // The index picks the package and also forms the element id, so ids stay distinct whatever
        // the package names are.
        for (std::size_t i = 0; i < s.pinned_taskbar.size(); ++i)
            pins.child(dock_pinned_item(v, s.pinned_taskbar[i], i, cx));
        left.child(std::move(pins));
    }
    // Takes the width that the two fixed side groups leave, and may shrink to nothing. Its entries
    // do not shrink, so the surplus is clipped: five entries at the full 200 px need 1000 px plus
    // gaps, and an 800 px strip cuts off the last.
    Element strip = div().flex_1().min_w(px(0)).flex().items_center().gap(rems(0.375f)).overflow_hidden();
    for (const auto& w : s.windows) strip.child(dock_window_item(v, w, cx));

    const Rgba secondary = opaque(g.text_secondary);
    const Rgba primary = opaque(g.text_primary);
    // Adds a click that sends one key code to the phone. The references it captures are used only
    // while this function runs; the handler copies the code. The mute key below calls dock_key
    // directly, since it toggles the desktop audio and sends no key code, and its fill is fully
    // transparent while sound is on.
    auto key = [&](std::string id, std::string icon, float size, Rgba colour, std::uint32_t code) {
        return dock_key(std::move(id), std::move(icon), size, colour, g)
            .on_click(on_click_do(cx, [code](View& v, Window&, VCx&) { send_phone_key(v.state, v.services, code); }));
    };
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
                                                 // The file list is fetched only when on_dock_files
                                                 // returns true; otherwise the click ends with the
                                                 // plain redraw.
                                                 if (on_dock_files(v.state)) refresh_phone_files(v, cx);
                                             })))
            .child(dock_square("taskora-qs-btn", "icons/sliders.svg", s.quick_settings_open, g)
                       .on_click(on_click_do(cx, [](View& v, Window&, VCx&) { on_dock_quick_settings(v.state); })))
            .child(dock_square("taskora-wp-btn", "icons/image.svg", s.wallpaper_picker_open, g)
                       .on_click(on_click_do(cx, [](View& v, Window&, VCx&) { on_dock_wallpaper(v.state); })))
            .child(dock_square("taskora-notif-btn", "icons/bell.svg", s.notifications_open, g)
                       .on_click(on_click_do(cx,
                                             [](View& v, Window&, VCx& cx) {
                                                 // Same rule as for the files button: the return
                                                 // value decides whether the notifications are
                                                 // fetched again.
                                                 if (on_dock_notifications(v.state)) refresh_notifications(v, cx);
                                             })))
            .child(pill(dock_battery_text(s.battery), g.good_text, g))
            .child(pill(s.clock_text, primary, g));

    // The dock's top edge lies 10 + 50 = 60 px above the bottom, and panel_shell places its panels
    // at 72 px, so 12 px stay free between them when both share a container. Left presses stop
    // here and do not reach what lies beneath the dock.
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

}  // namespace tesk::app::taskora::panels
