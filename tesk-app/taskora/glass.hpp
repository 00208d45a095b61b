#pragma once
// The desktop's glass palettes: twelve colours per theme, by role.
#include <cstdint>
#include <string_view>

#include "tesk-app/taskora/types.hpp"
#include "tesk-ui/color.hpp"

namespace tesk::app::taskora {

struct GlassPalette {
    ui::Rgba panel_bg;        // picker and panels
    ui::Rgba dock_bg;         // floating dock
    ui::Rgba widget_bg;       // desktop widgets
    ui::Rgba subtle_fill;     // buttons, unselected theme items
    ui::Rgba hover_fill;      // fill under the pointer
    ui::Rgba border;          // borders, header bottom border
    ui::Rgba text_primary;    // primary text
    ui::Rgba text_secondary;  // secondary text
    ui::Rgba text_muted;      // section labels
    ui::Rgba accent;          // icons, selection, header of a window being moved
    ui::Rgba header_focused;  // header of the focused app window
    ui::Rgba header_other;    // header of the other app windows
    // Coloured texts on the glass (the accent, and the battery and temperature states): the
    // plain accent and state colours where they keep 3:1, darker shades on the light glass.
    ui::Rgba accent_text;
    ui::Rgba good_text;
    ui::Rgba warm_text;
};

// The palette of a theme; values other than 1 and 2 give the Dark Glass palette.
const GlassPalette& glass_palette(GlassTheme theme);

// "Dark Glass", "Light Glass", "Ultra Smoke" (values above 2 count as 2).
std::string_view glass_theme_label(GlassTheme theme);
// The toast shown when the theme is chosen.
std::string_view glass_theme_toast(GlassTheme theme);

}  // namespace tesk::app::taskora
