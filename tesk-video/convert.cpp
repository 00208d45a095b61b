// YUV to BGRA. Each kernel converts one or two luma rows that share a chroma row. The AVX2
// kernel works in 32-bit lanes with the exact integer formulas, so every path gives the
// same bytes as yuv_to_bgra_pixel().
#include "tesk-video/convert.hpp"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TESK_VIDEO_X86 1
#endif

namespace tesk::video {
namespace {

using RowKernel = void (*)(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv,
                           const std::uint8_t* u, const std::uint8_t* v, std::uint32_t* out0,
                           std::uint32_t* out1, std::size_t pairs);

// Converts 2 × pairs pixels of one or two rows (y1/out1 may be null). Chroma is either
// interleaved (uv) or planar (u, v).
inline void convert_pairs_scalar(const std::uint8_t* y0, const std::uint8_t* y1,
                                 const std::uint8_t* uv, const std::uint8_t* u,
                                 const std::uint8_t* v, std::uint32_t* out0, std::uint32_t* out1,
                                 std::size_t begin, std::size_t pairs) {
    for (std::size_t k = begin; k < pairs; ++k) {
        const int cu = uv ? uv[2 * k] : u[k];
        const int cv = uv ? uv[2 * k + 1] : v[k];
        out0[2 * k] = yuv_to_bgra_pixel(y0[2 * k], cu, cv);
        out0[2 * k + 1] = yuv_to_bgra_pixel(y0[2 * k + 1], cu, cv);
        if (y1) {
            out1[2 * k] = yuv_to_bgra_pixel(y1[2 * k], cu, cv);
            out1[2 * k + 1] = yuv_to_bgra_pixel(y1[2 * k + 1], cu, cv);
        }
    }
}

void rows_scalar(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* uv,
                 const std::uint8_t* u, const std::uint8_t* v, std::uint32_t* out0,
                 std::uint32_t* out1, std::size_t pairs) {
    convert_pairs_scalar(y0, y1, uv, u, v, out0, out1, 0, pairs);
}

#ifdef TESK_VIDEO_X86
__attribute__((target("avx2"))) inline __m256i luma_term(const std::uint8_t* y) {
    // 298 × (max(Y, 16) − 16) for 8 pixels.
    __m256i ys = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)));
    ys = _mm256_sub_epi32(_mm256_max_epi32(ys, _mm256_set1_epi32(16)), _mm256_set1_epi32(16));
    return _mm256_madd_epi16(ys, _mm256_set1_epi32(298));
}

__attribute__((target("avx2"))) inline __m256i clamp(__m256i x) {
    // (x >> 8) limited to 0..255
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(x, 8), _mm256_setzero_si256()),
                            _mm256_set1_epi32(255));
}

__attribute__((target("avx2"))) inline void store_pixels(std::uint32_t* out, __m256i c,
                                                         __m256i r_term, __m256i g_term,
                                                         __m256i b_term) {
    const __m256i r = clamp(_mm256_add_epi32(c, r_term));
    const __m256i g = clamp(_mm256_add_epi32(c, g_term));
    const __m256i b = clamp(_mm256_add_epi32(c, b_term));
    __m256i px = _mm256_or_si256(b, _mm256_slli_epi32(g, 8));
    px = _mm256_or_si256(px, _mm256_slli_epi32(r, 16));
    px = _mm256_or_si256(px, _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), px);
}

__attribute__((target("avx2"))) void rows_avx2(const std::uint8_t* y0, const std::uint8_t* y1,
                                               const std::uint8_t* uv, const std::uint8_t* u,
                                               const std::uint8_t* v, std::uint32_t* out0,
                                               std::uint32_t* out1, std::size_t pairs) {
    // Each 32-bit lane holds (D, E) as two 16-bit halves, so madd gives a·D + b·E at once.
    const __m256i dup = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i coef_r = _mm256_set1_epi32(409 << 16);                  // 0·D + 409·E
    const __m256i coef_g = _mm256_set1_epi32((-208 << 16) | (0xFFFF & -100));  // −100·D − 208·E
    const __m256i coef_b = _mm256_set1_epi32(516);                        // 516·D + 0·E
    const __m256i round = _mm256_set1_epi32(128);
    const __m128i bias = _mm_set1_epi16(128);
    std::size_t k = 0;
    for (; k + 4 <= pairs; k += 4) {
        __m128i chroma;
        if (uv) {
            chroma = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(uv + 2 * k));
        } else {
            std::uint32_t u4, v4;
            std::memcpy(&u4, u + k, 4);
            std::memcpy(&v4, v + k, 4);
            chroma = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(u4)),
                                       _mm_cvtsi32_si128(static_cast<int>(v4)));
        }
        // U0 V0 U1 V1 ... as 16-bit D0 E0 D1 E1 ..., each (D, E) pair copied to two pixels.
        const __m128i de = _mm_sub_epi16(_mm_cvtepu8_epi16(chroma), bias);
        const __m256i de8 = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(de), dup);
        const __m256i r_term = _mm256_add_epi32(_mm256_madd_epi16(de8, coef_r), round);
        const __m256i g_term = _mm256_add_epi32(_mm256_madd_epi16(de8, coef_g), round);
        const __m256i b_term = _mm256_add_epi32(_mm256_madd_epi16(de8, coef_b), round);
        store_pixels(out0 + 2 * k, luma_term(y0 + 2 * k), r_term, g_term, b_term);
        if (y1) store_pixels(out1 + 2 * k, luma_term(y1 + 2 * k), r_term, g_term, b_term);
    }
    convert_pairs_scalar(y0, y1, uv, u, v, out0, out1, k, pairs);
}
#endif

RowKernel pick_kernel() {
#ifdef TESK_VIDEO_X86
    if (__builtin_cpu_supports("avx2")) return rows_avx2;
#endif
    return rows_scalar;
}

const RowKernel kernel = pick_kernel();

inline std::uint32_t* row_ptr(std::span<std::uint8_t> out, std::uint32_t width, std::ptrdiff_t row) {
    return reinterpret_cast<std::uint32_t*>(out.data() + static_cast<std::size_t>(row) * width * 4);
}

}  // namespace

namespace {

// Rows of the picture at y_first + r × y_step and chroma rows at uv_first + j × uv_step.
void nv12_rows(std::span<std::uint8_t> out, const std::uint8_t* y_first, std::ptrdiff_t y_step,
               const std::uint8_t* uv_first, std::ptrdiff_t uv_step, std::uint32_t width,
               std::uint32_t height) {
    const std::size_t pairs = width / 2;
    for (std::size_t j = 0; j < height / 2; ++j) {
        std::uint32_t* out0 = row_ptr(out, width, 2 * j);
        std::uint32_t* out1 = row_ptr(out, width, 2 * j + 1);
        const auto row = static_cast<std::ptrdiff_t>(2 * j);
        kernel(y_first + row * y_step, y_first + (row + 1) * y_step,
               uv_first + static_cast<std::ptrdiff_t>(j) * uv_step, nullptr, nullptr, out0, out1,
               pairs);
        if (width & 1) {
            out0[width - 1] = 0;
            out1[width - 1] = 0;
        }
    }
    if (height & 1) std::memset(row_ptr(out, width, height - 1), 0, std::size_t{width} * 4);
}

}  // namespace

void nv12_to_bgra_into(std::span<std::uint8_t> out, std::span<const std::uint8_t> data,
                       std::size_t stride, std::size_t plane_rows, std::uint32_t width,
                       std::uint32_t height) {
    const std::size_t total = std::size_t{width} * height * 4;
    if (out.size() < total) return;
    if (height < 2 || data.size() < stride * (plane_rows + height / 2)) {
        std::memset(out.data(), 0, total);
        return;
    }
    const auto step = static_cast<std::ptrdiff_t>(stride);
    nv12_rows(out, data.data(), step, data.data() + stride * plane_rows, step, width, height);
}

void nv12_bottom_up_to_bgra_into(std::span<std::uint8_t> out, std::span<const std::uint8_t> data,
                                 std::size_t stride, std::size_t plane_rows, std::uint32_t width,
                                 std::uint32_t height) {
    const std::size_t total = std::size_t{width} * height * 4;
    if (out.size() < total) return;
    const std::size_t chroma_rows = plane_rows / 2;
    if (height < 2 || chroma_rows < height / 2 ||
        data.size() < stride * (plane_rows + chroma_rows)) {
        std::memset(out.data(), 0, total);
        return;
    }
    const auto step = static_cast<std::ptrdiff_t>(stride);
    const std::uint8_t* base = data.data();
    nv12_rows(out, base + (plane_rows - 1) * stride, -step,
              base + stride * plane_rows + (chroma_rows - 1) * stride, -step, width, height);
}

std::vector<std::uint8_t> nv12_to_bgra(std::span<const std::uint8_t> data, std::size_t stride,
                                       std::size_t plane_rows, std::uint32_t width,
                                       std::uint32_t height) {
    std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
    nv12_to_bgra_into(out, data, stride, plane_rows, width, height);
    return out;
}

void i420_to_bgra_into(std::span<std::uint8_t> out, const std::uint8_t* y, const std::uint8_t* u,
                       const std::uint8_t* v, std::ptrdiff_t y_stride, std::ptrdiff_t u_stride,
                       std::ptrdiff_t v_stride, std::uint32_t width, std::uint32_t height) {
    if (out.size() < std::size_t{width} * height * 4) return;
    const std::size_t pairs = width / 2;
    for (std::ptrdiff_t row = 0; row < static_cast<std::ptrdiff_t>(height); row += 2) {
        const bool two = row + 1 < static_cast<std::ptrdiff_t>(height);
        const std::uint8_t* y0 = y + row * y_stride;
        const std::uint8_t* y1 = two ? y0 + y_stride : nullptr;
        const std::uint8_t* cu = u + (row / 2) * u_stride;
        const std::uint8_t* cv = v + (row / 2) * v_stride;
        std::uint32_t* out0 = row_ptr(out, width, row);
        std::uint32_t* out1 = two ? row_ptr(out, width, row + 1) : nullptr;
        kernel(y0, y1, nullptr, cu, cv, out0, out1, pairs);
        if (width & 1) {
            const std::size_t x = width - 1;
            out0[x] = yuv_to_bgra_pixel(y0[x], cu[x / 2], cv[x / 2]);
            if (two) out1[x] = yuv_to_bgra_pixel(y1[x], cu[x / 2], cv[x / 2]);
        }
    }
}

std::vector<std::uint8_t> i420_to_bgra(const std::uint8_t* y, const std::uint8_t* u,
                                       const std::uint8_t* v, std::ptrdiff_t y_stride,
                                       std::ptrdiff_t u_stride, std::ptrdiff_t v_stride,
                                       std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
    i420_to_bgra_into(out, y, u, v, y_stride, u_stride, v_stride, width, height);
    return out;
}

}  // namespace tesk::video
