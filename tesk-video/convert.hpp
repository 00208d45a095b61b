#pragma once
// YUV (BT.601, limited range) to BGRA conversions shared by every decoder.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tesk::video {

// One NV12 buffer: the Y plane of plane_rows rows of stride bytes, then the interleaved U,V
// plane at stride × plane_rows. Converts 2 × 2 blocks; an odd last column or row stays
// 0,0,0,0, and the whole frame stays 0 when height < 2 or the buffer is too short.
// The caller guarantees stride ≥ width and plane_rows ≥ height.
std::vector<std::uint8_t> nv12_to_bgra(std::span<const std::uint8_t> data, std::size_t stride, std::size_t plane_rows,
                                       std::uint32_t width, std::uint32_t height);

// The same into out (width × height × 4 bytes); every byte of out is written.
void nv12_to_bgra_into(std::span<std::uint8_t> out, std::span<const std::uint8_t> data, std::size_t stride,
                       std::size_t plane_rows, std::uint32_t width, std::uint32_t height);

// The same for a bottom-up buffer: the picture's first row is the plane's last row, in both
// planes. Needs stride × (plane_rows + plane_rows / 2) bytes, else the frame stays 0.
void nv12_bottom_up_to_bgra_into(std::span<std::uint8_t> out, std::span<const std::uint8_t> data, std::size_t stride,
                                 std::size_t plane_rows, std::uint32_t width, std::uint32_t height);

// Three planes; sample (x, y) takes Y at y × y_stride + x and U, V at (y / 2) × stride + x / 2.
// The caller guarantees that every such index lies inside its plane.
// A negative stride walks a bottom-up plane from its first (top) picture row.
std::vector<std::uint8_t> i420_to_bgra(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                                       std::ptrdiff_t y_stride, std::ptrdiff_t u_stride, std::ptrdiff_t v_stride,
                                       std::uint32_t width, std::uint32_t height);

void i420_to_bgra_into(std::span<std::uint8_t> out, const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                       std::ptrdiff_t y_stride, std::ptrdiff_t u_stride, std::ptrdiff_t v_stride, std::uint32_t width,
                       std::uint32_t height);

// At most this many threads convert one picture (1: the calling thread alone). Pictures of
// a megapixel or more are split into bands of rows; the default is 4.
void set_conversion_threads(unsigned threads);

// Tests: while held, the helper threads of the banded conversion take no band once woken, as if
// the system did not run them; the calling thread then converts every band itself.
void hold_conversion_helpers(bool held);

// One pixel by the formulas, as B, G, R, A = 255 packed little-endian into a u32.
constexpr std::uint32_t yuv_to_bgra_pixel(int y, int u, int v) {
    const int c = 298 * ((y < 16 ? 16 : y) - 16);
    const int d = u - 128;
    const int e = v - 128;
    auto clamp = [](int x) { return static_cast<std::uint32_t>(x < 0 ? 0 : (x > 255 ? 255 : x)); };
    const std::uint32_t r = clamp((c + 409 * e + 128) >> 8);
    const std::uint32_t g = clamp((c - 100 * d - 208 * e + 128) >> 8);
    const std::uint32_t b = clamp((c + 516 * d + 128) >> 8);
    return b | (g << 8) | (r << 16) | (0xFFu << 24);
}

}  // namespace tesk::video
