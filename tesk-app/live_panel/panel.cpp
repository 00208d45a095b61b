// The live panel's element tree: a fixed-width left column (header, stop, pause / record /
// focus, device menu, navigation keys) and a right column (battery and temperature, stream,
// features, activity log). The main window's root draws the launcher modal over it.
#include <fmt/format.h>

#include <memory>

#include "tesk-app/live_panel/elements.hpp"
#include "tesk-app/live_panel/live_panel.hpp"
#include "tesk-app/live_panel/palette.hpp"
#include "tesk-app/theme/phone_text.hpp"
#include "tesk-ui/app.hpp"

namespace tesk::app::live_panel {

using ui::div;
using ui::Element;
using ui::FontWeight;
using ui::px;
using ui::rems;

namespace {

using Action = std::function<void(TeskWorkspace&, WorkspaceContext&)>;

// Adapts a two-argument action to the click listener's signature by dropping the event and the
// window. The action gets the workspace and context of the click, not those of the render, so it
// needs to capture only plain values.
ui::Listener<ui::ClickEvent> on_click(WorkspaceContext& cx, Action action) {
    return cx.listener<ui::ClickEvent>([action = std::move(action)](TeskWorkspace& ws, const ui::ClickEvent&,
                                                                    ui::Window&,
                                                                    WorkspaceContext& c) { action(ws, c); });
}

// Copies the chosen hook into the listener instead of keeping a reference to `hooks`, which may be
// the default argument's temporary and be gone by the time of the click.
ui::Listener<ui::ClickEvent> keymap_click(WorkspaceContext& cx, const KeymapHooks& hooks, bool editor) {
    auto hook = editor ? hooks.toggle_keymap_editor : hooks.load_keymap;
    return cx.listener<ui::ClickEvent>(
        [hook](TeskWorkspace& ws, const ui::ClickEvent&, ui::Window&, WorkspaceContext& c) {
            // Calling an empty std::function throws, so without a hook the button shows but a
            // click does nothing.
            if (hook) hook(ws, c);
        });
}

// Collects the card inputs, lets toggle_cards choose the set for `source`, and adds the cards to
// `container` in rows. Returns the same container for chaining.
Element& append_cards(Element& container, TeskWorkspace& ws, WorkspaceContext& cx, bool audio_enabled,
                      protocol::VideoSource source) {
    const Palette& p = palette_for(ws.light_theme);
    CardInputs in;
    // Comes from the caller; the other inputs are read from the workspace and its config here.
    in.audio_enabled = audio_enabled;
    in.audio_muted = ws.audio_muted;
    in.hid_mode = ws.config.hid_mode;
    in.keymap_enabled = ws.keymap_enabled;
    in.gamepad_enabled = ws.config.gamepad_enabled;
    in.virtual_cam_enabled = ws.config.virtual_cam_enabled;
    in.screen_off = ws.screen_off;
    in.clipboard_sync = ws.config.clipboard_sync;
    in.stay_awake = ws.config.stay_awake;
    const auto cards = toggle_cards(source, in);
    // Takes two cards per row: eight cards give i = 0, 2, 4, 6 and so four rows, four cards give
    // two. The bound on j covers an odd count, where the last row holds one card that fills the
    // width.
    for (std::size_t i = 0; i < cards.size(); i += 2) {
        Element r = row();
        for (std::size_t j = i; j < i + 2 && j < cards.size(); ++j) {
            // Copied out because the listener runs after `cards` is gone.
            const CardAction action = cards[j].action;
            r.child(toggle_card(cards[j], p, on_click(cx, [action](TeskWorkspace& w, WorkspaceContext& c) {
                                    run_card_action(action, w, c);
                                })));
        }
        container.child(std::move(r));
    }
    return container;
}

}  // namespace

// Builds one chip per entry of rotation_chips, which also decides the selected one from the
// config. A click passes only the chip's index on to on_live_rotation.
std::vector<Element> render_rotation_options(const TeskWorkspace& ws, WorkspaceContext& cx) {
    const Palette& p = palette_for(ws.light_theme);
    std::vector<Element> out;
    for (const RotationChip& c : rotation_chips(ws.config.video_rotation)) {
        // The chips live only as long as the loop, so the listener captures the index by value.
        const std::uint8_t index = c.index;
        out.push_back(chip(c.id, c.label, c.selected, p, on_click(cx, [index](TeskWorkspace& w, WorkspaceContext& x) {
                               on_live_rotation(w, index, x);
                           })));
    }
    return out;
}

std::vector<Element> render_zoom_options(const TeskWorkspace& ws, WorkspaceContext& cx) {
    const Palette& p = palette_for(ws.light_theme);
    std::vector<Element> out;
    for (const ZoomStep& z : ZOOM_STEPS) {
        // An exact match lights a step: 150 lights only the 1.5× button, and a zoom that isn't in
        // ZOOM_STEPS lights none.
        const bool on = ws.camera_zoom == z.value;
        const std::uint16_t value = z.value;
        // The ids carry the zoom value, such as "cam-pro-z-150". A chosen step has fixed dark text
        // because cam_selected_bg is light in both themes.
        out.push_back(camera_button(
            fmt::format("cam-pro-z-{}", z.value), z.label, on ? p.cam_selected_bg : p.cam_bg,
            on ? ui::rgb(0x151B21) : p.cam_text, true, FontWeight::Normal, p,
            on_click(cx, [value](TeskWorkspace& w, WorkspaceContext& x) { on_camera_zoom(w, value, x); })));
    }
    return out;
}

// Fixes the source to Display, which selects the mirroring set of cards. The mute state is read
// from the workspace in append_cards.
Element& render_live_toggle_cards(Element& container, TeskWorkspace& ws, ui::Window&, WorkspaceContext& cx,
                                  bool audio_enabled, bool) {
    return append_cards(container, ws, cx, audio_enabled, protocol::VideoSource::Display);
}

// CameraBack stands for camera mode as a whole: render_live_panel comes here for every source that
// is_camera_source accepts, and passes no lens.
Element& render_camera_toggle_cards(Element& container, TeskWorkspace& ws, ui::Window&, WorkspaceContext& cx,
                                    bool audio_enabled, bool) {
    return append_cards(container, ws, cx, audio_enabled, protocol::VideoSource::CameraBack);
}

// Takes the theme flag instead of a palette and looks the colour up itself. The line is copied, so
// the element doesn't depend on the log entry.
Element live_log_line(const std::string& line, bool light_theme) {
    return div().w_full().text_size(px(10.5f)).text_color(palette_for(light_theme).log_text).child(std::string(line));
}

// Reads the shared inputs first, then builds the cards from the inside out and moves each into its
// column. A card has to be finished before that move, since the local name no longer holds it
// afterwards. The order of the child calls is the order on screen.
Element render_live_panel(TeskWorkspace& ws, ui::Window& window, WorkspaceContext& cx, const KeymapHooks& hooks) {
    const Palette& p = palette_for(ws.light_theme);
    const protocol::VideoSource source = ws.config.video_source;
    const bool camera = is_camera_source(source);
    const bool streaming = ws.session_state.is_streaming();
    // Without a frame slot the stream card gets default stats, and its texts are derived from
    // those and the session state.
    const video::VideoFrameStats stats =
        ws.frame_slot ? video::read_video_frame_stats(*ws.frame_slot) : video::VideoFrameStats{};
    // Asks the session itself whether it records. The handle is tested first, so without a session
    // the answer is false and nothing is dereferenced.
    const bool recording = ws.session_handle && ws.session_handle->recording_status().active;
    const DeviceLine device = device_line(ws.session_state, ws.device_list, ws.selected_serial);

    // ---- left column ----
    const ui::Rgba status_base = streaming ? ui::rgb(0x5EC522) : ui::rgb(0x0B9EF5);
    // The dot is a filled area and takes the fixed colour; the label beside it takes the theme's
    // text variant, which stays readable on a light card. Every state other than streaming shows
    // as a warning.
    const ui::Rgba status_dot = streaming ? GOOD : WARNING;
    const ui::Rgba status_fg = streaming ? p.good_text : p.warning_text;
    // The border_color call here replaces the one from card(), so a running stream tints the frame
    // green. In the serial row, min_w(0) lets the text shrink, while the transport pill keeps its
    // full width.
    Element header =
        card(p)
            .id("live-header")
            .border_color(streaming ? ui::rgb(0x22C55E).with_alpha(0.33f) : p.card_border)
            .child(spread_row(
                div().text_size(rems(1)).font_weight(FontWeight::Bold).text_color(p.text).child("Tesk Halvane"),
                pill("live-status-pill", status_base.with_alpha(0.133f), status_base.with_alpha(0.533f))
                    .flex_row()
                    .items_center()
                    .gap(px(5))
                    .px(px(8))
                    .py(px(3))
                    .child(div().id("live-status-dot").size(px(6)).rounded_full().bg(status_dot))
                    .child(
                        caption("live-status-label", std::string(mode_label(ws.session_state, source)), 10, status_fg)
                            .font_weight(FontWeight::Bold))))
            // The device's name and serial come from the phone: one line each, cut to the card.
            .child(div()
                       .id("live-device-name")
                       .text_size(rems(0.75f))
                       .font_weight(FontWeight::Semibold)
                       .text_color(p.text)
                       .child(theme::phone_label(device.name)))
            .child(spread_row(div()
                                  .id("live-serial")
                                  .min_w(px(0))
                                  .text_size(px(10))
                                  .text_color(p.text_muted)
                                  .child(theme::phone_label(device.serial_line)),
                              pill("live-transport", p.card_bg, p.card_border)
                                  .px(px(6))
                                  .py(px(1))
                                  .text_size(px(10))
                                  .text_color(p.text_accent)
                                  .child(device.transport)));

    // Built by hand rather than with button(), because it fills the column's width and keeps its
    // red ground and white text in both themes.
    Element stop = div()
                       .id("btn-stop-mirroring")
                       .flex()
                       .w_full()
                       .items_center()
                       .justify_center()
                       .py(px(9))
                       .rounded(px(8))
                       .bg(DANGER)
                       .hover([](ui::StyleRefinement& s) { s.bg(DANGER_HOVER); })
                       .cursor_pointer()
                       .text_size(rems(0.875f))
                       .font_weight(FontWeight::Semibold)
                       .text_color(WHITE)
                       .on_click(on_click(cx, on_live_stop))
                       .child(std::string(stop_caption(source)));

    Element pause = button("btn-live-pause", pause_caption(ws.paused), 10.5f, p, on_click(cx, on_live_pause));
    // The setters change `pause` in place, so the chain's result can be dropped. Only the resting
    // ground, border and text are replaced; the hover ground stays that of button(). The tint is
    // 20 % opaque, so the card shows through and the text needs the theme's warning_text.
    if (ws.paused) pause.bg(ui::rgb(0xF59E0B).with_alpha(0.2f)).border_color(WARNING).text_color(p.warning_text);
    Element rec = button("btn-live-rec", record_caption(recording), 10.5f, p,
                         on_click(cx, [](TeskWorkspace& w, WorkspaceContext& c) { w.toggle_recording(c); }));
    // Follows the session's recording status, not the last click, so the red look appears only
    // once the session reports an active recording.
    if (recording) rec.bg(DANGER.with_alpha(0.2f)).border_color(DANGER).text_color(p.danger_text);
    Element focus = button("btn-live-focus", focus_caption(source), 10.5f, p, on_click(cx, on_live_focus));

    // Both transfer buttons run pick_transfer_file; its flag tells them apart, true for the APK
    // install and false for sending a file.
    Element menu =
        card(p)
            .id("live-device-menu")
            .child(spread_row(label("MENU PERANGKAT", 10.5f, p),
                              div().text_size(px(9.5f)).text_color(p.text_muted).child("Aktif saat mirroring")))
            .child(row()
                       .child(button(
                           "live-btn-install-apk", "Install APK", 10.5f, p,
                           on_click(cx, [](TeskWorkspace& w, WorkspaceContext& c) { w.pick_transfer_file(true, c); })))
                       .child(button("live-btn-send-file", "Kirim File", 10.5f, p,
                                     on_click(cx, [](TeskWorkspace& w,
                                                     WorkspaceContext& c) { w.pick_transfer_file(false, c); }))))
            .child(
                row()
                    .child(
                        button("live-btn-pull-file", "Tarik File", 10.5f, p,
                               on_click(cx, [](TeskWorkspace& w, WorkspaceContext& c) { w.open_pull_file_list(c); })))
                    .child(button("live-btn-open-apps", "Buka App", 10.5f, p,
                                  on_click(cx, [](TeskWorkspace& w, WorkspaceContext& c) { w.open_apps_list(c); }))));
    // The notice pill is there only while a notice is set. It comes after the button rows, so they
    // keep their place in the card when it appears or goes. Its blue is the same in both themes,
    // translucent under the theme's text colour.
    if (ws.status_notice) {
        const ui::Rgba blue = ui::rgb(0x3B82F6);
        menu.child(pill("live-status-notice", blue.with_alpha(0.133f), blue.with_alpha(0.4f))
                       .px(px(8))
                       .py(px(3))
                       .text_size(px(10))
                       .text_color(p.text)
                       .child(*ws.status_notice));
    }

    // Makes a button that sends one key code. The lambda's own reference captures are used only
    // during this render; the click listener copies `keycode` and `name`. `name` is a bare
    // pointer, so callers must pass a string that outlives the button, such as the literals below.
    auto nav = [&](const char* id, const char* caption, std::uint32_t keycode, const char* name) {
        return button(id, caption, 9.5f, p, on_click(cx, [keycode, name](TeskWorkspace& w, WorkspaceContext& c) {
                          w.send_nav_key(keycode, name, c);
                      }));
    };
    // The codes 4, 3 and 26 are Android's for Back, Home and Power. Recents and the volume keys
    // have handlers of their own and so don't go through `nav`.
    Element keys = card(p)
                       .id("live-nav-card")
                       .child(label("TOMBOL NAVIGASI & HARDWARE", 10.5f, p))
                       .child(row()
                                  .child(nav("live-rm-back", "Back", 4, "Back"))
                                  .child(nav("live-rm-home", "Home", 3, "Home"))
                                  .child(button("live-rm-recents", "Recents", 9.5f, p, on_click(cx, on_live_recents))))
                       .child(row()
                                  .child(button("live-rm-voldn", "Vol-", 9.5f, p, on_click(cx, on_live_vol_down)))
                                  .child(button("live-rm-volup", "Vol+", 9.5f, p, on_click(cx, on_live_vol_up)))
                                  .child(nav("live-rm-pwr", "Power", 26, "Power")));

    // A fixed 276 px that may not shrink: when the window gets narrower, the right column gives up
    // the width.
    Element left = div()
                       .id("live-left")
                       .flex_col()
                       .w(px(276))
                       .flex_shrink_0()
                       .h_full()
                       .gap(rems(0.75f))
                       .child(std::move(header))
                       .child(std::move(stop))
                       .child(row().child(std::move(pause)).child(std::move(rec)).child(std::move(focus)))
                       .child(std::move(menu))
                       .child(std::move(keys));

    // ---- right column ----
    const BatteryLook battery =
        ws.battery ? battery_look(ws.battery->charging, ws.battery->level) : battery_look(std::nullopt, 0);
    // Without a battery record the 0 is only a filler; the empty charging value beside it says
    // that nothing has been read yet, so the two have to be passed together.
    const TemperatureLook temp = ws.battery ? temperature_look(ws.battery->charging, ws.battery->temperature)
                                            : temperature_look(std::nullopt, 0);
    // Texts use tone_color and the bar below uses tone_fill, so one tone can show two shades:
    // Danger in the light theme is 0xB91C1C for the number and 0xEF4444 for the bar.
    const ui::Rgba battery_color = tone_color(battery.tone, p);
    const ui::Rgba temp_color = tone_color(temp.tone, p);

    // battery.fill is a share from 0 to 1 and percent() takes 0 to 100, hence the factor: 0.42
    // becomes a bar 42 % wide. The track clips its content, so the fill can't stick out of the
    // rounded ends.
    Element battery_card = card(p)
                               .id("live-battery-card")
                               .flex_1()
                               .child(label("BATERAI", 10, p))
                               .child(value_text("live-battery-level", battery.level_text, battery_color))
                               .child(div()
                                          .id("live-battery-bar")
                                          .w_full()
                                          .h(px(4))
                                          .rounded_full()
                                          .overflow_hidden()
                                          .bg(p.bar_track)
                                          .child(div()
                                                     .id("live-battery-fill")
                                                     .h_full()
                                                     .w(ui::percent(battery.fill * 100.0f))
                                                     .rounded_full()
                                                     .bg(tone_fill(battery.tone, p))))
                               .child(caption("live-battery-caption", battery.caption, 10, p.text_muted));
    // The status line takes the tone's colour like the value above it, whereas the battery card's
    // caption stays muted.
    Element temp_card = card(p)
                            .id("live-temp-card")
                            .flex_1()
                            .child(label("SUHU DEVICE", 10, p))
                            .child(value_text("live-temp-value", temp.text, temp_color))
                            .child(caption("live-temp-status", fmt::format("Status: {}", temp.word), 10, temp_color));

    // The codec name is the configured one, while resolution and rate come from the frame stats
    // and the session state.
    Element stream =
        card(p)
            .id("live-stream-card")
            .child(spread_row(label("STREAM LIVE", 10, p),
                              caption("live-codec", std::string(codec_name(ws.config.video_codec)), 9.5f, p.text_accent)
                                  .font_weight(FontWeight::Semibold)))
            .child(div()
                       .id("live-resolution")
                       .text_size(rems(1))
                       .font_weight(FontWeight::Bold)
                       .text_color(p.text)
                       .child(resolution_text(stats, ws.session_state)))
            .child(caption("live-rate", rate_text(stats, ws.session_state), 10, p.text_muted));

    // The card starts with its heading and is filled in order: the controls of the current mode,
    // the rotation row, then the toggle cards.
    Element features = card(p).id("live-features").child(label(feature_heading(source), 10.5f, p));
    if (camera) {
        // The strip wraps, since its buttons don't shrink their captions to fit the column.
        Element strip = div().id("cam-pro-strip").flex_row().items_center().gap(rems(0.25f)).flex_wrap();
        // The lit flash uses WARNING with white text, unlike the other lit buttons, which have
        // dark text on light blue.
        strip.child(camera_button("cam-pro-torch", "Flash", ws.camera_torch ? WARNING : p.cam_bg,
                                  ws.camera_torch ? WHITE : p.cam_text, false, FontWeight::Semibold, p,
                                  on_click(cx, on_camera_torch)));
        strip.child(camera_button("cam-pro-flip", "Ganti Lensa", p.cam_bg, p.cam_text, false, FontWeight::Normal, p,
                                  on_click(cx, on_camera_flip)));
        // The zoom steps go in between the lens and lock buttons, as direct children of the strip,
        // so they wrap with the rest.
        strip.children(render_zoom_options(ws, cx));
        strip.child(camera_button("cam-pro-aelock", "AE Lock", ws.camera_ae_awb_lock ? p.cam_selected_bg : p.cam_bg,
                                  ws.camera_ae_awb_lock ? ui::rgb(0x151B21) : p.cam_text, false, FontWeight::Normal, p,
                                  on_click(cx, on_camera_ae_lock)));
        features.child(std::move(strip));
    } else {
        // Key-map controls exist only outside camera mode. Both clicks go through keymap_click,
        // which picks the hook by its last argument: false loads a file, true toggles the editor.
        features.child(row()
                           .child(button("live-load-km", "Muat Keymap", 10.5f, p, keymap_click(cx, hooks, false)))
                           .child(button("live-open-km-editor", keymap_editor_caption(ws.keymap_editor_open), 10.5f, p,
                                         keymap_click(cx, hooks, true))));
    }
    // Shown in both modes. The mirror chip shares the wrapping row and the look of the rotation
    // chips but is a separate switch: it can be lit together with a rotation.
    features.child(
        div()
            .id("live-rotation-row")
            .flex_row()
            .flex_wrap()
            .gap(rems(0.25f))
            .children(render_rotation_options(ws, cx))
            .child(chip("live-toggle-mirror", "Mirror", ws.config.video_mirror, p, on_click(cx, on_live_mirror))));
    const bool audio_enabled = ws.config.audio_enabled;
    // Sound counts as on only if it is enabled and not muted; disabled audio is off whatever the
    // mute flag says.
    const bool audio_on = audio_enabled && !ws.audio_muted;
    if (camera)
        render_camera_toggle_cards(features, ws, window, cx, audio_enabled, audio_on);
    else
        render_live_toggle_cards(features, ws, window, cx, audio_enabled, audio_on);

    // min_h(0) lets the list become shorter than its content, which is what makes it scroll.
    // Without it a long log would push the card past the panel's lower edge.
    Element log_scroll =
        div().id("live-log-scroll").flex_col().flex_1().min_h(px(0)).overflow_y_scroll().gap(rems(0.125f));
    // Walks the log from back to front, so entries A, B, C are shown as C, B, A. The copy button's
    // text runs the other way, oldest first.
    for (auto it = ws.activity_log.rbegin(); it != ws.activity_log.rend(); ++it)
        log_scroll.child(live_log_line(*it, ws.light_theme));
    // Takes the height that the cards above leave over. It needs min_h(0) too, or the limit
    // wouldn't reach the scrolling list inside it.
    Element log =
        card(p)
            .id("live-log-card")
            .flex_1()
            .min_h(px(0))
            .child(spread_row(
                label("LOG AKTIVITAS", 10.5f, p),
                div()
                    .flex_row()
                    .gap(px(4))
                    .child(button("live-copy-logs", "Salin Log", 9.5f, p, on_click(cx, on_live_copy_logs)))
                    .child(button("live-clear-logs", "Bersihkan", 9.5f, p, on_click(cx, on_live_clear_logs)))))
            .child(std::move(log_scroll));

    // min_w(0) lets the column get narrower than its widest content, so long texts don't push it
    // out of the window.
    Element right = div()
                        .id("live-right")
                        .flex_col()
                        .flex_1()
                        .min_w(px(0))
                        .h_full()
                        .gap(rems(0.75f))
                        .child(row().child(std::move(battery_card)).child(std::move(temp_card)))
                        .child(std::move(stream))
                        .child(std::move(features))
                        .child(std::move(log));

    // Joins the two columns and clips whatever doesn't fit. flex_1 with min_h(0) makes the panel
    // take the height its parent has left, from which the log card's share follows.
    Element panel = div()
                        .id("live-panel")
                        .relative()
                        .flex_row()
                        .w_full()
                        .flex_1()
                        .min_h(px(0))
                        .p(rems(0.75f))
                        .gap(rems(0.75f))
                        .overflow_hidden()
                        .bg(p.panel_bg)
                        .child(std::move(left))
                        .child(std::move(right));
    return panel;
}

// The stored closure owns the hooks and lends them to each render by reference. Installing again
// replaces the earlier body along with its hooks.
void install_live_panel(workspace::MainWindowParts& parts, KeymapHooks hooks) {
    parts.live_panel_body = [hooks = std::move(hooks)](TeskWorkspace& ws, ui::Window& window, WorkspaceContext& cx) {
        return render_live_panel(ws, window, cx, hooks);
    };
}

}  // namespace tesk::app::live_panel
