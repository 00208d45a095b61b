#pragma once
// The two colour themes of the main and mirror windows. Every colour a view draws comes from a
// named role here, as a (dark, light) pair picked at build time by the process-wide theme flag.
#include "tesk-ui/color.hpp"

namespace tesk::app::theme {

// The process-wide theme flag: true draws the light theme. Written by the workspace at start
// (from the saved setting) and by the title bar's theme toggle; read by every builder. UI thread.
bool light_theme();
void set_light_theme(bool light);

// One colour per role, for one theme.
struct Palette {
    ui::Rgba accent_fill;          // primary button background
    ui::Rgba accent_fill_hovered;  // ... under the pointer
    ui::Rgba highlight;            // primary border, selected chip bar and caption, toggle dot on
    ui::Rgba text;                 // plain captions, values
    ui::Rgba text_on_accent;       // caption of a primary button
    ui::Rgba muted_text;           // labels, captions of toggles that are off, log lines
    ui::Rgba line;                 // borders, unselected chip bars, rules
    ui::Rgba button_hover;         // plain button and link pill under the pointer
    ui::Rgba row_hover;            // toggle row under the pointer
    ui::Rgba page_background;      // cockpit root
    ui::Rgba panel_background;     // sidebar, title bar, banners, unselected mode cards, modal cards
    ui::Rgba faint_text;           // subtitles, log title, tray caption, secondary modal texts
    ui::Rgba pause_amber;          // PAUSE pill
    ui::Rgba on_amber;             // its caption
    ui::Rgba alert_red;            // REC pill, close button under the pointer, disconnect border

    // The phone drawing of the device card.
    ui::Rgba phone_body;    // the phone's frame
    ui::Rgba phone_screen;  // its screen
    ui::Rgba phone_notch;   // the notch pill
    ui::Rgba mode_tile_bg;  // the icon tile behind the mode icon
    ui::Rgba mode_tile_border;
    ui::Rgba mode_badge_bg;  // the pill under the mode label
    ui::Rgba home_bar;       // the home indicator
    // The battery figure on the phone's screen, by level (absent, up to 20 %, 40 %, above).
    ui::Rgba battery_absent;
    ui::Rgba battery_low;
    ui::Rgba battery_medium;
    ui::Rgba battery_good;

    // Alerts and overlays.
    ui::Rgba stop_fill;          // the start button while it stops a running PC monitor
    ui::Rgba stop_fill_hovered;  // ... under the pointer
    ui::Rgba on_stop;            // its caption; also the disconnect caption under the pointer
    ui::Rgba warning_fill;       // the unauthorized hint
    ui::Rgba warning_border;
    ui::Rgba disconnect_fill;  // the Wi-Fi disconnect button
    ui::Rgba disconnect_caption;
    ui::Rgba help_backdrop;      // the dimmed window behind the help card
    ui::Rgba launcher_backdrop;  // ... behind the launcher card
};

// The palette of the current theme.
const Palette& palette();
const Palette& palette_for(bool light);

// Status colours, the same in both themes.
inline constexpr ui::Rgba READY_GREEN = ui::rgb(0x22C55E);
inline constexpr ui::Rgba INFO_BLUE = ui::rgb(0x99D5F9);
inline constexpr ui::Rgba WAITING_AMBER = ui::rgb(0xF59E0B);
inline constexpr ui::Rgba ACTIVE_OUTLINE = ui::rgb(0x16A34A);
inline constexpr ui::Rgba BATTERY_LOW = ui::rgb(0xEF4444);
inline constexpr ui::Rgba BATTERY_MEDIUM = ui::rgb(0xD97706);
inline constexpr ui::Rgba BATTERY_GOOD = ui::rgb(0x16A34A);
inline constexpr ui::Rgba BATTERY_ABSENT = ui::rgb(0x94A3B8);
// A plain button's own background: every component zero.
inline constexpr ui::Rgba TRANSPARENT = ui::transparent_black();

}  // namespace tesk::app::theme
