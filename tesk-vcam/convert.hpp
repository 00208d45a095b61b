#pragma once
// BGRA to NV12 with BT.601 limited-range coefficients; chroma from the top-left pixel of each
// 2x2 block (no averaging).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tesk::vcam {

// A BGRA picture: `stride` bytes from one row to the next (at least width * 4 for full rows),
// `size` bytes readable at `pixels`. A row that runs past `size` ends early.
struct BgraImage {
    const std::uint8_t* pixels = nullptr;
    std::size_t size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;

    // Tightly packed rows.
    static BgraImage packed(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height) {
        return {bytes.data(), bytes.size(), width, height, std::size_t{width} * 4};
    }
};

// NV12 bytes of a target_width x target_height picture: Y plane, then interleaved U/V.
// Parts of the target outside the source are zero bytes.
std::vector<std::uint8_t> bgra_to_nv12(const BgraImage& src, std::uint32_t target_width, std::uint32_t target_height);

// The same conversion written into `out` (at least target_width * target_height * 3 / 2
// bytes; returns false and writes nothing when it is shorter).
bool bgra_to_nv12_into(const BgraImage& src, std::uint32_t target_width, std::uint32_t target_height,
                       std::span<std::uint8_t> out);

}  // namespace tesk::vcam
