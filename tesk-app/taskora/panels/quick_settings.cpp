// Element tree of quick settings. Built anew on every render from the desktop state.
#include <fmt/format.h>

#include "tesk-app/taskora/panels/panel_elements.hpp"

namespace tesk::app::taskora::panels {

// Builds the quick settings panel as a fresh element tree: a header with a close button, four
// action tiles, a row of size presets for new app windows and a row of desktop widget switches.
// Colours and captions are read from the desktop state while the tree is built, so a highlight is
// only as current as the last render. Clicks go back the other way: each handler gets the view
// again as an argument and changes its state or starts a phone job through the shared panel
// functions. The rows are built first and moved into the panel shell at the end.
Element render_quick_settings(View& v, VCx& cx) {
    const auto& g = palette(v);
    // Read only while the tree is built. The click handlers run later and must not capture this
    // reference or the other locals, so they take the state from their own view argument.
    const auto& s = v.state;
    const Rgba primary = opaque(g.text_primary);
    // Returns the tile without a handler, and the caller chains its own click action. Three tiles
    // of 146 px need 438 px, more than the panel's 330, so at most two share a row and the four
    // wrap.
    auto tile = [&](std::string id, std::string icon, std::string caption, bool active) {
        return div()
            .id(std::move(id))
            .w(px(146))
            .p(rems(0.625f))
            .rounded(rems(0.75f))
            .border_1()
            .border_color(g.border)
            .bg(active ? g.accent : g.subtle_fill)
            .text_color(active ? DARK_INK : primary)
            .hover(hover_bg(g.hover_fill))
            .cursor_pointer()
            .flex()
            .items_center()
            .gap(rems(0.5f))
            .child(svg(std::move(icon)).size(px(15)))
            .child(div().text_size(rems(0.75f)).font_weight(FontWeight::Medium).child(ui::text(std::move(caption))));
    };
    // Only the screen tile passes a changing active flag, and its icon and caption switch with it.
    // The other three start a one-off action and have no lasting state to show, so they pass
    // false.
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
    // The counter is cast straight to the enum, so the bound must match the presets numbered 0 to
    // 3. The handler captures the preset by value because the loop variable is gone by the time of
    // a click.
    for (std::uint8_t p = 0; p < 4; ++p) {
        const auto preset = static_cast<WindowPreset>(p);
        const bool chosen = s.new_window_preset == preset;
        // The element id comes from the preset's label, so two presets with the same label would
        // share an id.
        presets.child(
            div()
                .id(fmt::format("taskora-qs-res-{}", preset_info(preset).label))
                .flex_1()
                .py(rems(0.375f))
                .rounded(rems(0.5f))
                .bg(chosen ? g.accent : g.subtle_fill)
                .hover(hover_bg_and_ink(g.hover_fill, primary))
                .cursor_pointer()
                .text_center()
                .text_size(px(10.5f))
                .font_weight(FontWeight::Medium)
                .text_color(chosen ? DARK_INK : primary)
                .on_click(on_click_do(cx, [preset](View& v, Window&, VCx&) { on_preset_chip(v.state, preset); }))
                .child(ui::text(std::string(preset_info(preset).label))));
    }
    Element widgets = div().flex().items_center().gap(rems(0.25f));
    // The index carries one order through three places: the shown flag, the toggle and the
    // caption. Index 2, for example, reads and flips telemetry and is captioned "Telemetri". The
    // bound is the caption table's size; the toggle treats an index above 2 as the note.
    for (std::size_t i = 0; i < 4; ++i) {
        const bool on = widget_shown(s, i);
        widgets.child(div()
                          .id(fmt::format("taskora-qs-wid-{}", i))
                          .flex_1()
                          .py(rems(0.25f))
                          .rounded(rems(0.5f))
                          .bg(on ? g.accent : g.subtle_fill)
                          .hover(hover_bg_and_ink(g.hover_fill, primary))
                          .cursor_pointer()
                          .text_center()
                          .text_size(px(10))
                          .font_weight(FontWeight::Semibold)
                          .text_color(on ? DARK_INK : primary)
                          .on_click(on_click_do(cx, [i](View& v, Window&, VCx&) { on_qs_widget_toggle(v.state, i); }))
                          .child(ui::text(std::string(WIDGET_CAPTIONS[i]))));
    }
    // Takes the row by value and moves it under a muted caption, so a row passed in with std::move
    // is used up.
    auto section = [&](std::string caption, Element row) {
        return div()
            .flex_col()
            .gap(rems(0.25f))
            .child(div().text_size(px(10.5f)).text_color(opaque(g.text_muted)).child(ui::text(std::move(caption))))
            .child(std::move(row));
    };
    // The three rows are moved in here, so chips or tiles must be added to them before this point.
    return panel_shell("taskora-quick-settings", g)
        .right(px(16))
        .w(px(330))
        .gap(rems(0.625f))
        .child(panel_header(icon_title("icons/sliders.svg", "Quick Settings Taskora", g),
                            icon_square("taskora-qs-close", "icons/x.svg", 22, primary, ALERT_RED, g)
                                .on_click(on_click_do(cx, [](View& v, Window&, VCx&) { on_qs_close(v.state); }))))
        .child(std::move(tiles))
        .child(section("Resolusi Jendela Aplikasi Baru", std::move(presets)))
        .child(section("Tampilkan Widget Desktop", std::move(widgets)));
}

}  // namespace tesk::app::taskora::panels
