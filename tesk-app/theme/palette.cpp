/*
 * Keeps two constant colour tables, one dark and one light, and a flag that says which is current.
 * palette() picks the table by the flag at each call, so set_light_theme affects later calls only.
 * Fields have the same role in both tables, which lets builders name a role without asking which
 * theme is on.
 */
#include "tesk-app/theme/palette.hpp"

namespace tesk::app::theme {
namespace {

// The program starts in the dark theme until set_light_theme is called.
bool g_light = false;

// Packs a colour as 0xRRGGBBAA: alpha8(0x99D5F9, 34) gives 0x99D5F922, about 13% opaque. Alpha
// must stay within 0 to 255, since a larger value would spill into the blue byte.
constexpr ui::Rgba alpha8(std::uint32_t rgb_hex, std::uint32_t alpha) {
    return ui::rgba((rgb_hex << 8) | alpha);
}

// Designated initialisers must follow the order in which Palette declares its fields. A new field
// needs a value in both tables, as one left out compiles and silently takes its default.
const Palette DARK{
    .accent_fill = ui::rgb(0x99D5F9),
    .accent_fill_hovered = ui::rgb(0x7AC7F5),
    .highlight = ui::rgb(0x99D5F9),
    .text = ui::rgb(0xFFF9F3),
    .text_on_accent = ui::rgb(0x151B21),
    .muted_text = ui::rgb(0xB1BDED),
    .line = ui::rgb(0x2D3652),
    .button_hover = ui::rgb(0x252F42),
    .row_hover = ui::rgb(0x1B222C),
    .page_background = ui::rgb(0x151B21),
    .panel_background = ui::rgb(0x0E1217),
    .faint_text = ui::rgb(0x8896C7),
    .pause_amber = ui::rgb(0xD97706),
    .on_amber = ui::rgb(0x0E1217),
    .alert_red = ui::rgb(0xEF4444),
    .phone_body = ui::rgb(0x090C11),
    .phone_screen = ui::rgb(0x131922),
    .phone_notch = ui::rgb(0x070A0F),
    .mode_tile_bg = alpha8(0x99D5F9, 34),
    .mode_tile_border = alpha8(0x99D5F9, 85),
    .mode_badge_bg = ui::rgb(0x0C1017),
    .home_bar = alpha8(0xFFFFFF, 68),
    .battery_absent = ui::rgb(0x94A3B8),
    .battery_low = ui::rgb(0xEF4444),
    .battery_medium = ui::rgb(0xD97706),
    .battery_good = ui::rgb(0x16A34A),
    .stop_fill = ui::rgb(0xEF4444),
    .stop_fill_hovered = ui::rgb(0xDC2626),
    .on_stop = ui::rgb(0xFFFFFF),
    .warning_fill = alpha8(0xD97706, 34),
    .warning_border = ui::rgb(0xD97706),
    .disconnect_fill = alpha8(0xEF4444, 31),
    .disconnect_caption = ui::rgb(0xFCA5A5),
    .help_backdrop = alpha8(0x050810, 187),
    .launcher_backdrop = alpha8(0x06080C, 204),
};

// Here highlight equals text (0x151B21) instead of the accent fill as in the dark table. A
// selected option chip's caption therefore stands out by its bold weight and darker bar, not by
// its own colour.
const Palette LIGHT{
    .accent_fill = ui::rgb(0x7EC4F0),
    .accent_fill_hovered = ui::rgb(0x64B5EB),
    .highlight = ui::rgb(0x151B21),
    .text = ui::rgb(0x151B21),
    .text_on_accent = ui::rgb(0x151B21),
    .muted_text = ui::rgb(0x3B456B),
    .line = ui::rgb(0x9AA8CC),
    .button_hover = ui::rgb(0xB2BFDF),
    .row_hover = ui::rgb(0xC3CDE6),
    .page_background = ui::rgb(0xD0D8EC),
    .panel_background = ui::rgb(0xE4E8F2),
    .faint_text = ui::rgb(0x4E5980),
    .pause_amber = ui::rgb(0xD97706),
    .on_amber = ui::rgb(0x151B21),
    .alert_red = ui::rgb(0xEF4444),
    .phone_body = ui::rgb(0x2D3652),
    .phone_screen = ui::rgb(0xDBE2F2),
    .phone_notch = ui::rgb(0x2D3652),
    .mode_tile_bg = alpha8(0x7EC4F0, 68),
    .mode_tile_border = alpha8(0x4B5580, 85),
    .mode_badge_bg = ui::rgb(0xC8D2EA),
    .home_bar = alpha8(0x2D3652, 85),
    .battery_absent = ui::rgb(0x4E5980),
    .battery_low = ui::rgb(0xB91C1C),
    .battery_medium = ui::rgb(0x92400E),
    .battery_good = ui::rgb(0x166534),
    .stop_fill = ui::rgb(0xEF4444),
    .stop_fill_hovered = ui::rgb(0xDC2626),
    .on_stop = ui::rgb(0xFFFFFF),
    .warning_fill = alpha8(0xD97706, 34),
    .warning_border = ui::rgb(0xD97706),
    .disconnect_fill = alpha8(0xEF4444, 31),
    .disconnect_caption = ui::rgb(0xB91C1C),
    .help_backdrop = alpha8(0x050810, 187),
    .launcher_backdrop = alpha8(0x06080C, 204),
};

}  // namespace

bool light_theme() {
    return g_light;
}

// Only stores the flag; elements built before keep their colours until they are built again.
void set_light_theme(bool light) {
    g_light = light;
}

// Gives either table whatever the current theme is. The tables live as long as the program, so the
// reference stays valid, but one that is kept does not follow a later theme switch.
const Palette& palette_for(bool light) {
    return light ? LIGHT : DARK;
}

const Palette& palette() {
    return palette_for(g_light);
}

}  // namespace tesk::app::theme
