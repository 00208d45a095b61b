#pragma once
// The H.264 fixture the whole-road tests stream from the fake device (320 × 240, in real time,
// the last frame held), its frames as ffmpeg decodes them, and the comparison of a shown
// picture with one of them. The test defines TESK_FIXTURE_DIR.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tesk::app::mirror_window::testing {

inline const std::string FIXTURE = std::string(TESK_FIXTURE_DIR) + "/h264_320x240_2s.mkv";
inline constexpr int W = 320, H = 240;

// The fake device's "video" options for the fixture.
inline nlohmann::json fixture_video() {
    return {{"video", {{"file", FIXTURE}, {"codec", "h264"}, {"pace", "realtime"}, {"end", "hold"}}}};
}

// Every frame of the fixture as BGRA, decoded by ffmpeg into `dir`.
inline std::vector<std::vector<std::uint8_t>> ffmpeg_frames(const std::filesystem::path& dir) {
    const auto out = dir / "frames.bgra";
    const std::string cmd =
        "ffmpeg -hide_banner -loglevel error -y -i '" + FIXTURE + "' -f rawvideo -pix_fmt bgra '" + out.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(out, std::ios::binary);
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::uint8_t> f(W * H * 4);
    while (in.read(reinterpret_cast<char*>(f.data()), static_cast<std::streamsize>(f.size()))) frames.push_back(f);
    return frames;
}

// The largest channel difference of two BGRA pictures of the fixture's size at a few chosen
// points.
inline int point_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int worst = 0;
    for (int y : {20, 120, 220})
        for (int x : {16, 100, 160, 250, 300})
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = (static_cast<std::size_t>(y) * W + x) * 4 + c;
                worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
            }
    return worst;
}

}  // namespace tesk::app::mirror_window::testing
