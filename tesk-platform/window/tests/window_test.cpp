/*
 * Checks the scale choice and the drag tracking with plain values and made-up times, so no X
 * display is needed.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

#include "tesk-platform/window/window.hpp"

using namespace tesk::platform::window;

TEST(Scale, EnvironmentThenXftDpiThenOne) {
    struct Case {
        std::optional<std::string_view> env;
        std::optional<float> dpi;
        float want;
    };
    // With no usable environment value the scale is dpi / 96: 144 gives 1.5 and 120 gives 1.25.
    // "2x" is refused whole, not read as 2.
    const Case cases[] = {
        {"1.5", 192.0f, 1.5f},      {std::nullopt, 144.0f, 1.5f}, {std::nullopt, std::nullopt, 1.0f},
        {"abc", 120.0f, 1.25f},     {"-2", std::nullopt, 1.0f},   {"", 96.0f, 1.0f},
        {"2x", std::nullopt, 1.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(scale_from(c.env, c.dpi), c.want) << (c.env ? *c.env : "-");
}

TEST(DragTracker, OnAtPositionOffAtLeaveDropOrTimeout) {
    using C = DragTracker::Clock;
    const C::time_point t0{};
    DragTracker d;
    d.on_message(DragTracker::Message::Enter, 0, 0, t0);
    // Enter carries no position, so there is nothing to report yet.
    EXPECT_FALSE(d.position(t0));
    d.on_message(DragTracker::Message::Position, 100, 200, t0);
    EXPECT_EQ(d.position(t0 + std::chrono::milliseconds(500)), std::make_pair(100, 200));
    EXPECT_FALSE(d.position(t0 + std::chrono::milliseconds(1500)));  // no message for a second
    // A new Position makes the drag current again after the time-out.
    d.on_message(DragTracker::Message::Position, 110, 210, t0);
    d.on_message(DragTracker::Message::Drop, 0, 0, t0);
    EXPECT_FALSE(d.position(t0));
    EXPECT_EQ(d.last_position(), std::make_pair(110, 210));  // the drop target
    d.on_message(DragTracker::Message::Leave, 0, 0, t0);
    EXPECT_FALSE(d.last_position());
    // The packed value holds x in the upper 16 bits and y in the lower 16.
    EXPECT_EQ(xdnd_root_position((300L << 16) | 45L), std::make_pair(300, 45));
}
