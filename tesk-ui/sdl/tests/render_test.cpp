// Element trees drawn through the window layer and the real renderer (offscreen driver, Mesa
// software GL), checked at chosen pixels in the dark and the light palette.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "tesk-ui/examples/gallery_view.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"

using namespace tesk::ui;

namespace {

struct Px {
    int r, g, b;
};

class RenderTest : public ::testing::TestWithParam<bool> {};

TEST_P(RenderTest, GalleryPixels) {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && std::string(driver) == "x11" && !std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set";
    gallery::light_theme() = GetParam();
    setenv("TESK_UI_SCALE", "1", 1);
    auto platform = sdl::make_default_sdl_platform(std::make_shared<gallery::Icons>());
    if (!platform) GTEST_SKIP() << "no SDL video: " << platform.error().message;
    App app(std::move(*platform));
    std::optional<PlatformWindow::Capture> shot;
    WindowId id = 0;
    app.run([&](App& a) {
        WindowOptions o;
        o.size = {640, 480};
        id = *a.open_window(o, [](Window&, App& ap) {
            return ap.new_entity<gallery::GalleryView>(
                [](Context<gallery::GalleryView>&) { return gallery::GalleryView{}; });
        });
        a.window(id)->platform_window().request_capture();
        a.spawn([&a, id, &shot]() -> Task {
            // Frames until the capture is there (file images and glyphs need no extra frame here).
            for (int i = 0; i < 50 && !shot; ++i) {
                co_await a.timer(std::chrono::milliseconds(10));
                if (Window* w = a.window(id)) shot = w->platform_window().take_capture();
            }
            if (Window* w = a.window(id)) w->remove_window();
        });
    });
    ASSERT_TRUE(shot.has_value());
    ASSERT_EQ(shot->width, 640);

    const gallery::Palette p = gallery::palette(GetParam());
    auto at = [&](float x, float y) {
        const int xi = static_cast<int>(x), yi = static_cast<int>(y);
        const std::uint8_t* q = shot->rgba.data() + (static_cast<std::size_t>(yi) * shot->width + xi) * 4;
        return Px{q[0], q[1], q[2]};
    };
    auto expect_px = [&](Px got, Rgba want, const char* what) {
        const int r = static_cast<int>(std::lround(want.r * 255)), g = static_cast<int>(std::lround(want.g * 255)),
                  b = static_cast<int>(std::lround(want.b * 255));
        EXPECT_NEAR(got.r, r, 2) << what;
        EXPECT_NEAR(got.g, g, 2) << what;
        EXPECT_NEAR(got.b, b, 2) << what;
    };
    // The layout of a 640 × 480 gallery (16 px body padding, 32 px bar): see gallery_view.hpp.
    // Bar: y 0..32, body content from (16, 48). Shapes row is 40 high: chip 16..96, pill 108..168
    // (centred: y 56..80), grip 180..196, card 208..308, images from y 104.
    expect_px(at(630, 470), p.page, "page background");
    expect_px(at(300, 16), p.panel, "title bar");
    expect_px(at(300, 31), p.line, "bar bottom border");
    expect_px(at(56, 49), p.highlight, "chip top bar (4 px top border only)");
    expect_px(at(56, 60), p.page, "under the chip bar");
    expect_px(at(138, 68), p.alert, "pill middle");
    expect_px(at(109, 57), p.page, "pill end stays rounded");
    expect_px(at(258, 68), p.panel, "card fill");
    // Screen 220 × 120 at (16, 104), padding 10: stage (26, 114) 200 × 100, square image contained
    // in the middle 100 × 100, letterbox bands in #06080C.
    expect_px(at(40, 164), rgb(0x06080C), "contain letterbox band");
    expect_px(at(126, 164), rgb(0x16A34A), "contained image");
    expect_px(at(17, 105), p.page, "screen's rounded corner clips");
    // Cover box at (252, 104): the wide image is cropped to fill it.
    expect_px(at(260, 154), rgb(0xD97706), "cover fills the box");
}

// The offscreen and the X11 builds of this file register under different names.
#ifndef TESK_RENDER_DRIVER
#define TESK_RENDER_DRIVER Offscreen
#endif
INSTANTIATE_TEST_SUITE_P(TESK_RENDER_DRIVER, RenderTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("light") : std::string("dark"); });

}  // namespace
