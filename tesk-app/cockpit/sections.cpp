// The right column's sections below the start button: mode cards (with the PC-monitor card or
// the lens row), connection and presets, option chips, feature toggles, tools and keys, and the
// activity log.
#include <fmt/format.h>

#include "tesk-app/cockpit/internal.hpp"
#include "tesk-app/pc_monitor/card.hpp"
#include "tesk-app/theme/builders.hpp"
#include "tesk-app/theme/palette.hpp"
#include "tesk-platform/shell/display_settings.hpp"

namespace tesk::app::cockpit::detail {

using protocol::VideoSource;
using theme::cockpit_button;
using theme::palette;
using ui::div;
using ui::px;
using ui::rems;

namespace {

// The selected flag changes colours alone: border, fill, hover fill and both text colours. The
// click listener is attached either way, so a press on the card already chosen runs its mode
// handler again.
ui::Element mode_card(std::string id, bool selected, std::string title, std::string subtitle,
                      ui::Listener<ui::ClickEvent> click) {
    const theme::Palette& p = palette();
    const ui::Rgba hover = selected ? p.accent_fill_hovered : p.button_hover;
    return div()
        .id(std::move(id))
        .flex_1()
        .flex_col()
        .gap(px(2))
        .py(rems(0.5f))
        .px(rems(0.75f))
        .rounded(px(6))
        .border_1()
        .border_color(selected ? p.highlight : p.line)
        .bg(selected ? p.accent_fill : p.panel_background)
        .hover([&](ui::StyleRefinement& s) { s.bg(hover); })
        .cursor_pointer()
        .on_click(std::move(click))
        .child(div()
                   .text_size(rems(0.75f))
                   .font_weight(ui::FontWeight::Bold)
                   .text_color(selected ? p.text_on_accent : p.text)
                   .child(std::move(title)))
        .child(
            div().text_size(px(10)).text_color(selected ? p.text_on_accent : p.faint_text).child(std::move(subtitle)));
}

// A labelled row of wrapping buttons (Koneksi, Preset).
ui::Element button_row(std::string label, std::vector<ui::Element> buttons) {
    // The label has a fixed width and may not shrink, so the buttons of both rows start at the
    // same x. The inner div takes the remaining width and wraps, so extra buttons make the row
    // taller.
    return div()
        .w_full()
        .flex_row()
        .items_center()
        .gap(rems(0.5f))
        .child(div()
                   .w(px(theme::OPTION_LABEL_WIDTH))
                   .flex_shrink_0()
                   .text_size(rems(0.75f))
                   .text_color(palette().muted_text)
                   .child(std::move(label)))
        .child(div().flex_1().flex_row().flex_wrap().gap(rems(0.375f)).children(std::move(buttons)));
}

// Why the display settings did not open, in the activity log's words.
std::string display_settings_failure_line(const platform::ShellError& e) {
    // NoProgram gets its own line because the user can cure it by installing a package. The other
    // kinds carry the error's own text.
    if (e.kind == platform::ShellError::Kind::NoProgram)
        return "Pengaturan layar tidak tersedia. Pasang alat pengaturan layar (mis. sudo apt install arandr).";
    return fmt::format("Gagal membuka pengaturan layar: {}", e.to_string());
}

// Binds the PC-monitor card's callbacks to the workspace through a weak handle, so a callback does
// not keep a closed workspace alive; the update then has nothing to act on and its result is
// dropped. The env is captured by copy and stays valid after this call.
pc_monitor::PcMonitorCardActions card_actions(WorkspaceContext& cx, const SharedEnv& env) {
    const ui::WeakEntity<TeskWorkspace> weak = cx.weak_entity();
    pc_monitor::PcMonitorCardActions a;
    a.edit = [weak](ui::App& app, const pc_monitor::PcMonitorCardActions::Edit& f) {
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& c) {
            // Null when no run is active, and also when a run has no live state. The edit function
            // therefore has to accept null and then change the stored options alone; during a run
            // it can reach both.
            pc_monitor::PcMonitorLiveState* live =
                ws.pc_monitor_running && ws.pc_monitor_running->live ? ws.pc_monitor_running->live.get() : nullptr;
            f(ws.pc_monitor_options, live);
            c.notify();
        });
    };
    a.refresh = [weak](ui::App& app) {
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& c) { refresh_monitors(ws, c); });
    };
    a.reopen = [weak, env](ui::App& app) {
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& c) {
            if (env->deps.reopen_pc_monitor) {
                env->deps.reopen_pc_monitor(ws, c);
            } else {
                default_reopen_pc_monitor(ws, c, env);
            }
        });
    };
    a.open_url = [env](const std::string& url) { open_url(env, url); };
    a.open_display_settings = [weak, env](ui::App& app) {
        // Runs before the workspace is touched, so the settings program is opened even if the
        // workspace has gone. Success returns silently; a failure is written to the activity log,
        // and the notify after it makes the new line appear.
        const auto opened =
            env->deps.open_display_settings ? env->deps.open_display_settings() : platform::open_display_settings();
        if (opened) return;
        (void)weak.update(app, [&](TeskWorkspace& ws, WorkspaceContext& c) {
            ws.push_log_line(display_settings_failure_line(opened.error()));
            c.notify();
        });
    };
    return a;
}

}  // namespace

// Draws the four mode cards and, under them, what the chosen mode needs: the monitor card for
// PcMonitor, the lens chips for Camera, nothing more for Mirroring and Desktop.
void append_mode_section(ui::Element& column, TeskWorkspace& ws, const Derived& d, WorkspaceContext& cx,
                         const SharedEnv& env) {
    const theme::Palette& p = palette();
    // Wraps a plain handler function as a click listener. The outer lambda borrows cx and is used
    // just while this section is built; the inner one copies the function pointer, so the listener
    // depends on no local once this call has returned.
    auto handler = [&cx](void (*f)(TeskWorkspace&, WorkspaceContext&)) {
        return on_click(cx, [f](TeskWorkspace& w, WorkspaceContext& c) { f(w, c); });
    };
    // Selection and activity are separate here. d.mode picks the highlighted card, while
    // d.desktop_active and d.pc_running alter the titles, so the PC-monitor card can read LIVE
    // while another mode is selected.
    column.child(
        div()
            .id("ck-mode-section")
            .flex_col()
            .gap(rems(0.375f))
            .child(div().flex_row().items_center().justify_between().child(div()
                                                                               .text_size(px(10.5f))
                                                                               .font_weight(ui::FontWeight::Semibold)
                                                                               .text_color(p.muted_text)
                                                                               .child("MODE & SUMBER")))
            .child(div()
                       .w_full()
                       .flex_row()
                       .gap(rems(0.5f))
                       .child(mode_card("ck-mode-mirror", d.mode == StartMode::Mirroring, "Mirroring Layar HP",
                                        "HP → PC • Tampilkan & kontrol layar", handler(&on_mode_mirror)))
                       .child(mode_card("ck-mode-taskora", d.mode == StartMode::Desktop,
                                        d.desktop_active ? "Tesk Taskora (Aktif)" : "Mode Tesk Taskora",
                                        "HP → PC • Desktop multi-window", handler(&on_mode_taskora))))
            .child(div()
                       .w_full()
                       .flex_row()
                       .gap(rems(0.5f))
                       .child(mode_card("ck-mode-cam", d.mode == StartMode::Camera, "Mode Kamera",
                                        "HP → PC • Webcam OBS / VTube", handler(&on_mode_camera)))
                       .child(mode_card("ck-mode-pcmon", d.mode == StartMode::PcMonitor,
                                        d.pc_running ? "Monitor PC → HP (LIVE)" : "Monitor PC → HP",
                                        "PC → HP • Layar ke-2 / Mirror PC", handler(&on_mode_pc_monitor)))));

    if (d.mode == StartMode::PcMonitor) {
        // Points into the workspace's optional, or is null without a run. Stopping the run empties
        // the optional, so the pointer is good for this render and must not be kept in a listener.
        const pc_monitor::PcMonitorHandle* running = ws.pc_monitor_running ? &*ws.pc_monitor_running : nullptr;
        column.child(pc_monitor::render_pc_monitor_card({ws.monitors, ws.pc_monitor_options, running},
                                                        pc_monitor::pc_monitor_card_facts(ws.monitors, d.pc_running),
                                                        card_actions(cx, env)));
    } else if (d.mode == StartMode::Camera) {
        std::vector<ui::Element> chips;
        // Sources and captions are matched by index, which also ends the element id: 0 gives
        // ck-lens-0, Kamera Belakang and CameraBack. Both arrays must keep the same order, and
        // their length must match the loop's bound of 2.
        const VideoSource sources[] = {VideoSource::CameraBack, VideoSource::CameraFront};
        const char* captions[] = {"Kamera Belakang", "Kamera Depan"};
        for (int i = 0; i < 2; ++i) {
            const VideoSource s = sources[i];
            chips.push_back(
                theme::option_chip(fmt::format("ck-lens-{}", i), captions[i], ws.config.video_source == s)
                    .on_click(on_click(cx, [s](TeskWorkspace& w, WorkspaceContext& c) { on_lens_chip(w, s, c); })));
        }
        column.child(theme::option_row("Lensa", std::move(chips)));
    }
}

// The connection row follows the state: the reconnect button needs a stored address and the
// disconnect button a network device. The OTG button reads its caption and look from the session
// pointer, and the preset row is fixed.
void append_connection_section(ui::Element& column, TeskWorkspace& ws, const Derived& d, WorkspaceContext& cx,
                               const SharedEnv& env) {
    const theme::Palette& p = palette();
    std::vector<ui::Element> conn;
    const bool otg = ws.otg_session != nullptr;
    conn.push_back(
        cockpit_button("ck-otg", otg ? "Stop OTG" : "Mode OTG", otg)
            .on_click(on_click(cx, [env](TeskWorkspace& w, WorkspaceContext& c) { on_otg_toggle(w, c, env); })));
    conn.push_back(cockpit_button("ck-wifi-go", "Pindah ke Wi-Fi", false)
                       .on_click(on_click(cx, [](TeskWorkspace& w, WorkspaceContext& c) { w.switch_to_wifi(c); })));
    if (ws.last_wifi_addr) {
        conn.push_back(cockpit_button("ck-wifi-last", "Wi-Fi Terakhir", false)
                           .on_click(on_click(cx, [](TeskWorkspace& w, WorkspaceContext& c) { on_wifi_last(w, c); })));
    }
    if (d.network_device) {
        const ui::Rgba hover_bg = p.stop_fill;
        const ui::Rgba hover_text = p.on_stop;
        conn.push_back(
            div()
                .id("ck-wifi-disc")
                .py(rems(0.375f))
                .px(rems(0.75f))
                .rounded(px(4))
                .border_1()
                .border_color(p.alert_red)
                .bg(p.disconnect_fill)
                .text_size(rems(0.75f))
                .font_weight(ui::FontWeight::Semibold)
                .text_color(p.disconnect_caption)
                .cursor_pointer()
                .hover([&](ui::StyleRefinement& s) { s.bg(hover_bg).text_color(hover_text); })
                .on_click(on_click(cx, [](TeskWorkspace& w, WorkspaceContext& c) { on_wifi_disconnect(w, c); }))
                .child("Putus Wi-Fi"));
    }
    column.child(button_row("Koneksi", std::move(conn)).id("ck-conn-row"));

    std::vector<ui::Element> presets;
    const std::pair<const char*, const char*> ids[] = {
        {"ck-prof-gaming", "Gaming 144fps"}, {"ck-prof-vtuber", "Webcam VTuber"}, {"ck-prof-taskora", "Kerja Taskora"}};
    // Parallel to ids: position 1 joins ck-prof-vtuber, its caption and Preset::VTuber. A new
    // preset needs an entry in both arrays and a higher loop bound.
    const Preset kinds[] = {Preset::Gaming, Preset::VTuber, Preset::Taskora};
    for (int i = 0; i < 3; ++i) {
        const Preset k = kinds[i];
        presets.push_back(
            cockpit_button(ids[i].first, ids[i].second, false)
                .on_click(on_click(cx, [k, env](TeskWorkspace& w, WorkspaceContext& c) { on_profile(w, k, c, env); })));
    }
    column.child(button_row("Preset", std::move(presets)).id("ck-preset-row"));
}

// Draws the option rows from a table. A chip's id is the row's prefix plus its index, so a row of
// three ends in 0, 1 and 2, and inserting a chip in the middle shifts the ids after it.
void append_chip_rows(ui::Element& column, TeskWorkspace& ws, WorkspaceContext& cx) {
    for (const ChipRowEntry& row : chip_rows()) {
        std::vector<ui::Element> chips;
        for (std::size_t i = 0; i < row.chips.size(); ++i) {
            // The listeners keep these pointers and use them at click time, after this loop has
            // ended, so the table behind chip_rows() must stay in place for as long as the
            // elements can be clicked. The tool buttons below rely on the same rule.
            const ChipRowEntry* r = &row;
            const ChipEntry* chip = &row.chips[i];
            chips.push_back(theme::option_chip(fmt::format("{}{}", row.id_prefix, i), std::string(chip->caption),
                                               chip_selected(row, *chip, ws.config))
                                .on_click(on_click(cx, [r, chip](TeskWorkspace& w, WorkspaceContext& c) {
                                    // The order matters: the config changes first so that the
                                    // saved settings contain the new value, and the notify redraws
                                    // the row, where chip_selected moves the highlight.
                                    apply_chip(*r, *chip, w.config);
                                    w.persist_workspace_settings();
                                    c.notify();
                                })));
        }
        column.child(theme::option_row(std::string(row.caption), std::move(chips)));
    }
}

void append_tools_and_log(ui::Element& column, TeskWorkspace& ws, WorkspaceContext& cx) {
    const theme::Palette& p = palette();
    ui::Element block = div();
    block.id("ck-toggles").flex_col();
    const auto& list = toggles();
    // Takes two toggles per line: with six entries the rows start at 0, 2 and 4. The inner loop
    // reads row + 1 without a bounds check, so the table must hold an even number of entries.
    for (std::size_t row = 0; row < list.size(); row += 2) {
        ui::Element pair = div();
        pair.flex_row().gap(rems(1.5f));
        for (std::size_t k = row; k < row + 2; ++k) {
            const Toggle t = list[k].toggle;
            const bool on = toggle_field(t, ws.config, ws.keymap_enabled);
            pair.child(theme::feature_toggle_row(std::string(list[k].id), std::string(list[k].caption), on)
                           .on_click(on_click(cx, [t](TeskWorkspace& w, WorkspaceContext& c) {
                               // The field is looked up again at the click, so the current value
                               // is flipped and not the one seen when the row was drawn. The
                               // reference is needed: a copied bool would leave the workspace
                               // unchanged.
                               bool& f = toggle_field(t, w.config, w.keymap_enabled);
                               f = !f;
                               w.persist_workspace_settings();
                               c.notify();
                           })));
        }
        block.child(std::move(pair));
    }
    column.child(std::move(block));

    std::vector<ui::Element> buttons;
    for (const ToolEntry& tool : tools()) {
        const ToolEntry* entry = &tool;
        buttons.push_back(cockpit_button(std::string(tool.id), std::string(tool.caption), false)
                              .on_click(on_click(cx, [entry](TeskWorkspace& w, WorkspaceContext& c) {
                                  // The boolean tells paired tools apart: true means install for
                                  // the file prompt and the file list for the launcher, false
                                  // means send and the app list. key_code and key_label matter for
                                  // Tool::Key alone.
                                  switch (entry->tool) {
                                      case Tool::InstallApk:
                                          w.pick_transfer_file(true, c);
                                          break;
                                      case Tool::SendFile:
                                          w.pick_transfer_file(false, c);
                                          break;
                                      case Tool::PullFile:
                                          on_open_launcher(w, true, c);
                                          break;
                                      case Tool::OpenApps:
                                          on_open_launcher(w, false, c);
                                          break;
                                      case Tool::Key:
                                          w.send_nav_key(entry->key_code, std::string(entry->key_label), c);
                                          break;
                                  }
                              })));
    }
    column.child(div().id("ck-tools").flex_row().flex_wrap().gap(rems(0.375f)).children(std::move(buttons)));

    const ui::Rgba copy_hover = p.button_hover;
    // The copy button's listener uses the form with a window argument, which on_copy_logs takes
    // besides the workspace and its context. The lines shown below the button come from the same
    // activity_log.
    column.child(div()
                     .id("ck-log")
                     .flex_col()
                     .gap(rems(0.25f))
                     .pt(rems(0.5f))
                     .border_t(1)
                     .border_color(p.line)
                     .child(div()
                                .flex_row()
                                .items_center()
                                .justify_between()
                                .child(div()
                                           .text_size(px(10))
                                           .font_weight(ui::FontWeight::Semibold)
                                           .text_color(p.faint_text)
                                           .child("LOG AKTIVITAS"))
                                .child(div()
                                           .id("ck-copy-logs")
                                           .py(px(2))
                                           .px(rems(0.5f))
                                           .rounded(px(4))
                                           .border_1()
                                           .border_color(p.line)
                                           .hover([&](ui::StyleRefinement& s) { s.bg(copy_hover); })
                                           .cursor_pointer()
                                           .text_size(px(10))
                                           .text_color(p.muted_text)
                                           .on_click(on_click(cx, [](TeskWorkspace& w, ui::Window& win,
                                                                     WorkspaceContext& c) { on_copy_logs(w, win, c); }))
                                           .child("Salin Log")))
                     .children(theme::activity_log_line(ws.activity_log, 3)));
}

}  // namespace tesk::app::cockpit::detail
