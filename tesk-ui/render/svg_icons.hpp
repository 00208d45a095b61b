#pragma once
// SVG icons rendered with librsvg + cairo into 8-bit alpha masks, tinted at draw time.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tesk::ui {

struct AlphaMask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> alpha;  // width * height, top row first
};

// Renders the whole SVG document scaled into a width × height mask (aspect kept, centred).
// Nothing when the bytes are not a valid SVG or the size is empty.
std::optional<AlphaMask> render_svg_mask(std::span<const std::uint8_t> svg, int width, int height);

}  // namespace tesk::ui
