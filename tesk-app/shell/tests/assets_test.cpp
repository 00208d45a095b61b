// The embedded asset source.
#include <gtest/gtest.h>

#include <string>

#include "tesk-app/shell/assets.hpp"

namespace tesk::app::shell {
namespace {

// Each miss differs from a real path in one way: letter case, a trailing space, the folder left
// out, an unknown name, and no name.
TEST(EmbeddedAssets, ServesExactPathsOnly) {
    EmbeddedAssets assets;
    auto x = assets.load("icons/x.svg");
    ASSERT_TRUE(x);
    const std::string svg(x->begin(), x->end());
    EXPECT_NE(svg.find("viewBox=\"0 0 24 24\""), std::string::npos);
    EXPECT_NE(svg.find("currentColor"), std::string::npos);
    for (const char* miss : {"icons/X.svg", "icons/x.svg ", "x.svg", "icons/nope.svg", ""})
        EXPECT_FALSE(assets.load(miss)) << miss;
    EXPECT_TRUE(assets.list("icons").empty());
}

TEST(EmbeddedAssets, HoldsTheIconSetAndTheLogo) {
    const auto paths = EmbeddedAssets::paths();
    // The 35 icons named below and the logo. Adding or removing an asset means changing this
    // number too.
    EXPECT_EQ(paths.size(), 36u);
    EmbeddedAssets assets;
    for (const char* name :
         {"x",         "pin",        "stop",       "back",        "home",        "bell",        "lock",
          "minus",     "power",      "image",      "check",       "record",      "volume",      "search",
          "folder",    "camera",     "upload",     "sliders",     "monitor",     "recents",     "refresh",
          "maximize",  "volume-x",   "volume-1",   "download",    "apps-grid",   "skip-back",   "clipboard",
          "rotate-cw", "play-pause", "panel-left", "monitor-off", "panel-right", "layout-grid", "skip-forward"})
        EXPECT_TRUE(assets.load(std::string("icons/") + name + ".svg")) << name;
    auto logo = assets.load("icons/tesk-logo.png");
    ASSERT_TRUE(logo);
    ASSERT_GT(logo->size(), 24u);
    // A PNG of 128 × 128 with RGBA samples.
    const auto* b = logo->data();
    // Skips the first signature byte, which is not a letter.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b) + 1, 3), "PNG");
    // PNG stores numbers with the high byte first: 0, 0, 0, 128 reads as 128. After 8 signature
    // bytes and the 8 bytes of chunk length and type, the width starts at 16, the height at 20,
    // and the colour type is byte 25.
    auto be32 = [&](std::size_t at) { return (b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]; };
    EXPECT_EQ(be32(16), 128);
    EXPECT_EQ(be32(20), 128);
    EXPECT_EQ(b[25], 6);  // colour type RGBA
}

}  // namespace
}  // namespace tesk::app::shell
