#pragma once
// The lettered tile of an app without a cached icon: colour from a hash of the package name,
// the first letter of the display name, and the font size for a tile size.
#include <cstdint>
#include <string>
#include <string_view>

#include "tesk-ui/color.hpp"

namespace tesk::app::taskora {

// h = h * 31 + byte over the package name (64-bit, wrapping), modulo 6.
std::size_t tile_colour_index(std::string_view package);
ui::Rgba tile_colour(std::size_t index);

// The display name's first character, ASCII a..z upper-cased; "A" for an empty name.
std::string tile_letter(std::string_view display_name);

// size * 0.42, at least 10.
float tile_font_size(float size);

// The letter colour: #FFF9F3 on the dark theme, #151B21 on the light one.
ui::Rgba tile_letter_colour(bool light_theme);

}  // namespace tesk::app::taskora
