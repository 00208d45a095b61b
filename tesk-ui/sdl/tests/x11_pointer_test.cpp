// The SDL window layer on a private X server: presses reach the views where the X server put
// them, also after another client (a window manager's move) held the pointer meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "tesk-platform/x11/tests/private_x_server.hpp"
#include "tesk-ui/app.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"
#include "tesk-ui/testing/stub_text.hpp"
// Xlib's macros (None, Bool, ...) come after the headers that use those names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace ui = tesk::ui;
using ui::App;
using ui::Context;
using ui::Element;
using ui::MouseDownEvent;
using ui::MouseMoveEvent;
using ui::Point;
using ui::WindowId;
using ui::WindowOptions;
using namespace std::chrono_literals;

namespace {

// What the view saw, read by the driving thread.
struct Seen {
    std::mutex m;
    std::optional<Point> moved_to, pressed_at;
    template <typename F>
    auto read(F f) {
        std::lock_guard l(m);
        return f(*this);
    }
};

struct PointerView {
    Seen* seen;
    Element render(ui::Window&, Context<PointerView>&) {
        Seen* s = seen;
        return ui::div()
            .size_full()
            .on_mouse_move([s](const MouseMoveEvent& e, ui::Window&, App&) {
                std::lock_guard l(s->m);
                s->moved_to = e.position;
            })
            .on_any_mouse_down([s](const MouseDownEvent& e, ui::Window&, App&) {
                std::lock_guard l(s->m);
                s->pressed_at = e.position;
            });
    }
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The window a client holds the pointer with: openbox's move does the same.
TEST(SdlPointer, APressAfterAnotherClientHeldThePointerIsWhereTheServerPutsIt) {
    auto& server = tesk::platform::x11::testing::process_x_server();
    if (!server.ok()) GTEST_SKIP() << server.reason();
    ::Display* d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    ui::sdl::SdlPlatformOptions o;
    o.text = std::make_shared<tesk::ui::testing::StubTextSystem>();
    auto p = ui::sdl::make_sdl_platform(o);
    if (!p) GTEST_SKIP() << "no SDL video: " << p.error().message;
    App app(std::move(*p));
    Seen seen;
    const Point origin{50, 50}, a{100, 100}, b{300, 120};
    auto pointer_to = [&](Point q) {
        XTestFakeMotionEvent(d, -1, static_cast<int>(origin.x + q.x), static_cast<int>(origin.y + q.y), 0);
        XSync(d, False);
    };
    std::thread driver;
    app.run([&](App& ap) {
        WindowOptions wo;
        wo.size = {400, 200};
        wo.position = origin;
        const WindowId id = *ap.open_window(wo, [&seen](ui::Window&, App& x) {
            return x.new_entity<PointerView>([&seen](Context<PointerView>&) { return PointerView{&seen}; });
        });
        auto exec = ap.executor();
        driver = std::thread([&, exec, id] {
            // The views know the pointer at A.
            EXPECT_TRUE(wait_until([&] {
                pointer_to({a.x - 1, a.y});
                pointer_to(a);
                return seen.read([&](Seen& s) { return s.moved_to == a; });
            }));
            // Another client holds the pointer while it goes to B, then lets it go there.
            EXPECT_EQ(
                XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                             GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime),
                GrabSuccess);
            XSync(d, False);
            pointer_to(b);
            XUngrabPointer(d, CurrentTime);
            XSync(d, False);
            // A click there, with no motion in between.
            XTestFakeButtonEvent(d, 1, True, 0);
            XTestFakeButtonEvent(d, 1, False, 0);
            XSync(d, False);
            EXPECT_TRUE(wait_until([&] { return seen.read([](Seen& s) { return s.pressed_at.has_value(); }); }));
            seen.read([&](Seen& s) {
                EXPECT_EQ(s.pressed_at, b)
                    << "the press reached the views at " << s.pressed_at.value_or(Point{-1, -1}).x << ","
                    << s.pressed_at.value_or(Point{-1, -1}).y;
                return 0;
            });
            exec->post([&ap, id] {
                if (ui::Window* w = ap.window(id)) w->remove_window();
            });
        });
    });
    driver.join();
    XCloseDisplay(d);
}

}  // namespace
