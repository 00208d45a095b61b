/*
 * Rearranges the pixels of a packed four-byte-per-pixel frame into a new buffer for quarter turns
 * and mirroring. The size helper works out the byte count first, and the turning function relies
 * on that count both to reject short buffers and to size its output. Each source pixel is then
 * moved exactly once, so the two buffers never overlap and no pass over the output is left to do.
 */
#include "tesk-protocol/frame_rotate.hpp"

#include <cstring>
#include <limits>

namespace tesk::protocol {

// The division guards the multiplication by 4: 2^31 x 2^31 gives 2^62 pixels, one above the limit,
// so the result is false and bytes stays untouched. The last test matters where size_t is narrower
// than 64 bits; there bytes is already written when false is returned.
bool bgra_size(std::uint32_t width, std::uint32_t height, std::uint64_t& bytes) {
    const std::uint64_t pixels = std::uint64_t{width} * std::uint64_t{height};  // at most (2^32-1)^2
    if (pixels > std::numeric_limits<std::uint64_t>::max() / 4) return false;
    bytes = pixels * 4;
    return bytes <= std::numeric_limits<std::size_t>::max();
}

BgraFrame rotate_flip_bgra(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels,
                           std::uint8_t rotation, bool mirror) {
    const unsigned turns = rotation & 3u;
    std::uint64_t needed = 0;
    if ((turns == 0 && !mirror) || !bgra_size(width, height, needed) || pixels.size() < needed) {
        return {width, height, std::move(pixels)};
    }
    const bool odd = (turns & 1u) != 0;
    const std::uint64_t out_w = odd ? height : width;
    const std::uint64_t out_h = odd ? width : height;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(needed), 0);
    const std::uint64_t w = width, h = height;
    const std::uint8_t* src = pixels.data();
    std::uint8_t* dst = out.data();
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::uint8_t* row = src + y * w * 4;
        for (std::uint64_t x = 0; x < w; ++x) {
            std::uint64_t dx = 0, dy = 0;
            switch (turns) {
                case 0:
                    dx = x;
                    dy = y;
                    break;
                case 1:
                    // With w = 3 and h = 2, source pixel (0,0) lands at (1,0) of the 2 x 3 output,
                    // its top right corner.
                    dx = h - 1 - y;
                    dy = x;
                    break;
                case 2:
                    dx = w - 1 - x;
                    dy = h - 1 - y;
                    break;
                default:
                    dx = y;
                    dy = w - 1 - x;
                    break;
            }
            // Uses out_w, not w, because the mirror applies to the already turned picture.
            if (mirror) dx = out_w - 1 - dx;
            std::memcpy(dst + (dy * out_w + dx) * 4, row + x * 4, 4);
        }
    }
    return {static_cast<std::uint32_t>(out_w), static_cast<std::uint32_t>(out_h), std::move(out)};
}

}  // namespace tesk::protocol
