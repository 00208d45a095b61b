#include "tesk-protocol/frame_rotate.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tesk::protocol {
namespace {

// A frame whose pixels are letters, each stored as four equal bytes.
std::vector<std::uint8_t> letters(std::string_view s) {
    std::vector<std::uint8_t> out;
    for (const char c : s) out.insert(out.end(), 4, static_cast<std::uint8_t>(c));
    return out;
}

std::string as_letters(const std::vector<std::uint8_t>& pixels) {
    std::string s;
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) s += static_cast<char>(pixels[i]);
    return s;
}

TEST(FrameRotation, TableOfTurnsAndMirrors) {
    struct Case {
        std::uint8_t rotation;
        bool mirror;
        std::uint32_t w, h;
        const char* in;
        std::uint32_t out_w, out_h;
        const char* out;
    };
    const Case cases[] = {
        // 2 x 2: A B / C D
        {1, false, 2, 2, "ABCD", 2, 2, "CADB"},
        {1, true, 2, 2, "ABCD", 2, 2, "ACBD"},
        {2, false, 2, 2, "ABCD", 2, 2, "DCBA"},
        {2, true, 2, 2, "ABCD", 2, 2, "CDAB"},
        {3, false, 2, 2, "ABCD", 2, 2, "BDAC"},
        {3, true, 2, 2, "ABCD", 2, 2, "DBCA"},
        {0, true, 2, 2, "ABCD", 2, 2, "BADC"},
        {5, false, 2, 2, "ABCD", 2, 2, "CADB"},  // only the value modulo 4 counts
        // 3 x 2: A B C / D E F
        {1, false, 3, 2, "ABCDEF", 2, 3, "DAEBFC"},
        {3, false, 3, 2, "ABCDEF", 2, 3, "CFBEAD"},
        // 1 x 2 becomes 2 x 1
        {1, false, 1, 2, "AB", 2, 1, "BA"},
        {3, false, 1, 2, "AB", 2, 1, "AB"},
    };
    for (const auto& c : cases) {
        const auto r = rotate_flip_bgra(c.w, c.h, letters(c.in), c.rotation, c.mirror);
        EXPECT_EQ(r.width, c.out_w) << c.in << " r" << int(c.rotation) << " m" << c.mirror;
        EXPECT_EQ(r.height, c.out_h) << c.in << " r" << int(c.rotation) << " m" << c.mirror;
        EXPECT_EQ(as_letters(r.pixels), c.out) << c.in << " r" << int(c.rotation) << " m" << c.mirror;
    }
}

TEST(FrameRotation, PixelsMoveAsFourByteUnits) {
    const std::vector<std::uint8_t> px = {1, 2, 3, 4, 5, 6, 7, 8};  // 2 x 1
    const auto r = rotate_flip_bgra(2, 1, px, 1, false);
    EXPECT_EQ(r.pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(r.width, 1u);
    EXPECT_EQ(r.height, 2u);
    const auto m = rotate_flip_bgra(2, 1, px, 0, true);
    EXPECT_EQ(m.pixels, (std::vector<std::uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));
}

TEST(FrameRotation, UnchangedFrames) {
    // Nothing to do: the very same buffer comes back.
    auto px = letters("ABCD");
    const auto* data = px.data();
    const auto same = rotate_flip_bgra(2, 2, std::move(px), 4, false);
    EXPECT_EQ(same.pixels.data(), data);

    // One byte short, whatever the rotation: unchanged, nothing read past the end.
    for (std::uint8_t rot = 0; rot < 4; ++rot) {
        auto short_px = letters("ABCD");
        short_px.pop_back();
        const auto r = rotate_flip_bgra(2, 2, short_px, rot, true);
        EXPECT_EQ(r.width, 2u);
        EXPECT_EQ(r.pixels, short_px);
    }
    // Sizes whose byte count does not fit in 64 bits are short buffers too.
    const auto huge = rotate_flip_bgra(0xFFFFFFFFu, 0xFFFFFFFFu, letters("AB"), 1, false);
    EXPECT_EQ(huge.width, 0xFFFFFFFFu);
    EXPECT_EQ(huge.pixels.size(), 8u);

    // Bytes beyond width x height x 4 are ignored.
    const auto longer = rotate_flip_bgra(1, 2, letters("ABZ"), 1, false);
    EXPECT_EQ(as_letters(longer.pixels), "BA");
}

TEST(FrameRotation, EmptyFrame) {
    const auto r = rotate_flip_bgra(0, 5, {}, 1, false);
    EXPECT_EQ(r.width, 5u);
    EXPECT_EQ(r.height, 0u);
    EXPECT_TRUE(r.pixels.empty());
}

}  // namespace
}  // namespace tesk::protocol
