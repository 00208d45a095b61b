/*
 * Drives monitor listing, screen capture and input injection against a private X server and checks
 * the results from outside. The fixture gives each test its own connection, through which the test
 * paints windows, defines monitors or receives events; the code under test is never handed that
 * connection. That is why requests are followed by XSync: the server must have carried them out
 * before anything that does not use this connection looks. The server is shared by the whole
 * process, so a test must not leave state behind that another would see. The cursor blending test
 * works on plain memory and needs no server.
 */
#include <gtest/gtest.h>
// Xlib's macros (None, Bool) clash with GoogleTest's names: include it after GoogleTest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tesk-platform/x11/capture.hpp"
#include "tesk-platform/x11/input.hpp"
#include "tesk-platform/x11/monitors.hpp"
#include "tesk-platform/x11/tests/private_x_server.hpp"
#include "tesk-platform/x11/tests/x_test_helpers.hpp"

namespace x11 = tesk::platform::x11;
using x11::testing::collect_events;
using x11::testing::command_output;

namespace {

// Owned by process_x_server(), which ends it when the process exits.
x11::testing::PrivateXServer* server = nullptr;

class X11Test : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so SetUp can dereference the pointer without a
    // null check.
    static void SetUpTestSuite() { server = &x11::testing::process_x_server(); }
    void SetUp() override {
        // A skip leaves SetUp at once and the test body does not run, but GoogleTest still calls
        // TearDown, which then finds d null.
        if (!server->ok()) GTEST_SKIP() << "no private X server: " << server->reason();
        d = XOpenDisplay(server->display().c_str());
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override {
        if (d != nullptr) XCloseDisplay(d);
    }
    Display* d = nullptr;
};

// An override-redirect window (no window manager needed) painted in four colour quadrants.
Window pattern_window(Display* d, int x, int y, int w, int h, long events) {
    XSetWindowAttributes a{};
    // With override-redirect the server maps the window at once at the requested place, so the
    // root coordinates that the tests compute hold.
    a.override_redirect = True;
    // Pixels are written as 0xRRGGBB, which relies on a true-colour visual with red in the high
    // byte. Grey differs from the four quadrant colours, so an unpainted area would show up.
    a.background_pixel = 0x808080;
    a.event_mask = events | ExposureMask;
    Window win =
        XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapRaised(d, win);
    // Drawing into a window that is not yet mapped would be lost, so the mapping comes before the
    // fills.
    XSync(d, False);
    GC gc = XCreateGC(d, win, 0, nullptr);
    const std::array<unsigned long, 4> colours = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
    for (int q = 0; q < 4; ++q) {
        XSetForeground(d, gc, colours[static_cast<std::size_t>(q)]);
        // q % 2 picks the column and q / 2 the row. For a 200x100 window, q = 3 gives the offset
        // (100, 50) and a 100x50 white block. With an odd size the last column or row stays grey.
        XFillRectangle(d, win, gc, (q % 2) * w / 2, (q / 2) * h / 2, static_cast<unsigned>(w / 2),
                       static_cast<unsigned>(h / 2));
    }
    XFreeGC(d, gc);
    // Waits until the fills are done, so a capture taken right after the return sees the pattern.
    XSync(d, False);
    return win;
}

std::array<int, 3> rgb_at(const x11::ScreenCapture& cap, int x, int y) {
    // Rows are stride bytes apart and pixels four bytes, stored as blue, green, red and an unused
    // fourth; the result is turned round to red, green, blue.
    const std::uint8_t* p = cap.pixels() + static_cast<std::size_t>(y) * cap.stride() + static_cast<std::size_t>(x) * 4;
    return {p[2], p[1], p[0]};
}

}  // namespace

TEST_F(X11Test, MonitorsComeFromRandrIncludingUserDefinedOnes) {
    auto mons = x11::list_monitors();
    ASSERT_TRUE(mons.has_value()) << mons.error().to_string();
    ASSERT_GE(mons->size(), 1u);
    EXPECT_EQ((*mons)[0].right - (*mons)[0].left, 1920);
    EXPECT_EQ((*mons)[0].bottom - (*mons)[0].top, 1080);
    EXPECT_FALSE((*mons)[0].output_names.empty());
    EXPECT_TRUE((*mons)[0].primary);  // Xvfb sets no primary output: the monitor at the origin is

    // A monitor without outputs, as `xrandr --setmonitor NAME geometry none` makes it: its
    // name stands in for the output names.
    XRRMonitorInfo* m = XRRAllocateMonitor(d, 0);
    m->name = XInternAtom(d, "VirtualDisplay-1", False);
    m->x = 960;
    m->y = 0;
    m->width = 960;
    m->height = 540;
    m->mwidth = 250;
    m->mheight = 140;
    XRRSetMonitor(d, DefaultRootWindow(d), m);
    XRRFreeMonitors(m);
    // Without this the new monitor could still sit in this connection's output buffer when
    // list_monitors asks the server.
    XSync(d, False);
    auto after = x11::list_monitors();
    ASSERT_TRUE(after.has_value());
    bool found = false;
    for (const auto& mon : *after) {
        if (mon.name != "VirtualDisplay-1") continue;
        found = true;
        EXPECT_EQ(mon.output_names, "VirtualDisplay-1");
        EXPECT_EQ(mon.left, 960);
        // The right edge is exclusive: 960 + 960 = 1920.
        EXPECT_EQ(mon.right, 1920);
        EXPECT_EQ(mon.bottom, 540);
        EXPECT_FALSE(mon.primary);
    }
    EXPECT_TRUE(found);
    // The server lives on after this test, so the monitor is taken away again for the tests that
    // follow.
    XRRDeleteMonitor(d, DefaultRootWindow(d), XInternAtom(d, "VirtualDisplay-1", False));
    XSync(d, False);
}

TEST_F(X11Test, CaptureCopiesTheRectangleAndDrawsTheCursorWhereXTestPutIt) {
    // The window and the captured rectangle are the same area, so a picture coordinate is also a
    // window coordinate.
    Window win = pattern_window(d, 100, 50, 200, 100, 0);
    auto injector = x11::InputInjector::open();
    ASSERT_TRUE(injector.has_value()) << injector.error().to_string();
    (*injector)->move_to(1900, 1000);  // far from the window: no cursor in the picture

    auto cap = x11::ScreenCapture::open({100, 50, 200, 100});
    ASSERT_TRUE(cap.has_value()) << cap.error().to_string();
    EXPECT_TRUE((*cap)->uses_shared_memory());
    ASSERT_TRUE((*cap)->grab().has_value());
    EXPECT_EQ((*cap)->width(), 200);
    EXPECT_EQ((*cap)->height(), 100);
    // Each sample lies 10 pixels in from the outer edges, well away from the borders between
    // quadrants at x = 100 and y = 50.
    EXPECT_EQ(rgb_at(**cap, 10, 10), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(rgb_at(**cap, 190, 10), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(rgb_at(**cap, 10, 90), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(rgb_at(**cap, 190, 90), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(rgb_at(**cap, 0, 0), (std::array<int, 3>{255, 0, 0}));  // exact edges
    EXPECT_EQ(rgb_at(**cap, 199, 99), (std::array<int, 3>{255, 255, 255}));

    // The pointer over the white quadrant: pixels change around its hot spot.
    (*injector)->move_to(100 + 150, 50 + 75);
    ASSERT_TRUE((*cap)->grab().has_value());
    int changed_near = 0;
    // The 25x25 box covers x 138 to 162 and y 63 to 87, wholly inside the white quadrant, so any
    // other colour there comes from the cursor.
    for (int y = 75 - 12; y <= 75 + 12; ++y)
        for (int x = 150 - 12; x <= 150 + 12; ++x)
            if (rgb_at(**cap, x, y) != (std::array<int, 3>{255, 255, 255})) ++changed_near;
    EXPECT_GT(changed_near, 5);
    // This area lies inside the blue quadrant and out of the cursor's reach; it shows that drawing
    // the cursor leaves the rest of the picture alone.
    int changed_far = 0;
    for (int y = 55; y < 100; ++y)
        for (int x = 5; x < 45; ++x)
            if (rgb_at(**cap, x, y) != (std::array<int, 3>{0, 0, 255})) ++changed_far;
    EXPECT_EQ(changed_far, 0);
    XDestroyWindow(d, win);
}

TEST_F(X11Test, CaptureRejectsARectangleOutsideTheScreen) {
    // 1800 + 400 = 2200 goes past the 1920 pixel width, while the height fits, so one side
    // sticking out is enough for a refusal.
    auto cap = x11::ScreenCapture::open({1800, 0, 400, 100});
    ASSERT_FALSE(cap.has_value());
    EXPECT_EQ(cap.error().kind, x11::X11Error::Kind::Capture);
}

TEST(BlendCursor, PremultipliedAlphaIsClippedToThePicture) {
    // 4x4 pixels of four bytes, each byte 100, with a stride of 16. The offset of a channel is (y
    // * 4 + x) * 4 + channel, with blue at 0 and red at 2.
    std::vector<std::uint8_t> pic(4 * 4 * 4, 100);
    // 2x2 cursor: opaque red, transparent, half-transparent white (premultiplied 0x80), opaque black
    const std::uint32_t cur[4] = {0xffff0000u, 0x00000000u, 0x80808080u, 0xff000000u};
    x11::blend_cursor(pic.data(), 4, 4, 16, cur, 2, 2, 3, 3);  // only the top-left cursor pixel lands
    EXPECT_EQ(pic[(3 * 4 + 3) * 4 + 2], 255);
    EXPECT_EQ(pic[(3 * 4 + 3) * 4 + 0], 0);
    EXPECT_EQ(pic[(2 * 4 + 3) * 4 + 2], 100);
    x11::blend_cursor(pic.data(), 4, 4, 16, cur, 2, 2, -1, 0);  // column 0 gets the right-hand column
    EXPECT_EQ(pic[(0 * 4 + 0) * 4 + 1], 100);                   // transparent
    EXPECT_EQ(pic[(1 * 4 + 0) * 4 + 1], 0);                     // opaque black
    x11::blend_cursor(pic.data(), 4, 4, 16, cur, 2, 2, 1, 1);
    // The half-white pixel lands on (1, 2), which the earlier blends left at 100. Premultiplied
    // colour is added unscaled: 128 + 100 * 127 / 255 = 128 + 49.8, so the background share has to
    // be rounded to 50, not cut to 49.
    EXPECT_EQ(pic[(2 * 4 + 1) * 4 + 0], 128 + 50);  // half white over 100
}

TEST_F(X11Test, PointerMovesAndButtonsReachTheServer) {
    // The window sits at the origin, so event coordinates, which are relative to the window, equal
    // screen coordinates.
    Window win = pattern_window(d, 0, 0, 400, 300, ButtonPressMask | ButtonReleaseMask);
    auto injector = x11::InputInjector::open();
    ASSERT_TRUE(injector.has_value());
    auto& in = **injector;
    EXPECT_EQ(in.virtual_desktop().width, 1920);
    EXPECT_EQ(in.virtual_desktop().height, 1080);
    in.move_to(123, 45);
    // The space after the number keeps y:45 from matching a longer value such as y:450.
    EXPECT_NE(command_output("xdotool getmouselocation").find("x:123 y:45 "), std::string::npos);
    in.move_by(10, -5);
    EXPECT_NE(command_output("xdotool getmouselocation").find("x:133 y:40 "), std::string::npos);
    // Moves beyond what the protocol's 16 bits hold go as far as they can, never the other way.
    in.move_by(40000, 70000);
    EXPECT_NE(command_output("xdotool getmouselocation").find("x:1919 y:1079 "), std::string::npos);
    in.move_by(-40000, -70000);
    EXPECT_NE(command_output("xdotool getmouselocation").find("x:0 y:0 "), std::string::npos);
    // Back over the window; the presses below would otherwise be reported at x = 0 instead of 133.
    in.move_to(133, 40);

    in.button(x11::MouseButton::Left, true);
    in.button(x11::MouseButton::Left, false);
    in.button(x11::MouseButton::Right, true);
    in.button(x11::MouseButton::Right, false);
    in.wheel(2);
    in.wheel(-1);
    // Five presses are due: left, right and one for each of three wheel steps. Releases arrive too
    // but are dropped by type. If a press is missing, the wait ends at the time limit and the size
    // check fails.
    auto presses = collect_events(d, ButtonPress, [](auto& g) { return g.size() == 5; });
    ASSERT_EQ(presses.size(), 5u);
    EXPECT_EQ(presses[0].xbutton.button, 1u);
    EXPECT_EQ(presses[0].xbutton.x, 133);
    EXPECT_EQ(presses[1].xbutton.button, 3u);
    // X reports the wheel as buttons: wheel(2) gives two presses of button 4 (up), wheel(-1) one
    // press of button 5 (down).
    EXPECT_EQ(presses[2].xbutton.button, 4u);
    EXPECT_EQ(presses[3].xbutton.button, 4u);
    EXPECT_EQ(presses[4].xbutton.button, 5u);
    XDestroyWindow(d, win);
}

TEST_F(X11Test, KeysAndTextIncludingCharactersWithoutAKey) {
    Window win = pattern_window(d, 0, 0, 300, 200, KeyPressMask);
    // Key events go to the focus window, and no window manager will give focus to an
    // override-redirect window. The sync below settles this before any key is injected.
    XSetInputFocus(d, win, RevertToParent, CurrentTime);
    XSync(d, False);
    auto injector = x11::InputInjector::open();
    ASSERT_TRUE(injector.has_value());
    auto& in = **injector;
    in.key(x11::Key::Escape, true);
    in.key(x11::Key::Escape, false);
    // Covers a plain key, a shifted one, a space, Latin-1, the euro sign and a character beyond 16
    // bits. The final line feed becomes the Return press that ends the collecting below.
    const std::u32string text = U"aZ é€\U0001F600\n";
    for (char32_t c : text) EXPECT_TRUE(in.type_character(c));
    EXPECT_FALSE(in.type_character(0x01));  // control character: skipped

    auto keys = collect_events(d, KeyPress, x11::testing::is_return_key);
    // Escape is checked on its own because typed_text yields no character for it.
    const bool saw_escape = !keys.empty() && XLookupKeysym(&keys.front().xkey, 0) == XK_Escape;
    if (saw_escape) keys.erase(keys.begin());
    // Key codes are looked up only now, after all events are in, so a key lent to a character must
    // still carry it at this point. U+1F600 is recognised as the keysym 0x0101F600.
    const std::u32string typed = x11::testing::typed_text(keys);
    EXPECT_TRUE(saw_escape);
    EXPECT_EQ(typed, text);
    XDestroyWindow(d, win);
}
