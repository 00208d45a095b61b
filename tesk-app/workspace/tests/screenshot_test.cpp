// The main window through the real renderer (SDL offscreen, software OpenGL), in both themes,
// checked at chosen pixels: the window's background, the start control and the log panel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tesk-app/settings/settings.hpp"
#include "tesk-app/shell/assets.hpp"
#include "tesk-app/workspace/standin.hpp"
#include "tesk-app/workspace/workspace.hpp"
#include "tesk-runtime/runtime.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"

namespace tesk::app::workspace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Draws the main window once for each theme and compares single pixels of the captured frame with
// the palette for that theme. The theme travels through a settings file and the device list
// through a scenario file, so both are written before the window opens. A task inside the running
// app waits, captures a frame, notes where two elements lie and closes the window. The colour
// checks follow after the app and its runtime have ended, using only the values the task left
// behind. Without a video platform the test is skipped.
class MainWindowShot : public ::testing::TestWithParam<bool> {};

TEST_P(MainWindowShot, ThemeColoursAtChosenPixels) {
    const bool light = GetParam();
    ::setenv("TESK_UI_SCALE", "1", 1);
    // The suffix gives the light and dark runs separate folders even within one process.
    const fs::path root = fs::temp_directory_path() / ("tesk-shot-" + std::to_string(::getpid()) + (light ? "l" : "d"));
    fs::remove_all(root);
    fs::create_directories(root);
    settings::Settings s = settings::default_settings();
    s.app_light_theme = light;
    settings::save_settings_to(root / "tesk_settings.json", s);
    std::ofstream(root / "scenario.json") << R"({"devices": [{"serial": "fake-1", "state": "device"}]})";
    ::setenv("FAKE_ADB_SCENARIO", (root / "scenario.json").c_str(), 1);

    auto platform = ui::sdl::make_default_sdl_platform(std::make_shared<shell::EmbeddedAssets>());
    if (!platform) GTEST_SKIP() << "no SDL video: " << platform.error().message;
    auto rt = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{2, 2});
    // These live outside the block below because the task fills them while the app runs and the
    // checks read them after the app is gone.
    std::optional<ui::PlatformWindow::Capture> shot;
    std::optional<ui::Bounds> go, log;
    {
        ui::App app(std::move(*platform));
        app.run([&](ui::App& a) {
            WorkspaceDeps d;
            d.runtime = rt;
            d.adb_path = fs::path(TESK_FAKE_ADB_PATH);
            d.settings_file = root / "tesk_settings.json";
            d.keymap_file = root / "tesk_keymap.json";
            d.archive = ArchiveSearch{};
            d.run_startup_cleanup = false;
            // An empty monitor list keeps the host's real screens out of the result.
            d.enumerate_monitors = [] { return std::vector<pc_monitor::MonitorInfo>{}; };
            const auto id = open_main_window(a, std::move(d));
            a.spawn([&a, id, &shot, &go, &log]() -> ui::Task {
                // Let the first listing arrive, then take one frame.
                co_await a.timer(800ms);
                // The capture is requested before the refresh so that the frame drawn for the
                // refresh can serve it.
                a.window(id)->platform_window().request_capture();
                a.window(id)->refresh();
                // Polls for up to about two seconds, 100 times 20 ms. The window is looked up
                // again after each wait, since it may have closed in the meantime.
                for (int i = 0; i < 100 && !shot; ++i) {
                    co_await a.timer(20ms);
                    if (ui::Window* w = a.window(id)) shot = w->platform_window().take_capture();
                }
                if (ui::Window* w = a.window(id)) {
                    // An element that is not found leaves its bounds empty, and the assertion on
                    // both bounds reports it later.
                    if (auto* n = w->find("ck-btn-go")) go = n->bounds;
                    if (auto* n = w->find("ws-log")) log = n->bounds;
                    w->remove_window();
                }
            });
        });
        rt->shutdown();
    }
    // The folder is removed before the assertions, since a failed one leaves the test at once.
    fs::remove_all(root);
    ASSERT_TRUE(shot);
    // The fixed size at scale 1 lets the element bounds be used directly as pixel positions.
    ASSERT_EQ(shot->width, 880);
    ASSERT_EQ(shot->height, 840);
    ASSERT_TRUE(go && log);
    const StandinPalette p = standin_palette(light);
    auto expect_px = [&](float x, float y, ui::Rgba want, const char* what) {
        // Rows follow one another with four bytes per pixel: (3, 836) is at (836 * 880 + 3) * 4 =
        // 2942732.
        const std::uint8_t* q =
            shot->rgba.data() +
            (static_cast<std::size_t>(y) * static_cast<std::size_t>(shot->width) + static_cast<std::size_t>(x)) * 4;
        // A channel may be off by 2, so a wanted 0.5 becomes 128 and 126 to 130 pass. Alpha is not
        // compared.
        EXPECT_NEAR(q[0], std::lround(want.r * 255), 2) << what;
        EXPECT_NEAR(q[1], std::lround(want.g * 255), 2) << what;
        EXPECT_NEAR(q[2], std::lround(want.b * 255), 2) << what;
    };
    expect_px(3, 836, p.background, "window background");
    // Inside the start control, left of its centred caption.
    expect_px(go->origin.x + 12, go->origin.y + go->size.height / 2, p.accent, "start control");
    // The point lies 12 pixels in from the panel's right and bottom edges, clear of its border.
    expect_px(log->origin.x + log->size.width - 12, log->origin.y + log->size.height - 12, p.panel, "log panel");
}

INSTANTIATE_TEST_SUITE_P(Themes, MainWindowShot, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Light") : std::string("Dark"); });

}  // namespace
}  // namespace tesk::app::workspace
