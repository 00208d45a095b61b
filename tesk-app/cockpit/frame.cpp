// The cockpit's frame: the root row, the sidebar with the device card and stream summary, and
// the top of the right column (update banner, start button, hints).
#include <fmt/format.h>

#include "tesk-app/cockpit/internal.hpp"
#include "tesk-app/theme/builders.hpp"
#include "tesk-app/theme/palette.hpp"
#include "tesk-app/theme/phone_text.hpp"
#include "tesk-platform/shell/open_url.hpp"

namespace tesk::app::cockpit {
namespace detail {

using theme::palette;
using ui::div;
using ui::px;
using ui::rems;

namespace {

// The sidebar's footer: pages of the project.
struct FooterLink {
    // The three pointers are borrowed, never freed here. They must point to text that lives as
    // long as the table, which string literals and RELEASES_URL do.
    const char* id;
    const char* caption;
    const char* url;
};
// Pills appear in this order. The "Rilis" entry reuses RELEASES_URL, the constant that the update
// banner's Download button opens, so changing it moves both places together.
constexpr FooterLink FOOTER_LINKS[] = {
    {"ck-link-web", "Website", "https://tesk-halvane.github.io/"},
    {"ck-link-rilis", "Rilis", RELEASES_URL},
    {"ck-link-bantuan", "Bantuan", "https://tesk-halvane.github.io/bantuan/"},
};

// Draws the small phone. The texts come in from render_sidebar, so the transport and battery shown
// here match the card below it. A click runs the same on_go as the large start button. env is
// captured by value because the handler runs after this call has returned.
ui::Element phone_preview(const TeskWorkspace& ws, const Derived& d, const DeviceCardTexts& texts, WorkspaceContext& cx,
                          const SharedEnv& env) {
    const theme::Palette& p = palette();
    // The frame rate is read only when a PC monitor session exists and its live pointer is set.
    // The order of the tests matters: d.pc_running guards the optional's dereference, then live
    // guards the atomic's. Otherwise 0 is passed. The load is relaxed because the number is only
    // displayed and no other data is read on the strength of it.
    const ModeContent m =
        mode_content({.mode = d.mode,
                      .source = ws.config.video_source,
                      .pc_monitor_running = d.pc_running,
                      .pc_monitor_fps_x10 = d.pc_running && ws.pc_monitor_running->live
                                                ? ws.pc_monitor_running->live->fps_x10.load(std::memory_order_relaxed)
                                                : 0,
                      .monitor_count = ws.monitors.size(),
                      .desktop_active = d.desktop_active,
                      .devices_listed = !ws.device_list.empty(),
                      .max_size = ws.config.max_size,
                      .max_fps = ws.config.max_fps});
    // Follows what is running, not what is chosen: with d.mode at Mirroring and a PC monitor
    // session present, the phone still gets the active outline.
    const bool outline = d.pc_running || d.desktop_active;
    // The screen is a column of three children spread by justify_between: the status row at the
    // top, the mode tile with its label and badge in the middle, the home bar at the bottom.
    // Adding a fourth child would shift the middle block.
    return div()
        .id("ck-phone-preview")
        .w(px(110))
        .h(px(154))
        .p(px(4.5f))
        .rounded(px(22))
        .border_2()
        .border_color(outline ? theme::ACTIVE_OUTLINE : p.line)
        .bg(p.phone_body)
        .shadow_md()
        .cursor_pointer()
        .on_click(on_click(cx, [env](TeskWorkspace& w, WorkspaceContext& c) { on_go(w, c, env); }))
        .child(
            div()
                .id("ck-phone-screen")
                .size_full()
                .rounded(px(20))
                .overflow_hidden()
                .p(rems(0.5f))
                .bg(p.phone_screen)
                .flex_col()
                .items_center()
                .justify_between()
                .child(div()
                           .w_full()
                           .flex_row()
                           .items_center()
                           .justify_between()
                           .child(div()
                                      .id("ck-phone-transport")
                                      .text_size(px(8.5f))
                                      .font_weight(ui::FontWeight::Bold)
                                      .text_color(p.highlight)
                                      .child(texts.transport))
                           .child(div().w(px(26)).h(px(6.5f)).rounded_full().bg(p.phone_notch))
                           .child(div()
                                      .id("ck-phone-battery")
                                      .text_size(px(8.5f))
                                      .font_weight(ui::FontWeight::Bold)
                                      .text_color(texts.battery_color)
                                      .child(texts.battery)))
                .child(div()
                           .w_full()
                           .px(rems(0.25f))
                           .flex_col()
                           .items_center()
                           .gap(rems(0.375f))
                           .text_center()
                           .child(div()
                                      .id("ck-mode-tile")
                                      .size(px(36))
                                      .rounded(rems(0.75f))
                                      .border_1()
                                      .border_color(p.mode_tile_border)
                                      .bg(p.mode_tile_bg)
                                      .flex_row()
                                      .items_center()
                                      .justify_center()
                                      .child(ui::svg(m.icon).id("ck-mode-icon").size(px(17)).text_color(p.highlight)))
                           .child(div()
                                      .id("ck-mode-label")
                                      .text_size(px(11))
                                      .font_weight(ui::FontWeight::Bold)
                                      .text_color(p.text)
                                      .child(m.label))
                           .child(div()
                                      .id("ck-mode-badge")
                                      .py(px(2))
                                      .px(rems(0.5f))
                                      .rounded_full()
                                      .bg(p.mode_badge_bg)
                                      .border_1()
                                      .border_color(p.line)
                                      .flex_row()
                                      .items_center()
                                      .gap(rems(0.25f))
                                      .child(div().id("ck-mode-dot").size(px(6)).rounded_full().bg(m.badge_color))
                                      .child(div()
                                                 .text_size(px(9))
                                                 .font_weight(ui::FontWeight::Semibold)
                                                 .text_color(p.text)
                                                 .child(m.badge))))
                .child(div().w(px(38)).h(px(3.5f)).rounded_full().bg(p.home_bar)));
}

}  // namespace

// Uses the opener supplied in env->deps when one is set, otherwise the platform's own. env must
// not be null. The platform call's result is dropped on purpose by the void cast, so a page that
// fails to open leaves no message from here.
void open_url(const SharedEnv& env, std::string_view url) {
    if (env->deps.open_url) {
        env->deps.open_url(url);
    } else {
        (void)platform::open_url(url);
    }
}

// Reduces the workspace's battery data to the two values the card needs. A missing reading stays
// nullopt instead of becoming a default BatteryReading, whose percent of 0 would look like a real,
// empty battery.
std::optional<BatteryReading> battery_reading(const TeskWorkspace& ws) {
    if (!ws.battery) return std::nullopt;
    return BatteryReading{ws.battery->level, ws.battery->temperature};
}

// Takes one snapshot of the workspace per render. render_cockpit calls it once and hands the
// result to the sections, so the phone's outline and the start button agree even if the window's
// atomic open flag changes halfway through drawing.
Derived derive(const TeskWorkspace& ws) {
    Derived d;
    // Comes from the settings alone, while desktop_active and pc_running below come from sessions.
    // Nothing here forces them to agree, so code using Derived must allow for a running session of
    // another mode.
    d.mode = start_mode(ws.pc_monitor_mode, ws.taskora_mode, ws.config.video_source);
    // Counts as active from the moment opening begins. With taskora_opening true and no window
    // yet, the result is true; with opening false and a window whose open flag is false, it is
    // false. The tests go from window to pointer to flag, so nothing unset is dereferenced.
    d.desktop_active = ws.taskora_opening || (ws.taskora_window && ws.taskora_window->open &&
                                              ws.taskora_window->open->load(std::memory_order_relaxed));
    // True as soon as the session object exists, even while its live pointer is still null.
    // phone_preview relies on this to dereference the optional, and therefore checks live
    // separately.
    d.pc_running = ws.pc_monitor_running.has_value();
    d.network_device = any_network_device(ws.device_list);
    return d;
}

// Builds the fixed left panel from top to bottom: title, phone drawing, device texts, stream
// summary, then the buttons and footer. The device texts are worked out once and shared between
// the drawing and the card.
ui::Element render_sidebar(TeskWorkspace& ws, const Derived& d, WorkspaceContext& cx, const SharedEnv& env) {
    const theme::Palette& p = palette();
    const DeviceCardTexts texts = device_card_texts(ws.device_list, ws.selected_serial, battery_reading(ws));

    // These rows show the configured values, not measurements from a running stream. A max_size of
    // 1920 reads "1920p" and 0 reads "Maks"; a bit rate below one million still reads "1M".
    std::vector<ui::Element> summary;
    // The codec labels are string views, so an owning string is made for them here and for the
    // audio row; the other label functions already return strings.
    summary.push_back(theme::stream_summary_row("Codec", std::string(video_codec_label(ws.config.video_codec))));
    summary.push_back(theme::stream_summary_row("Resolusi", resolution_label(ws.config.max_size)));
    summary.push_back(theme::stream_summary_row("FPS", fps_label(ws.config.max_fps)));
    summary.push_back(theme::stream_summary_row("Bitrate", bitrate_label(ws.config.video_bit_rate)));
    summary.push_back(theme::stream_summary_row("Audio", std::string(audio_codec_label(ws.config.audio_codec))));

    std::vector<ui::Element> links;
    // The pill gets the URL itself and no click handler is attached here, unlike the Download
    // button, which goes through open_url with env.
    for (const FooterLink& l : FOOTER_LINKS) links.push_back(theme::link_pill(l.id, l.caption, l.url));

    // The width is fixed and flex_shrink_0 keeps it, so a narrow window takes its space from the
    // right column instead. mt_auto on the last block absorbs the spare height and holds the
    // buttons and footer at the bottom; flex_wrap lets the pills run onto a second line.
    return div()
        .id("cockpit-sidebar")
        .w(px(244))
        .h_full()
        .flex_shrink_0()
        .flex_col()
        .py(rems(0.75f))
        .px(rems(1))
        .gap(rems(0.25f))
        .bg(p.panel_background)
        .border_r(1)
        .border_color(p.line)
        .child(div()
                   .w_full()
                   .flex_row()
                   .justify_center()
                   .mb(rems(0.25f))
                   .child(div()
                              .text_size(rems(1.125f))
                              .font_weight(ui::FontWeight::Bold)
                              .text_color(p.text)
                              .child("Tesk Halvane")))
        .child(div().w_full().flex_row().justify_center().mb(rems(0.375f)).child(phone_preview(ws, d, texts, cx, env)))
        .child(div()
                   .id("ck-device-label")
                   .text_size(rems(1))
                   .font_weight(ui::FontWeight::Bold)
                   .text_color(p.text)
                   .child(theme::phone_label(texts.label)))
        .child(div()
                   .id("ck-device-sub")
                   .text_size(rems(0.75f))
                   .text_color(p.muted_text)
                   .child(theme::phone_label(texts.sub_line)))
        .child(div().id("ck-device-status").text_size(rems(0.75f)).text_color(p.muted_text).child(texts.status_line))
        .child(div().id("ck-summary").flex_col().mt(rems(0.375f)).children(std::move(summary)))
        .child(div()
                   .flex_col()
                   .mt_auto()
                   .pt(rems(0.375f))
                   .gap(rems(0.375f))
                   .child(div()
                              .flex_row()
                              .gap(rems(0.375f))
                              .child(theme::cockpit_button("ck-usb-wifi", "USB → Wi-Fi", false)
                                         .flex_1()
                                         .text_center()
                                         .on_click(on_click(
                                             cx, [](TeskWorkspace& w, WorkspaceContext& c) { w.switch_to_wifi(c); })))
                              .child(theme::cockpit_button("ck-refresh", "Refresh", false)
                                         .on_click(on_click(
                                             cx, [](TeskWorkspace& w, WorkspaceContext& c) { w.refresh_devices(c); }))))
                   .child(div()
                              .id("ck-footer")
                              .flex_row()
                              .flex_wrap()
                              .gap(rems(0.25f))
                              .pt(rems(0.5f))
                              .border_t(1)
                              .border_color(p.line)
                              .children(std::move(links))));
}

// Appends to the caller's column in display order: update banner, start button, hints. Only the
// button is unconditional. The others are left out entirely when not needed, so they take up no
// gap in the column.
void append_start_section(ui::Element& column, TeskWorkspace& ws, const Derived& d, WorkspaceContext& cx,
                          const SharedEnv& env) {
    const theme::Palette& p = palette();
    // Both the banner and the dereference of update_version inside it depend on this test; with no
    // version set, nothing is drawn.
    if (ws.update_version) {
        column.child(div()
                         .id("ck-update-banner")
                         .flex_row()
                         .items_center()
                         .justify_between()
                         .gap(rems(0.5f))
                         .py(rems(0.5f))
                         .px(rems(0.75f))
                         .rounded(px(6))
                         .border_1()
                         .border_color(p.highlight)
                         .bg(p.panel_background)
                         .text_color(p.text)
                         .child(div()
                                    .id("ck-update-text")
                                    .flex_1()
                                    .text_size(rems(0.75f))
                                    .font_weight(ui::FontWeight::Medium)
                                    .child(update_banner_text(*ws.update_version)))
                         .child(div()
                                    .flex_row()
                                    .items_center()
                                    .gap(rems(0.25f))
                                    .child(theme::cockpit_button("ck-upd-dl", "Download", true)
                                               .on_click([env](const ui::ClickEvent&, ui::Window&, ui::App&) {
                                                   // Needs only env, so it takes the raw click
                                                   // signature, whereas "Nanti Saja" goes through the
                                                   // on_click helper to reach the workspace.
                                                   open_url(env, RELEASES_URL);
                                               }))
                                    .child(theme::cockpit_button("ck-upd-later", "Nanti Saja", false)
                                               .on_click(on_click(cx, [](TeskWorkspace& w, WorkspaceContext& c) {
                                                   on_update_later(w, c);
                                               })))));
    }

    // stop_look picks the fill, border, text and hover colours together, while the id stays the
    // same in both looks. The handler captures nothing of this result: on_go gets the workspace at
    // click time, so it acts on the state then, not on the caption drawn.
    const StartButton start = start_button(d.mode, ws.pc_monitor_mode, d.pc_running, d.desktop_active);
    // Kept in a local because the hover callback below captures by reference. That callback has to
    // run before this function returns; if it were ever stored for later, it would need a copy.
    const ui::Rgba hover = start.stop_look ? p.stop_fill_hovered : p.accent_fill_hovered;
    column.child(div()
                     .id("ck-btn-go")
                     .w_full()
                     .flex_row()
                     .items_center()
                     .justify_center()
                     .py(rems(0.625f))
                     .rounded(px(6))
                     .border_1()
                     .border_color(start.stop_look ? p.stop_fill : p.highlight)
                     .bg(start.stop_look ? p.stop_fill : p.accent_fill)
                     .hover([&](ui::StyleRefinement& s) { s.bg(hover); })
                     .cursor_pointer()
                     .text_size(rems(1.125f))
                     .font_weight(ui::FontWeight::Bold)
                     .text_color(start.stop_look ? p.on_stop : p.text_on_accent)
                     .on_click(on_click(cx, [env](TeskWorkspace& w, WorkspaceContext& c) { on_go(w, c, env); }))
                     .child(start.caption));

    // This test looks at the selected serial as well as the list, and is independent of the next
    // one. The hint constants are string views, hence the owning strings passed to child.
    if (show_unauthorized_hint(ws.device_list, ws.selected_serial)) {
        column.child(div()
                         .id("ck-hint-unauthorized")
                         .py(rems(0.5f))
                         .px(rems(0.75f))
                         .rounded(px(6))
                         .border_1()
                         .border_color(p.warning_border)
                         .bg(p.warning_fill)
                         .text_size(rems(0.75f))
                         .font_weight(ui::FontWeight::Medium)
                         .text_color(p.text)
                         .child(std::string(UNAUTHORIZED_HINT)));
    }
    // Being the last items of this section, the hints push the mode section and everything after
    // it down while they are shown.
    if (show_no_device_hint(ws.device_list, ws.pc_monitor_mode)) {
        column.child(div()
                         .id("ck-hint-no-device")
                         .py(rems(0.5f))
                         .px(rems(0.75f))
                         .rounded(px(6))
                         .border_1()
                         .border_color(p.line)
                         .bg(p.panel_background)
                         .text_size(rems(0.75f))
                         .text_color(p.muted_text)
                         .child(std::string(NO_DEVICE_HINT)));
    }
}

}  // namespace detail

// Builds the whole cockpit anew from the workspace: one derive call, then the right column section
// by section, then the root row holding the sidebar and that column.
ui::Element render_cockpit(TeskWorkspace& ws, ui::Window&, WorkspaceContext& cx, const SharedEnv& env) {
    const theme::Palette& p = theme::palette();
    const detail::Derived d = detail::derive(ws);
    // A named element is needed because the append functions take a non-const reference, which
    // cannot bind to a temporary. min_w of 0 lets the column become narrower than its content, and
    // it scrolls by itself while the sidebar stays in place.
    ui::Element column = ui::div();
    column.id("cockpit-right-scroll")
        .flex_1()
        .h_full()
        .min_w(ui::px(0))
        .overflow_y_scroll()
        .flex_col()
        .py(ui::rems(0.75f))
        .px(ui::rems(1.25f))
        .gap(ui::rems(0.5f));
    // Each call adds its children at the end of the column, so the order of these five calls is
    // the order on screen. All must come before the column is moved into the root.
    detail::append_start_section(column, ws, d, cx, env);
    detail::append_mode_section(column, ws, d, cx, env);
    detail::append_connection_section(column, ws, d, cx, env);
    detail::append_chip_rows(column, ws, cx);
    detail::append_tools_and_log(column, ws, cx);

    // The sidebar is added first and so stands on the left. min_h of 0 lets the row shrink to the
    // height available, so that tall content scrolls inside the right column instead of stretching
    // the row. The column is moved from here and must not be used afterwards.
    ui::Element root = ui::div();
    root.id("cockpit-root")
        .relative()
        .flex_row()
        .w_full()
        .flex_1()
        .min_h(ui::px(0))
        .bg(p.page_background)
        .text_color(p.text)
        .child(detail::render_sidebar(ws, d, cx, env))
        .child(std::move(column));
    return root;
}

}  // namespace tesk::app::cockpit
