#pragma once
// Turning and mirroring of decoded BGRA frames (4 bytes per pixel, rows tightly packed).
#include <cstdint>
#include <vector>

namespace tesk::protocol {

struct BgraFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Turns the frame by `rotation` quarter turns clockwise (modulo 4), then mirrors it left to
// right when `mirror` is set. With nothing to do, or a buffer shorter than width x height x 4
// bytes, the frame comes back unchanged (same buffer, no copy).
BgraFrame rotate_flip_bgra(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels,
                           std::uint8_t rotation, bool mirror);

// width x height x 4 in 64 bits; none when it does not fit.
bool bgra_size(std::uint32_t width, std::uint32_t height, std::uint64_t& bytes);

}  // namespace tesk::protocol
