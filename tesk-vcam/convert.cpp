#include "tesk-vcam/convert.hpp"

#include <algorithm>
#include <cstring>

namespace tesk::vcam {
namespace {

inline std::uint8_t luma(int r, int g, int b) {
    return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}
inline std::uint8_t chroma_u(int r, int g, int b) {
    return static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
}
inline std::uint8_t chroma_v(int r, int g, int b) {
    return static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

// One row of luma; the loop is kept free of branches so that the compiler vectorises it.
void luma_row(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, std::uint32_t n) {
    for (std::uint32_t x = 0; x < n; ++x) {
        const std::uint8_t* p = src + std::size_t{x} * 4;
        dst[x] = luma(p[2], p[1], p[0]);
    }
}

// Chroma of one even row: one U/V pair per two columns, from the even column's pixel.
// `n` pixels are readable; `tw` is the target width (V is written only while x + 1 < tw).
void chroma_row(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, std::uint32_t n, std::uint32_t tw) {
    const std::uint32_t pairs = (n + 1) / 2;  // even columns below n
    const std::uint32_t full = std::min(pairs, tw / 2);
    for (std::uint32_t i = 0; i < full; ++i) {
        const std::uint8_t* p = src + std::size_t{i} * 8;
        int b = p[0], g = p[1], r = p[2];
        dst[2 * i] = chroma_u(r, g, b);
        dst[2 * i + 1] = chroma_v(r, g, b);
    }
    // An odd target width leaves a last U without its V.
    if (tw % 2 == 1 && pairs > full) {
        const std::uint8_t* p = src + std::size_t{full} * 8;
        dst[2 * full] = chroma_u(p[2], p[1], p[0]);
    }
}

}  // namespace

bool bgra_to_nv12_into(const BgraImage& src, std::uint32_t tw, std::uint32_t th, std::span<std::uint8_t> out) {
    const std::size_t y_size = std::size_t{tw} * th;
    const std::size_t total = y_size + std::size_t{tw} * (th / 2);
    if (out.size() < total) return false;
    std::uint8_t* y_plane = out.data();
    std::uint8_t* uv_plane = out.data() + y_size;

    const std::uint32_t rows = std::min(src.height, th);
    const std::uint32_t cols = std::min(src.width, tw);
    for (std::uint32_t y = 0; y < th; ++y) {
        std::uint8_t* ydst = y_plane + std::size_t{y} * tw;
        std::uint32_t n = 0;
        const std::uint8_t* row = nullptr;
        if (y < rows && src.pixels != nullptr) {
            std::size_t start = std::size_t{y} * src.stride;
            if (start < src.size) {
                row = src.pixels + start;
                n = static_cast<std::uint32_t>(std::min<std::size_t>(cols, (src.size - start) / 4));
            }
        }
        if (n > 0) luma_row(row, ydst, n);
        std::memset(ydst + n, 0, tw - n);
        if (y % 2 == 0 && y / 2 < th / 2) {
            std::uint8_t* uvdst = uv_plane + std::size_t{y / 2} * tw;
            std::memset(uvdst, 0, tw);
            if (n > 0) chroma_row(row, uvdst, n, tw);
        }
    }
    return true;
}

std::vector<std::uint8_t> bgra_to_nv12(const BgraImage& src, std::uint32_t tw, std::uint32_t th) {
    std::vector<std::uint8_t> out(std::size_t{tw} * th + std::size_t{tw} * (th / 2));
    bgra_to_nv12_into(src, tw, th, out);
    return out;
}

}  // namespace tesk::vcam
