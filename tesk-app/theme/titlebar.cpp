/*
 * Builds the title bar as an element tree and gives its controls their click handling.
 * `render_titlebar` lays out two siblings: a drag area holding the text from `titlebar_title`, and
 * a row of buttons. Minimise, maximise and drag act directly on the window that delivers the
 * event. The other controls run callbacks from `TitleBarActions`, which are moved into their
 * listeners, so the bar needs no knowledge of the workspace. Nothing is kept between renders:
 * title, pills and labels are worked out again from the `TitleBarInput` passed in.
 */
#include "tesk-app/theme/titlebar.hpp"

#include <fmt/format.h>

#include <utility>

#include "tesk-app/theme/palette.hpp"
#include "tesk-app/theme/phone_text.hpp"

namespace tesk::app::theme {
namespace {

using ui::div;
using ui::px;
using ui::rems;

using Action = std::function<void(ui::Window&, ui::App&)>;

// Adapts a stored action to a click listener. The listener owns the action and tests it on each
// click, so a control whose action was left empty can still be drawn and simply does nothing.
ui::Listener<ui::ClickEvent> run(Action action) {
    return [action = std::move(action)](const ui::ClickEvent&, ui::Window& w, ui::App& app) {
        if (action) action(w, app);
    };
}

ui::Element text_button(std::string id, std::string caption, ui::Rgba caption_color, Action action) {
    const Palette& p = palette();
    const ui::Rgba hovered = p.button_hover;
    return div()
        .id(std::move(id))
        .h_full()
        .px(rems(0.5f))
        .flex_row()
        .items_center()
        .justify_center()
        .text_size(px(10))
        .font_weight(ui::FontWeight::Medium)
        .text_color(caption_color)
        .cursor_pointer()
        .hover([&](ui::StyleRefinement& s) { s.bg(hovered); })
        .on_click(run(std::move(action)))
        .child(std::move(caption));
}

// Takes a ready listener rather than an `Action`, because close has to do more than run one
// callback. The hover colour is a parameter so that close can turn red while the others use the
// common button colour.
ui::Element window_button(std::string id, std::string icon, float icon_size, ui::Rgba hover,
                          ui::Listener<ui::ClickEvent> on_click) {
    const Palette& p = palette();
    return div()
        .id(std::move(id))
        .w(px(36))
        .h_full()
        .flex_row()
        .items_center()
        .justify_center()
        .cursor_pointer()
        .hover([&](ui::StyleRefinement& s) { s.bg(hover); })
        .on_click(std::move(on_click))
        .child(ui::svg(std::move(icon)).size(px(icon_size)).text_color(p.muted_text));
}

}  // namespace

// The first match wins: status message, connecting text, streaming title, plain name. A status
// message therefore hides even the live statistics, in both windows.
std::string titlebar_title(const TitleBarInput& input, WindowKind kind) {
    if (input.status_message) return *input.status_message;
    const auto& state = input.session_state.value;
    if (const auto* c = std::get_if<protocol::SessionConnecting>(&state)) return c->text;
    if (const auto* s = std::get_if<protocol::SessionStreaming>(&state)) {
        if (kind == WindowKind::Main) return fmt::format("Tesk Halvane — Kontrol ({})", s->device_name);
        // A width of 0 counts as no frame size yet, and the title falls through to the device
        // name. With 1080, 2400, 59.94 and 8000 the result is "1080x2400 • 59.9 fps • 8000 kbps".
        if (input.streaming && input.stats.width != 0) {
            return fmt::format("{}x{} • {:.1f} fps • {} kbps", input.stats.width, input.stats.height, input.stats.fps,
                               input.stats.kbps);
        }
        return fmt::format("Tesk Halvane — {}", s->device_name);
    }
    return kind == WindowKind::Main ? "Tesk Halvane" : "Tesk Halvane — Mirror";
}

void titlebar_drag(ui::Window& window) {
    if (window.is_maximized()) window.restore();
    window.begin_move();
}

void toggle_maximize(ui::Window& window) {
    if (window.is_maximized()) {
        window.restore();
    } else {
        window.maximize();
    }
}

// `actions` is taken by value so that each callback can be moved into the one control that uses
// it. Callbacks for controls that are not drawn are dropped when the function returns.
ui::Element render_titlebar(const TitleBarInput& input, WindowKind kind, TitleBarActions actions) {
    const Palette& p = palette();
    const bool main = kind == WindowKind::Main;

    // `flex_1` gives this element the width the buttons leave over, so the free part of the bar
    // drags the window. The buttons are a sibling, not children, which keeps a press on them out
    // of this handler.
    ui::Element drag = div();
    drag.id(main ? "main-titlebar-drag" : "mirror-titlebar-drag")
        .flex_1()
        .h_full()
        .px(rems(0.75f))
        .flex_row()
        .items_center()
        .text_size(px(12))
        .font_weight(ui::FontWeight::Medium)
        .text_color(p.muted_text)
        .on_mouse_down(ui::MouseButton::Left,
                       [](const ui::MouseDownEvent&, ui::Window& w, ui::App&) { titlebar_drag(w); })
        .child(phone_label(titlebar_title(input, kind)));  // holds the phone's name
    if (input.paused) {
        drag.child(div()
                       .id("tb-pause-pill")
                       .flex_shrink_0()
                       .ml(rems(0.5f))
                       .py(rems(0.125f))
                       .px(rems(0.375f))
                       .rounded(rems(0.25f))
                       .bg(p.pause_amber)
                       .text_size(px(9.5f))
                       .font_weight(ui::FontWeight::Bold)
                       .text_color(p.on_amber)
                       .child("PAUSE"));
    }

    ui::Element buttons = div();
    buttons.h_full().flex_shrink_0().flex_row().items_center();
    // The pill is both indicator and control: clicking it runs `toggle_recording`. It is drawn
    // only while a recording is active on a streaming session, so from the bar that action is
    // offered just in this state.
    if (input.streaming && input.recording_active) {
        buttons.child(div()
                          .id("tb-rec-pill")
                          .mr(rems(0.25f))
                          .py(rems(0.125f))
                          .px(rems(0.5f))
                          .rounded_full()
                          .bg(p.alert_red)
                          .cursor_pointer()
                          .flex_row()
                          .items_center()
                          .justify_center()
                          .gap(rems(0.25f))
                          .text_size(rems(0.75f))
                          .text_color(p.text)
                          .on_click(run(std::move(actions.toggle_recording)))
                          .child(ui::svg("icons/record.svg").size(px(9)).text_color(p.text))
                          .child("REC"));
    }
    if (main) {
        // The label names the theme a click leads to, not the current one: with `light_theme` true
        // it reads "Gelap" (dark).
        buttons.child(text_button("win-theme-toggle", input.light_theme ? "Gelap" : "Terang", p.muted_text,
                                  std::move(actions.toggle_theme)));
        buttons.child(text_button("win-help-btn", "Panduan", p.muted_text, std::move(actions.toggle_help)));
        buttons.child(text_button("win-tray", "Tray", p.faint_text, std::move(actions.hide_to_tray)));
    }
    buttons.child(window_button("win-min", "icons/minus.svg", 13, p.button_hover,
                                [](const ui::ClickEvent&, ui::Window& w, ui::App&) { w.minimize(); }));
    buttons.child(window_button("win-max", "icons/maximize.svg", 12, p.button_hover,
                                [](const ui::ClickEvent&, ui::Window& w, ui::App&) { toggle_maximize(w); }));
    // `before` must run ahead of `remove_window`, since it receives the window and does its
    // cleanup while that window still exists. An empty callback just closes the window.
    buttons.child(
        window_button("win-close", "icons/x.svg", 13, p.alert_red,
                      [before = std::move(actions.before_close)](const ui::ClickEvent&, ui::Window& w, ui::App& app) {
                          if (before) before(w, app);
                          w.remove_window();
                      }));

    return div()
        .h(px(32))
        .w_full()
        .flex_shrink_0()
        .flex_row()
        .items_center()
        .justify_between()
        .bg(p.panel_background)
        .border_b(1)
        .border_color(p.line)
        .child(std::move(drag))
        .child(std::move(buttons));
}

}  // namespace tesk::app::theme
