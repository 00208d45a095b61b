// Element tree of the notification centre. Built anew on every render from the desktop state.
#include <fmt/format.h>

#include "tesk-app/taskora/panels/panel_elements.hpp"
#include "tesk-app/theme/phone_text.hpp"

namespace tesk::app::taskora::panels {

// Shows the phone's notifications as clickable cards under a header with refresh and close. The
// state at render time selects a loading line, an empty line or one card per notification. A click
// on a card closes the panel and opens the app that posted the notification, and the redraw after
// the handler shows both changes.
Element render_notification_center(View& v, VCx& cx) {
    const auto& g = palette(v);
    const auto& s = v.state;
    Element list = div().flex_shrink_0().flex_col().gap(rems(0.375f));
    // Loading wins over the other two cases, so entries that are still held stay hidden until the
    // load ends.
    if (s.notifications_loading) {
        list.child(loading_text("Memuat notifikasi dari perangkat...", g));
    } else if (s.notifications.empty()) {
        list.child(loading_text("Tidak ada notifikasi aktif di HP.", g));
    } else {
        for (std::size_t i = 0; i < s.notifications.size(); ++i) {
            const auto& n = s.notifications[i];
            // Starts with the app's display name, which is present on every card; title and text
            // are added below only if they exist. The minimum width of 0 lets long lines give way
            // beside the fixed icon.
            Element body = div()
                               .flex_1()
                               .min_w(px(0))
                               .flex_col()
                               .gap(rems(0.125f))
                               .child(div()
                                          .text_size(px(10))
                                          .font_weight(FontWeight::Semibold)
                                          .text_color(g.accent_text)
                                          .child(theme::phone_label(app_display_name(s.app_labels, n.package))));
            // An empty title adds no child, so it leaves neither a blank line nor an extra gap.
            // With title and text both empty, the card shows just the app name.
            if (!n.title.empty()) {
                body.child(div()
                               .text_size(rems(0.75f))
                               .font_weight(FontWeight::Semibold)
                               .text_color(opaque(g.text_primary))
                               .child(theme::phone_label(n.title)));
            }
            if (!n.text.empty()) {
                body.child(
                    div().text_size(px(10.5f)).text_color(opaque(g.text_secondary)).child(theme::phone_label(n.text)));
            }
            list.child(list_card(fmt::format("taskora-notif-item-{}", i), rems(0.75f), g)
                           .flex()
                           .items_start()
                           .gap(rems(0.5f))
                           .p(rems(0.625f))
                           .on_click(on_click_do(cx,
                                                 [package = n.package](View& v, Window&, VCx&) {
                                                     // Clears the flag before opening the window, so the
                                                     // redraw shows the app without the panel. The
                                                     // package was copied into the handler, which keeps
                                                     // it valid if the list is replaced in the meantime.
                                                     v.state.notifications_open = false;
                                                     open_app_window(v.state, v.services, package);
                                                 }))
                           .child(app_icon_tile(s, n.package, 28, 7))
                           .child(std::move(body)));
        }
    }
    // The number in the title is the size of the held list, also while the loading line is
    // displayed.
    return panel_shell("taskora-notif-center", g)
        .right(px(16))
        .w(px(380))
        .h(px(420))
        .gap(rems(0.5f))
        .child(list_panel_header(
            panel_title(fmt::format("Notifikasi HP ({})", s.notifications.size()), g).id("taskora-notif-title"),
            "Klik notifikasi untuk langsung buka aplikasinya di Taskora",
            header_button("taskora-notif-refresh", "Refresh", g.text_secondary, false, g)
                .on_click(on_click_do(cx, [](View& v, Window&, VCx& cx) { refresh_notifications(v, cx); })),
            header_button("taskora-notif-close", "\u00D7", g.text_primary, true, g)
                .on_click(on_click_do(cx, [](View& v, Window&, VCx&) { v.state.notifications_open = false; })),
            g))
        .child(panel_scroll("taskora-notif-scroll").child(std::move(list)));
}

}  // namespace tesk::app::taskora::panels
