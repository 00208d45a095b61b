// Element trees of the desktop widgets. Built anew on every render from the desktop state.
#include "tesk-app/taskora/panels/panel_elements.hpp"
#include "tesk-app/theme/phone_text.hpp"

namespace tesk::app::taskora::panels {

// Builds one layer in a fixed child order: the search box, then a right-hand column with the
// clock, telemetry and note cards. Each part is added only if its show_ flag in the state is set.
// desktop_width matters to the search box alone, as the column hangs on the right edge.
Element render_widgets(View& v, float desktop_width, VCx& cx) {
    const auto& g = palette(v);
    // The handlers attached below run after this call has returned, so none of them captures s or
    // g. Each works on the View it is handed and reads v.state afresh.
    const auto& s = v.state;
    const Rgba primary = opaque(g.text_primary);
    Element layer = div().id("taskora-widgets").absolute().inset_0();
    if (s.show_search_widget) {
        // Just x and width follow the desktop width. The top of 18 and height of 42 are fixed, so
        // the box ends 60 px down at any window size.
        const auto place = search_box_place(desktop_width);
        Element field = fill_row().overflow_hidden();
        // Child order is what the user sees: text, caret, hint. With "abc" typed and focus on, the
        // row is the text and then the caret. With nothing typed and focus on, the caret comes
        // first and the hint follows it. Without focus, an empty box holds the hint alone.
        if (!s.search_text.empty()) field.child(field_line(s.search_text, primary).id("taskora-widget-google-text"));
        // The caret remains a child for as long as the box has focus; blinking is passed in as
        // caret_visible, not done by adding and dropping the element.
        if (s.search_focused) field.child(caret(s.caret_visible, g.accent));
        if (s.search_text.empty()) {
            field.child(
                field_line(s.search_focused ? "Ketik pencarian lalu Enter..." : "Cari di Google atau ketik URL...",
                           opaque(g.text_muted)));
        }
        layer.child(div()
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
                        .on_mouse_down(ui::MouseButton::Left, on_press_focus(cx, &on_search_widget_press))
                        .child(fill_row()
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
                                              .text_color(g.accent_text)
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
                                       // The service is optional, so it is tested first; without
                                       // it the click just asks for a redraw. It takes no
                                       // argument, so the typed text is not handed over here.
                                       if (v.services.open_web_search) v.services.open_web_search();
                                       cx.notify();
                                   }))
                                   .child(svg("icons/search.svg").size(px(13)))));
    }
    // At 244 px wide and 22 px from the right, the column starts 266 px in from the layer's right
    // edge. A card that is switched off is not added at all, so the ones below it move up and
    // leave no hole. With all three off, the column is still added, empty.
    Element column =
        div().id("taskora-widget-column").absolute().top(px(18)).right(px(22)).w(px(244)).flex_col().gap(px(10));
    // Shared frame of the three cards. Each caller goes on chaining its own padding, gap and
    // handlers, and a style set there replaces the one set here, as the note card does with
    // border_color. The lambda refers to locals of this call and must not be kept beyond it.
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
    if (s.show_clock_widget) {
        // Time and date come as ready text from the state; no clock is read here, so they are as
        // fresh as the state at the last render. In the title row, min_w(0) lets the device label
        // shrink below its content width, which a flex item does not do by default.
        column.child(
            card("taskora-widget-clock")
                .px(rems(1))
                .py(rems(0.875f))
                .gap(rems(0.25f))
                .on_mouse_down(ui::MouseButton::Left, &stop)
                // A long phone name is cut short, never the title: the title keeps its one line.
                .child(div()
                           .flex()
                           .items_center()
                           .justify_between()
                           .gap(px(8))
                           .child(div()
                                      .id("taskora-widget-clock-title")
                                      .flex_shrink_0()
                                      .whitespace_nowrap()
                                      .text_size(px(10))
                                      .font_weight(FontWeight::Semibold)
                                      .text_color(g.accent_text)
                                      .child(ui::text("TESK TASKORA")))
                           .child(div()
                                      .id("taskora-widget-clock-device")
                                      .text_size(px(10))
                                      .text_color(opaque(g.text_muted))
                                      .min_w(px(0))
                                      .child(theme::phone_label(s.device_label))))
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
        // The play button has the accent as its face, so it gets a hover colour of its own per
        // theme instead of the palette's hover_fill used by its two neighbours.
        const Rgba play_hover = theme::light_theme() ? rgb(0x64B5EB) : rgb(0x7AC7F5);
        // Makes one media button. The click handler holds code by value, because it runs when this
        // builder and its arguments are gone.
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
        // Both texts, the bar's width and its colour all derive from s.battery. The temperature
        // colour is mapped, not used as it is: BATTERY_GREEN becomes good_text and every other
        // result becomes warm_text, so a further colour added to that helper would show as warm.
        // battery_fill_width returns pixels without being told the track's width, so it does not
        // notice a change to the 244 px column or to this padding. The track's overflow_hidden
        // clips a fill that is too wide.
        column.child(
            card("taskora-widget-telemetry")
                .px(rems(0.875f))
                .py(rems(0.75f))
                .gap(rems(0.5f))
                .on_mouse_down(ui::MouseButton::Left, &stop)
                .child(
                    div()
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
                                   .text_color(telemetry_temperature_colour(s.battery) == BATTERY_GREEN ? g.good_text
                                                                                                        : g.warm_text)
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
        Element head = div().flex().items_center().justify_between().child(div()
                                                                               .text_size(px(10))
                                                                               .font_weight(FontWeight::Semibold)
                                                                               .text_color(g.accent_text)
                                                                               .child(ui::text("CATATAN CEPAT")));
        if (!s.sticky_note.empty()) {
            // Offered only while there is a note to clear. The link lies inside the card, whose
            // own left press takes focus and calls on_sticky_note_press, so it has a press handler
            // of its own and clears on the click.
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
        // The 104 px are a minimum: the body wraps, and the card grows with its lines. The border
        // follows note_editing, but the body colour follows whether sticky_note is empty, so an
        // empty note stays muted even while it is being edited.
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
                                   // Ends the press here, so that handlers on the elements around
                                   // the card do not act on it as well.
                                   w.stop_propagation();
                                   // Focus goes to the view's handle, not to one of the card's
                                   // own, so the card's editing look has to come from the state.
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
    // The column is moved away here, so a new card must be added to it before this point.
    layer.child(std::move(column));
    return layer;
}

}  // namespace tesk::app::taskora::panels
