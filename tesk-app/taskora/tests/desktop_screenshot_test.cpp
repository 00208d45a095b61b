// The desktop window through the real renderer (offscreen driver, Mesa software GL) at
// 1240 x 740, in the three glass themes and both app themes: a cover wallpaper and two app
// windows with their frames, checked at chosen pixels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

#include "tesk-app/taskora/desktop_ops.hpp"
#include "tesk-app/taskora/desktop_view.hpp"
#include "tesk-app/taskora/glass.hpp"
#include "tesk-app/taskora/tests/desktop_shot.hpp"
#include "tesk-app/theme/palette.hpp"

namespace tesk::app::taskora {
namespace {

namespace fs = std::filesystem;
using View = TaskoraDesktopView;
using testing::DesktopShot;
using testing::over;
using testing::Px;
using testing::px_of;
using testing::take_desktop_shot;
using testing::WALLPAPER_LEFT;
using testing::WALLPAPER_RIGHT;
using testing::write_png;

std::shared_ptr<const ui::PixelImage> solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto image = std::make_shared<ui::PixelImage>();
    image->id = ui::next_pixel_image_id();
    image->width = w;
    image->height = h;
    image->bgra.resize(static_cast<std::size_t>(w * h * 4));
    for (std::size_t i = 0; i < image->bgra.size(); i += 4) {
        image->bgra[i] = b;
        image->bgra[i + 1] = g;
        image->bgra[i + 2] = r;
        image->bgra[i + 3] = 255;
    }
    return image;
}

class DesktopScreenshot : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(DesktopScreenshot, WallpaperAndTwoFramedWindows) {
    const auto [glass, light] = GetParam();
    const fs::path dir = fs::temp_directory_path() / ("taskora-shot-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path wallpaper = dir / "pantai.png";
    write_png(wallpaper, 320, 200, WALLPAPER_LEFT, WALLPAPER_RIGHT);
    ::setenv("TESK_UI_SCALE", "1", 1);
    theme::set_light_theme(light);
    // After the first shot: a toast, then files dragged from the PC over the window (the root's
    // border shows over the desktop).
    auto show_a_toast = [](View& v) { show_toast(v.state, v.services, "Wallpaper diganti ke Pantai"); };
    auto drag_files_over = [](ui::Window& w) { w.dispatch_drag_over(ui::Point{600, 400}); };
    const std::vector<testing::FollowUp> steps = {{.name = "toast", .on_view = show_a_toast},
                                                  {.name = "drag", .on_window = drag_files_over}};
    auto outcome = take_desktop_shot(
        dir, wallpaper,
        [glass = glass](View& v) {
            v.state.glass_theme = static_cast<GlassTheme>(glass);
            refresh_layout(v.state, {1240, 648});  // the desktop area of this window, before its first render
            open_app_window(v.state, v.services, "com.example.alpha");
            open_app_window(v.state, v.services, "com.example.beta");
            v.state.windows[0].image = solid(54, 96, 250, 200, 20);
            v.state.windows[1].image = solid(96, 96, 20, 120, 250);  // square: bands above and below
        },
        {1200, 600},  // the green right half of the wallpaper
        steps);
    fs::remove_all(dir);
    if (outcome.no_video) GTEST_SKIP() << "no SDL video: " << *outcome.no_video;
    ASSERT_TRUE(outcome.shot.has_value());
    const DesktopShot& shot = *outcome.shot;
    ASSERT_EQ(shot.capture.width, 1240);
    ASSERT_EQ(shot.capture.height, 740);
    const std::string suffix = std::to_string(glass) + (light ? "-light" : "-dark");
    shot.save_when_asked("desktop-" + suffix);
    for (const auto& [name, frame] : outcome.follow_ups) frame.save_when_asked(name + "-" + suffix);
    auto at = [&](int x, int y) { return shot.at(static_cast<float>(x), static_cast<float>(y)); };
    auto expect_near = [&](Px got, Px want, const char* what, float tol = 3) {
        EXPECT_NEAR(got.r, want.r, tol) << what;
        EXPECT_NEAR(got.g, want.g, tol) << what;
        EXPECT_NEAR(got.b, want.b, tol) << what;
    };
    const ui::Rgba tint = ui::rgba(0x05091238);
    // Cover fit: the left half of the picture on the left of the desktop, the right on the right.
    expect_near(at(1000, 670), over(tint, {30, 160, 90}), "wallpaper right half, tinted (above the dock)");
    expect_near(at(1200, 400), over(tint, {30, 160, 90}), "wallpaper right edge");
    // Window 1 at (24, 16) and window 2 (focused, on top) at (366, 28) of the desktop.
    const auto& g = glass_palette(static_cast<GlassTheme>(glass));
    const Px window_bg = px_of(light ? ui::rgb(0xE4E8F2) : ui::rgb(0x0E1217));
    // (below the buttons and the title, above the header's bottom border)
    expect_near(at(100, 30 + 16 + 28), over(g.header_other, window_bg), "header of the other window");
    expect_near(at(600, 30 + 28 + 28), over(g.header_focused, window_bg), "header of the focused window");
    // The pictures, contained in the stages.
    expect_near(at(366 + 162, 30 + 28 + 32 + 288), {20, 120, 250}, "picture of window 2");
    expect_near(at(24 + 100, 30 + 16 + 32 + 288), {250, 200, 20}, "picture of window 1");
    // Rounded corner (r 12): the very corner pixel of window 1 shows the wallpaper, the frame's
    // inside does not.
    const Px corner = at(24, 46);
    EXPECT_GT(corner.r, 120) << "window corner clipped to the wallpaper (red left half)";
    // Shadow under window 2: darker than the bare wallpaper of the same half.
    const int below = 30 + 28 + 576 + 32 + 4;
    // (the bare wallpaper beside it: the dock lies further down)
    EXPECT_LT(at(520, below).r + 8, at(5, below).r) << "shadow below window 2";
    // The square picture of window 2 leaves stage-coloured bands; the grip sits in the lower
    // right corner over the band.
    expect_near(at(366 + 162, 30 + 28 + 32 + 40), {6, 8, 12}, "stage band above the picture");
    const Px grip = at(366 + 324 - 5, 30 + 28 + 32 + 576 - 5);
    expect_near(grip, over(ui::rgba(0x3B82F644), {6, 8, 12}), "resize grip", 6);

    // The window names and the toast, read off the pixels: the glyph pixel farthest from the
    // ground beside the text keeps a contrast of at least 3:1 with it.
    ASSERT_TRUE(outcome.follow_ups.contains("toast"));
    const DesktopShot& toasted = outcome.follow_ups.at("toast");
    auto rgb_at = [&](float x, float y) {
        const Px p = toasted.at(x, y);
        return ui::Rgba{p.r / 255.0f, p.g / 255.0f, p.b / 255.0f, 1};
    };
    for (const char* box : {"taskora-name-1", "taskora-name-2", "taskora-toast"}) {
        ASSERT_TRUE(toasted.bounds.contains(box)) << box;
        const ui::Bounds b = toasted.bounds.at(box);
        const bool toast = std::string_view(box) == "taskora-toast";
        // The ground: just inside the toast's padding, or just left of a name.
        const ui::Rgba ground =
            toast ? rgb_at(b.left() + 4, b.top() + 3) : rgb_at(b.left() - 2, b.top() + b.size.height / 2);
        float best = 1;
        for (float y = b.top() + 1; y < b.bottom() - 1; y += 1)
            for (float x = b.left() + 1; x < std::min(b.right() - 1, b.left() + 200); x += 1)
                best = std::max(best, ui::contrast_ratio(rgb_at(x, y), ground));
        EXPECT_GE(best, 3.0f) << box << " glass " << glass << (light ? " light" : " dark");
    }

    // During a drag the root's 2 px accent border lies over the wallpaper and the title bar.
    ASSERT_TRUE(outcome.follow_ups.contains("drag"));
    const DesktopShot& dragged = outcome.follow_ups.at("drag");
    const ui::Rgba accent = light ? ui::rgb(0x7EC4F0) : ui::rgb(0x99D5F9);
    auto drag_at = [&](int x, int y) { return dragged.at(static_cast<float>(x), static_cast<float>(y)); };
    for (const auto& [x, y] : {std::pair{0, 400}, std::pair{1, 400}, std::pair{1239, 300}, std::pair{600, 739},
                               std::pair{600, 0}, std::pair{1000, 670}})
        if (y != 670) expect_near(drag_at(x, y), px_of(accent), "drag-over border");
    expect_near(drag_at(1000, 670), over(tint, {30, 160, 90}), "inside the border the desktop is unchanged");
}

INSTANTIATE_TEST_SUITE_P(Themes, DesktopScreenshot,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(false, true)));

}  // namespace
}  // namespace tesk::app::taskora
