/*
 * Holds three fixed palettes and the texts that go with each, all picked by a theme number. The
 * results refer to constants that last for the whole run, so a caller may keep them without
 * copying.
 */
#include "tesk-app/taskora/glass.hpp"

#include <algorithm>

namespace tesk::app::taskora {

namespace {

using ui::rgb;
using ui::rgba;

// Values are matched to GlassPalette's fields by position, so a new field has to be added at the
// same place in all three palettes.
constexpr GlassPalette DARK_GLASS{
    rgba(0x0B1420DF), rgba(0x0B1420D2), rgba(0x0D1724B8), rgba(0xFFFFFF10), rgba(0xFFFFFF22),
    rgba(0xFFFFFF1E), rgb(0xF8FAFC),    rgb(0xCBD5E1),    rgb(0x94A3B8),    rgb(0x38BDF8),
    rgba(0x112032EB), rgba(0x0C1522DC), rgb(0x38BDF8),    rgb(0x16A34A),    rgb(0xD97706),
};
constexpr GlassPalette LIGHT_GLASS{
    rgba(0xF1F5F9EB), rgba(0xF1F5F9E0), rgba(0xF8FAFCCE), rgba(0x0F172A14), rgba(0x0F172A28),
    rgba(0x0F172A24), rgb(0x0F172A),    rgb(0x334155),    rgb(0x475569),    rgb(0x0284C7),
    rgba(0xE2E8F0EB), rgba(0xCBD5E1D9), rgb(0x075985),    rgb(0x166534),    rgb(0x92400E),
};
constexpr GlassPalette ULTRA_SMOKE{
    rgba(0x080E18B8), rgba(0x080E18A8), rgba(0x080E188C), rgba(0xFFFFFF12), rgba(0xFFFFFF26),
    rgba(0xFFFFFF22), rgb(0xF8FAFC),    rgb(0xCBD5E1),    rgb(0x94A3B8),    rgb(0x38BDF8),
    rgba(0x0D1829D6), rgba(0x0A111CC2), rgb(0x38BDF8),    rgb(0x16A34A),    rgb(0xD97706),
};

}  // namespace

const GlassPalette& glass_palette(GlassTheme theme) {
    switch (theme) {
        case 1:
            return LIGHT_GLASS;
        case 2:
            return ULTRA_SMOKE;
        // Theme 0 lands here along with unknown numbers, so there is a palette to return for any
        // input.
        default:
            return DARK_GLASS;
    }
}

std::string_view glass_theme_label(GlassTheme theme) {
    // Numbers past the last theme are lowered to it before the choice.
    switch (std::min<GlassTheme>(theme, GLASS_THEME_MAX)) {
        case 0:
            return "Dark Glass";
        case 1:
            return "Light Glass";
        default:
            return "Ultra Smoke";
    }
}

std::string_view glass_theme_toast(GlassTheme theme) {
    switch (std::min<GlassTheme>(theme, GLASS_THEME_MAX)) {
        case 0:
            return "Tema Tesk Dark Glass aktif";
        case 1:
            return "Tema Frosted Light Glass aktif";
        default:
            return "Tema Ultra Translucent aktif";
    }
}

}  // namespace tesk::app::taskora
