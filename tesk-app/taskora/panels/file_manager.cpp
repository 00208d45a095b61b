// Element tree of the phone file manager. Built anew on every render from the desktop state.
#include <fmt/format.h>

#include "tesk-app/taskora/panels/panel_elements.hpp"
#include "tesk-app/theme/phone_text.hpp"

namespace tesk::app::taskora::panels {

// Builds the panel from top to bottom: a header with refresh and close, a row with two send
// buttons, and a scrolling list of phone files. The list shows a loading line, an empty line or
// one card per file, depending on the state at render time. A click on a card pulls that file by
// its path, while the two buttons open the same prompt with a different flag. Each handler changes
// the view and on_click_do then redraws, so the next render shows the result.
Element render_file_manager(View& v, VCx& cx) {
    const auto& g = palette(v);
    const auto& s = v.state;
    const Rgba primary = opaque(g.text_primary);
    // Must not shrink: inside the scroll area the list keeps its full height and overflows, which
    // is what makes it scroll.
    Element list = div().flex_shrink_0().flex_col().gap(rems(0.25f));
    // Tested before the emptiness check, so a running load shows its message and hides any files
    // still held from before.
    if (s.files_loading) {
        list.child(loading_text("Membaca file terbaru di /sdcard/Download & Camera...", g));
    } else if (s.phone_files.empty()) {
        list.child(loading_text("Belum ada file di /sdcard/Download atau Camera.", g));
    } else {
        // Ids come from the index and not the name, so two files with the same name in different
        // folders still get distinct cards.
        for (std::size_t i = 0; i < s.phone_files.size(); ++i) {
            const auto& f = s.phone_files[i];
            // The path is copied into the click handler, because f refers to an element of the
            // state's list and a refresh may replace that list before the click. Name and folder
            // share a column with a minimum width of 0, so a long name gives way to the download
            // icon.
            list.child(
                list_card(fmt::format("taskora-file-row-{}", i), rems(0.5f), g)
                    .flex()
                    .items_center()
                    .justify_between()
                    .gap(rems(0.5f))
                    .py(rems(0.375f))
                    .px(rems(0.625f))
                    .on_click(
                        on_click_do(cx, [path = f.path](View& v, Window&, VCx& cx) { pull_phone_file(v, cx, path); }))
                    .child(
                        div()
                            .flex_1()
                            .min_w(px(0))
                            .flex_col()
                            .child(div().text_size(rems(0.75f)).text_color(primary).child(theme::phone_label(f.name)))
                            .child(div()
                                       .text_size(px(9.5f))
                                       .text_color(opaque(g.text_muted))
                                       .child(theme::phone_label(f.folder))))
                    .child(svg("icons/download.svg").size(px(13)).text_color(opaque(g.accent))));
        }
    }
    // Chosen by the app's light or dark theme and not taken from the glass palette like the other
    // colours of this panel.
    const Rgba push_hover = theme::light_theme() ? rgb(0x64B5EB) : rgb(0x7AC7F5);
    // Gives both buttons the same shape and an equal share of the row. Fill, ink, hover and click
    // are left to the caller, since one button is accented and the other is subtle with a border.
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
    // The height is fixed at 440 px. Header and button row refuse to shrink, so the scroll area
    // gets the remainder and a longer list scrolls inside it.
    return panel_shell("taskora-file-manager", g)
        .right(px(16))
        .w(px(390))
        .h(px(440))
        .gap(rems(0.5f))
        .child(list_panel_header(
            icon_title("icons/folder.svg", "File HP & Drag-Drop", g),
            "Seret file/.apk dari Windows ke Taskora, atau klik file untuk tarik ke PC",
            icon_square("taskora-files-refresh", "icons/refresh.svg", 24, opaque(g.text_secondary), g.hover_fill, g)
                .on_click(on_click_do(cx, [](View& v, Window&, VCx& cx) { refresh_phone_files(v, cx); })),
            icon_square("taskora-files-close", "icons/x.svg", 24, primary, ALERT_RED, g)
                .on_click(on_click_do(cx, [](View& v, Window&, VCx&) { v.state.files_open = false; })),
            g))
        .child(div()
                   .flex_shrink_0()
                   .flex()
                   .items_center()
                   .gap(rems(0.5f))
                   .child(action("taskora-files-push", "icons/upload.svg", 13, "Kirim File")
                              .bg(g.accent)
                              .text_color(DARK_INK)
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
        .child(panel_scroll("taskora-files-scroll").child(std::move(list)));
}

}  // namespace tesk::app::taskora::panels
