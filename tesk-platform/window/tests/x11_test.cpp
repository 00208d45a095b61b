#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

#include "tesk-platform/window/window.hpp"

using namespace tesk::platform::window;

// Under an X server (Xvfb in the test run) without a window manager: the move loop is not
// available, so callers fall back to moving the window themselves.
TEST(X11, NoWindowManagerMeansNoMoveLoop) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set";
    Display* d = XOpenDisplay(nullptr);
    if (!d) GTEST_SKIP() << "cannot open the X display";
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    if (!window_manager_running(d)) {
        EXPECT_FALSE(begin_move({d, w}, 5, 5));
    }
    EXPECT_TRUE(primary_monitor(d).has_value());
    EXPECT_FALSE(activate_window_by_title(d, "no such window title 7f3a"));
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}
