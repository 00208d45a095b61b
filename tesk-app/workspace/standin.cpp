/*
 * Builds the plain main-window body as a tree of UI elements, reading everything it shows from the
 * workspace's current state and changing none of it while drawing. render_standin_body picks a
 * palette, then adds a device panel, a state line, a start control and a log panel, in that order
 * from top to bottom. The helpers before it turn state into colours and short texts. The one way
 * back into the workspace is the start control, whose click handler calls toggle_mirroring.
 */
#include "tesk-app/workspace/standin.hpp"

#include <fmt/format.h>

namespace tesk::app::workspace {

StandinPalette standin_palette(bool light) {
    if (light)
        return {ui::rgb(0xF4F6F9), ui::rgb(0xFFFFFF), ui::rgb(0x1B2230),
                ui::rgb(0x5B6475), ui::rgb(0x2F80D1), ui::rgb(0xFFFFFF)};
    return {ui::rgb(0x0F1218), ui::rgb(0x181D26), ui::rgb(0xE6EAF0),
            ui::rgb(0x8A93A3), ui::rgb(0x3A9BE8), ui::rgb(0xFFFFFF)};
}

std::string session_state_text(const protocol::SessionState& s) {
    // The visitor is instantiated once per alternative, so the final else takes whatever is not
    // named above it. A new alternative without a `text` member fails to compile there; one that
    // has it would be shown as "Failed: ...".
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, protocol::SessionIdle>)
                return "Idle";
            else if constexpr (std::is_same_v<V, protocol::SessionConnecting>)
                return v.text;
            else if constexpr (std::is_same_v<V, protocol::SessionStreaming>)
                return fmt::format("Streaming {} ({}x{})", v.device_name, v.width, v.height);
            else
                return fmt::format("Failed: {}", v.text);
        },
        s.value);
}

std::string start_control_caption(const WorkspaceState& s) {
    // The handle is tested first, so a session that exists reads "Hentikan Mirroring" even while
    // its state is still connecting. "Batalkan" is left for connecting or streaming without a
    // handle.
    if (s.session_handle) return "Hentikan Mirroring";
    if (s.session_state.is_connecting() || s.session_state.is_streaming()) return "Batalkan";
    return "Mulai Mirroring";
}

namespace {
const char* state_name(adb::AdbDeviceState s) {
    switch (s) {
        case adb::AdbDeviceState::Device:
            return "device";
        case adb::AdbDeviceState::Unauthorized:
            return "unauthorized";
        case adb::AdbDeviceState::Offline:
            return "offline";
        default:
            return "unknown";
    }
}
}  // namespace

ui::Element render_standin_body(TeskWorkspace& ws, bool live, WorkspaceContext& cx) {
    const StandinPalette p = standin_palette(ws.light_theme);
    auto devices = ui::div().id("ws-devices").flex_col().gap(ui::px(4)).p(ui::px(10)).rounded(ui::px(6)).bg(p.panel);
    devices.child(ui::div().text_color(p.muted).child("PERANGKAT"));
    if (ws.device_list.empty()) devices.child(ui::div().id("ws-device-none").child("Tidak ada perangkat"));
    // Element ids come from the position, not the serial: the first row is "ws-device-0" whichever
    // phone it shows, and two rows with equal serials still get different ids.
    for (std::size_t i = 0; i < ws.device_list.size(); ++i) {
        const auto& d = ws.device_list[i];
        // The optional is tested before it is dereferenced, so with nothing selected no row gets
        // the dot.
        const bool selected = ws.selected_serial && *ws.selected_serial == d.serial;
        devices.child(ui::div()
                          .id(fmt::format("ws-device-{}", i))
                          .flex_row()
                          .gap(ui::px(8))
                          .child(ui::text(fmt::format("{}{}", selected ? "● " : "", d.serial)))
                          .child(ui::div().text_color(p.muted).child(
                              fmt::format("{} {}", state_name(d.state), d.model ? *d.model : std::string()))));
    }
    // The caption is fixed when the element is built, while the handler gets the workspace afresh
    // at the click, so the decision rests on the state at that moment.
    auto go = ui::div()
                  .id("ck-btn-go")
                  .flex()
                  .items_center()
                  .justify_center()
                  .w_full()
                  .py(ui::px(10))
                  .rounded(ui::px(6))
                  .bg(p.accent)
                  .text_color(p.accent_text)
                  .cursor_pointer()
                  .on_click(cx.listener<ui::ClickEvent>([](TeskWorkspace& w, const ui::ClickEvent&, ui::Window&,
                                                           WorkspaceContext& c) { w.toggle_mirroring(c); }))
                  .child(start_control_caption(ws));
    // With flex_1 and a minimum height of zero the panel can shrink below its content, so a long
    // log scrolls inside it instead of pushing the other parts out.
    auto log = ui::div()
                   .id("ws-log")
                   .flex_col()
                   .flex_1()
                   .min_h(ui::px(0))
                   .overflow_y_scroll()
                   .p(ui::px(10))
                   .rounded(ui::px(6))
                   .bg(p.panel);
    log.child(ui::div().text_color(p.muted).child("LOG AKTIVITAS"));
    for (std::size_t i = 0; i < ws.activity_log.size(); ++i)
        log.child(ui::div().id(fmt::format("ws-log-{}", i)).child(ws.activity_log[i]));
    // `live` changes only this id; the content is the same for both places.
    return ui::div()
        .id(live ? "ws-standin-live" : "ws-standin-cockpit")
        .flex_col()
        .flex_1()
        .min_h(ui::px(0))
        .gap(ui::px(10))
        .p(ui::px(16))
        .child(std::move(devices))
        .child(ui::div().id("ws-state").child(session_state_text(ws.session_state)))
        .child(std::move(go))
        .child(std::move(log));
}

}  // namespace tesk::app::workspace
