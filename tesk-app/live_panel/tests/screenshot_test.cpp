// The panel drawn through the real renderer (offscreen driver, Mesa software GL) at the main
// window's 880 × 840, in both themes, mirroring and camera mode, checked at chosen pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "tesk-app/live_panel/live_panel.hpp"
#include "tesk-app/live_panel/palette.hpp"
#include "tesk-runtime/runtime.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"

namespace tesk::app::live_panel {
namespace {

namespace fs = std::filesystem;
using protocol::SessionState;
using protocol::VideoSource;

struct NoAssets final : ui::AssetSource {
    std::optional<std::span<const std::uint8_t>> load(std::string_view) const override { return std::nullopt; }
};

// One finished picture with the layout that goes with it. An element the window does not find has
// no entry in `bounds`, which is why the test checks the map's size before it reads from it.
struct Shot {
    ui::PlatformWindow::Capture capture;
    std::map<std::string, ui::Bounds> bounds;
};

struct Px {
    int r, g, b;
};

class PanelScreenshot : public ::testing::TestWithParam<std::tuple<bool, bool>> {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's directory;
        // the removal that follows clears what an earlier process with the same id may have left.
        root_ = fs::temp_directory_path() / ("tesk-live-shot-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        // One attached device whose battery reports level 55: the expected fill width of 0.55 of
        // the bar in the test comes from this number, so the two change together.
        nlohmann::json scenario = {
            {"root", root_.string()},
            {"devices", {{{"serial", "R58M"}, {"state", "device"}, {"extra", "model:SM_G991B"}}}},
            {"dumpsys", {{"battery", "  AC powered: false\n  level: 55\n  temperature: 365\n"}}}};
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before anything can read it.
        std::ofstream(root_ / "scenario.json") << scenario.dump();
        ::setenv("FAKE_ADB_SCENARIO", (root_ / "scenario.json").c_str(), 1);
        std::ofstream(root_ / "tesk-server.jar") << "jar";
        ::setenv("TESK_UI_SCALE", "1", 1);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Draws the panel with `prepare` applied to the workspace and reads back the pixels and the
    // bounds of the named elements.
    std::optional<Shot> shoot(const std::function<void(TeskWorkspace&)>& prepare, std::vector<std::string> ids) {
        // Comes back empty when the platform cannot start, and also when the window closes or no
        // capture arrives within the polling below.
        auto platform = ui::sdl::make_default_sdl_platform(std::make_shared<NoAssets>());
        if (!platform) return std::nullopt;
        auto rt = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{2, 2});
        // Declared outside the block that holds the application, because the coroutine writes to
        // it by reference and it has to outlive both.
        std::optional<Shot> shot;
        {
            ui::App app(std::move(*platform));
            auto parts = std::make_shared<workspace::MainWindowParts>();
            install_live_panel(*parts);
            workspace::WorkspaceDeps deps;
            deps.runtime = rt;
            deps.adb_path = fs::path(TESK_FAKE_ADB_PATH);
            deps.settings_file = root_ / "tesk_settings.json";
            deps.keymap_file = root_ / "tesk_keymap.json";
            workspace::ArchiveSearch archive;
            archive.env_server_path = (root_ / "tesk-server.jar").string();
            deps.archive = archive;
            deps.run_startup_cleanup = false;
            deps.enumerate_monitors = [] { return std::vector<pc_monitor::MonitorInfo>{}; };
            deps.mirror = std::make_shared<workspace::RecordingMirrorWindow>();
            deps.parts = parts;
            app.run([&](ui::App& a) {
                const ui::WindowId id = workspace::open_main_window(a, std::move(deps));
                (void)a.update_window<TeskWorkspace>(id, [&](TeskWorkspace& ws, ui::Window&, WorkspaceContext& cx) {
                    prepare(ws);
                    cx.notify();
                });
                // `id` is copied into the task, since the callback that owns it returns before the
                // task ends; `shot` and the application are held by reference because they outlive
                // it.
                a.spawn([&a, id, &shot, ids]() -> ui::Task {
                    // The first listing and battery reading, then the capture.
                    for (int i = 0; i < 300; ++i) {
                        co_await a.timer(std::chrono::milliseconds(10));
                        // At most 300 waits of 10 ms, about 3 s. The outer result is empty once
                        // the window is gone, the inner value is false until a battery reading
                        // exists. If none comes, the capture is still requested and it is left to
                        // the checks to notice.
                        const auto ready = a.update_window<TeskWorkspace>(
                            id,
                            [](TeskWorkspace& ws, ui::Window&, WorkspaceContext&) { return ws.battery.has_value(); });
                        if (ready && *ready) break;
                    }
                    // Leaves time for a frame that shows the reading; without it the capture could
                    // hold the picture from before.
                    co_await a.timer(std::chrono::milliseconds(50));
                    if (ui::Window* w = a.window(id)) w->platform_window().request_capture();
                    for (int i = 0; i < 100 && !shot; ++i) {
                        co_await a.timer(std::chrono::milliseconds(10));
                        // Looked up again after each wait: the window can close while the task is
                        // suspended, so a pointer kept across `co_await` could dangle.
                        ui::Window* w = a.window(id);
                        if (!w) break;
                        if (auto c = w->platform_window().take_capture()) {
                            Shot s{std::move(*c), {}};
                            for (const auto& name : ids)
                                if (const auto* n = w->find(name)) s.bounds[name] = n->bounds;
                            shot = std::move(s);
                        }
                    }
                    // Runs with or without a picture, since `run` goes on while the window is
                    // open.
                    if (ui::Window* w = a.window(id)) w->remove_window();
                });
            });
        }
        rt->shutdown();
        return shot;
    }

    fs::path root_;
};

// Reads the picture as rows of four bytes a pixel with no padding, fractions cut off: with a width
// of 880 the point (10.7, 2) reads from byte (2 * 880 + 10) * 4 = 7080. There is no range check,
// so the point must lie inside the picture.
Px pixel(const Shot& s, float x, float y) {
    const auto xi = static_cast<std::size_t>(x), yi = static_cast<std::size_t>(y);
    const std::uint8_t* q = s.capture.rgba.data() + (yi * static_cast<std::size_t>(s.capture.width) + xi) * 4;
    return {q[0], q[1], q[2]};
}

// Theme colours run from 0 to 1 and are rounded to bytes: 0.5 becomes 128, and 126 to 130 pass.
// The margin of 2 absorbs rounding in the renderer. Opacity is not compared.
void expect_px(Px got, ui::Rgba want, const std::string& what) {
    EXPECT_NEAR(got.r, std::lround(want.r * 255), 2) << what;
    EXPECT_NEAR(got.g, std::lround(want.g * 255), 2) << what;
    EXPECT_NEAR(got.b, std::lround(want.b * 255), 2) << what;
}

TEST_P(PanelScreenshot, ChosenPixels) {
    const auto [light, camera] = GetParam();
    const Palette& p = palette_for(light);
    const std::string audio = camera ? "cam-toggle-audio" : "live-toggle-audio";
    const std::string awake = camera ? "cam-toggle-awake" : "live-toggle-awake";
    auto shot = shoot(
        [&](TeskWorkspace& ws) {
            ws.light_theme = light;
            ws.config.video_source = camera ? VideoSource::CameraBack : VideoSource::Display;
            // A quarter turn selects chip 1, so chip 0 serves as the unselected one.
            ws.config.video_rotation = protocol::VideoRotation::Deg90;
            ws.config.audio_enabled = true;
            ws.audio_muted = false;        // audio card on
            ws.config.stay_awake = false;  // stay-awake card off
            ws.session_state = SessionState::streaming("Galaxy S21", 1080, 2400);
        },
        {"btn-stop-mirroring", "live-rot-1", "live-rot-0", "live-battery-bar", "live-battery-fill", audio + "-dot",
         awake + "-dot", "live-panel"});
    if (!shot) GTEST_SKIP() << "no SDL video";
    // Element bounds serve directly as pixel positions below, which holds only when the picture
    // has the window's size at scale 1.
    ASSERT_EQ(shot->capture.width, 880);
    ASSERT_EQ(shot->capture.height, 840);
    // All eight ids have to be found: the `at` calls below throw on a missing one, so the test
    // stops here instead.
    ASSERT_EQ(shot->bounds.size(), 8u);
    // TESK_SHOT_DIR keeps the raw RGBA picture for a look by eye.
    if (const char* dir = std::getenv("TESK_SHOT_DIR")) {
        const std::string name = std::string(light ? "light" : "dark") + (camera ? "_camera" : "_mirroring");
        std::ofstream(fs::path(dir) / ("live_panel_" + name + ".rgba"), std::ios::binary)
            .write(reinterpret_cast<const char*>(shot->capture.rgba.data()),
                   static_cast<std::streamsize>(shot->capture.rgba.size()));
    }
    auto mid = [&](const std::string& id) {
        const ui::Bounds& b = shot->bounds.at(id);
        return std::pair{b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
    };
    auto at_mid = [&](const std::string& id) {
        auto [x, y] = mid(id);
        return pixel(*shot, x, y);
    };

    // The stop button's fill (a point clear of its caption: near the left end, middle height).
    const ui::Bounds stop = shot->bounds.at("btn-stop-mirroring");
    expect_px(pixel(*shot, stop.origin.x + 12, stop.origin.y + stop.size.height / 2), DANGER, "stop button");
    // The selected rotation chip and an unselected one, beside their captions.
    const ui::Bounds sel = shot->bounds.at("live-rot-1");
    expect_px(pixel(*shot, sel.origin.x + 3, sel.origin.y + sel.size.height / 2), p.chip_selected, "selected chip");
    const ui::Bounds unsel = shot->bounds.at("live-rot-0");
    expect_px(pixel(*shot, unsel.origin.x + 3, unsel.origin.y + unsel.size.height / 2), p.chip_bg, "other chip");
    // The battery bar: its left end filled in the level's colour, its right end the track.
    const ui::Bounds bar = shot->bounds.at("live-battery-bar");
    const float bar_y = bar.origin.y + bar.size.height / 2;
    expect_px(pixel(*shot, bar.origin.x + 4, bar_y), GOOD, "battery bar, left end");
    expect_px(pixel(*shot, bar.origin.x + bar.size.width - 4, bar_y), p.bar_track, "battery bar, right end");
    // Half a pixel of slack: a bar 200 wide needs a fill between 109.5 and 110.5.
    EXPECT_NEAR(shot->bounds.at("live-battery-fill").size.width, bar.size.width * 0.55f, 0.5f);
    // Card dots: on (audio) and off (stay awake).
    expect_px(at_mid(audio + "-dot"), GOOD, "dot of a card that is on");
    expect_px(at_mid(awake + "-dot"), p.card_dot_off, "dot of a card that is off");
    // The panel's own background in a gap between the columns.
    const ui::Bounds panel = shot->bounds.at("live-panel");
    expect_px(pixel(*shot, panel.origin.x + 3, panel.origin.y + panel.size.height - 3), p.panel_bg, "panel");
}

// Both flags in both values give four cases; GoogleTest needs their names to be distinct, as in
// `dark_camera`.
INSTANTIATE_TEST_SUITE_P(Offscreen, PanelScreenshot, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "light" : "dark") +
                                    (std::get<1>(info.param) ? "_camera" : "_mirroring");
                         });

}  // namespace
}  // namespace tesk::app::live_panel
