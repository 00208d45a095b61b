/*
 * Holds the panel's two colour tables and the functions that choose from them. palette_for turns
 * the theme flag into a reference to one table, which the panel's builders hand on to the element
 * functions. A Tone from the derived battery and temperature looks becomes a colour in one of two
 * ways: tone_fill gives the fixed state colour for areas, tone_color the theme's variant for text.
 * Everything is a compile-time constant, so there is no state to keep in step and no order of
 * calls.
 */
#pragma once
// The live panel's colours: fixed state colours, and neutral colours with a dark and a light
// value each, picked by the theme flag at every render.
#include "tesk-app/live_panel/derive.hpp"
#include "tesk-ui/color.hpp"

namespace tesk::app::live_panel {

inline constexpr ui::Rgba DANGER = ui::rgb(0xEF4444);
inline constexpr ui::Rgba DANGER_HOVER = ui::rgb(0xDC2626);
inline constexpr ui::Rgba WARNING = ui::rgb(0xD97706);
inline constexpr ui::Rgba GOOD = ui::rgb(0x16A34A);
inline constexpr ui::Rgba WHITE = ui::rgb(0xFFFFFF);

// Both tables name these fields in designated initialisers, which must follow the declaration
// order. A new field needs a value at the same place in both.
struct Palette {
    // Panel surfaces and text.
    ui::Rgba panel_bg;
    ui::Rgba card_bg;
    ui::Rgba card_border;
    ui::Rgba text;
    ui::Rgba text_muted;
    ui::Rgba text_accent;
    ui::Rgba log_text;
    // State captions and values (the fixed state colours are too light on the light grounds).
    ui::Rgba good_text;
    ui::Rgba warning_text;
    ui::Rgba danger_text;
    // Small buttons and chips.
    ui::Rgba button_bg;
    ui::Rgba button_hover;
    // Has to stay light in both themes, because a selected chip's text is a fixed dark colour.
    ui::Rgba chip_selected;
    ui::Rgba chip_bg;
    ui::Rgba chip_border;
    ui::Rgba chip_text;
    ui::Rgba bar_track;
    // Toggle cards.
    ui::Rgba card_on_bg;
    ui::Rgba card_off_bg;
    ui::Rgba card_hover_bg;
    ui::Rgba card_on_border;
    ui::Rgba card_off_border;
    ui::Rgba card_on_title;
    ui::Rgba card_off_title;
    ui::Rgba card_caption;
    ui::Rgba card_dot_off;
    // Camera strip.
    ui::Rgba cam_selected_bg;
    // camera_button takes a ground equal to this for an unlit button, so it must differ from
    // cam_selected_bg and from WARNING, the lit flash's ground.
    ui::Rgba cam_bg;
    ui::Rgba cam_text;
    ui::Rgba cam_hover;
    ui::Rgba cam_border;
};

// State texts reuse the fixed colours here, since those read well on dark grounds. card_on_border
// is the one translucent entry: its last byte, 0x88, is the alpha, about 53 %.
constexpr Palette DARK_PALETTE{
    .panel_bg = ui::rgb(0x151B21),
    .card_bg = ui::rgb(0x0E1217),
    .card_border = ui::rgb(0x2D3652),
    .text = ui::rgb(0xFFF9F3),
    .text_muted = ui::rgb(0x8896C7),
    .text_accent = ui::rgb(0x99D5F9),
    .log_text = ui::rgb(0xB1BDED),
    .good_text = GOOD,
    .warning_text = WARNING,
    .danger_text = DANGER,
    .button_bg = ui::rgb(0x1B222C),
    .button_hover = ui::rgb(0x252F42),
    .chip_selected = ui::rgb(0x99D5F9),
    .chip_bg = ui::rgb(0x1B222C),
    .chip_border = ui::rgb(0x2D3652),
    .chip_text = ui::rgb(0xFFF9F3),
    .bar_track = ui::rgb(0x2D3652),
    .card_on_bg = ui::rgb(0x1E293B),
    .card_off_bg = ui::rgb(0x151C26),
    .card_hover_bg = ui::rgb(0x232D3D),
    .card_on_border = ui::rgba(0x99D5F988),
    .card_off_border = ui::rgb(0x2D3652),
    .card_on_title = ui::rgb(0xFFF9F3),
    .card_off_title = ui::rgb(0xB1BDED),
    .card_caption = ui::rgb(0x8896C7),
    .card_dot_off = ui::rgb(0x2D3652),
    .cam_selected_bg = ui::rgb(0x99D5F9),
    .cam_bg = ui::rgb(0x1B222C),
    .cam_text = ui::rgb(0xFFF9F3),
    .cam_hover = ui::rgb(0x252F42),
    .cam_border = ui::rgb(0x2D3652),
};

// State texts are darker than the fixed colours: good_text is 0x166534 where GOOD is 0x16A34A.
constexpr Palette LIGHT_PALETTE{
    .panel_bg = ui::rgb(0xD0D8EC),
    .card_bg = ui::rgb(0xE4E8F2),
    .card_border = ui::rgb(0x9AA8CC),
    .text = ui::rgb(0x151B21),
    .text_muted = ui::rgb(0x4E5980),
    .text_accent = ui::rgb(0x151B21),
    .log_text = ui::rgb(0x3B456B),
    .good_text = ui::rgb(0x166534),
    .warning_text = ui::rgb(0x92400E),
    .danger_text = ui::rgb(0xB91C1C),
    .button_bg = ui::rgb(0xC3CDE6),
    .button_hover = ui::rgb(0xB2BFDF),
    .chip_selected = ui::rgb(0x7EC4F0),
    .chip_bg = ui::rgb(0xC3CDE6),
    .chip_border = ui::rgb(0x9AA8CC),
    .chip_text = ui::rgb(0x151B21),
    .bar_track = ui::rgb(0xC3CDE6),
    .card_on_bg = ui::rgb(0xC2D5F5),
    .card_off_bg = ui::rgb(0xD8DFEF),
    .card_hover_bg = ui::rgb(0xB5C9EF),
    .card_on_border = ui::rgb(0x151B21),
    .card_off_border = ui::rgb(0x9AA8CC),
    .card_on_title = ui::rgb(0x151B21),
    .card_off_title = ui::rgb(0x3B456B),
    .card_caption = ui::rgb(0x4E5980),
    .card_dot_off = ui::rgb(0x9AA8CC),
    .cam_selected_bg = ui::rgb(0x7EC4F0),
    .cam_bg = ui::rgb(0xC3CDE6),
    .cam_text = ui::rgb(0x151B21),
    .cam_hover = ui::rgb(0xB2BFDF),
    .cam_border = ui::rgb(0x9AA8CC),
};

// Returns a reference to a constant, so callers may hold it for the whole render without a copy.
inline const Palette& palette_for(bool light_theme) {
    return light_theme ? LIGHT_PALETTE : DARK_PALETTE;
}

// The fixed state colour of a tone, for fills (the battery bar); texts use tone_color.
inline ui::Rgba tone_fill(Tone tone, const Palette& p) {
    // There is no default label, so a compiler can warn when Tone gains a value that isn't handled
    // here.
    switch (tone) {
        case Tone::Good:
            return GOOD;
        case Tone::Warning:
            return WARNING;
        case Tone::Danger:
            return DANGER;
        case Tone::Muted:
            break;
    }
    // Muted has no fixed colour and takes the theme's muted text colour, also as a fill.
    return p.text_muted;
}

// The colour of a tone's texts, readable on the panel's cards.
inline ui::Rgba tone_color(Tone tone, const Palette& p) {
    // In the light theme Warning gives 0x92400E here, where tone_fill gives 0xD97706.
    switch (tone) {
        case Tone::Good:
            return p.good_text;
        case Tone::Warning:
            return p.warning_text;
        case Tone::Danger:
            return p.danger_text;
        case Tone::Muted:
            break;
    }
    return p.text_muted;
}

}  // namespace tesk::app::live_panel
