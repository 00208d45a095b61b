// The mirror canvas through the window layer and the real renderer (offscreen driver): the
// picture letterboxed in #06080C bars for portrait and landscape frames, and the overlay panel
// and the key-map editor in both themes, checked at chosen pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "tesk-app/mirror_window/colors.hpp"
#include "tesk-app/mirror_window/editor_overlay.hpp"
#include "tesk-app/mirror_window/overlay_panel.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"

namespace tesk::app::mirror_window {
namespace {

// Answers every lookup with nothing, so the platform gets its asset source without the test
// needing files on disk.
struct NoAssets final : ui::AssetSource {
    std::optional<std::span<const std::uint8_t>> load(std::string_view) const override { return std::nullopt; }
};

// The mirror view's canvas: the picture contained, the editor layer, the panel on top.
struct Canvas {
    // Shared with the test, which sets the pixels before the window opens. Copies of the Canvas
    // therefore show the same picture.
    std::shared_ptr<ui::PictureSource> picture;
    bool editor = false, panel = false, light = false;
    hid::KeymapProfile profile;
    // Read only by the editor layer, so the tests that show just the picture leave it unset.
    FrameSize frame;
    // Children are painted in the order they are added. The editor dims the picture and the panel
    // covers both, and the expected colours below are blended in that same order.
    ui::Element render(ui::Window& w, ui::Context<Canvas>&) {
        auto c = ui::div()
                     .size_full()
                     .relative()
                     .flex()
                     .items_center()
                     .justify_center()
                     .bg(colors::CANVAS)
                     .overflow_hidden();
        c.child(ui::picture(picture).size_full().object_fit(ui::ObjectFit::Contain));
        if (editor)
            c.child(
                render_keymap_editor(KeymapEditorInput{&profile, std::nullopt, w.viewport_size(), frame, light}, {}));
        if (panel) {
            // Fixed readings keep the panel's content the same from run to run; the empty second
            // argument supplies no handlers.
            OverlayPanelInput in;
            in.battery = BatteryReading{87, true, 36.6f};
            in.fps = 60;
            in.log_lines = {"Sesi mirroring dimulai."};
            in.light_theme = light;
            c.child(render_overlay_panel(in, {}));
        }
        return c;
    }
};

// Makes an opaque picture of one colour given as 0xRRGGBB. The bytes are stored blue first, so
// 0x3366CC becomes CC 66 33 FF.
std::shared_ptr<ui::PixelImage> solid(int w, int h, std::uint32_t rgb) {
    auto img = std::make_shared<ui::PixelImage>();
    // Takes a new id for this image, so it is not mistaken for an earlier one with different
    // pixels.
    img->id = ui::next_pixel_image_id();
    img->width = w;
    img->height = h;
    // The cast comes first so that the whole product is computed in size_t and not in int.
    img->bgra.resize(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < img->bgra.size(); i += 4) {
        img->bgra[i] = rgb & 0xFF;
        img->bgra[i + 1] = (rgb >> 8) & 0xFF;
        img->bgra[i + 2] = (rgb >> 16) & 0xFF;
        img->bgra[i + 3] = 255;
    }
    return img;
}

using Shot = ui::PlatformWindow::Capture;

// Opens a window with the given canvas, captures one frame and closes it again. The result is
// empty when there is no video platform and also when no capture arrives in time. If locate is
// given, located must not be null; it receives that element's bounds and stays unchanged when the
// element is not found.
std::optional<Shot> shoot(Canvas canvas, ui::Size size, const char* locate = nullptr, ui::Bounds* located = nullptr) {
    // With a scale of 1, capture pixels equal layout units, so tests can probe at layout
    // coordinates. The last argument replaces a value already set in the environment.
    setenv("TESK_UI_SCALE", "1", 1);
    auto platform = ui::sdl::make_default_sdl_platform(std::make_shared<NoAssets>());
    if (!platform) return std::nullopt;
    ui::App app(std::move(*platform));
    std::optional<Shot> shot;
    app.run([&](ui::App& a) {
        ui::WindowOptions o;
        o.size = size;
        const auto id = *a.open_window(o, [&](ui::Window&, ui::App& ap) {
            return ap.new_entity<Canvas>([&](ui::Context<Canvas>&) { return canvas; });
        });
        // The capture is requested here and collected by the task below, because the frame is only
        // drawn once the loop runs.
        a.window(id)->platform_window().request_capture();
        a.spawn([&a, id, &shot, locate, located]() -> ui::Task {
            // Polls at most 50 times with 10 ms between tries, about half a second, so a missing
            // frame cannot hang the test.
            for (int i = 0; i < 50 && !shot; ++i) {
                co_await a.timer(std::chrono::milliseconds(10));
                // The window is looked up again after every wait, since it may have closed in the
                // meantime and an older pointer would dangle.
                if (ui::Window* w = a.window(id)) shot = w->platform_window().take_capture();
            }
            // The bounds are copied while the window still exists, because its elements go away
            // with it.
            if (ui::Window* w = a.window(id); w && locate)
                if (const auto* n = w->find(locate)) *located = n->bounds;
            // Reached after a timeout as well, so the window does not stay open when no capture
            // came.
            if (ui::Window* w = a.window(id)) w->remove_window();
        });
    });
    return shot;
}

// Compares one pixel's red, green and blue, allowing 2 steps of rounding per channel; alpha is not
// compared. The capture is read as rows of 4 bytes in RGBA order. The point must lie inside it, as
// there is no range check.
void expect_px(const Shot& s, int x, int y, ui::Rgba want, const char* what) {
    const std::uint8_t* q = s.rgba.data() + (static_cast<std::size_t>(y) * s.width + x) * 4;
    EXPECT_NEAR(q[0], std::lround(want.r * 255), 2) << what << " at " << x << "," << y;
    EXPECT_NEAR(q[1], std::lround(want.g * 255), 2) << what << " at " << x << "," << y;
    EXPECT_NEAR(q[2], std::lround(want.b * 255), 2) << what << " at " << x << "," << y;
}

// Straight alpha over an opaque ground.
ui::Rgba over(ui::Rgba top, ui::Rgba ground) {
    // The result is opaque, so it can serve as the ground for the next layer. White at alpha 0.25
    // over black gives 0.25 in each channel.
    return {top.r * top.a + ground.r * (1 - top.a), top.g * top.a + ground.g * (1 - top.a),
            top.b * top.a + ground.b * (1 - top.a), 1};
}

// The scale is the smaller of the two ratios. For 108 x 240 that is 600 / 240 = 2.5, giving a
// width of 270 and bars of (600 - 270) / 2 = 165 on both sides.
TEST(MirrorScreenshots, PortraitAndLandscapeFramesInBars) {
    Canvas portrait;
    portrait.picture = ui::PictureSource::create();
    portrait.picture->set(solid(108, 240, 0x3366CC));
    auto shot = shoot(portrait, {600, 600});
    if (!shot) GTEST_SKIP() << "no SDL video";
    // 270 x 600 at x 165.
    expect_px(*shot, 80, 300, colors::CANVAS, "left bar");
    expect_px(*shot, 520, 300, colors::CANVAS, "right bar");
    expect_px(*shot, 300, 300, ui::rgb(0x3366CC), "picture");
    // Only 3 px inside the edge at 165, so a picture that is slightly too narrow or off centre
    // fails here although the middle still matches.
    expect_px(*shot, 168, 5, ui::rgb(0x3366CC), "picture's left edge");

    Canvas landscape;
    landscape.picture = ui::PictureSource::create();
    landscape.picture->set(solid(240, 108, 0xCC6633));
    shot = shoot(landscape, {600, 600});
    // A missing capture fails here instead of skipping, because the first shot has already shown
    // that video works.
    ASSERT_TRUE(shot);
    // Turned sideways, the picture is 600 x 270 and covers y 165 to 435, so 80 and 520 fall in the
    // bars.
    expect_px(*shot, 300, 80, colors::CANVAS, "top bar");
    expect_px(*shot, 300, 520, colors::CANVAS, "bottom bar");
    expect_px(*shot, 300, 300, ui::rgb(0xCC6633), "picture");
}

// The parameter is true for the light theme.
class MirrorThemeShots : public ::testing::TestWithParam<bool> {};

TEST_P(MirrorThemeShots, PanelAndEditor) {
    const bool light = GetParam();
    Canvas c;
    c.picture = ui::PictureSource::create();
    // A square picture fills the whole canvas without bars, so every blended colour below starts
    // from the same grey.
    c.picture->set(solid(600, 600, 0x808080));
    c.editor = c.panel = true;
    c.light = light;
    c.frame = {600, 600};
    // The binding's place is a fraction of the picture: 0.2 * 600 = 120 and 0.8 * 600 = 480.
    c.profile = {
        "Custom",
        {hid::TouchBinding{1, "Jump", hid::BindingTrigger::key_named("space"), hid::BindingKind::tap(), 0.2f, 0.8f}}};
    ui::Bounds home;
    // The button's place comes from the layout and not from a fixed number, so the probe follows
    // it if the panel's rows move.
    auto shot = shoot(c, {600, 600}, "ov-home", &home);
    if (!shot) GTEST_SKIP() << "no SDL video";
    // A button's ground follows the theme.
    expect_px(*shot, static_cast<int>(home.origin.x + home.size.width / 2), static_cast<int>(home.origin.y + 3),
              colors::CHIP.pick(light), "panel button (its top padding)");
    // The panel and the marker lie over the dimmed picture, so their expected colours are blended
    // over this value and not over the plain grey.
    const ui::Rgba dimmed = over(colors::DIM, ui::rgb(0x808080));
    // The centre is clear of both the panel, which starts at x 372, and the tap marker near x 120.
    expect_px(*shot, 300, 300, dimmed, "dimmed picture");
    // The panel (220 px at 8 px from the top right: x 372..592) stays dark in both themes.
    expect_px(*shot, 586, 150, over(colors::PANEL_BACKGROUND, dimmed), "panel ground (its right padding)");
    // The tap marker's circle at (120, 480) keeps its fixed colours.
    expect_px(*shot, 120, 470, over(colors::TAP_PLAIN.fill, dimmed), "tap circle fill");
}

// Runs the test once per theme and names the runs dark and light, so a failure shows which theme
// broke.
INSTANTIATE_TEST_SUITE_P(Themes, MirrorThemeShots, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("light") : std::string("dark"); });

}  // namespace
}  // namespace tesk::app::mirror_window
