/*
 * Works out the look of an app's lettered tile without keeping any state: the package name alone
 * decides the colour, so it stays the same when the display name changes.
 */
#include "tesk-app/taskora/tile.hpp"

#include <algorithm>
#include <array>

namespace tesk::app::taskora {

std::size_t tile_colour_index(std::string_view package) {
    std::uint64_t h = 0;
    // The cast keeps bytes above 0x7F from being added as negative numbers where char is signed.
    for (char c : package) h = h * 31u + static_cast<unsigned char>(c);
    return static_cast<std::size_t>(h % 6u);
}

ui::Rgba tile_colour(std::size_t index) {
    static constexpr std::array<std::uint32_t, 6> COLOURS = {0x2563eb, 0x059669, 0x7c3aed,
                                                             0xd97706, 0xdb2777, 0x0891b2};
    return ui::rgb(COLOURS[index % COLOURS.size()]);
}

std::string tile_letter(std::string_view display_name) {
    if (display_name.empty()) return "A";
    const auto b0 = static_cast<unsigned char>(display_name[0]);
    std::size_t len = 1;
    if (b0 >= 0xF0) {
        len = 4;
    } else if (b0 >= 0xE0) {
        len = 3;
    } else if (b0 >= 0xC0) {
        len = 2;
    }
    // The first byte gives the length of the UTF-8 character; min keeps a name cut off in
    // mid-character within its bounds.
    std::string letter(display_name.substr(0, std::min(len, display_name.size())));
    if (letter.size() == 1 && letter[0] >= 'a' && letter[0] <= 'z') letter[0] = static_cast<char>(letter[0] - 32);
    return letter;
}

float tile_font_size(float size) {
    return std::max(size * 0.42f, 10.0f);
}

ui::Rgba tile_letter_colour(bool light_theme) {
    return light_theme ? ui::rgb(0x151b21) : ui::rgb(0xfff9f3);
}

}  // namespace tesk::app::taskora
