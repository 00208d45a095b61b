/*
 * Checks the NV12 and I420 to BGRA conversions pixel by pixel, mostly against a second
 * implementation of the colour formulas, reference_pixel(). The small-picture tests cover odd
 * sizes, padded strides, short buffers and rows stored bottom first. The BandedConversion tests
 * use pictures of at least 1024 × 1024 pixels, where the work is split over threads. They change
 * the thread count and the hold on the helpers, settings that outlast a single conversion, so each
 * test sets the count it needs and lifts the hold again. Random input comes from fixed seeds, so a
 * failure repeats.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#include "tesk-video/convert.hpp"

namespace tesk::video {
namespace {

// The formulas written out once more, independent of the library's own helper.
std::array<std::uint8_t, 4> reference_pixel(int y, int u, int v) {
    // Luma below 16 is raised, luma above 235 is left to the final clamp. Adding 128 before the
    // shift by 8 rounds to nearest. For y 81, u 90, v 240: c = 298 × 65 = 19370, d = -38, e = 112.
    // Blue is (19370 - 19608 + 128) >> 8 = -1, clamped to 0; green is 2 >> 8 = 0; red is 65306 >>
    // 8 = 255.
    const int c = 298 * (std::max(y, 16) - 16), d = u - 128, e = v - 128;
    auto clamp = [](int x) { return static_cast<std::uint8_t>(std::clamp(x, 0, 255)); };
    return {clamp((c + 516 * d + 128) >> 8), clamp((c - 100 * d - 208 * e + 128) >> 8), clamp((c + 409 * e + 128) >> 8),
            255};
}

// Output rows are packed without padding, four bytes per pixel in the order B, G, R, A. In a
// picture 3 wide, pixel (1, 1) starts at byte (1 × 3 + 1) × 4 = 16.
std::array<std::uint8_t, 4> pixel_at(const std::vector<std::uint8_t>& px, std::uint32_t width, std::uint32_t x,
                                     std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * width + x) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

using Px = std::array<std::uint8_t, 4>;

// Each case is a 2 × 2 picture: four equal luma bytes and one U, V pair that all four pixels
// share, so every output pixel must be the same colour.
TEST(YuvFormulas, KnownColours) {
    struct Case {
        int y, u, v;
        Px bgra;
    };
    const Case cases[] = {
        {0, 128, 128, {0, 0, 0, 255}},  // below 16 is raised to 16
        {16, 128, 128, {0, 0, 0, 255}},
        {255, 128, 128, {255, 255, 255, 255}},  // above 235 is kept
        {235, 128, 128, {255, 255, 255, 255}},
        {81, 90, 240, reference_pixel(81, 90, 240)},
        {41, 240, 110, reference_pixel(41, 240, 110)},
        {128, 0, 255, reference_pixel(128, 0, 255)},
    };
    for (const Case& c : cases) {
        const std::uint8_t nv12[] = {static_cast<std::uint8_t>(c.y), static_cast<std::uint8_t>(c.y),
                                     static_cast<std::uint8_t>(c.y), static_cast<std::uint8_t>(c.y),
                                     static_cast<std::uint8_t>(c.u), static_cast<std::uint8_t>(c.v)};
        const auto out = nv12_to_bgra(nv12, 2, 2, 2, 2);
        SCOPED_TRACE(testing::Message() << "y=" << c.y << " u=" << c.u << " v=" << c.v);
        for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(pixel_at(out, 2, i % 2, i / 2), c.bgra);
        // The rows with literal colours also pin down reference_pixel() itself, on which the other
        // tests lean.
        EXPECT_EQ(c.bgra, reference_pixel(c.y, c.u, c.v));
    }
}

// One NV12 picture in a single buffer: plane_rows rows of luma, then the interleaved U, V rows,
// all stride bytes long. Stride and plane_rows may exceed the visible width and height.
struct Planes {
    std::uint32_t width, height;
    std::size_t stride, plane_rows;
    std::vector<std::uint8_t> nv12;
};

// Padding bytes and extra rows are random too, so a conversion that reads them by mistake gives
// wrong colours. Width 7, height 5, pad 2 and 2 extra rows make a stride of 9, 7 luma rows and 4
// chroma rows: 99 bytes.
Planes random_nv12(std::uint32_t width, std::uint32_t height, std::size_t pad, std::size_t extra_rows,
                   std::mt19937& rng) {
    Planes p{width, height, width + pad, height + extra_rows, {}};
    p.nv12.resize(p.stride * (p.plane_rows + (p.plane_rows + 1) / 2));
    for (auto& b : p.nv12) b = static_cast<std::uint8_t>(rng());
    return p;
}

TEST(Nv12ToBgra, MatchesFormulasOnEveryPixelAndLeavesOddEdgesZero) {
    std::mt19937 rng(7);
    // Widths around the vector block sizes, odd and even, with padded strides and taller planes.
    for (std::uint32_t width : {1u, 2u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 64u, 101u}) {
        for (std::uint32_t height : {2u, 3u, 4u, 5u, 17u}) {
            // The remainders vary the padding with the size, so some pictures have none and others
            // up to 4 bytes per row and 2 rows.
            const Planes p = random_nv12(width, height, width % 5, height % 3, rng);
            const auto out = nv12_to_bgra(p.nv12, p.stride, p.plane_rows, width, height);
            ASSERT_EQ(out.size(), std::size_t{width} * height * 4);
            for (std::uint32_t y = 0; y < height; ++y) {
                for (std::uint32_t x = 0; x < width; ++x) {
                    Px want{0, 0, 0, 0};
                    // True only if the whole 2 × 2 block around the pixel lies inside the picture.
                    // At width 3, x = 1 passes (1 < 3), but x = 2 gives 3 < 3 and stays zero,
                    // alpha included. At width 1 nothing converts.
                    if ((x | 1) < width && (y | 1) < height) {
                        // A chroma row serves two luma rows, and clearing the low bit of x finds
                        // the U byte of its pair. With stride 9 and 7 plane rows, pixel (5, 3)
                        // reads U at 9 × (7 + 1) + 4 = 76 and V at 77.
                        const std::size_t uv = p.stride * (p.plane_rows + y / 2) + (x & ~1u);
                        want = reference_pixel(p.nv12[y * p.stride + x], p.nv12[uv], p.nv12[uv + 1]);
                    }
                    ASSERT_EQ(pixel_at(out, width, x, y), want) << width << "x" << height << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST(Nv12ToBgra, ThreeByThreeConvertsOnlyTheTopLeftBlock) {
    // One chroma row is enough here, because three rows hold a single complete row pair.
    std::vector<std::uint8_t> nv12(3 * 3 + 3 * 1, 200);
    const auto out = nv12_to_bgra(nv12, 3, 3, 3, 3);
    const Px zero{0, 0, 0, 0};
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pixel_at(out, 3, 2, i), zero);
        EXPECT_EQ(pixel_at(out, 3, i, 2), zero);
    }
    EXPECT_EQ(pixel_at(out, 3, 1, 1), reference_pixel(200, 200, 200));
}

TEST(Nv12ToBgra, ShortBufferOrSingleRowGivesAllZero) {
    std::vector<std::uint8_t> nv12(8 * 4 + 8 * 2, 120);
    const std::vector<std::uint8_t> zeros(8 * 4 * 4, 0);
    EXPECT_EQ(nv12_to_bgra(std::span(nv12).first(nv12.size() - 1), 8, 4, 8, 4), zeros);
    // Guards the check above: with its last byte present the same buffer does convert, so the
    // zeros came from the missing byte.
    EXPECT_NE(nv12_to_bgra(nv12, 8, 4, 8, 4), zeros);
    // One row has no complete row pair, hence 8 × 4 zero bytes.
    EXPECT_EQ(nv12_to_bgra(nv12, 8, 4, 8, 1), std::vector<std::uint8_t>(8 * 4, 0));
    // Writing into a dirty buffer still leaves zeros where nothing converts.
    std::vector<std::uint8_t> dirty(8 * 4 * 4, 0xAB);
    // The zeros have to be written, not assumed: buffers from acquire_pixels() can still hold an
    // earlier picture.
    nv12_to_bgra_into(dirty, std::span(nv12).first(10), 8, 4, 8, 4);
    EXPECT_EQ(dirty, zeros);
}

TEST(Nv12ToBgra, BottomUpBufferIsReadFromItsLastRow) {
    std::mt19937 rng(3);
    const Planes top = random_nv12(18, 6, 6, 2, rng);  // stride 24, 8 plane rows
    // The same picture stored bottom-up: plane rows reversed within each plane.
    std::vector<std::uint8_t> flipped(top.nv12.size());
    const std::size_t rows = top.plane_rows, chroma = rows / 2, s = top.stride;
    // Each plane is reversed on its own and luma still comes first. With 8 luma and 4 chroma rows,
    // luma row 0 moves to row 7 and chroma row 0 to row 11. The two unused luma rows thus end up
    // at the start of the buffer, and the reader must begin at the end of the plane, not at the
    // visible height.
    for (std::size_t r = 0; r < rows; ++r) std::memcpy(&flipped[(rows - 1 - r) * s], &top.nv12[r * s], s);
    for (std::size_t r = 0; r < chroma; ++r) {
        std::memcpy(&flipped[(rows + chroma - 1 - r) * s], &top.nv12[(rows + r) * s], s);
    }
    std::vector<std::uint8_t> out(18 * 6 * 4);
    nv12_bottom_up_to_bgra_into(out, flipped, s, rows, 18, 6);
    EXPECT_EQ(out, nv12_to_bgra(top.nv12, s, rows, 18, 6));
}

TEST(I420ToBgra, ConvertsEveryPixelIncludingOddEdges) {
    std::mt19937 rng(11);
    for (std::uint32_t width : {1u, 5u, 8u, 9u, 17u, 40u, 63u}) {
        for (std::uint32_t height : {1u, 2u, 3u, 9u}) {
            // Chroma sizes round up, so odd last columns and rows have samples of their own and,
            // unlike with NV12, are converted. Width 5 gives 3 samples plus 1 byte of padding, a
            // chroma stride of 4; height 3 gives 2 chroma rows.
            const std::size_t ys = width + 3, cs = (width + 1) / 2 + 1;
            std::vector<std::uint8_t> y(ys * height), u(cs * ((height + 1) / 2)), v(u.size());
            for (auto* plane : {&y, &u, &v})
                for (auto& b : *plane) b = static_cast<std::uint8_t>(rng());
            const auto out = i420_to_bgra(y.data(), u.data(), v.data(), ys, cs, cs, width, height);
            for (std::uint32_t r = 0; r < height; ++r) {
                for (std::uint32_t x = 0; x < width; ++x) {
                    const std::size_t c = (r / 2) * cs + x / 2;
                    ASSERT_EQ(pixel_at(out, width, x, r), reference_pixel(y[r * ys + x], u[c], v[c]))
                        << width << "x" << height << " at " << x << "," << r;
                }
            }
        }
    }
}

TEST(I420ToBgra, NegativeStridesWalkUpwards) {
    // Rows stored bottom first; pointers at the top picture row with negative strides.
    const std::uint32_t w = 16, h = 4;
    std::vector<std::uint8_t> y(w * h), u(8 * 2), v(8 * 2);
    std::mt19937 rng(5);
    for (auto* plane : {&y, &u, &v})
        for (auto& b : *plane) b = static_cast<std::uint8_t>(rng());
    // The pointers address the start of the last stored row: 16 × 3 = 48 bytes into the luma, 8
    // bytes into each two-row chroma plane.
    const auto up = i420_to_bgra(y.data() + w * (h - 1), u.data() + 8, v.data() + 8, -16, -8, -8, w, h);
    for (std::uint32_t r = 0; r < h; ++r) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // Picture rows 0 and 1 use the second stored chroma row, rows 2 and 3 the first.
            const std::size_t c = (1 - r / 2) * 8 + x / 2;
            ASSERT_EQ(pixel_at(up, w, x, r), reference_pixel(y[(h - 1 - r) * w + x], u[c], v[c]));
        }
    }
}

// Pictures of a megapixel or more are converted in bands of rows on several threads: every
// row, the rows at the band edges and an odd last row or column included, must still follow
// the formulas, whatever the number of threads.
TEST(BandedConversion, LargePicturesFollowTheFormulasOnEveryRow) {
    struct Case {
        std::uint32_t width, height;
        unsigned threads;
    };
    // All sizes reach 1024 × 1024 pixels. The odd heights cannot be split into equal bands of row
    // pairs, and the last case repeats the first size on one thread.
    const Case cases[] = {{1081, 1001, 4}, {1080, 1027, 3}, {1024, 1024, 7}, {1081, 1001, 1}};
    std::mt19937 rng(13);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " on " << c.threads << " threads");
        set_conversion_threads(c.threads);
        // I420 with padded strides.
        const std::size_t ys = c.width + 9, cs = (c.width + 1) / 2 + 3, crows = (c.height + 1) / 2;
        std::vector<std::uint8_t> y(ys * c.height), u(cs * crows), v(cs * crows);
        for (auto* plane : {&y, &u, &v})
            for (auto& b : *plane) b = static_cast<std::uint8_t>(rng());
        // Prefilled so that a row no band wrote stands out: its alpha would be 0xAB instead of
        // 255.
        std::vector<std::uint8_t> out(std::size_t{c.width} * c.height * 4, 0xAB);
        i420_to_bgra_into(out, y.data(), u.data(), v.data(), ys, cs, cs, c.width, c.height);
        for (std::uint32_t r = 0; r < c.height; ++r) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                const std::size_t k = (r / 2) * cs + x / 2;
                ASSERT_EQ(pixel_at(out, c.width, x, r), reference_pixel(y[r * ys + x], u[k], v[k])) << x << "," << r;
            }
        }
        // NV12: the odd last row and column stay zero.
        const Planes p = random_nv12(c.width, c.height, 5, 2, rng);
        // Filled again, since the I420 result is still in the buffer and the NV12 edges must be
        // actively cleared.
        std::fill(out.begin(), out.end(), 0xAB);
        nv12_to_bgra_into(out, p.nv12, p.stride, p.plane_rows, c.width, c.height);
        for (std::uint32_t r = 0; r < c.height; ++r) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                Px want{0, 0, 0, 0};
                if ((x | 1) < c.width && (r | 1) < c.height) {
                    const std::size_t uv = p.stride * (p.plane_rows + r / 2) + (x & ~1u);
                    want = reference_pixel(p.nv12[r * p.stride + x], p.nv12[uv], p.nv12[uv + 1]);
                }
                ASSERT_EQ(pixel_at(out, c.width, x, r), want) << x << "," << r;
            }
        }
    }
    // The last case left the count at one, and the setting would carry over into later tests.
    set_conversion_threads(4);
}

// Helpers that are woken but do not get to run (a loaded machine) never hold the picture up:
// the calling thread converts every band itself, and the helpers join again once they run.
TEST(BandedConversion, TheCallerConvertsTheBandsOfHelpersThatDoNotRun) {
    set_conversion_threads(4);
    const std::uint32_t w = 1440, h = 1280;
    std::vector<std::uint8_t> nv12(std::size_t{w} * h * 3 / 2);
    // The shifted term keeps distant rows apart. With k × 7 alone a row starts 1440 × 7 = 10080
    // further on, which is 96 modulo 256, so every eighth row would be identical and a misplaced
    // band could go unnoticed.
    for (std::size_t k = 0; k < nv12.size(); ++k) nv12[k] = static_cast<std::uint8_t>(k * 7 + (k >> 11));
    set_conversion_threads(1);
    // The reference picture is made on one thread, without any split between threads.
    const std::vector<std::uint8_t> want = nv12_to_bgra(nv12, w, h, w, h);
    set_conversion_threads(4);
    hold_conversion_helpers(true);
    for (int round = 0; round < 3; ++round) {
        // EXPECT and not ASSERT: a failed ASSERT would leave the function at once and skip the
        // release of the helpers below.
        EXPECT_TRUE(nv12_to_bgra(nv12, w, h, w, h) == want) << "round " << round;
    }
    hold_conversion_helpers(false);
    EXPECT_TRUE(nv12_to_bgra(nv12, w, h, w, h) == want);
}

// Pictures converted at the same time on several threads (sessions side by side) do not
// disturb each other's bands.
TEST(BandedConversion, ConcurrentCallersEachGetTheirWholePicture) {
    set_conversion_threads(4);
    const std::uint32_t w = 1280, h = 1024;
    constexpr int CALLERS = 3, ROUNDS = 8;
    std::vector<std::vector<std::uint8_t>> planes(CALLERS), expected(CALLERS);
    for (int i = 0; i < CALLERS; ++i) {
        // The callers get different base values, 40, 100 and 160, and every seventh byte follows a
        // pattern of its own, so a band that lands in another caller's picture shows up as a
        // mismatch.
        planes[i].assign(std::size_t{w} * h * 3 / 2, static_cast<std::uint8_t>(40 + 60 * i));
        for (std::size_t k = 0; k < planes[i].size(); k += 7) planes[i][k] = static_cast<std::uint8_t>(k * (i + 3));
        expected[i].resize(std::size_t{w} * h * 4);
        for (std::uint32_t r = 0; r < h; ++r) {
            for (std::uint32_t x = 0; x < w; ++x) {
                // The planes have no padding and both sizes are even, so every pixel has a chroma
                // pair and none stays zero.
                const std::size_t uv = std::size_t{w} * (h + r / 2) + (x & ~1u);
                const auto px = reference_pixel(planes[i][r * w + x], planes[i][uv], planes[i][uv + 1]);
                std::memcpy(&expected[i][(std::size_t{r} * w + x) * 4], px.data(), 4);
            }
        }
    }
    // Each thread counts in its own element, so no lock is needed; the check waits until all have
    // been joined.
    std::vector<int> mismatches(CALLERS, 0);
    std::vector<std::thread> callers;
    for (int i = 0; i < CALLERS; ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        callers.emplace_back([&, i] {
            std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
            for (int round = 0; round < ROUNDS; ++round) {
                // Cleared every round, otherwise a band skipped in this round would pass with the
                // correct pixels of the round before.
                std::fill(out.begin(), out.end(), 0);
                nv12_to_bgra_into(out, planes[i], w, h, w, h);
                if (out != expected[i]) ++mismatches[i];
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(mismatches, std::vector<int>(CALLERS, 0));
}

}  // namespace
}  // namespace tesk::video
