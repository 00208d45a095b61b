// The help overlay and the launcher modal: backdrops appended as the last child of their root,
// closed by a left press on the backdrop; their cards stop left presses.
#include <fmt/format.h>

#include "tesk-app/cockpit/internal.hpp"
#include "tesk-app/theme/builders.hpp"
#include "tesk-app/theme/palette.hpp"
#include "tesk-app/theme/phone_text.hpp"

namespace tesk::app::cockpit {

using theme::palette;
using ui::div;
using ui::px;
using ui::rems;

namespace {

// One entry per paragraph. Adjacent literals without a comma between them join into one string, so
// a comma dropped after an entry would silently merge two steps. The leading numbers are part of
// the text and have to be renumbered by hand when a step is inserted.
constexpr const char* HELP_STEPS[] = {
    "1. Mirroring USB: Aktifkan USB Debugging di HP, colok kabel (terdeteksi otomatis), lalu klik Mulai Mirroring "
    "atau pilih profil Gaming 144fps.",
    "2. Mode Wi-Fi: Colok USB 1× → klik 'Pindah ke Wi-Fi' → tunggu notifikasi terhubung → cabut kabel. Klik 'Putus "
    "Wi-Fi' atau tutup aplikasi untuk memutus.",
    "3. Webcam OBS / VTube Studio: Pilih Kamera Depan/Belakang (atau profil Webcam VTuber), lalu pilih 'OBS Virtual "
    "Camera' di OBS/Discord/VTube Studio (pakai MediaPipe).",
    "4. Mode Tesk Taskora: Klik 'Mode Tesk Taskora' untuk membuka banyak aplikasi Android bersamaan, drag & resize "
    "jendela, klik kanan app untuk Pin Desktop, dan seret file/.apk langsung ke Taskora.",
    "5. Mode Monitor PC → HP (2nd Monitor): Pilih monitor PC, atur Kontrol ('Hanya Lihat' anti kepencet, 'Trackpad "
    "(CRD)', atau 'Sentuh Langsung') & Rotasi (0°/90°/180°/270°). Ketuk tombol Fullscreen di HP untuk layar penuh; "
    "pasang Virtual Display Driver untuk Extend layar ke-2 terpisah.",
};

// Display text only: key caption first, description second. Nothing here binds a key, so a changed
// shortcut has to be changed in this table as well.
constexpr std::pair<const char*, const char*> SHORTCUTS[] = {
    {"Alt + F", "Fullscreen / keluar fullscreen (Mirroring & Taskora)"},
    {"Alt + O", "Matikan / nyalakan layar fisik HP (Screen-Off)"},
    {"Alt + K / Alt + J", "Buka Editor Keymap / aktifkan Keymapper"},
    {"Alt + W", "Toggle Webcam Virtual (Mirroring) / Tutup App (Taskora)"},
    {"Alt + Space", "Buka / tutup App Drawer Tesk Taskora (langsung ketik cari)"},
    {"Alt + Tab", "Berpindah antar jendela aplikasi di Tesk Taskora"},
    {"Alt + Left / Right", "Snap split-screen 50:50 ke kiri / kanan di Tesk Taskora"},
    {"Alt + R", "Putar (Rotate) orientasi jendela aplikasi di Tesk Taskora"},
    {"Ctrl + V", "Tempel clipboard PC langsung ke HP"},
};

struct HelpLink {
    // Written by hand rather than built from the position, so a new entry needs an id of its own.
    const char* id;
    const char* caption;
    const char* url;
};
// The order decides the layout: the first two entries share the upper row and the rest go to the
// lower one.
constexpr HelpLink HELP_LINKS[] = {
    {"tesk-help-link-0", "Panduan Lengkap", "https://tesk-halvane.github.io/bantuan/"},
    {"tesk-help-link-1", "Rilis Terbaru", RELEASES_URL},
    {"tesk-help-link-2", "USB Debugging", "https://developer.android.com/studio/debug/dev-options"},
    {"tesk-help-link-3", "OBS Studio", "https://obsproject.com/"},
};

// Carries no margin of its own; a caller that wants space below adds it to the returned element,
// as the shortcut list does. The palette is looked up on every call, so a heading built after a
// theme change takes the new colour.
ui::Element section_heading(const char* text) {
    return div().text_size(rems(0.75f)).font_weight(ui::FontWeight::Bold).text_color(palette().highlight).child(text);
}

}  // namespace

// Each row draws its own top border, the first one too, which also separates the list from its
// heading. The key sits in a pill as wide as its text, and the description takes the remaining
// width through flex_1.
ui::Element shortcut_row(std::string key, std::string description) {
    const theme::Palette& p = palette();
    return div()
        .w_full()
        .py(rems(0.25f))
        .border_t(1)
        .border_color(p.line)
        .flex_row()
        .items_center()
        .justify_between()
        .gap(rems(0.75f))
        .child(div()
                   .py(px(2))
                   .px(rems(0.5f))
                   .rounded(px(4))
                   .border_1()
                   .border_color(p.line)
                   .bg(p.row_hover)
                   .text_size(px(10.5f))
                   .font_weight(ui::FontWeight::Bold)
                   .text_color(p.text)
                   .child(std::move(key)))
        .child(div().flex_1().text_size(rems(0.75f)).text_color(p.muted_text).child(std::move(description)));
}

// Builds the whole overlay anew on each call. The content is constant, which is why the workspace
// and environment parameters are unnamed; the workspace is reached only later, when a listener
// made through cx hands it to close.
ui::Element render_help_overlay(TeskWorkspace&, WorkspaceContext& cx, const SharedEnv&) {
    const theme::Palette& p = palette();
    // Shared by the backdrop press and the close button. It captures nothing and works on the
    // workspace passed in at click time, so each listener can hold its own copy. Without the
    // notify the flag would change but no redraw would be requested.
    auto close = [](TeskWorkspace& w, WorkspaceContext& c) {
        w.help_open = false;
        c.notify();
    };

    // The sections are named elements because the builder calls change them in place, which lets a
    // loop append children before they are moved into the card.
    ui::Element usage = div();
    usage.flex_col().gap(rems(0.25f)).child(section_heading("PANDUAN PENGGUNAAN CEPAT"));
    for (const char* step : HELP_STEPS) usage.child(div().text_size(rems(0.75f)).text_color(p.muted_text).child(step));

    ui::Element shortcuts = div();
    // The margin is on the heading instead of a gap on the column, so that the rows touch and
    // their borders read as one ruled list.
    shortcuts.flex_col().child(section_heading("PANDUAN SHORTCUT KEYBOARD").mb(rems(0.25f)));
    for (const auto& [key, text] : SHORTCUTS) shortcuts.child(shortcut_row(key, text));

    ui::Element links_a = div();
    ui::Element links_b = div();
    links_a.flex_row().gap(rems(0.375f));
    links_b.flex_row().gap(rems(0.375f));
    // Entries 0 and 1 go to the first row, 2 and 3 to the second. A fifth entry would join the
    // second row, as nothing here starts a third.
    for (std::size_t i = 0; i < std::size(HELP_LINKS); ++i) {
        (i < 2 ? links_a : links_b).child(theme::link_pill(HELP_LINKS[i].id, HELP_LINKS[i].caption, HELP_LINKS[i].url));
    }

    const ui::Rgba close_hover = p.alert_red;
    // The backdrop fills its root and centres the card. A press beside the card closes the
    // overlay, while a press inside is stopped at the card and never gets to the backdrop's
    // listener. The card grows with its content up to 620 px; beyond that the middle part scrolls.
    // For this it needs both flex_1 and a minimum height of 0, since a flex child otherwise
    // refuses to shrink below its content and would push past the card. The section elements are
    // moved in here and must not be used afterwards.
    return div()
        .id("tesk-help-backdrop")
        .absolute()
        .inset_0()
        .flex_row()
        .items_center()
        .justify_center()
        .p(rems(1.25f))
        .bg(p.help_backdrop)
        .on_mouse_down(ui::MouseButton::Left, detail::on_left_press(cx, close))
        .child(div()
                   .id("tesk-help-card")
                   .w(px(580))
                   .max_h(px(620))
                   .p(rems(1.25f))
                   .rounded(rems(0.75f))
                   .border_1()
                   .border_color(p.line)
                   .bg(p.panel_background)
                   .shadow_lg()
                   .flex_col()
                   .gap(rems(0.75f))
                   .on_mouse_down(ui::MouseButton::Left, detail::stop_propagation_listener)
                   .child(div()
                              .flex_row()
                              .items_center()
                              .justify_between()
                              .child(div().flex_col().child(div()
                                                                .text_size(rems(1))
                                                                .font_weight(ui::FontWeight::Bold)
                                                                .text_color(p.text)
                                                                .child("Panduan Penggunaan & Shortcut — Tesk Halvane")))
                              .child(div()
                                         .id("tesk-help-close")
                                         .py(rems(0.25f))
                                         .px(rems(0.625f))
                                         .rounded(px(4))
                                         .border_1()
                                         .border_color(p.line)
                                         .hover([&](ui::StyleRefinement& s) { s.bg(close_hover); })
                                         .cursor_pointer()
                                         .text_size(rems(0.75f))
                                         .text_color(p.text)
                                         .on_click(detail::on_click(cx, close))
                                         .child("Tutup")))
                   .child(div()
                              .id("tesk-help-scroll")
                              .flex_1()
                              .min_h(px(0))
                              .overflow_y_scroll()
                              .flex_col()
                              .gap(rems(0.75f))
                              .child(std::move(usage))
                              .child(std::move(shortcuts))
                              .child(div()
                                         .id("tesk-help-links")
                                         .flex_col()
                                         .gap(rems(0.375f))
                                         .pt(rems(0.5f))
                                         .border_t(1)
                                         .border_color(p.line)
                                         .child(section_heading("TAUTAN"))
                                         .child(std::move(links_a))
                                         .child(std::move(links_b)))));
}

namespace {

// Stands in for the rows while the launcher loads or has nothing to list, so the modal body is
// never blank in those states.
ui::Element text_block(const char* text) {
    return div().p(rems(0.75f)).text_size(rems(0.75f)).text_color(palette().faint_text).child(text);
}

// Serves both the file and the app list. The whole row is the click target; the pill on the right
// is only a caption and has no listener of its own.
ui::Element item_row(std::string id, std::string first, std::string second, const char* action,
                     ui::Listener<ui::ClickEvent> click) {
    const theme::Palette& p = palette();
    const ui::Rgba hover = p.button_hover;
    // The names come from the phone: each stays on its line, cut to the room the pill leaves.
    ui::Element texts = div();
    // The minimum width of 0 lets this column become narrower than a long name, so the labels are
    // cut instead of pushing the pill out of the row.
    texts.flex_col()
        .flex_1()
        .min_w(px(0))
        .child(div()
                   .text_size(rems(0.75f))
                   .font_weight(ui::FontWeight::Medium)
                   .text_color(p.text)
                   .child(theme::phone_label(first)))
        .child(div().text_size(px(10)).text_color(p.faint_text).child(theme::phone_label(second)));
    // Does not shrink, so a long name takes room from the text column and the action caption stays
    // whole.
    ui::Element pill = div();
    // The suffix is built from id while it is still intact: pull-item-3 gives pull-item-3-action.
    // The row below moves id away, so the pill has to be made first.
    pill.id(id + "-action")
        .flex_shrink_0()
        .py(rems(0.125f))
        .px(rems(0.5f))
        .rounded(rems(0.25f))
        .bg(p.accent_fill)
        .text_size(px(10))
        .text_color(p.text_on_accent)
        .child(action);
    return div()
        .id(std::move(id))
        .py(rems(0.375f))
        .px(rems(0.625f))
        .rounded(rems(0.375f))
        .border_1()
        .border_color(p.line)
        .bg(p.row_hover)
        .hover([&](ui::StyleRefinement& s) { s.bg(hover); })
        .cursor_pointer()
        .flex_row()
        .items_center()
        .justify_between()
        .gap(rems(0.5f))
        .on_click(std::move(click))
        .child(std::move(texts))
        .child(std::move(pill));
}

}  // namespace

// Draws what the workspace already holds and starts no loading. The mode is passed separately from
// the workspace, and top moves the backdrop's upper edge down in pixels: a value of 40 leaves the
// first 40 px of the root uncovered.
ui::Element render_launcher_modal(TeskWorkspace& ws, std::uint8_t mode, WorkspaceContext& cx, float top) {
    const theme::Palette& p = palette();
    // Affects the title only. Every mode other than LAUNCHER_APPS gets the file title, so the
    // function expects to be called with an open mode.
    const bool files = mode != workspace::LAUNCHER_APPS;
    // Closing changes only the mode; the loaded lists and the recorded device are left as they
    // are.
    auto close = [](TeskWorkspace& w, WorkspaceContext& c) {
        w.launcher_mode = workspace::LAUNCHER_CLOSED;
        c.notify();
    };

    ui::Element list = div();
    list.flex_col().gap(rems(0.25f));
    // The choice between loading, empty and filled is made in launcher_content from the mode, the
    // loading flag and the two counts. The cases here only draw it, so a new state needs a case
    // here too, or the body stays empty.
    switch (launcher_content(mode, ws.launcher_loading, ws.launcher_files.size(), ws.launcher_apps.size())) {
        case LauncherContent::Loading:
            list.child(text_block("Memuat data dari perangkat..."));
            break;
        case LauncherContent::NoFiles:
            list.child(text_block("Tidak ada file ditemukan di /sdcard/Download atau DCIM/Camera."));
            break;
        case LauncherContent::NoApps:
            list.child(text_block("Tidak ada aplikasi pihak ketiga ditemukan."));
            break;
        case LauncherContent::Files:
            // Ids come from the position, not the name, so two files of the same name in different
            // folders still get distinct ids such as pull-item-0 and pull-item-1.
            for (std::size_t i = 0; i < ws.launcher_files.size(); ++i) {
                const adb::MediaFile& f = ws.launcher_files[i];
                // The listener captures its own copy of the file. A reference into launcher_files
                // would dangle if the list were replaced between this render and the click.
                list.child(item_row(
                    fmt::format("pull-item-{}", i), f.name, f.folder, "Unduh",
                    detail::on_click(cx, [f](TeskWorkspace& w, WorkspaceContext& c) { on_pull_item(w, f, c); })));
            }
            break;
        case LauncherContent::Apps:
            for (std::size_t i = 0; i < ws.launcher_apps.size(); ++i) {
                const std::string& package = ws.launcher_apps[i];
                // The first line shows the label derived from the package and the second the full
                // package name. The click passes on the full name, again as a copy, because the
                // label is for display only.
                list.child(item_row(fmt::format("app-item-{}", i), app_label(package), package, "Buka",
                                    detail::on_click(cx, [package](TeskWorkspace& w, WorkspaceContext& c) {
                                        on_app_item(w, package, c);
                                    })));
            }
            break;
    }

    const ui::Rgba close_hover = p.alert_red;
    // Layered like the help overlay, with the press stopped at the card, but the card has a fixed
    // height of 420 px. It therefore keeps its size when the loading text gives way to a list. The
    // header does not shrink, so a long list scrolls beneath it and the close button stays in
    // view.
    return div()
        .id("launcher-modal-backdrop")
        .absolute()
        .inset_0()
        .top(px(top))
        .flex_row()
        .items_center()
        .justify_center()
        .bg(p.launcher_backdrop)
        .on_mouse_down(ui::MouseButton::Left, detail::on_left_press(cx, close))
        .child(div()
                   .id("launcher-card")
                   .w(px(460))
                   .h(px(420))
                   .p(rems(0.75f))
                   .rounded(rems(0.75f))
                   .border_1()
                   .border_color(p.line)
                   .bg(p.panel_background)
                   .flex_col()
                   .gap(rems(0.5f))
                   .on_mouse_down(ui::MouseButton::Left, detail::stop_propagation_listener)
                   .child(div()
                              .flex_row()
                              .flex_shrink_0()
                              .items_center()
                              .justify_between()
                              .child(div()
                                         .id("launcher-title")
                                         .text_size(rems(0.875f))
                                         .font_weight(ui::FontWeight::Semibold)
                                         .text_color(p.text)
                                         .child(files ? "Tarik File dari HP (/sdcard)" : "Buka Aplikasi Android"))
                              .child(div()
                                         .id("modal-close")
                                         .py(rems(0.125f))
                                         .px(rems(0.5f))
                                         .rounded(rems(0.25f))
                                         .bg(p.row_hover)
                                         .hover([&](ui::StyleRefinement& s) { s.bg(close_hover); })
                                         .cursor_pointer()
                                         .text_size(rems(0.75f))
                                         .text_color(p.text)
                                         .on_click(detail::on_click(cx, close))
                                         .child("Tutup")))
                   .child(div()
                              .id("modal-scroll")
                              .flex_1()
                              .min_h(px(0))
                              .overflow_y_scroll()
                              .flex_col()
                              .child(std::move(list))));
}

}  // namespace tesk::app::cockpit
