/*
 * Checks the pure arithmetic behind the mirror window: fitting a window to a frame, mapping
 * between canvas and device coordinates, finding the key-map marker under a point, and turning
 * profile names into file names and back. No window is opened; inputs go straight into the
 * functions and the results are compared. The window values count the 32 px bar above the canvas,
 * while the content and canvas values leave it out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tesk-app/mirror_window/export_name.hpp"
#include "tesk-app/mirror_window/geometry.hpp"

namespace tesk::app::mirror_window {
namespace {

TEST(MirrorFit, WorkedValues) {
    struct Case {
        std::optional<ui::Size> display;
        FrameSize frame;
        ui::Size window;
    };
    // On a 1920 x 1080 display the window may reach 1860 x 960. A 1080 x 2400 frame gets 960 - 32
    // = 928 px of height, and 928 * 1080 / 2400 = 417.6 rounds to 418. A frame that fits is not
    // enlarged: 640 x 480 gives 640 x 512. Each picture side is at least 240, so 100 x 100 gives
    // 240 x 272. An unknown display gives a window height of 800.
    const Case cases[] = {
        {ui::Size{1920, 1080}, {1080, 2400}, {418, 960}}, {ui::Size{1920, 1080}, {1920, 1080}, {1650, 960}},
        {ui::Size{1920, 1080}, {640, 480}, {640, 512}},   {ui::Size{1920, 1080}, {100, 100}, {240, 272}},
        {ui::Size{1920, 1080}, {2400, 100}, {1860, 272}}, {ui::Size{1366, 768}, {720, 1600}, {277, 648}},
        {std::nullopt, {1080, 2400}, {346, 800}},         {ui::Size{1920, 1080}, {200, 100}, {240, 272}},
    };
    for (const auto& c : cases) {
        const auto got = fitted_window_size(c.frame, fit_box(c.display));
        ASSERT_TRUE(got) << c.frame.width << "x" << c.frame.height;
        EXPECT_EQ(*got, c.window) << c.frame.width << "x" << c.frame.height;
    }
    // One zero side is enough to give no size at all, so the caller must handle the empty result.
    EXPECT_FALSE(fitted_window_size({0, 2400}, fit_box(std::nullopt)));
    EXPECT_FALSE(fitted_window_size({1080, 0}, fit_box(std::nullopt)));
    // A tiny display keeps the box floors.
    EXPECT_EQ(fit_box(ui::Size{300, 200}).width, 480);
    EXPECT_EQ(fit_box(ui::Size{300, 200}).height, 328);
}

TEST(MirrorFit, OpeningContentAndCanvasSizes) {
    // An unknown frame side falls back to a fixed 420 x 720 instead of giving no size.
    EXPECT_EQ(initial_content_size({0, 1600}), (ui::Size{420, 720}));
    // Here the content height is 768 without the bar, and 768 * 1080 / 2400 = 345.6 rounds to 346.
    EXPECT_EQ(initial_content_size({1080, 2400}), (ui::Size{346, 768}));
    EXPECT_EQ(initial_content_size({200, 100}), (ui::Size{240, 240}));
    EXPECT_EQ(canvas_size_for({600, 632}), (ui::Size{600, 600}));
    EXPECT_EQ(canvas_size_for({50, 100}), (ui::Size{100, 100}));  // a 100 px tall window still reports 100
}

TEST(MirrorMapping, CanvasPointsToDevicePixels) {
    const ui::Size canvas{600, 600};
    const FrameSize frame{1080, 2400};
    // The scale is 600 / 2400 = 0.25, so the picture is 270 wide and centred at (600 - 270) / 2 =
    // 165.
    const auto rect = picture_rect(canvas, frame);
    ASSERT_TRUE(rect);
    EXPECT_FLOAT_EQ(rect->x, 165);
    EXPECT_FLOAT_EQ(rect->width, 270);
    EXPECT_FLOAT_EQ(rect->height, 600);
    struct Case {
        ui::Point p;
        std::optional<protocol::DevicePoint> device;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The left bar offset comes off before scaling: x = 300 gives (300 - 165) / 0.25 = 540. Points
    // in the bars give no device point instead of being pulled to the nearest edge, and a NaN
    // coordinate must not get through the range checks.
    const Case cases[] = {
        {{165, 0}, protocol::DevicePoint{0, 0}},
        {{300, 300}, protocol::DevicePoint{540, 1200}},
        {{435, 600}, protocol::DevicePoint{1079, 2399}},  // the far edges are inside, clamped to the last pixel
        {{164, 300}, std::nullopt},                       // left bar
        {{436, 300}, std::nullopt},                       // right bar
        {{300, 600.5f}, std::nullopt},
        {{nan, 300}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(window_to_device_point(c.p, canvas, frame), c.device) << c.p.x << "," << c.p.y;
    // Nothing is known: no frame size, or a canvas that has no size yet.
    EXPECT_FALSE(window_to_device_point({10, 10}, canvas, {0, 0}));
    EXPECT_FALSE(window_to_device_point({10, 10}, {0, 0}, frame));
}

TEST(MirrorMapping, HitRadiiMarkersAndRings) {
    // A stick's hit radius is its own radius times the shorter picture side, held between 28 and
    // 60: 0.11 * 1000 = 110 becomes 60, 0.11 * 450 = 49.5 stays, and 0.11 * 200 = 22 becomes 28. A
    // tap keeps 22 at side 2000.
    const auto joystick = hid::BindingKind::joystick(0.11f);
    const auto rect_of_side = [](float side) { return PictureRect{0, 0, side, side * 2}; };
    EXPECT_FLOAT_EQ(binding_hit_radius(hid::BindingKind::tap(), rect_of_side(2000)), 22);
    EXPECT_FLOAT_EQ(binding_hit_radius(joystick, rect_of_side(1000)), 60);
    EXPECT_FLOAT_EQ(binding_hit_radius(joystick, rect_of_side(450)), 49.5f);
    EXPECT_FLOAT_EQ(binding_hit_radius(joystick, rect_of_side(200)), 28);

    // 800 x 600 canvas: no frame maps onto the whole canvas, a portrait and a landscape frame are
    // letterboxed.
    const PictureRect none = editor_picture_rect({800, 600}, {0, 0});
    hid::TouchBinding b;
    b.x = 0.5f;
    b.y = 0.5f;
    EXPECT_EQ(marker_centre(b, none), (ui::Point{400, 300}));
    const PictureRect portrait = editor_picture_rect({800, 600}, {1080, 2400});
    EXPECT_FLOAT_EQ(portrait.x, 265);
    EXPECT_FLOAT_EQ(portrait.width, 270);
    b.x = 1;
    b.y = 1;
    EXPECT_EQ(marker_centre(b, portrait), (ui::Point{535, 600}));
    // The width limits this one: 800 / 2400 makes the height 360, and (600 - 360) / 2 = 120 is
    // left above.
    const PictureRect landscape = editor_picture_rect({800, 600}, {2400, 1080});
    EXPECT_FLOAT_EQ(landscape.y, 120);
    EXPECT_FLOAT_EQ(landscape.height, 360);

    // The ring is twice the stick radius on the shorter side, held between 64 and 114; 0.075 * 600
    // * 2 = 90 lies inside the range.
    EXPECT_FLOAT_EQ(stick_ring_diameter(0.11f, portrait), 64);  // 59.4 raised
    EXPECT_FLOAT_EQ(stick_ring_diameter(0.3f, none), 114);      // 360 lowered
    EXPECT_FLOAT_EQ(stick_ring_diameter(0.075f, none), 90);
}

TEST(MirrorMapping, HitTestPicksTheNearestAndTheEarlierOnATie) {
    hid::KeymapProfile profile;
    const auto add = [&](std::uint32_t id, float x, float y) {
        hid::TouchBinding b;
        b.id = id;
        b.x = x;
        b.y = y;
        profile.bindings.push_back(b);
    };
    add(7, 0.5f, 0.5f);
    add(3, 0.5f, 0.5f);  // same place: the one listed first wins
    add(9, 0.52f, 0.5f);
    const PictureRect r{0, 0, 1000, 1000};
    EXPECT_EQ(hit_binding(profile, {500, 500}, r), 7u);
    // Binding 9 is centred at x = 520, 2 px away, while 7 and 3 are 18 px away. All three are
    // within reach, so distance decides before list order does.
    EXPECT_EQ(hit_binding(profile, {518, 500}, r), 9u);
    EXPECT_EQ(hit_binding(profile, {500, 522}, r), 7u);  // exactly on the radius
    EXPECT_FALSE(hit_binding(profile, {500, 523}, r));
    EXPECT_FALSE(hit_binding(hid::KeymapProfile{}, {500, 500}, r));
}

TEST(MirrorExportName, DefaultNamesAndStems) {
    EXPECT_EQ(default_export_name("PUBG Mobile"), "PUBG_Mobile.json");
    EXPECT_EQ(default_export_name("Héllo-1.2/x"), "Héllo-1_2_x.json");
    EXPECT_EQ(default_export_name(""), ".json");
    EXPECT_EQ(default_export_name("a_b ²Ⅻ日本"), "a_b_²Ⅻ日本.json");  // No, Nl and non-Latin letters stay
    EXPECT_EQ(default_export_name("x\xff"), "x_.json");               // a broken byte becomes "_"

    EXPECT_EQ(profile_name_from_path("/tmp/ranked.json"), "ranked");
    EXPECT_EQ(profile_name_from_path("/tmp/a.b.json"), "a.b");
    // A leading dot does not start an extension, so the whole name is kept.
    EXPECT_EQ(profile_name_from_path("/tmp/.json"), ".json");
    EXPECT_EQ(profile_name_from_path("/tmp/noext"), "noext");
    EXPECT_FALSE(profile_name_from_path("/tmp/"));
    // Going from path to name, invalid UTF-8 gives no name, whereas the export direction above
    // replaces the bad byte.
    EXPECT_FALSE(profile_name_from_path("/tmp/\xff.json"));
}

}  // namespace
}  // namespace tesk::app::mirror_window
