/*
 * Turns the monitor list, the options and an optional running handle into one card element,
 * rebuilt on each render. The facts are worked out first and drive the header and the hint; the
 * render function then lays out monitor rows, buttons and chip rows from them. Clicks change
 * nothing in the card itself: a listener hands a small edit to the actions, which apply it to the
 * workspace's options and the live state, and the next render shows the outcome. While a run has
 * live state, the control and rotation chips follow that state instead of the stored options.
 */
#include "tesk-app/pc_monitor/card.hpp"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <utility>

#include "tesk-app/pc_monitor/monitors.hpp"
#include "tesk-app/theme/builders.hpp"
#include "tesk-app/theme/palette.hpp"

namespace tesk::app::pc_monitor {
namespace {

using theme::cockpit_button;
using theme::option_chip;
using theme::option_row;
using ui::div;
using ui::px;
using ui::rems;

// The card's green accent: hue 142°, saturation 76 %, lightness 36 %.
ui::Rgba green_accent() {
    return ui::hsla(142, 0.76f, 0.36f, 1);
}

// One chip stands for a pair of settings that change together. The caption points at a string
// literal, so copies of the struct held by listeners stay valid after the render ends.
struct QualityChip {
    const char* caption;
    std::uint32_t fps;
    std::uint8_t quality;
};
// The number is what a click stores in target_width and what the chip is compared with, so "Asli"
// is selected when the option is 0. A width outside this table selects no chip.
constexpr std::array<std::pair<const char*, std::uint32_t>, 3> RESOLUTION_CHIPS{
    {{"720p", 1280}, {"1080p", 1920}, {"Asli", 0}}};
// Two entries share 30 FPS and differ in quality alone, so a chip counts as selected when both
// values match. With fps 30 and quality 88 the third chip lights up, not the first.
constexpr std::array<QualityChip, 3> QUALITY_CHIPS{{{"30 FPS", 30, 78}, {"60 FPS", 60, 72}, {"Ultra Tajam", 30, 88}}};
// The position in this table is the control mode that gets stored, so reordering the captions
// changes what a click does.
constexpr std::array<const char*, 3> CONTROL_CHIPS{"Hanya Lihat", "Trackpad (CRD)", "Sentuh Langsung"};
constexpr std::array<const char*, 4> ROTATION_CHIPS{"0°", "90°", "180°", "270°"};

using Shared = std::shared_ptr<const PcMonitorCardActions>;

// Wraps an edit in a click listener. The listener holds its own share of the actions, because it
// outlives the render call that made it, and it passes a copy of the edit so that the same chip
// can be clicked again. An unset edit action makes the click do nothing.
ui::Listener<ui::ClickEvent> edit_on_click(const Shared& actions, PcMonitorCardActions::Edit edit) {
    return [actions, edit = std::move(edit)](const ui::ClickEvent&, ui::Window&, ui::App& app) {
        if (actions->edit) actions->edit(app, edit);
    };
}

}  // namespace

// Counts every monitor, virtual ones included, and looks for the first virtual one.
PcMonitorCardFacts pc_monitor_card_facts(const std::vector<MonitorInfo>& monitors, bool running) {
    PcMonitorCardFacts f;
    f.monitor_count = monitors.size();
    f.running = running;
    for (const MonitorInfo& m : monitors) {
        if (m.is_virtual) {
            f.any_virtual = true;
            f.virtual_adapter = m.adapter_name;
            // Stopping here keeps the adapter of the first virtual monitor; going on would let a
            // later one overwrite it.
            break;
        }
    }
    return f;
}

std::string pc_monitor_card_header(const PcMonitorCardFacts& facts) {
    return fmt::format("Monitor PC Terdeteksi ({})", facts.monitor_count);
}

// The order of the tests matters: a virtual monitor wins over the count, so one virtual monitor
// alone gives the extend text and not the advice to install a driver.
std::string pc_monitor_card_hint(const PcMonitorCardFacts& facts) {
    if (facts.any_virtual) {
        // pc_monitor_card_facts sets the adapter along with the flag; the fallback covers facts
        // filled in by other means and leaves the parentheses empty.
        return fmt::format("Extend 2nd Monitor Siap • Virtual Display aktif ({})", facts.virtual_adapter.value_or(""));
    }
    if (facts.monitor_count < 2) {
        return "Mode Mirror aktif (1 monitor). Untuk Extend Layar ke-2 terpisah, pasang Virtual Display Driver:";
    }
    return fmt::format("Multi-Monitor Siap ({} layar) • Pilih Monitor 2 untuk layar terpisah", facts.monitor_count);
}

// The rate is held in tenths so that it fits an integer atomic: 297 is shown as 29.7. The relaxed
// loads are independent of each other, so one line may mix figures from two moments, which is
// enough for a display.
std::string pc_monitor_live_line(const PcMonitorLiveState& live) {
    const float fps = static_cast<float>(live.fps_x10.load(std::memory_order_relaxed)) / 10.0f;
    return fmt::format("LIVE • {}×{} • {:.1f} fps • {} kbps • {} klien", live.out_width.load(std::memory_order_relaxed),
                       live.out_height.load(std::memory_order_relaxed), fps, live.kbps.load(std::memory_order_relaxed),
                       live.open_streams.load(std::memory_order_relaxed));
}

// The Wi-Fi address is optional and is replaced by a fixed text when absent; the USB address is
// printed as it is.
std::string pc_monitor_addresses_line(const PcMonitorHandle& running) {
    return fmt::format("USB (otomatis): {}   •   Wi-Fi (buka di browser HP/Tablet): {}", running.usb_url,
                       running.wifi_url.value_or("Tidak terdeteksi"));
}

// The position serves as element id, as selection test and as the value reported on a click, so it
// has to be the index in the same list the options refer to.
ui::Element monitor_choice_row(std::size_t position, const MonitorInfo& monitor, std::size_t chosen,
                               std::function<void(ui::App&, std::size_t)> on_select) {
    const theme::Palette& p = theme::palette();
    const bool selected = position == chosen;
    // The hover colour depends on the selection too, so the chosen row keeps an accent fill under
    // the pointer.
    const ui::Rgba hover = selected ? p.accent_fill_hovered : p.button_hover;
    return div()
        .id(fmt::format("ck-pcmon-sel-{}", position))
        .w_full()
        .py(rems(0.375f))
        .px(rems(0.625f))
        .rounded(px(6))
        .border_1()
        .border_color(selected ? p.highlight : p.line)
        .bg(selected ? p.accent_fill : p.row_hover)
        .hover([&](ui::StyleRefinement& s) { s.bg(hover); })
        .cursor_pointer()
        .text_size(theme::CAPTION_SIZE)
        .font_weight(selected ? ui::FontWeight::Bold : ui::FontWeight::Normal)
        .text_color(selected ? p.text_on_accent : p.text)
        .on_click([position, on_select = std::move(on_select)](const ui::ClickEvent&, ui::Window&, ui::App& app) {
            if (on_select) on_select(app, position);
        })
        .child(monitor_label(monitor));
}

// Reads its inputs during the call alone; what listeners need later is captured by value. The
// actions move into one shared constant object, so that every listener refers to the same set
// without copying the functions.
ui::Element render_pc_monitor_card(const PcMonitorCardInput& input, const PcMonitorCardFacts& facts,
                                   PcMonitorCardActions actions_in) {
    const theme::Palette& p = theme::palette();
    const Shared actions = std::make_shared<const PcMonitorCardActions>(std::move(actions_in));
    const PcMonitorOptions& o = input.options;
    // Null while stopped, and also when a handle carries no live state. It serves for drawing
    // alone: listeners receive the live state from the edit action at click time, since this
    // pointer may be outdated by then.
    const PcMonitorLiveState* live =
        input.running != nullptr && input.running->live ? input.running->live.get() : nullptr;

    ui::Element card = div();
    card.id("ck-pcmon-card")
        .w_full()
        .flex_col()
        .gap(rems(0.5f))
        .py(rems(0.625f))
        .px(rems(0.75f))
        .rounded(px(6))
        .border_1()
        .border_color(p.line)
        .bg(p.panel_background)
        .text_color(p.text);

    // Header with the refresh button.
    card.child(div()
                   .flex_row()
                   .items_center()
                   .justify_between()
                   .gap(rems(0.5f))
                   .child(div()
                              .id("ck-pcmon-header")
                              .text_size(theme::CAPTION_SIZE)
                              .font_weight(ui::FontWeight::Bold)
                              .child(pc_monitor_card_header(facts)))
                   .child(cockpit_button("ck-pcmon-refresh", "Refresh Monitor", false)
                              .on_click([actions](const ui::ClickEvent&, ui::Window&, ui::App& app) {
                                  if (actions->refresh) actions->refresh(app);
                              })));

    // Monitor rows; a selection past the end marks none.
    const auto on_select = [actions](ui::App& app, std::size_t position) {
        // The edit carries the position by value and leaves the live state alone, so choosing a
        // monitor changes the options and nothing in the running state.
        if (actions->edit)
            actions->edit(
                app, [position](PcMonitorOptions& opts, PcMonitorLiveState*) { opts.selected_monitor = position; });
    };
    for (std::size_t i = 0; i < input.monitors.size(); ++i) {
        // Each row gets its own copy of the callback, as the row moves it into its click listener.
        card.child(monitor_choice_row(i, input.monitors[i], o.selected_monitor, on_select));
    }

    card.child(div()
                   .id("ck-pcmon-hint")
                   .text_size(theme::CAPTION_SIZE)
                   .text_color(facts.monitor_count >= 2 ? green_accent() : p.muted_text)
                   .child(pc_monitor_card_hint(facts)));

    card.child(div()
                   .flex_row()
                   .flex_wrap()
                   .gap(rems(0.375f))
                   .child(cockpit_button("ck-pcmon-vdd", "Unduh Virtual Display Driver", false)
                              .on_click([actions](const ui::ClickEvent&, ui::Window&, ui::App&) {
                                  if (actions->open_url) actions->open_url(VIRTUAL_DISPLAY_DRIVER_URL);
                              }))
                   .child(cockpit_button("ck-pcmon-win-disp", "Pengaturan Layar Windows", false)
                              .on_click([actions](const ui::ClickEvent&, ui::Window&, ui::App& app) {
                                  if (actions->open_display_settings) actions->open_display_settings(app);
                              })));

    // Chip rows.
    std::vector<ui::Element> res;
    for (std::size_t i = 0; i < RESOLUTION_CHIPS.size(); ++i) {
        // The pair is copied out of the table and the listener captures the width by value, so no
        // listener refers to a loop variable.
        const auto [caption, width] = RESOLUTION_CHIPS[i];
        res.push_back(option_chip(fmt::format("ck-pm-res-{}", i), caption, o.target_width == width)
                          .on_click(edit_on_click(actions, [width](PcMonitorOptions& opts, PcMonitorLiveState*) {
                              opts.target_width = width;
                          })));
    }
    card.child(option_row("Resolusi", std::move(res)));

    std::vector<ui::Element> quality;
    for (std::size_t i = 0; i < QUALITY_CHIPS.size(); ++i) {
        const QualityChip c = QUALITY_CHIPS[i];
        quality.push_back(option_chip(fmt::format("ck-pm-q-{}", i), c.caption, o.fps == c.fps && o.quality == c.quality)
                              .on_click(edit_on_click(actions, [c](PcMonitorOptions& opts, PcMonitorLiveState*) {
                                  // Both values are set in one edit, so no redraw falls between
                                  // them with a pair that matches no chip.
                                  opts.fps = c.fps;
                                  opts.quality = c.quality;
                              })));
    }
    card.child(option_row("FPS & Mutu", std::move(quality)));

    // The stored option is the starting point; a live run's own mode replaces it, so the chips
    // show what is in force now.
    std::uint8_t shown_mode = o.control_mode;
    if (live != nullptr) {
        const std::uint8_t m = live->mode.load(std::memory_order_relaxed);
        // A live mode that input_allowed rejects is shown as chip 0, the view-only one, so a value
        // outside the table still selects a chip.
        shown_mode = input_allowed(m) ? m : 0;
    }
    std::vector<ui::Element> control;
    for (std::size_t i = 0; i < CONTROL_CHIPS.size(); ++i) {
        const auto mode = static_cast<std::uint8_t>(i);
        control.push_back(option_chip(fmt::format("ck-pm-ctrl-{}", i), CONTROL_CHIPS[i], shown_mode == mode)
                              .on_click(edit_on_click(actions, [mode](PcMonitorOptions& opts, PcMonitorLiveState* l) {
                                  opts.control_mode = mode;
                                  // The option keeps the choice and the live state takes it over
                                  // without a restart. The pointer is null while stopped, in which
                                  // case the option alone changes.
                                  if (l != nullptr) l->mode.store(mode, std::memory_order_relaxed);
                              })));
    }
    card.child(option_row("Kontrol", std::move(control)));

    // The mask folds the live value into the table: 5 & 3 is 1, shown as 90°. The stored option is
    // compared unmasked, so a value above 3 would select no chip.
    const std::uint8_t shown_rotation =
        live != nullptr ? static_cast<std::uint8_t>(live->rotation.load(std::memory_order_relaxed) & 3) : o.rotation;
    std::vector<ui::Element> rotation;
    for (std::size_t i = 0; i < ROTATION_CHIPS.size(); ++i) {
        const auto r = static_cast<std::uint8_t>(i);
        rotation.push_back(option_chip(fmt::format("ck-pm-rot-{}", i), ROTATION_CHIPS[i], shown_rotation == r)
                               .on_click(edit_on_click(actions, [r](PcMonitorOptions& opts, PcMonitorLiveState* l) {
                                   opts.rotation = r;
                                   if (l != nullptr) l->rotation.store(r & 3, std::memory_order_relaxed);
                               })));
    }
    card.child(option_row("Rotasi", std::move(rotation)));

    // The reopen button and the addresses need the handle alone; the figures above them also need
    // its live state and are left out without it.
    if (input.running != nullptr) {
        if (live != nullptr) {
            card.child(div()
                           .id("ck-pm-live")
                           .text_size(theme::CAPTION_SIZE)
                           .font_weight(ui::FontWeight::Bold)
                           .text_color(green_accent())
                           .child(pc_monitor_live_line(*live)));
        }
        card.child(div().flex_row().child(cockpit_button("ck-pm-reopen", "Buka Ulang di HP", true)
                                              .on_click([actions](const ui::ClickEvent&, ui::Window&, ui::App& app) {
                                                  if (actions->reopen) actions->reopen(app);
                                              })));
        card.child(div()
                       .id("ck-pm-addr")
                       .text_size(px(10))
                       .text_color(p.muted_text)
                       .child(pc_monitor_addresses_line(*input.running)));
    }
    return card;
}

}  // namespace tesk::app::pc_monitor
