// The SDL window layer on the offscreen driver (EGL, no X server): windows, operations, key
// names, and the loop woken from another thread.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tesk-ui/app.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"
#include "tesk-ui/testing/stub_text.hpp"

using namespace tesk::ui;

namespace {

// A 522 x 960 window with 6 px edges: every edge resizes the main window; the mirror window
// keeps its sides and bottom for the picture and resizes from its corners and its top.
TEST(EdgeZones, AllEdgesOrCornersAndTop) {
    using sdl::EdgeZone;
    struct Case {
        int x, y;
        EdgeZone all, corners_and_top;
    };
    // The band of 6 px in a width of 522 puts the right edge at x 516 to 521, so 516 is the first
    // column inside it and 515 the last one outside. In CornersAndTop a corner reaches further
    // than the band: x = 10 on the bottom row still counts as BottomLeft, while x = 30 is past it
    // and gives None.
    const Case cases[] = {
        {260, 480, EdgeZone::None, EdgeZone::None},
        {0, 480, EdgeZone::Left, EdgeZone::None},
        {521, 480, EdgeZone::Right, EdgeZone::None},
        {516, 480, EdgeZone::Right, EdgeZone::None},
        {515, 480, EdgeZone::None, EdgeZone::None},
        {260, 959, EdgeZone::Bottom, EdgeZone::None},
        {260, 0, EdgeZone::Top, EdgeZone::Top},
        {260, 5, EdgeZone::Top, EdgeZone::Top},
        {0, 0, EdgeZone::TopLeft, EdgeZone::TopLeft},
        {521, 0, EdgeZone::TopRight, EdgeZone::TopRight},
        {0, 959, EdgeZone::BottomLeft, EdgeZone::BottomLeft},
        {521, 959, EdgeZone::BottomRight, EdgeZone::BottomRight},
        // The corners reach along the edges, so they can be found.
        {10, 959, EdgeZone::Bottom, EdgeZone::BottomLeft},
        {521, 945, EdgeZone::Right, EdgeZone::BottomRight},
        {30, 959, EdgeZone::Bottom, EdgeZone::None},
        {521, 10, EdgeZone::Right, EdgeZone::TopRight},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sdl::edge_zone(c.x, c.y, 522, 960, 6, EdgeResize::AllEdges), c.all) << c.x << "," << c.y;
        EXPECT_EQ(sdl::edge_zone(c.x, c.y, 522, 960, 6, EdgeResize::CornersAndTop), c.corners_and_top)
            << c.x << "," << c.y;
    }
}

TEST(KeyNames, FromKeyCodes) {
    // Both Enter keys share one name, and left and right modifiers lose their side. 0xE9 is a
    // Unicode code point beyond ASCII, so its name is the two UTF-8 bytes C3 A9. A key without a
    // layout name, such as Caps Lock, gives an empty string.
    const std::pair<int, const char*> cases[] = {
        {SDLK_a, "a"},
        {SDLK_1, "1"},
        {SDLK_MINUS, "-"},
        {SDLK_SLASH, "/"},
        {SDLK_SPACE, "space"},
        {SDLK_RETURN, "enter"},
        {SDLK_KP_ENTER, "enter"},
        {SDLK_ESCAPE, "escape"},
        {SDLK_TAB, "tab"},
        {SDLK_BACKSPACE, "backspace"},
        {SDLK_DELETE, "delete"},
        {SDLK_HOME, "home"},
        {SDLK_END, "end"},
        {SDLK_PAGEUP, "pageup"},
        {SDLK_PAGEDOWN, "pagedown"},
        {SDLK_UP, "up"},
        {SDLK_LEFT, "left"},
        {SDLK_F1, "f1"},
        {SDLK_F12, "f12"},
        {SDLK_RSHIFT, "shift"},
        {SDLK_LCTRL, "control"},
        {SDLK_RALT, "alt"},
        {0xE9, "\xC3\xA9"},
        {SDLK_CAPSLOCK, ""},
    };
    for (auto [code, name] : cases) EXPECT_EQ(sdl::key_name(code), name) << code;
}

struct View {
    int renders = 0;
    Element render(Window&, Context<View>&) {
        ++renders;
        return div().size_full().bg(rgb(0x151B21));
    }
};

// The state letter ('S' asleep, 'R' running) of a thread of this process, or 0.
char thread_state(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The line reads "tid (name) state ...", and the name may itself hold spaces or brackets, so
    // only the last ')' surely ends it.
    const auto close = stat.rfind(')');
    // The state stands two places after the bracket: in "7 (ui) S 1" the bracket is at 5 and the
    // 'S' at 7. A file that could not be read leaves the string empty, which gives 0.
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

TEST(SdlWindows, OpenOperateAndCloseOnTheOffscreenDriver) {
    sdl::SdlPlatformOptions o;
    o.text = std::make_shared<tesk::ui::testing::StubTextSystem>();
    auto p = sdl::make_sdl_platform(o);
    if (!p) GTEST_SKIP() << "no SDL video: " << p.error().message;
    App app(std::move(*p));
    int wakes_seen = 0;
    // Declared outside the callback because the thread must outlive it: it is joined only after
    // run has returned.
    std::thread poster;
    app.run([&](App& a) {
        WindowOptions wo;
        wo.size = {320, 240};
        const WindowId id = *a.open_window(
            wo, [](Window&, App& ap) { return ap.new_entity<View>([](Context<View>&) { return View{}; }); });
        Window* w = a.window(id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->viewport_size(), (Size{320, 240}));
        EXPECT_GT(w->scale(), 0);
        w->resize({300, 200});
        // The new size must be there as soon as resize returns, not after a later event.
        EXPECT_EQ(w->viewport_size(), (Size{300, 200}));
        w->hide();
        EXPECT_FALSE(w->is_visible());
        w->show();
        EXPECT_TRUE(w->display_bounds().has_value());
        // Another thread posts to the UI executor; the loop wakes and closes the window.
        auto exec = a.executor();
        // Taken here, on the loop's own thread; inside the lambda below it would be the poster's
        // id.
        const pid_t ui_thread = ::gettid();
        poster = std::thread([exec, &a, id, &wakes_seen, ui_thread] {
            // The post comes while the loop sleeps, waiting for events.
            for (int i = 0; i < 2500 && thread_state(ui_thread) != 'S'; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // After about 5 s (2500 waits of 2 ms) the post goes out even if the loop was never
            // seen asleep, so the test cannot hang in the wait. The window is touched only inside
            // the posted function, looked up again by id in case it has gone.
            exec->post([&a, id, &wakes_seen] {
                ++wakes_seen;
                if (Window* win = a.window(id)) win->remove_window();
            });
        });
    });
    poster.join();
    EXPECT_EQ(wakes_seen, 1);
    EXPECT_TRUE(app.window_ids().empty());
}

TEST(SdlWindows, LogicalSizesAtScale2) {
    // Set before the platform and the window exist, so that both are made at this scale.
    setenv("TESK_UI_SCALE", "2", 1);
    sdl::SdlPlatformOptions o;
    o.text = std::make_shared<tesk::ui::testing::StubTextSystem>();
    auto p = sdl::make_sdl_platform(o);
    if (!p) GTEST_SKIP() << "no SDL video: " << p.error().message;
    App app(std::move(*p));
    WindowOptions wo;
    wo.size = {200, 100};
    const WindowId id = *app.open_window(
        wo, [](Window&, App& ap) { return ap.new_entity<View>([](Context<View>&) { return View{}; }); });
    Window* w = app.window(id);
    EXPECT_FLOAT_EQ(w->scale(), 2);
    EXPECT_EQ(w->viewport_size(), (Size{200, 100}));
    int pw = 0, ph = 0;
    // SDL numbers windows from 1 after its video starts, so this finds the window above only if no
    // other was made since then. The logical 200 x 100 at scale 2 must be 400 x 200 here.
    SDL_GetWindowSize(SDL_GetWindowFromID(1), &pw, &ph);  // physical
    EXPECT_EQ(pw, 400);
    EXPECT_EQ(ph, 200);
    // The loop is never run in this test, so the window is closed directly.
    app.close_window_now(id);
    // The environment belongs to the whole process, and a later test would otherwise start at
    // scale 2.
    unsetenv("TESK_UI_SCALE");
}

}  // namespace
