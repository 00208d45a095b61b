// Placement, session settings, drag limits, snap, tile, rotate and the stage mapping.
#include <gtest/gtest.h>

#include "tesk-app/taskora/geometry.hpp"
#include "tesk-protocol/frame_rotate.hpp"

namespace tesk::app::taskora {
namespace {

// Checks the window arithmetic as plain functions with worked numbers, without opening a window.
// Rects are in desktop coordinates, and their height is that of the stage without its header.
// Pointer positions and stage rects are in window coordinates, which start 30 px higher because of
// the title bar. The stage mapping tests follow a pointer the other way, from the stage through
// the fitted frame and its turn to a phone pixel. This size is the desktop area of the 1240 x 740
// reference window.
constexpr Size DESKTOP{1240.0f, 648.0f};

TEST(Placement, CascadeAndScaleOnTheReferenceDesktop) {
    struct Case {
        Size desktop;
        WindowPreset preset;
        std::uint8_t orientation;
        std::size_t visible;
        Rect expected;
    };
    // Each visible window moves the next one right by its width plus 18 px (24 + 324 + 18 = 366)
    // and down by 26 px, starting over after four. Positions are then held on the desktop: x at
    // 1240 - 640 - 16 = 584 for a tablet. The height is limited to the desktop's less 72 px, 648 -
    // 72 = 576, and the width follows in proportion, but not below 240.
    const Case cases[] = {
        {DESKTOP, WindowPreset::Phone, 0, 0, {24, 16, 324, 576}},
        {DESKTOP, WindowPreset::Phone, 0, 1, {366, 28, 324, 576}},  // y 42 held at 648 - 576 - 44
        {DESKTOP, WindowPreset::Phone, 0, 4, {900, 16, 324, 576}},  // t mod 4 = 0, x held at 900
        {DESKTOP, WindowPreset::Tablet, 0, 0, {24, 16, 640, 400}},  // scale held at 1
        {DESKTOP, WindowPreset::Tablet, 0, 1, {584, 42, 640, 400}},
        {DESKTOP, WindowPreset::Tablet, 0, 2, {584, 68, 640, 400}},
        {{500, 400}, WindowPreset::Phone, 0, 0, {24, 16, 240, 328}},  // 185 wide raised to 240
        {DESKTOP, WindowPreset::Phone, 3, 0, {24, 16, 604, 340}},     // landscape: sides swapped
    };
    for (const auto& c : cases) {
        const Placement p = place_new_window(c.desktop, c.preset, c.orientation, c.visible);
        EXPECT_EQ(p.rect, c.expected) << static_cast<int>(c.preset) << " visible " << c.visible;
        // 62 is the 30 px title bar plus the 32 px window header.
        EXPECT_EQ(p.stage_rect, (Rect{c.expected.x, c.expected.y + 62, c.expected.width, c.expected.height}));
    }
}

TEST(SessionSettings, FrameRatePortsAndAudio) {
    // The rate is held between 30 and 60, so an unset 0 becomes 30 too.
    EXPECT_EQ(app_window_max_fps(0), 30u);
    EXPECT_EQ(app_window_max_fps(24), 30u);
    EXPECT_EQ(app_window_max_fps(45), 45u);
    EXPECT_EQ(app_window_max_fps(120), 60u);

    EXPECT_EQ(first_port_for_window(1), 27202);
    EXPECT_EQ(first_port_for_window(19167), 65534);  // 2 * id = 38334
    EXPECT_EQ(first_port_for_window(19168), 65535);  // 2 * id = 38336: the sum saturates
    EXPECT_EQ(first_port_for_window(30000), 65535);
    EXPECT_EQ(first_port_for_window(32768), 27200);  // 2 * id wraps to 0 in 16 bits
    EXPECT_EQ(first_port_for_window(32769), 27202);

    // The base config switches on what an app window must not take over, such as the camera source
    // and the screen and input options. The bit rate is the value expected to pass through
    // unchanged.
    protocol::SessionConfig base;
    base.max_fps = 0;
    base.audio_enabled = true;
    base.video_source = protocol::VideoSource::CameraFront;
    base.turn_screen_off = base.stay_awake = base.hid_mode = base.gamepad_enabled = base.virtual_cam_enabled = true;
    base.display_decorations = true;
    base.video_bit_rate = 4000000;
    // Returns the port it is asked about, so local_port shows the first candidate whatever ports
    // are in use on the machine.
    PortFinder identity = [](std::uint16_t p) { return p; };
    const auto first = app_window_config(base, "com.android.chrome", 1, WindowPreset::Tablet, 0, true, identity);
    EXPECT_EQ(first.max_fps, 30u);
    EXPECT_EQ(first.video_source, protocol::VideoSource::Display);
    EXPECT_TRUE(first.audio_enabled);
    EXPECT_FALSE(first.turn_screen_off || first.stay_awake || first.hid_mode || first.gamepad_enabled ||
                 first.virtual_cam_enabled || first.display_decorations);
    EXPECT_EQ(first.virtual_display, "1024x640/180");
    EXPECT_EQ(first.start_app, "com.android.chrome");
    EXPECT_EQ(first.socket_name, "tesk_taskora_1");
    EXPECT_EQ(first.local_port, 27202);
    EXPECT_EQ(first.video_bit_rate, 4000000u);
    const auto second = app_window_config(base, "com.whatsapp", 2, WindowPreset::Phone, 0, false, identity);
    // The base has audio on in both calls; the flag before the port finder decides whether this
    // window gets it.
    EXPECT_FALSE(second.audio_enabled);
    EXPECT_EQ(second.socket_name, "tesk_taskora_2");
    EXPECT_EQ(second.local_port, 27204);
    EXPECT_EQ(second.virtual_display, "540x960/200");
}

TEST(WindowDragging, MoveAndResizeLimits) {
    const Rect start{24, 16, 324, 576};
    // The anchor is where in the window the pointer took hold. For pointer 110, 140 this gives x
    // 110 - 10 = 100 and y 140 - 30 - 10 = 100.
    const WindowDrag move{WindowDragMode::Move, 1, {10, 10}, {}};
    // At least 80 px stay on the desktop at either side: 80 - 324 = -244 on the left, 1240 - 80 =
    // 1160 on the right. Downwards 40 px remain, 648 - 40 = 608.
    EXPECT_EQ(dragged_rect(DESKTOP, start, move, {-5000, 30}).x, -244);
    EXPECT_EQ(dragged_rect(DESKTOP, start, move, {5000, 30}).x, 1160);
    EXPECT_EQ(dragged_rect(DESKTOP, start, move, {100, -500}).y, 0);
    EXPECT_EQ(dragged_rect(DESKTOP, start, move, {100, 5000}).y, 608);  // the height does not limit y
    EXPECT_EQ(dragged_rect(DESKTOP, start, move, {110, 140}), (Rect{100, 100, 324, 576}));

    // For a resize the anchor is the pointer's start and the last field the size at that moment,
    // so 10 px right and 10 px up give 334 x 566. The upper limits depend on the position: 1240 -
    // 24 - 8 = 1208 and 648 - 16 - 40 = 592.
    const WindowDrag resize{WindowDragMode::Resize, 1, {348, 654}, {324, 576}};
    EXPECT_EQ(dragged_rect(DESKTOP, start, resize, {5000, 5000}), (Rect{24, 16, 1208, 592}));
    EXPECT_EQ(dragged_rect(DESKTOP, start, resize, {-5000, -5000}), (Rect{24, 16, 240, 240}));
    EXPECT_EQ(dragged_rect(DESKTOP, start, resize, {358, 644}), (Rect{24, 16, 334, 566}));

    const WindowDrag inactive{};
    EXPECT_EQ(dragged_rect(DESKTOP, start, inactive, {0, 0}), start);
}

TEST(WindowDragging, HeaderPressOnAMaximisedWindowRestoresUnderThePointer) {
    // The restored window is centred under the pointer, 12 px below its top: x 500 - 324 / 2 =
    // 338, y 50 - 30 - 12 = 8.
    const auto press = header_press(maximized_rect(DESKTOP), Rect{24, 16, 324, 576}, true, {500, 50});
    EXPECT_EQ(press.rect, (Rect{338, 8, 324, 576}));
    EXPECT_EQ(press.anchor, (Point{162, 12}));
    // Near the corner the position is held at (8, 4).
    EXPECT_EQ(header_press(maximized_rect(DESKTOP), Rect{0, 0, 324, 576}, true, {20, 10}).rect, (Rect{8, 4, 324, 576}));
    // A free window keeps its rect; the anchor is the offset in desktop coordinates.
    const auto free = header_press(Rect{100, 50, 324, 576}, std::nullopt, false, {150, 90});
    EXPECT_EQ(free.rect, (Rect{100, 50, 324, 576}));
    EXPECT_EQ(free.anchor, (Point{50, 10}));
}

TEST(WindowLayout, SnapMaximiseAndTile) {
    // Two halves with 8 px at the sides and between them: (1240 - 24) / 2 = 608, and the right one
    // starts at 8 + 608 + 8 = 624.
    EXPECT_EQ(snapped_rect(DESKTOP, false), (Rect{8, 8, 608, 600}));
    EXPECT_EQ(snapped_rect(DESKTOP, true), (Rect{624, 8, 608, 600}));
    // Half of 500 would be 238 and the height 212, so both are raised to the minimum of 260 x 240.
    // The minimum wins over the desktop's edge: the right window reaches 536.
    EXPECT_EQ(snapped_rect({500, 260}, false), (Rect{8, 8, 260, 240}));
    EXPECT_EQ(snapped_rect({500, 260}, true), (Rect{276, 8, 260, 240}));
    EXPECT_EQ(maximized_rect(DESKTOP), (Rect{8, 8, 1224, 600}));

    const auto two = tiled_rects(DESKTOP, {WindowPreset::Phone, WindowPreset::Phone});
    ASSERT_EQ(two.size(), 2u);
    // The row is centred with 14 px gaps: 2 * 333 + 14 = 680, and (1240 - 680) / 2 = 280.
    EXPECT_EQ(two[0], (Rect{280, 12, 333, 592}));
    EXPECT_EQ(two[1], (Rect{627, 12, 333, 592}));
    const auto six = tiled_rects(DESKTOP, std::vector<WindowPreset>(6, WindowPreset::Phone));
    ASSERT_EQ(six.size(), 6u);
    for (const auto& r : six) EXPECT_EQ((Size{r.width, r.height}), (Size{220, 391}));
    // Six windows at the minimum width of 220 no longer fit, so the row starts at 12 instead of
    // being centred: 12 + 5 * (220 + 14) = 1182.
    EXPECT_EQ(six.back().x, 1182);
    EXPECT_TRUE(tiled_rects(DESKTOP, {}).empty());
}

TEST(WindowLayout, RotateSequenceAndRefit) {
    std::uint8_t o = 0;
    std::vector<std::uint8_t> seen;
    // Each result is the next input, so the four steps must visit each orientation once and come
    // back to 0.
    for (int i = 0; i < 4; ++i) seen.push_back(o = next_orientation(o));
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{3, 1, 2, 0}));

    const Rect portrait{24, 16, 324, 576};
    const Rect landscape = rotated_rect(DESKTOP, portrait);
    EXPECT_EQ(landscape, (Rect{24, 16, 576, 324}));
    EXPECT_EQ(rotated_rect(DESKTOP, landscape), portrait);
    // A tall window on a small desktop is scaled into the box and kept on the desktop.
    EXPECT_EQ(rotated_rect({500, 400}, Rect{300, 100, 340, 604}), (Rect{12, 88, 476, 268}));
}

TEST(StageMapping, FitMarginsAndEdges) {
    // The frame fits at scale 0.5 and is drawn 270 x 480, which leaves bars of 45 px left and
    // right. The stage's centre is thus (180 - 45) / 0.5 = 270 across.
    const Rect stage{100, 200, 360, 480};
    const FrameSize frame{540, 960};
    auto at = [&](float lx, float ly, bool clamp = false) {
        return map_stage_point(stage, frame, 0, stage.x + lx, stage.y + ly, clamp);
    };
    EXPECT_EQ(at(180, 240), (protocol::DevicePoint{270, 480}));
    EXPECT_FALSE(at(20, 240));  // on the left bar
    EXPECT_EQ(at(20, 240, true), (protocol::DevicePoint{0, 480}));
    EXPECT_EQ(at(45, 0), (protocol::DevicePoint{0, 0}));
    // The far edge still counts as part of the picture; its 540, 960 is held at the last pixel.
    EXPECT_EQ(at(315, 480), (protocol::DevicePoint{539, 959}));
    // A stage one pixel wide or a frame without width has no position to give, and clamping does
    // not change that.
    EXPECT_FALSE(map_stage_point({0, 0, 1, 480}, frame, 0, 0, 0, true));
    EXPECT_FALSE(map_stage_point(stage, {0, 960}, 0, 150, 250, true));

    // Turned once: the frame is 960 x 540, the phone's screen 540 x 960.
    const Rect wide{0, 0, 960, 540};
    // With one turn the phone's x is the frame's y, and the phone's y runs against the frame's x:
    // 959 - 0 = 959.
    EXPECT_EQ(map_stage_point(wide, {960, 540}, 1, 0, 0, false), (protocol::DevicePoint{0, 959}));
    EXPECT_EQ(map_stage_point(wide, {960, 540}, 1, 959, 539, false), (protocol::DevicePoint{539, 0}));
}

// Every frame pixel maps back to the phone pixel the session's own rotation drew there.
TEST(StageMapping, RoundTripThroughTheSessionRotation) {
    // 60 pixels, so the index fits in one byte and each pixel has a value of its own. More than
    // 256 would repeat values and could hide a wrong mapping.
    constexpr std::uint32_t DW = 6, DH = 10;
    std::vector<std::uint8_t> device(DW * DH * 4);
    for (std::uint32_t i = 0; i < DW * DH; ++i) {
        device[i * 4] = static_cast<std::uint8_t>(i);
        device[i * 4 + 3] = 255;
    }
    for (std::uint8_t o = 0; o < 4; ++o) {
        const auto frame = protocol::rotate_flip_bgra(DW, DH, device, o, false);
        const FrameSize fs{frame.width, frame.height};
        EXPECT_EQ(screen_size_of(fs, o), (FrameSize{DW, DH}));
        // The stage has the frame's size, so there is no scaling and no bar; the offset 10, 20
        // checks that the stage's position is taken off.
        const Rect stage{10, 20, static_cast<float>(fs.width), static_cast<float>(fs.height)};
        for (std::uint32_t fy = 0; fy < fs.height; ++fy) {
            for (std::uint32_t fx = 0; fx < fs.width; ++fx) {
                const auto p = map_stage_point(stage, fs, o, stage.x + static_cast<float>(fx),
                                               stage.y + static_cast<float>(fy), false);
                ASSERT_TRUE(p) << int(o);
                ASSERT_LT(static_cast<std::uint32_t>(p->x), DW);
                ASSERT_LT(static_cast<std::uint32_t>(p->y), DH);
                EXPECT_EQ(frame.pixels[(fy * fs.width + fx) * 4],
                          device[(static_cast<std::uint32_t>(p->y) * DW + static_cast<std::uint32_t>(p->x)) * 4])
                    << "orientation " << int(o) << " frame pixel " << fx << "," << fy;
            }
        }
    }
}

TEST(StageMapping, FrameSizeFallsBackToTheTurnedStreamingSize) {
    // The size of a real frame wins over the streaming size and is not turned again, since frames
    // arrive already turned.
    EXPECT_EQ(frame_size_of(540, 960, FrameSize{1, 1}, 1), (FrameSize{540, 960}));
    EXPECT_EQ(frame_size_of(0x10000 + 540, 960, std::nullopt, 0), (FrameSize{540, 960}));  // low 16 bits
    // Before the first frame the streamed display size is turned as the frames will be.
    EXPECT_EQ(frame_size_of(0, 0, FrameSize{540, 960}, 0), (FrameSize{540, 960}));
    EXPECT_EQ(frame_size_of(0, 0, FrameSize{540, 960}, 1), (FrameSize{960, 540}));
    // One missing side is enough to count as no frame yet; the odd orientation then swaps the
    // streaming size.
    EXPECT_EQ(frame_size_of(0, 960, FrameSize{540, 960}, 3), (FrameSize{960, 540}));
    EXPECT_EQ(frame_size_of(0, 0, std::nullopt, 1), (FrameSize{0, 0}));
}

}  // namespace
}  // namespace tesk::app::taskora
