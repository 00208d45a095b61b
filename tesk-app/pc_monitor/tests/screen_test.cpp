// End to end on a private Xvfb: the real screen capture and the real XTest injection behind
// the HTTP server.
#include <gtest/gtest.h>
#include <turbojpeg.h>
// Xlib's macros (None, Bool) clash with GoogleTest's names: include it after GoogleTest.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <thread>

#include "tesk-app/pc_monitor/monitors.hpp"
#include "tesk-app/pc_monitor/pc_monitor.hpp"
#include "tesk-runtime/runtime.hpp"
#include "tesk-app/pc_monitor/tests/http_client.hpp"
#include "tesk-platform/x11/tests/private_x_server.hpp"
#include "tesk-platform/x11/tests/x_test_helpers.hpp"

using namespace tesk::app::pc_monitor;
using namespace tesk::app::pc_monitor::testing;
using namespace std::chrono_literals;
using tesk::platform::x11::testing::collect_events;
using tesk::platform::x11::testing::command_output;

namespace {

// Owned by process_x_server(), which ends it when the process exits.
tesk::platform::x11::testing::PrivateXServer* xserver = nullptr;

// Each test gets its own X connection, scene, runtime and service, while the X server is shared by
// the process. SetUp() paints the scene; a test then calls start(), which fills `service` and
// `token`, and send_input() depends on both.
class ScreenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xserver = &tesk::platform::x11::testing::process_x_server(); }
    void SetUp() override {
        if (!xserver->ok()) GTEST_SKIP() << "no private X server: " << xserver->reason();
        d = XOpenDisplay(xserver->display().c_str());
        ASSERT_NE(d, nullptr);
        // A red window over a blue one, override-redirect (no window manager runs).
        XSetWindowAttributes a{};
        a.override_redirect = True;
        // The X server paints the background pixel by itself, so the scene needs no drawing code
        // and no expose handling.
        a.background_pixel = 0x0000ff;
        a.event_mask = ButtonPressMask | KeyPressMask;
        win = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
        XMapRaised(d, win);
        a.background_pixel = 0xff0000;
        a.event_mask = 0;
        // Covers x 100 to 499 and y 100 to 399. It selects no events of its own, so a click on it
        // would propagate to the blue parent, which does.
        Window red = XCreateWindow(d, win, 100, 100, 400, 300, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(d, red);
        // Key events go to the focus window. X refuses the focus to a window that is not viewable,
        // so this has to follow the mapping.
        XSetInputFocus(d, win, RevertToParent, CurrentTime);
        // Waits until the server has handled all of the requests above; without it a capture could
        // run before the windows are there.
        XSync(d, False);
    }
    // Runs after a skipped SetUp() too, when `service` is empty and `d` is still null. The service
    // goes before the runtime, whose executor it was given.
    void TearDown() override {
        // The server ends on the stop signal; what of it still runs, the shutdown ends.
        service.reset();
        runtime.shutdown();
        if (d != nullptr) XCloseDisplay(d);
    }
    PcMonitor& start(std::uint8_t mode) {
        PcMonitorDeps deps;
        deps.executor = runtime.executor();
        deps.config.bind_address = "127.0.0.1";
        // Port 0 leaves the choice to the kernel, so tests can't collide on a fixed port;
        // send_input() reads the real one from running().
        deps.config.first_port = 0;
        deps.config.last_port = 0;
        deps.config.lan_probe_target = "127.0.0.1";
        service = std::make_unique<PcMonitor>(std::move(deps));
        service->options.target_width = 0;
        service->options.control_mode = mode;
        service->toggle_pc_monitor();
        EXPECT_TRUE(service->running().has_value());
        // The token is whatever follows "?t=" in the URL, hence the 3 characters skipped.
        token = service->running()->usb_url.substr(service->running()->usb_url.find("?t=") + 3);
        return *service;
    }
    int send_input(const std::string& body) {
        return raw_request(service->running()->port, {post("/input?t=" + token, body)}).status();
    }
    Display* d = nullptr;
    Window win = 0;
    tesk::runtime::Runtime runtime{{.worker_threads = 3, .blocking_threads = 2}};
    std::unique_ptr<PcMonitor> service;
    std::string token;
};

}  // namespace

TEST_F(ScreenTest, MonitorsAreListedFromRandr) {
    auto list = enumerate_pc_monitors();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].primary);
    EXPECT_EQ(list[0].width, 1920);
    EXPECT_EQ(list[0].height, 1080);
    EXPECT_EQ(monitor_label(list[0]), "Monitor 1 (Utama) \u2022 1920\u00d71080");
}

TEST_F(ScreenTest, TheStreamShowsTheScreen) {
    // Parks the pointer in the far corner, away from the pixels sampled below.
    command_output("xdotool mousemove 1900 1060");
    start(0);
    // Read the stream until the first whole part has arrived.
    IdleConnection c(service->running()->port);
    const std::string req = get("/stream?t=" + token);
    ASSERT_GT(::send(c.fd(), req.data(), req.size(), MSG_NOSIGNAL), 0);
    std::string got;
    std::string jpeg;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (jpeg.empty() && std::chrono::steady_clock::now() < end) {
        // The stream doesn't end by itself, so it is read in slices of 200 ms and the text
        // gathered until one part is complete.
        got += c.read_all(200ms).text;
        const std::size_t cl = got.find("Content-Length: ", got.find("--tesk_frame"));
        if (cl == std::string::npos) continue;
        const std::size_t start = got.find("\r\n\r\n", cl) + 4;
        // 16 is the length of "Content-Length: "; stoul stops at the line end after the digits.
        const std::size_t len = std::stoul(got.substr(cl + 16));
        // The text may stop in the middle of a picture, so it is cut out only when all `len` bytes
        // are there.
        if (got.size() >= start + len) jpeg = got.substr(start, len);
    }
    ASSERT_FALSE(jpeg.empty());
    tjhandle h = tjInitDecompress();
    int w = 0, hh = 0, sub = 0, cs = 0;
    auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    ASSERT_EQ(tjDecompressHeader3(h, data, jpeg.size(), &w, &hh, &sub, &cs), 0);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(hh, 1080);
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * hh * 3);
    ASSERT_EQ(tjDecompress2(h, data, jpeg.size(), rgb.data(), w, 0, hh, TJPF_RGB, 0), 0);
    tjDestroy(h);
    auto px = [&](int x, int y) {
        // Rows are packed without padding (pitch 0 above), 3 bytes a pixel: (300, 250) starts at
        // (250 * 1920 + 300) * 3 = 1440900.
        const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
        return std::array<int, 3>{rgb[i], rgb[i + 1], rgb[i + 2]};
    };
    // JPEG is lossy, so a channel may be off by up to 40; red and blue still differ by 255 in two
    // channels.
    auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(a[static_cast<std::size_t>(i)] - b[static_cast<std::size_t>(i)]) > 40) return false;
        return true;
    };
    EXPECT_TRUE(near(px(300, 250), {255, 0, 0}));
    EXPECT_TRUE(near(px(110, 110), {255, 0, 0})) << px(110, 110)[0] << "," << px(110, 110)[1] << "," << px(110, 110)[2];
    // 10 pixels outside the red corner, as (110, 110) is 10 inside: together they show that the
    // picture is neither shifted nor scaled.
    EXPECT_TRUE(near(px(90, 90), {0, 0, 255}));
    EXPECT_TRUE(near(px(1000, 600), {0, 0, 255}));
    EXPECT_GT(service->running()->live->out_width.load(), 0u);
}

TEST_F(ScreenTest, InputMovesClicksScrollsAndTypesOnTheXServer) {
    start(2);
    // Fractions of the screen: 0.25 * 1920 = 480 and 0.5 * 1080 = 540. The relative move below
    // starts from there and gives 490, 520.
    EXPECT_EQ(send_input(R"({"kind":"move","x":0.25,"y":0.5})"), 204);
    EXPECT_NE(command_output("xdotool getmouselocation").find("x:480 y:540 "), std::string::npos);
    EXPECT_EQ(send_input(R"({"kind":"move_rel","dx":10,"dy":-20})"), 204);
    EXPECT_NE(command_output("xdotool getmouselocation").find("x:490 y:520 "), std::string::npos);
    // A fraction of 1 would be pixel 1920, one past the edge, so the last pixel, 1919 by 1079, is
    // expected.
    EXPECT_EQ(send_input(R"({"kind":"click","x":1,"y":1})"), 204);
    EXPECT_NE(command_output("xdotool getmouselocation").find("x:1919 y:1079 "), std::string::npos);
    EXPECT_EQ(send_input(R"({"kind":"rclick_cur"})"), 204);
    EXPECT_EQ(send_input(R"({"kind":"scroll_cur","delta":-1})"), 204);
    // The left click, the right click and one wheel notch make three presses, as X reports the
    // wheel as buttons: 5 is one notch down.
    auto presses = collect_events(d, ButtonPress, [](auto& g) { return g.size() == 3; });
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(presses[0].xbutton.button, 1u);
    EXPECT_EQ(presses[0].xbutton.x_root, 1919);
    EXPECT_EQ(presses[1].xbutton.button, 3u);
    EXPECT_EQ(presses[2].xbutton.button, 5u);

    EXPECT_EQ(send_input(R"({"kind":"text","text":"Hé\u20ac"})"), 204);
    EXPECT_EQ(send_input(R"({"kind":"key","key":"enter"})"), 204);
    // Return is sent last and ends the collecting, so the text before it has arrived by then.
    auto keys = collect_events(d, KeyPress, tesk::platform::x11::testing::is_return_key);
    const std::u32string typed = tesk::platform::x11::testing::typed_text(keys);
    EXPECT_EQ(typed, U"H\u00e9\u20ac\n");
}
