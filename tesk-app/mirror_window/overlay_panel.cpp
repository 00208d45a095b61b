/*
 * Builds the floating panel's element tree from a snapshot of battery, frame rate and log lines,
 * and keeps no state between calls. The caller passes one action, which is copied into the button
 * listeners; a press hands back only a button identifier, so its effect is decided outside. The
 * battery reading becomes text and a colour in two separate functions, whose results meet in one
 * chip of the status row.
 */
#include "tesk-app/mirror_window/overlay_panel.hpp"

#include <fmt/format.h>

#include "tesk-app/mirror_window/colors.hpp"

namespace tesk::app::mirror_window {

using ui::div;
using ui::px;

std::string battery_text(const std::optional<BatteryReading>& battery) {
    if (!battery) return "—";
    // The temperature is rounded to whole degrees: level 55, not charging, at 36.6 degrees gives
    // "55% • 37°C".
    return fmt::format("{}%{} • {:.0f}°C", battery->level, battery->charging ? " +" : "", battery->temperature);
}

// The tests run in order of priority: a low charge wins over heat, so level 15 at 45 degrees is
// shown as low. Both limits are inclusive: 20 is low and 21 is not, and 42.0 degrees is hot.
ui::Rgba battery_color(const std::optional<BatteryReading>& battery, bool light_theme) {
    if (!battery) return colors::MUTED.pick(light_theme);
    if (battery->level <= 20) return light_theme ? colors::BATTERY_LOW_ON_LIGHT : colors::BATTERY_LOW;
    if (battery->temperature >= 42.0f) return light_theme ? colors::BATTERY_HOT_ON_LIGHT : colors::BATTERY_HOT;
    return light_theme ? colors::BATTERY_GOOD_ON_LIGHT : colors::BATTERY_GOOD;
}

// Covers mouse-down events only; releases, moves and the wheel are not stopped by it. It captures
// nothing, so it does not depend on the lifetime of the panel's input.
ui::Listener<ui::MouseDownEvent> stop_propagation_listener() {
    return [](const ui::MouseDownEvent&, ui::Window& w, ui::App&) { w.stop_propagation(); };
}

namespace {

// The background follows the theme, but the caption's colour comes from the caller, because the
// battery's colour depends on the reading.
ui::Element pill(std::string id, std::string caption, ui::Rgba color, bool light) {
    return div()
        .id(std::move(id))
        .flex_1()
        .py(px(4))
        .px(px(8))
        .rounded(px(6))
        .bg(colors::CHIP.pick(light))
        .text_size(px(10.5f))
        .text_color(color)
        .child(std::move(caption));
}

// The listener holds its own copies of `action` and `which`, because it runs long after this call,
// when the caller's reference may be gone.
ui::Element button(std::string id, std::string caption, PanelButton which, const PanelAction& action, bool light) {
    const ui::Rgba hover = colors::CHIP_HOVER.pick(light);
    return div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .justify_center()
        .text_center()
        .py(px(5))
        .rounded(px(6))
        .border_1()
        .border_color(colors::PANEL_BORDER.pick(light))
        .bg(colors::CHIP.pick(light))
        .hover([&](ui::StyleRefinement& s) { s.bg(hover); })
        .cursor_pointer()
        .text_color(colors::FOREGROUND.pick(light))
        .text_size(px(11))
        .font_weight(ui::FontWeight::Medium)
        .on_mouse_down(ui::MouseButton::Left,
                       [action, which](const ui::MouseDownEvent&, ui::Window& w, ui::App& app) {
                           // Calling an empty std::function throws, so a panel built without an
                           // action ignores the press instead.
                           if (action) action(which, w, app);
                       })
        .child(std::move(caption));
}

}  // namespace

// The button grid and the log are built first and then moved into the panel, whose children run
// from top to bottom: title, status, buttons, log.
ui::Element render_overlay_panel(const OverlayPanelInput& input, PanelAction action) {
    const bool light = input.light_theme;
    struct Row {
        const char* id;
        const char* caption;
        PanelButton which;
    };
    // The grid is drawn in the order written here. Only `which` reaches the action, so a caption
    // can change without touching the code that handles the press.
    static constexpr Row ROWS[3][3] = {
        {{"ov-home", "Home", PanelButton::Home},
         {"ov-back", "Back", PanelButton::Back},
         {"ov-recents", "Recents", PanelButton::Recents}},
        {{"ov-vol-up", "Vol+", PanelButton::VolumeUp},
         {"ov-vol-dn", "Vol-", PanelButton::VolumeDown},
         {"ov-power", "Power", PanelButton::Power}},
        {{"ov-mute", "Mute", PanelButton::Mute},
         {"ov-pause", "Pause", PanelButton::Pause},
         {"ov-fullscreen", "Full", PanelButton::Fullscreen}},
    };
    auto buttons = div().id("ov-buttons").flex_col().gap(px(6));
    for (const auto& row : ROWS) {
        auto r = div().flex_row().gap(px(6));
        for (const auto& b : row) r.child(button(b.id, b.caption, b.which, action, light));
        buttons.child(std::move(r));
    }
    auto log = div().id("ov-log").flex_col().gap(px(2)).pt(px(4));
    for (const auto& line : input.log_lines) {
        // Lines are drawn in the order given and are not counted here, so the caller limits their
        // number. A long line is cut at the panel's width instead of wrapping.
        log.child(div()
                      .w_full()
                      .overflow_hidden()
                      .whitespace_nowrap()
                      .text_size(px(9.5f))
                      .text_color(colors::HINT.dark)
                      .child(line));
    }
    // The background is one colour for both themes, so text lying directly on it uses the dark
    // variants, while chips and buttons bring their own background and follow `light`. Content
    // beyond the maximum height is hidden, and the log suffers first because it comes last.
    return div()
        .id("overlay-panel")
        .absolute()
        .top(px(8))
        .right(px(8))
        .w(px(220))
        .max_h(px(420))
        .rounded(px(12))
        .border_1()
        .border_color(colors::PANEL_BORDER.pick(light))
        .bg(colors::PANEL_BACKGROUND)
        .p(px(12))
        .overflow_hidden()
        .shadow_md()
        .flex_col()
        .gap(px(8))
        .text_color(colors::FOREGROUND.dark)
        .on_mouse_down(ui::MouseButton::Left, stop_propagation_listener())
        .child(div()
                   .flex_row()
                   .items_center()
                   .justify_between()
                   .child(div().text_size(px(12)).font_weight(ui::FontWeight::Bold).child("Tesk Panel"))
                   .child(div()
                              .id("overlay-close")
                              .text_size(px(14))
                              .text_color(colors::MUTED.dark)
                              .cursor_pointer()
                              .on_mouse_down(ui::MouseButton::Left,
                                             [action](const ui::MouseDownEvent&, ui::Window& w, ui::App& app) {
                                                 // The panel does not hide itself: the receiver of
                                                 // Close has to stop rendering it.
                                                 if (action) action(PanelButton::Close, w, app);
                                             })
                              .child("×")))
        .child(div()
                   .id("ov-status")
                   .flex_row()
                   .gap(px(8))
                   .child(pill("ov-battery", battery_text(input.battery), battery_color(input.battery, light), light))
                   .child(pill("ov-fps", fmt::format("{:.0f} fps", input.fps), colors::ACCENT_TEXT.pick(light), light)))
        .child(std::move(buttons))
        .child(std::move(log));
}

}  // namespace tesk::app::mirror_window
