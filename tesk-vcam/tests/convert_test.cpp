/*
 * Checks the BGRA to NV12 conversion against known colour values and a scalar reference that works
 * on one pixel at a time. Synthetic pictures are converted through the vector-returning function,
 * and the result is indexed by hand: luma at y * w + x, chroma after w * h bytes. The later cases
 * give the source fewer pixels than the target, too few bytes or padded rows, and look at where
 * real data ends and zero bytes begin.
 */
#include "tesk-vcam/convert.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

using tesk::vcam::bgra_to_nv12;
using tesk::vcam::BgraImage;

namespace {

struct Rgb {
    int r, g, b;
};

// The conversion written out plainly, pixel by pixel.
int ref_y(Rgb c) {
    // The result stays an int, so a value outside 0..255 would show up as a mismatch instead of
    // wrapping.
    return ((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16;
}
int ref_u(Rgb c) {
    // The shift rounds down, also for negative sums: pure red gives (-9690 + 128) >> 8 = -38, so U
    // is 90, where a division by 256 would give 91.
    return ((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8) + 128;
}
int ref_v(Rgb c) {
    return ((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8) + 128;
}

// A picture where every pixel has its own colour.
std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 37 + y * 11);      // B
            p[1] = static_cast<std::uint8_t>(x * 5 + y * 71);       // G
            p[2] = static_cast<std::uint8_t>(x * 13 + y * 3 + 90);  // R
            p[3] = 255;
        }
    }
    return px;
}

// `w` is the stored row length in pixels, which exceeds the picture's width when rows are padded.
Rgb at(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
    return {p[2], p[1], p[0]};
}

}  // namespace

TEST(BgraToNv12, SolidColours) {
    struct Case {
        Rgb colour;
        int y, u, v;
    };
    const Case cases[] = {
        {{255, 255, 255}, 235, 128, 128},
        {{0, 0, 0}, 16, 128, 128},
        {{255, 0, 0}, 82, 90, 240},
        {{0, 0, 255}, 41, 240, 110},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> px;
        for (int i = 0; i < 16 * 16; ++i) {
            px.insert(px.end(), {static_cast<std::uint8_t>(c.colour.b), static_cast<std::uint8_t>(c.colour.g),
                                 static_cast<std::uint8_t>(c.colour.r), 255});
        }
        auto nv12 = bgra_to_nv12(BgraImage::packed(px, 16, 16), 16, 16);
        // 256 luma bytes plus 8 chroma rows of 16 bytes make 384.
        ASSERT_EQ(nv12.size(), 16u * 24u);
        EXPECT_EQ(nv12[0], c.y);
        EXPECT_EQ(nv12[16 * 16 - 1], c.y);
        EXPECT_EQ(nv12[256], c.u);
        EXPECT_EQ(nv12[257], c.v);
        EXPECT_EQ(nv12.back(), c.v);
    }
}

TEST(BgraToNv12, EveryPixelMatchesTheFormulas) {
    // Sizes that are not multiples of a vector width, to reach the tail of every row.
    for (auto [w, h] : {std::pair{1080u, 24u}, std::pair{38u, 20u}, std::pair{18u, 16u}}) {
        auto px = pattern(w, h);
        auto nv12 = bgra_to_nv12(BgraImage::packed(px, w, h), w, h);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                ASSERT_EQ(nv12[y * w + x], ref_y(at(px, w, x, y))) << x << "," << y;
            }
        }
        for (std::uint32_t y = 0; y < h; y += 2) {
            for (std::uint32_t x = 0; x < w; x += 2) {
                Rgb c = at(px, w, x, y);  // the block's top-left pixel, not an average
                // Each chroma row covers two picture rows and is w bytes long, so U lands at the
                // even x itself and V right after it. For 38x20, the block at (2, 4) has its U at
                // 760 + 76 + 2 = 838.
                ASSERT_EQ(nv12[w * h + (y / 2) * w + x], ref_u(c)) << x << "," << y;
                ASSERT_EQ(nv12[w * h + (y / 2) * w + x + 1], ref_v(c)) << x << "," << y;
            }
        }
    }
}

TEST(BgraToNv12, SmallerSourceLeavesZeroBytes) {
    auto px = pattern(10, 10);
    auto nv12 = bgra_to_nv12(BgraImage::packed(px, 10, 10), 16, 16);
    ASSERT_EQ(nv12.size(), 16u * 24u);
    EXPECT_EQ(nv12[9 * 16 + 9], ref_y(at(px, 10, 9, 9)));
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
            if (x >= 10 || y >= 10) {
                ASSERT_EQ(nv12[y * 16 + x], 0) << x << "," << y;
            }
        }
    }
    for (std::uint32_t row = 0; row < 8; ++row) {
        for (std::uint32_t x = 0; x < 16; ++x) {
            // Ten source columns give five U/V pairs, which is ten bytes, and ten source rows give
            // five chroma rows.
            if (x >= 10 || row >= 5) {
                ASSERT_EQ(nv12[256 + row * 16 + x], 0) << x << "," << row;
            }
        }
    }
}

TEST(BgraToNv12, ShortBufferEndsTheRowEarly) {
    auto px = pattern(16, 16);
    // Half of row 3 is missing: its first 8 pixels convert, the rest and all later rows stay zero.
    BgraImage img{px.data(), (3 * 16 + 8) * 4, 16, 16, 64};
    auto nv12 = bgra_to_nv12(img, 16, 16);
    EXPECT_EQ(nv12[3 * 16 + 7], ref_y(at(px, 16, 7, 3)));
    EXPECT_EQ(nv12[3 * 16 + 8], 0);
    EXPECT_EQ(nv12[4 * 16], 0);
    // Chroma row 1 comes from source row 2, which is complete, so the cut in row 3 doesn't reach
    // it.
    EXPECT_EQ(nv12[256 + 16 + 0], ref_u(at(px, 16, 0, 2)));
    EXPECT_EQ(nv12[256 + 2 * 16], 0);
    // No pixels at all: every byte zero.
    auto empty = bgra_to_nv12(BgraImage{nullptr, 0, 16, 16, 64}, 16, 16);
    for (auto b : empty) ASSERT_EQ(b, 0);
}

TEST(BgraToNv12, HonoursTheSourceStride) {
    auto px = pattern(20, 16);  // rows of 20 pixels, of which the frame shows 16
    BgraImage img{px.data(), px.size(), 16, 16, 20 * 4};
    auto nv12 = bgra_to_nv12(img, 16, 16);
    // Row 5 starts at byte 400; stepping by the visible width would land on byte 320, the start of
    // row 4.
    EXPECT_EQ(nv12[5 * 16 + 15], ref_y(at(px, 20, 15, 5)));
    EXPECT_EQ(nv12[256 + 2 * 16 + 14], ref_u(at(px, 20, 14, 4)));
}
