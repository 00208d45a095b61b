// The cockpit drawn by the real renderer (offscreen SDL, Mesa software GL) at 880 × 840 in both
// themes, checked at chosen pixels: the phone drawing's border and rounded corners, chip bars
// drawn on the top side only, rounded pill ends, and the shadows of the phone and the help card.
// Each frame is also written to <build>/screenshots/ as a PPM file for a look by eye.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tesk-app/cockpit/cockpit.hpp"
#include "tesk-app/shell/assets.hpp"
#include "tesk-app/shell/window_helpers.hpp"
#include "tesk-app/theme/palette.hpp"
#include "tesk-runtime/runtime.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"

namespace tesk::app::cockpit {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ui::Rgba;

// Colour channels from 0 to 255. The sum is a rough brightness, enough to tell a shadow from plain
// ground without knowing its exact colour.
struct Px {
    int r, g, b;
    int sum() const { return r + g + b; }
};

// A captured frame together with the layout bounds of the requested elements, so that tests can
// place their sample points relative to an element.
struct Shot {
    ui::PlatformWindow::Capture capture;
    std::map<std::string, ui::Bounds> bounds;  // of the ids asked for
    // Coordinates are cut to whole pixels, so 243.5 reads column 243. The point must lie inside
    // the frame, as there is no range check.
    Px at(float x, float y) const {
        const int xi = static_cast<int>(x), yi = static_cast<int>(y);
        // Rows are packed without padding, four bytes per pixel: at width 880 the point (400, 16)
        // starts at byte (16 * 880 + 400) * 4 = 57920. The alpha byte is ignored.
        const std::uint8_t* q = capture.rgba.data() + (static_cast<std::size_t>(yi) * capture.width + xi) * 4;
        return Px{q[0], q[1], q[2]};
    }
    // Throws std::out_of_range for an id that was not requested or was not found in the frame,
    // which fails the test with an exception instead of sampling at made-up coordinates.
    const ui::Bounds& b(const std::string& id) const { return bounds.at(id); }
};

// The wanted colour has channels from 0 to 1 and is scaled to 0 to 255 before comparing. The
// tolerance absorbs small rounding differences of the renderer, and alpha is not compared.
void expect_px(Px got, Rgba want, const std::string& what, int tolerance = 3) {
    EXPECT_NEAR(got.r, std::lround(want.r * 255), tolerance) << what;
    EXPECT_NEAR(got.g, std::lround(want.g * 255), tolerance) << what;
    EXPECT_NEAR(got.b, std::lround(want.b * 255), tolerance) << what;
}

void write_ppm(const Shot& s, const std::string& name) {
    const fs::path dir = fs::path(TESK_SCREENSHOT_DIR);
    fs::create_directories(dir);
    // Binary mode matters, since the pixel bytes after the text header must not go through newline
    // translation.
    std::ofstream out(dir / (name + ".ppm"), std::ios::binary);
    out << "P6\n" << s.capture.width << " " << s.capture.height << "\n255\n";
    // PPM has no alpha, so three of every four bytes are written. The i + 3 bound stops before an
    // incomplete last pixel.
    for (std::size_t i = 0; i + 3 < s.capture.rgba.size(); i += 4)
        out.write(reinterpret_cast<const char*>(&s.capture.rgba[i]), 3);
}

// Opens the main window with the cockpit on a workspace against the fake bridge, lets `setup`
// change the workspace, draws, and captures one frame.
bool no_video = false;
// Where files from the PC are dragged over the window while the frame is taken (none: no drag).
std::optional<ui::Point> drag_point;

// Returns nothing in two cases: no video platform, which also sets no_video, or no frame within
// the polling time. Callers check no_video first, so a machine without video skips the test while
// a missing frame fails it.
std::optional<Shot> capture(bool light, const std::function<void(TeskWorkspace&)>& setup,
                            const std::vector<std::string>& ids, ui::Size size = {880, 840}) {
    // The process id keeps test processes that run at the same time out of each other's directory,
    // and leftovers under the same name are cleared first.
    const fs::path root = fs::temp_directory_path() / ("tesk-cockpit-shot-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    // The fake bridge lists one ready phone and answers the battery query with 76 percent and 312
    // tenths of a degree, the same figures that are set on the workspace below.
    const json scenario{
        {"root", root.string()},
        {"devices", json::array({{{"serial", "R58N30ABCD"}, {"state", "device"}, {"extra", "model:Galaxy_S21"}}})},
        {"dumpsys", {{"battery", "  level: 76\n  temperature: 312\n"}}}};
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the fake bridge can read it.
    std::ofstream(root / "scenario.json") << scenario.dump();
    ::setenv("FAKE_ADB_SCENARIO", (root / "scenario.json").c_str(), 1);
    ::setenv("TESK_UI_SCALE", "1", 1);

    // Created after the environment variables are set, so that start-up code reading them sees the
    // test's values.
    auto platform = ui::sdl::make_default_sdl_platform(std::make_shared<shell::EmbeddedAssets>());
    if (!platform) {
        no_video = true;
        return std::nullopt;
    }
    // Held outside the block below, because it has to outlive the app and the session teardown
    // that follows.
    auto rt = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{2, 2});
    std::optional<Shot> shot;
    {
        // The app lives only in this block; it is destroyed before the wait for the teardown and
        // before the runtime shuts down.
        ui::App app(std::move(*platform));
        app.run([&](ui::App& a) {
            workspace::WorkspaceDeps deps;
            deps.runtime = rt;
            deps.adb_path = fs::path(TESK_FAKE_ADB_PATH);
            deps.settings_file = root / "tesk_settings.json";
            deps.keymap_file = root / "tesk_keymap.json";
            deps.run_startup_cleanup = false;
            // Two made-up monitors side by side replace the real ones, so the picture doesn't
            // depend on the machine. The second is a copy of the first that starts at x 1920,
            // where the first one ends, and is not primary.
            deps.enumerate_monitors = [] {
                pc_monitor::MonitorInfo m1;
                m1.device_name = "DP-1";
                m1.width = 1920;
                m1.height = 1080;
                m1.primary = true;
                pc_monitor::MonitorInfo m2 = m1;
                m2.index = 1;
                m2.left = 1920;
                m2.primary = false;
                return std::vector<pc_monitor::MonitorInfo>{m1, m2};
            };
            auto parts = std::make_shared<workspace::MainWindowParts>();
            // Opening a link does nothing here, so no test can start a browser.
            install_main_window_parts(*parts, {.open_url = [](std::string_view) {}});
            deps.parts = parts;
            const ui::WindowId id = workspace::open_main_window(a, std::move(deps));
            // Runs on the app while app.run is active: wait for start-up, set the state, request a
            // capture, poll for it, close the window. It refers to locals and parameters of
            // capture(), which stay alive because app.run has to return first.
            a.spawn([&a, id, &shot, &setup, &ids, size, light]() -> ui::Task {
                // The first listing and battery read, then the state under test.
                co_await a.timer(std::chrono::milliseconds(600));
                (void)a.update_window<TeskWorkspace>(id, [&](TeskWorkspace& ws, ui::Window& w, WorkspaceContext& cx) {
                    // The theme is held twice, as the workspace's flag and as the global palette.
                    // Both are set, otherwise parts of the frame could be drawn in the other
                    // theme.
                    ws.light_theme = light;
                    theme::set_light_theme(light);
                    // Fixed values, set after the start-up wait, so the battery texts are the same
                    // in each run.
                    ws.battery = adb::BatteryInfo{76, false, 31.2f};
                    // Runs after the common state, so a test can override any of it.
                    setup(ws);
                    if (size.width != 880 || size.height != 840) w.resize(size);
                    cx.notify();
                });
                // Leaves time for the redraw and a possible resize to settle before the frame is
                // requested.
                co_await a.timer(std::chrono::milliseconds(50));
                // The window is looked up by id again after each wait, because a pointer kept
                // across a suspension could be stale.
                if (ui::Window* w = a.window(id)) {
                    // The drag comes before the request, so the captured frame already shows the
                    // drag-over border.
                    if (drag_point) w->dispatch_drag_over(*drag_point);
                    // Requested before the refresh, so that the frame drawn by that refresh is the
                    // one captured.
                    w->platform_window().request_capture();
                    w->refresh();
                }
                // Up to 200 waits of 10 ms, about 2 seconds. Every twentieth pass refreshes again,
                // roughly every 200 ms, in case the first refresh brought no frame.
                for (int i = 0; i < 200 && !shot; ++i) {
                    co_await a.timer(std::chrono::milliseconds(10));
                    if (ui::Window* w = a.window(id); w && i % 20 == 19) w->refresh();
                    if (ui::Window* w = a.window(id)) {
                        if (auto c = w->platform_window().take_capture()) {
                            Shot s;
                            // The bounds are read in the same pass as the pixels, with no wait in
                            // between, so that the two belong together.
                            s.capture = std::move(*c);
                            for (const std::string& e : ids)
                                if (const ui::FrameNode* n = w->find(e)) s.bounds[e] = n->bounds;
                            shot = std::move(s);
                        }
                    }
                }
                (void)a.update_window<TeskWorkspace>(
                    id, [](TeskWorkspace& ws, ui::Window&, WorkspaceContext& cx) { ws.teardown_session(cx); });
                // Comes after the session teardown, which still needs the window in order to reach
                // the workspace by its id.
                if (ui::Window* w = a.window(id)) w->remove_window();
            });
        });
    }
    // Waits at most 3 seconds for the teardown. It has to come before the shutdown of the runtime
    // that the workspace was given.
    TeskWorkspace::wait_for_teardown(std::chrono::seconds(3));
    rt->shutdown();
    // The palette is global, so it goes back to dark for whatever test runs next.
    theme::set_light_theme(false);
    std::error_code ec;
    // The overload with an error code doesn't throw, so a failed clean-up can't turn a good
    // capture into a test failure.
    fs::remove_all(root, ec);
    return shot;
}

// Each test runs once per theme; the parameter is true for light. The expected colours come from
// the palette of that theme, so one test body serves both.
class CockpitScreens : public ::testing::TestWithParam<bool> {
protected:
    bool light = GetParam();
    const theme::Palette& p = theme::palette_for(GetParam());
    // The theme suffix keeps the second run from overwriting the first one's picture.
    std::string name(const char* what) const { return std::string(what) + (light ? "-light" : "-dark"); }
};

TEST_P(CockpitScreens, MirroringMode) {
    // The setup is empty: the default config with one listed phone already gives the mirroring
    // view.
    auto shot = capture(light, [](TeskWorkspace&) {},
                        {"ck-phone-preview", "ck-res-2", "ck-res-3", "ck-mode-badge", "ck-btn-go", "cockpit-sidebar"});
    if (no_video) GTEST_SKIP() << "no SDL video";
    ASSERT_TRUE(shot.has_value()) << "no frame captured";
    write_ppm(*shot, name("cockpit-mirroring"));
    // The fixed points below assume this size, and reading outside the frame would be invalid, so
    // a mismatch ends the test here.
    ASSERT_EQ(shot->capture.width, 880);
    ASSERT_EQ(shot->capture.height, 840);
    expect_px(shot->at(400, 16), p.panel_background, "title bar");
    expect_px(shot->at(860, 830), p.page_background, "right column page");
    expect_px(shot->at(8, 600), p.panel_background, "sidebar");
    // Reads pixel column 243, the right edge of the sidebar.
    expect_px(shot->at(243.5f, 600), p.line, "sidebar's right rule");

    // The phone drawing: a 2 px border in line, 22 px corners that show the sidebar behind.
    const ui::Bounds ph = shot->b("ck-phone-preview");
    const float mid_y = ph.origin.y + ph.size.height / 2;
    // Half a pixel in is the first column of the 2 px border; 3 px in is past it and shows the
    // body.
    expect_px(shot->at(ph.origin.x + 0.5f, mid_y), p.line, "preview left border");
    expect_px(shot->at(ph.origin.x + 3, mid_y), p.phone_body, "preview body inside the border");
    // With a 22 px radius the arc's centre is at (22, 22). The point (1, 1) is about 29.7 px away
    // from it, outside the arc, so the sidebar shows through.
    expect_px(shot->at(ph.origin.x + 1, ph.origin.y + 1), p.panel_background, "preview corner is rounded");
    // The medium shadow darkens just below the phone, not further away.
    const Px near = shot->at(ph.origin.x + ph.size.width / 2, ph.origin.y + ph.size.height + 2);
    // 30 px below the phone is the reference. It must be plain panel colour, otherwise the
    // comparison after it would measure one part of the shadow against another.
    const Px far = shot->at(ph.origin.x + ph.size.width / 2, ph.origin.y + ph.size.height + 30);
    expect_px(far, p.panel_background, "no shadow far below");
    EXPECT_LT(near.sum(), far.sum()) << "the phone's shadow";

    // Chips: a 4 px bar on the top side only.
    const ui::Bounds chip = shot->b("ck-res-2");  // "1280", the default
    const float cx = chip.origin.x + 6;
    // One pixel down lies inside the 4 px bar and five pixels down is just past it. The bottom
    // edge is sampled too, as a border on all sides would show there.
    expect_px(shot->at(cx, chip.origin.y + 1), p.highlight, "selected chip bar");
    expect_px(shot->at(cx, chip.origin.y + 5), p.page_background, "below the bar");
    expect_px(shot->at(cx, chip.origin.y + chip.size.height - 1), p.page_background, "no bottom border");
    expect_px(shot->at(shot->b("ck-res-3").origin.x + 6, chip.origin.y + 1), p.line, "unselected chip bar");

    // The badge pill: rounded ends, fill inside.
    const ui::Bounds badge = shot->b("ck-mode-badge");
    // The corner pixel must show the phone screen behind the pill, while at half height the fill
    // reaches almost to the end.
    expect_px(shot->at(badge.origin.x + 0.5f, badge.origin.y + 0.5f), p.phone_screen, "pill corner is cut");
    expect_px(shot->at(badge.origin.x + 3, badge.origin.y + badge.size.height / 2), p.mode_badge_bg, "pill end fill");

    const ui::Bounds go = shot->b("ck-btn-go");
    expect_px(shot->at(go.origin.x + 4, go.origin.y + go.size.height / 2), p.accent_fill, "start button");
}

TEST_P(CockpitScreens, CameraMode) {
    // Changing the source is enough to enter camera mode, as neither the PC monitor nor the
    // desktop mode is on.
    auto shot = capture(light, [](TeskWorkspace& ws) { ws.config.video_source = protocol::VideoSource::CameraFront; },
                        {"ck-lens-1", "ck-mode-cam", "ck-mode-mirror"});
    if (no_video) GTEST_SKIP() << "no SDL video";
    ASSERT_TRUE(shot.has_value()) << "no frame captured";
    write_ppm(*shot, name("cockpit-camera"));
    const ui::Bounds lens = shot->b("ck-lens-1");
    expect_px(shot->at(lens.origin.x + 6, lens.origin.y + 1), p.highlight, "front lens selected");
    const ui::Bounds cam = shot->b("ck-mode-cam");
    // Sampled near the lower left corner but 4 px in, so the point is on the fill and not on the
    // rounded edge. The mirroring card is sampled at the same spot, to show that only one card is
    // filled.
    expect_px(shot->at(cam.origin.x + 4, cam.origin.y + cam.size.height - 4), p.accent_fill, "camera card selected");
    expect_px(shot->at(cam.origin.x + 0.5f, cam.origin.y + 0.5f), p.page_background, "card corner is rounded");
    const ui::Bounds mirror = shot->b("ck-mode-mirror");
    expect_px(shot->at(mirror.origin.x + 4, mirror.origin.y + mirror.size.height - 4), p.panel_background,
              "mirroring card not selected");
}

// The running state is built by hand and no monitor server is started. The handle alone makes the
// cockpit show the live card, the stop button and the green outline.
TEST_P(CockpitScreens, PcMonitorModeWithTheCard) {
    auto shot = capture(light,
                        [](TeskWorkspace& ws) {
                            ws.pc_monitor_mode = true;
                            pc_monitor::PcMonitorHandle h;
                            h.usb_url = "http://127.0.0.1:27190/?t=abc";
                            h.live = std::make_shared<pc_monitor::PcMonitorLiveState>();
                            // In tenths, so 297 stands for 29.7 frames per second.
                            h.live->fps_x10 = 297;
                            h.live->out_width = 1280;
                            h.live->out_height = 720;
                            ws.pc_monitor_running = std::move(h);
                        },
                        {"ck-pcmon-card", "ck-pcmon-sel-0", "ck-btn-go", "ck-phone-preview"});
    if (no_video) GTEST_SKIP() << "no SDL video";
    ASSERT_TRUE(shot.has_value()) << "no frame captured";
    write_ppm(*shot, name("cockpit-pc-monitor"));
    const ui::Bounds card = shot->b("ck-pcmon-card");
    expect_px(shot->at(card.origin.x + 3, card.origin.y + card.size.height - 3), p.panel_background, "card fill");
    const ui::Bounds row = shot->b("ck-pcmon-sel-0");
    // Row 0 is the first of the two made-up monitors, the primary one, and is selected without any
    // click.
    expect_px(shot->at(row.origin.x + 3, row.origin.y + row.size.height / 2), p.accent_fill, "chosen monitor row");
    const ui::Bounds go = shot->b("ck-btn-go");
    // While the monitor runs, the button that is accent-coloured in mirroring mode turns red.
    expect_px(shot->at(go.origin.x + 4, go.origin.y + go.size.height / 2), ui::rgb(0xEF4444), "stop look");
    const ui::Bounds ph = shot->b("ck-phone-preview");
    // The same border point as in the mirroring test, where it has the line colour; a live stream
    // replaces it.
    expect_px(shot->at(ph.origin.x + 0.5f, ph.origin.y + ph.size.height / 2), theme::ACTIVE_OUTLINE, "green outline");
}

TEST_P(CockpitScreens, HelpOverlay) {
    auto shot = capture(light, [](TeskWorkspace& ws) { ws.help_open = true; }, {"tesk-help-card", "tesk-help-close"});
    if (no_video) GTEST_SKIP() << "no SDL video";
    ASSERT_TRUE(shot.has_value()) << "no frame captured";
    write_ppm(*shot, name("help-overlay"));
    const ui::Bounds card = shot->b("tesk-help-card");
    // The width is fixed, but the height follows the content up to a limit, so only the upper
    // bound is checked.
    EXPECT_FLOAT_EQ(card.size.width, 580);
    EXPECT_LE(card.size.height, 620);
    expect_px(shot->at(card.origin.x + 6, card.origin.y + card.size.height - 6), p.panel_background, "card fill");
    const Px outside = shot->at(card.origin.x - 3, card.origin.y + 1);
    const Px corner = shot->at(card.origin.x + 1, card.origin.y + 1);
    // The two points lie at slightly different places in the shadow, so their brightness may
    // differ a little: 12 over the sum of three channels.
    EXPECT_NEAR(corner.sum(), outside.sum(), 12) << "the card's rounded corner shows the backdrop";
    // The large shadow falls below the card (measured over the sidebar's plain panel).
    const float x = card.origin.x + 30;
    // If the 580 px card is centred in 880 px it starts at 150, which puts x at 180, still left of
    // the sidebar's rule at 243. Both samples then have the same ground, and any difference comes
    // from the shadow.
    const Px near = shot->at(x, card.origin.y + card.size.height + 5);
    const Px far = shot->at(x, card.origin.y + card.size.height + 18);
    // Darker near the card than further away: with no shadow the two are the same.
    EXPECT_LT(near.sum(), far.sum()) << "the card's shadow";
    // Backdrop: the dark blue-black at 0.733 over the title bar too.
    const Px bar = shot->at(400, 16);
    // A sum below 240 means that the channels average less than 80.
    EXPECT_LT(bar.sum(), 3 * 80) << "the title bar is dimmed";
}

TEST_P(CockpitScreens, LauncherModal) {
    auto shot = capture(light,
                        [](TeskWorkspace& ws) {
                            // The mode and the app list are set directly, so the modal has rows to
                            // draw without asking the phone for its apps.
                            ws.launcher_mode = workspace::LAUNCHER_APPS;
                            ws.launcher_apps = {"com.example.notes", "com.whatsapp", "org.videolan.vlc"};
                        },
                        {"launcher-card", "app-item-0", "modal-close"});
    if (no_video) GTEST_SKIP() << "no SDL video";
    ASSERT_TRUE(shot.has_value()) << "no frame captured";
    write_ppm(*shot, name("launcher-modal"));
    const ui::Bounds card = shot->b("launcher-card");
    // The size is fixed and doesn't shrink to fit the three entries.
    EXPECT_EQ(card.size, (ui::Size{460, 420}));
    expect_px(shot->at(card.origin.x + 20, card.origin.y + card.size.height - 6), p.panel_background, "card fill");
    const ui::Bounds row = shot->b("app-item-0");
    expect_px(shot->at(row.origin.x + 3, row.origin.y + row.size.height / 2), p.row_hover, "item row fill");
    // The title bar stays clear of the backdrop.
    expect_px(shot->at(400, 16), p.panel_background, "title bar not covered");
}

// Files dragged from the PC over the main window: the root's 2 px accent border is drawn over
// the title bar, the sidebar and the page, on all four sides. Hostile phone names stay cut in
// the same frame.
TEST_P(CockpitScreens, DragOverBorderAboveTheContent) {
    // capture() reads this global just before it requests the frame, so it has to be set first.
    drag_point = ui::Point{440, 400};
    auto shot = capture(light,
                        [light = light](TeskWorkspace& ws) {
                            shell::set_light_theme(light);  // the drag-over colour's flag, as the toggle sets it
                            // The model holds a terminal escape sequence and over ten thousand
                            // wide letters, and the serial is 3000 characters longer than usual.
                            // The layout must hold with both.
                            ws.device_list = {adb::AdbDevice{.serial = "R58" + std::string(3000, 'S'),
                                                             .state = adb::AdbDeviceState::Device,
                                                             .model = "Galaxy\x1b[2J" + std::string(10240, 'W')}};
                            ws.selected_serial = ws.device_list.front().serial;
                        },
                        {"cockpit-sidebar", "ck-conn-row"});
    // Reset before the skip and the assertions, because each of them can leave the test early and
    // later tests would then be drawn with the drag border.
    drag_point.reset();
    shell::set_light_theme(false);
    if (no_video) GTEST_SKIP() << "no SDL video";
    ASSERT_TRUE(shot.has_value()) << "no frame captured";
    write_ppm(*shot, name("cockpit-drag-over"));
    const ui::Rgba accent = light ? ui::rgb(0x7EC4F0) : ui::rgb(0x99D5F9);
    // On the left, columns 0 and 1 are both sampled, which covers the full 2 px. At the bottom,
    // rows 839 and 838 do the same at different x positions, one under the page and one under the
    // sidebar.
    for (const auto& [x, y] : {std::pair{0.5f, 400.0f}, std::pair{1.5f, 400.0f}, std::pair{878.5f, 500.0f},
                               std::pair{440.0f, 0.5f}, std::pair{440.0f, 839.5f}, std::pair{100.0f, 838.5f}})
        expect_px(shot->at(x, y), accent, "drag-over border");
    expect_px(shot->at(8, 600), p.panel_background, "sidebar inside the border");
    // The device card's cut name leaves the Koneksi row's label on its page ground.
    const ui::Bounds conn = shot->b("ck-conn-row");
    // The long name must neither widen the sidebar over the page nor push the row under it.
    EXPECT_GE(conn.left(), shot->b("cockpit-sidebar").right());
}

TEST_P(CockpitScreens, NarrowWindowWraps) {
    // The size differs from the default 880 × 840, so capture() resizes the window before it takes
    // the frame.
    auto shot = capture(light, [](TeskWorkspace&) {}, {"ck-apk", "ck-pwr", "ck-sb-audio", "ck-sb-hid"}, {560, 840});
    if (no_video) GTEST_SKIP() << "no SDL video";
    ASSERT_TRUE(shot.has_value()) << "no frame captured";
    write_ppm(*shot, name("cockpit-narrow"));
    EXPECT_EQ(shot->capture.width, 560);
    // These are the first and the last button of the tool row; the last one sits lower only if the
    // row has wrapped.
    EXPECT_GT(shot->b("ck-pwr").origin.y, shot->b("ck-apk").origin.y) << "the tool row wraps";
    EXPECT_FLOAT_EQ(shot->b("ck-sb-hid").origin.y, shot->b("ck-sb-audio").origin.y) << "two toggles per row";
}

// The names replace the parameter index in the test output: false runs as Dark and true as Light.
INSTANTIATE_TEST_SUITE_P(Themes, CockpitScreens, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Light" : "Dark"; });

}  // namespace
}  // namespace tesk::app::cockpit
