// Frames through the window layer and the real renderer on a real X server (Mesa's software GL,
// which tells no back-buffer age): what the window shows, read back from the X server.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "tesk-ui/app.hpp"
#include "tesk-ui/element.hpp"
#include "tesk-ui/sdl/back_buffer.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"
// Xlib's macros (None, Bool, ...) come after the headers that use those names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ui = tesk::ui;

namespace {

// One colour over the whole window.
struct Fill {
    std::uint32_t colour = 0;
    ui::Element render(ui::Window&, ui::Context<Fill>&) { return ui::div().size_full().bg(ui::rgb(colour)); }
};

// The colour the X server shows at a point of the screen, as 0xRRGGBB.
std::uint32_t screen_colour(::Display* d, int x, int y) {
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xFFFFFFFFu;
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return static_cast<std::uint32_t>(p & 0xFFFFFF);
}

// A display connection of the test's own and the SDL platform on the X server, or why the
// test cannot run here.
struct OnX {
    ::Display* display = nullptr;
    std::unique_ptr<ui::Platform> platform;
    std::string skip;
};
OnX open_on_x() {
    OnX x;
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!driver || std::string(driver) != "x11" || !std::getenv("DISPLAY")) {
        x.skip = "needs X (DISPLAY)";
        return x;
    }
    x.display = XOpenDisplay(nullptr);
    if (!x.display) {
        x.skip = "cannot open the display";
        return x;
    }
    setenv("TESK_UI_SCALE", "1", 1);
    auto platform = ui::sdl::make_default_sdl_platform(nullptr);
    if (!platform) {
        XCloseDisplay(x.display);
        x.display = nullptr;
        x.skip = "no SDL video: " + platform.error().message;
        return x;
    }
    x.platform = std::move(*platform);
    return x;
}

// A window of `size` filled with one colour.
ui::WindowId open_fill_window(ui::App& a, ui::Size size, const char* title, std::uint32_t colour) {
    ui::WindowOptions o;
    o.size = size;
    o.title = title;
    return *a.open_window(o, [colour](ui::Window&, ui::App& ap) {
        return ap.new_entity<Fill>([colour](ui::Context<Fill>&) { return Fill{colour}; });
    });
}

// The window shows each frame whole: after its first frame, after it grows (a surface that is
// never swapped would keep its first size), after a frame that changes it, and after a window
// that covered it goes away (the expose brings back all of it, though the scene did not change).
TEST(X11Present, TheWindowShowsEveryFrameAfterItGrowsChangesAndIsUncovered) {
    OnX x = open_on_x();
    if (!x.platform) GTEST_SKIP() << x.skip;
    ::Display* d = x.display;
    ui::App app(std::move(x.platform));
    std::vector<std::string> failures;
    app.run([&](ui::App& a) {
        const ui::WindowId id = open_fill_window(a, {200, 150}, "present-test", 0x2060A0);
        a.spawn([&a, id, d, &failures]() -> ui::Task {
            auto at = [&a, id, d](int x, int y) {
                ui::Window* w = a.window(id);
                const auto p = w ? w->platform_window().position() : std::nullopt;
                return p ? screen_colour(d, static_cast<int>(p->x) + x, static_cast<int>(p->y) + y) : 0xFFFFFFFFu;
            };
            auto set_colour = [&a, id](std::uint32_t c) {
                (void)a.update_window<Fill>(id, [c](Fill& f, ui::Window&, auto& cx) {
                    f.colour = c;
                    cx.notify();
                });
            };
            ::Window cover = 0;
            struct Step {
                std::function<void()> act;  // then the point shows the colour
                int x, y;
                std::uint32_t colour;
                const char* what;
            };
            const Step steps[] = {
                {nullptr, 100, 75, 0x2060A0, "the first frame"},
                {[&] {
                     a.window(id)->resize({320, 240});
                 },
                 310, 230, 0x2060A0, "the grown window's new area"},
                {nullptr, 100, 75, 0x2060A0, "the grown window's old area"},
                {[&] { set_colour(0xC04010); }, 300, 220, 0xC04010, "a changed frame"},
                // A window over it, then gone: the X server asks for the pixels again.
                {[&] {
                     const auto p = a.window(id)->platform_window().position();
                     cover = XCreateSimpleWindow(d, DefaultRootWindow(d), static_cast<int>(p->x),
                                                 static_cast<int>(p->y), 320, 240, 0, 0, 0x000000);
                     XSetWindowAttributes attrs;
                     attrs.override_redirect = True;
                     XChangeWindowAttributes(d, cover, CWOverrideRedirect, &attrs);
                     XMapRaised(d, cover);
                     XSync(d, False);
                 },
                 160, 120, 0x000000, "the cover"},
                {[&] {
                     XDestroyWindow(d, cover);
                     XSync(d, False);
                 },
                 160, 120, 0xC04010, "the uncovered window"},
            };
            for (const Step& s : steps) {
                if (s.act) s.act();
                // Frames go on meanwhile.
                for (int i = 0; i < 300 && at(s.x, s.y) != s.colour; ++i)
                    co_await a.timer(std::chrono::milliseconds(10));
                if (at(s.x, s.y) != s.colour) failures.push_back(s.what);
            }
            a.window(id)->remove_window();
        });
    });
    XCloseDisplay(d);
    EXPECT_TRUE(failures.empty()) << [&] {
        std::string all;
        for (const auto& f : failures) all += f + "; ";
        return all;
    }();
}

}  // namespace

namespace {

// A copy to the window that reaches beyond the surface (the window shrank after the surface's
// last swap) is refused by the X server: the present says so, and the program goes on.
TEST(X11Present, ACopyBeyondTheSurfaceIsRefusedWithoutEndingTheProgram) {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!driver || std::string(driver) != "x11" || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs X (DISPLAY)";
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_Window* window = SDL_CreateWindow("present-refused", 0, 0, 200, 150, SDL_WINDOW_OPENGL);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_GLContext gl = SDL_GL_CreateContext(window);
    ASSERT_NE(gl, nullptr) << SDL_GetError();
    SDL_GL_MakeCurrent(window, gl);
    const auto kind = ui::sdl::back_buffer_kind();
    if (kind == ui::sdl::BackBufferKind::GlxCopySub) {
        glClearColor(0.2f, 0.4f, 0.6f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        EXPECT_TRUE(ui::sdl::present_surface(window, kind, 0, 0, 200, 150, 150));
        SDL_GL_SwapWindow(window);  // the surface takes the window's size at its next use
        SDL_SetWindowSize(window, 100, 80);
        glClear(GL_COLOR_BUFFER_BIT);
        EXPECT_FALSE(ui::sdl::present_surface(window, kind, 0, 0, 200, 150, 150)) << "beyond the surface";
        EXPECT_TRUE(ui::sdl::present_surface(window, kind, 0, 0, 100, 80, 80)) << "within it";
    }
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (kind != ui::sdl::BackBufferKind::GlxCopySub) GTEST_SKIP() << "the GL driver has buffer age or no part copies";
}

}  // namespace

namespace {

// A copy is seen by other programs at once: the clipboard's new owner reaches the X server
// before the copy returns, whatever the next frame does (a frame copied to the window in part,
// or none, sends nothing to the server).
TEST(X11Clipboard, AnotherClientSeesTheNewOwnerAsSoonAsTheCopyReturns) {
    OnX x = open_on_x();
    if (!x.platform) GTEST_SKIP() << x.skip;
    ::Display* other = x.display;
    const Atom clipboard = XInternAtom(other, "CLIPBOARD", False);
    ui::App app(std::move(x.platform));
    ::Window before = 1, after = 0;
    bool copied = false;
    app.run([&](ui::App& a) {
        const ui::WindowId id = open_fill_window(a, {120, 90}, "clipboard-test", 0x208040);
        a.spawn([&a, id, other, clipboard, &before, &after, &copied]() -> ui::Task {
            // Nobody owns it yet on this private server; another program might, so only a
            // change of owner is asserted.
            before = XGetSelectionOwner(other, clipboard);
            copied = a.platform().set_clipboard_text("salin");
            after = XGetSelectionOwner(other, clipboard);  // before this loop turns again
            if (ui::Window* w = a.window(id)) w->remove_window();
            co_return;
        });
    });
    XCloseDisplay(other);
    ASSERT_TRUE(copied);
    EXPECT_NE(after, before) << "the X server still had the old owner after the copy";
    EXPECT_NE(after, static_cast<::Window>(0));
}

}  // namespace
