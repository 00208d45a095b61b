// The program under a real window manager (openbox on an X server of the test's own): a move
// started from the title bar is handed to the window manager, which keeps that press's release;
// the next click on the window still works.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
// Xlib's macros (None, Bool, ...) come after the headers that use those names.
#include "tesk-app/tests/fake_phone.hpp"
#include "tesk-app/tests/program_under_test.hpp"
#include "tesk-app/tests/x11_client.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace tesk::app::testing;  // the program, the X client, waits

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Box {
    float x = 0, y = 0, w = 0, h = 0;
};

class WindowManagerE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/openbox")) GTEST_SKIP() << "no openbox";
        root_ = fs::temp_directory_path() / ("tesk-wm-e2e-" + std::to_string(::getpid()));
        env_ = set_up_fake_phone(root_);
        fs::create_directories(root_ / "config");
        display_ = std::make_unique<OwnDisplay>(
            true, std::vector<std::string>{"XDG_CONFIG_HOME=" + (root_ / "config").string()});
        if (display_->name().empty()) GTEST_SKIP() << "no Xvfb";
        x_ = X11(display_->name());
        ASSERT_TRUE(x_.get());
        ASSERT_TRUE(wait_for([&] { return x_.managed(); }, 10s)) << "openbox did not start";
        env_["DISPLAY"] = display_->name();
    }
    void TearDown() override {
        x_ = X11();
        display_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // The probe's element boxes (window coordinates), by id.
    std::map<std::string, Box> boxes() const {
        std::map<std::string, Box> out;
        std::istringstream in(read_text(root_ / "probe.txt"));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream l(line);
            std::string id;
            Box b;
            if (l >> id >> b.x >> b.y >> b.w >> b.h) out[id] = b;
        }
        return out;
    }

    // The program's main window once it is shown with its title bar laid out (0 if it never is).
    Window shown_main_window() {
        Window main = 0;
        wait_for(
            [&] {
                main = 0;
                for (Window w : x_.windows_titled("Tesk Halvane"))
                    if (!main && x_.viewable(w)) main = w;
                return main != 0 && boxes().contains("win-help-btn");
            },
            20s);
        return boxes().contains("win-help-btn") ? main : 0;
    }

    // A click on the middle of "Panduan" (`help`), then whether the help card opens.
    bool click_opens_help(Window main, const Box& help) {
        x_.click_at(main, static_cast<int>(help.x + help.w / 2), static_cast<int>(help.y + help.h / 2), 80ms);
        return wait_for([&] { return boxes().contains("tesk-help-card"); }, 5s);
    }

    std::unique_ptr<OwnDisplay> display_;
    X11 x_;
    fs::path root_;
    std::map<std::string, std::string> env_;
};

TEST_F(WindowManagerE2E, ClickAfterATitleBarDragIsNotLost) {
    Program app(root_, env_);
    const Window main = shown_main_window();
    ASSERT_NE(main, 0u) << app.log();
    const auto b = boxes();
    const Box drag = b.at("main-titlebar-drag"), help = b.at("win-help-btn");

    // Drag the window by its title bar; the window manager moves it.
    const auto before = x_.on_screen(main, 0, 0);
    x_.drag_from(main, static_cast<int>(drag.x + 40), static_cast<int>(drag.y + drag.h / 2), -12, 6, 10);
    // The move has ended once the window stands where the pointer left it.
    const std::pair<int, int> after{before.first - 120, before.second + 60};
    ASSERT_TRUE(wait_for([&] { return x_.on_screen(main, 0, 0) == after; }, 5s)) << "the window did not move";
    EXPECT_FALSE(boxes().contains("tesk-help-card"));

    // The next click on "Panduan" opens the help.
    EXPECT_TRUE(click_opens_help(main, help)) << app.log();
}

// A click on the title bar, let go before the program could hand a move over, moves nothing
// and leaves the next click to the program.
TEST_F(WindowManagerE2E, AQuickClickOnTheTitleBarStartsNoMove) {
    Program app(root_, env_);
    const Window main = shown_main_window();
    ASSERT_NE(main, 0u) << app.log();
    const auto b = boxes();
    const Box drag = b.at("main-titlebar-drag"), help = b.at("win-help-btn");
    const auto before = x_.on_screen(main, 0, 0);
    x_.click_at(main, static_cast<int>(drag.x + 40), static_cast<int>(drag.y + drag.h / 2), 0ms);
    EXPECT_TRUE(click_opens_help(main, help)) << app.log();
    EXPECT_EQ(x_.on_screen(main, 0, 0), before);
}

}  // namespace
