// The desktop with its dock and each panel open, through the real renderer (offscreen driver,
// Mesa software GL) at 1240 x 740 in the three glass themes: rounded corners of the dock, the
// drawer's tiles and their icons, the search caret, and the panels' fills, at chosen pixels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "tesk-app/taskora/glass.hpp"
#include "tesk-app/taskora/panels/panels.hpp"
#include "tesk-app/taskora/tests/desktop_shot.hpp"
#include "tesk-app/taskora/tile.hpp"
#include "tesk-app/theme/palette.hpp"

namespace tesk::app::taskora::panels {
namespace {

using testing::over;
using testing::Px;
using testing::px_of;
using testing::write_png;

enum class Scene { DrawerAndQuickSettings, Notifications, Files };

// The desktop with the panels of `scene` open.
testing::ShotOutcome take(int glass, Scene scene, const fs::path& dir, const fs::path& wallpaper) {
    return testing::take_desktop_shot(
        dir, wallpaper,
        [&](View& v) {
            auto& s = v.state;
            s.glass_theme = static_cast<GlassTheme>(glass);
            for (int i = 0; i < 9; ++i) s.app_list.push_back("com.example.app" + std::to_string(i));
            s.pinned_taskbar = {"com.example.app1"};
            s.battery = adb::BatteryInfo{85, true, 31.4f};
            s.caret_visible = true;
            s.notifications = {{"com.example.app2", "Ani", "Halo, apa kabar?"}, {"com.example.app3", "", "3 pesan"}};
            s.phone_files = {{"/sdcard/Download/a.pdf", "a.pdf", "Download"},
                             {"/sdcard/DCIM/Camera/IMG_1.jpg", "IMG_1.jpg", "Camera"}};
            s.drawer_open = scene == Scene::DrawerAndQuickSettings;
            s.quick_settings_open = scene == Scene::DrawerAndQuickSettings;
            s.notifications_open = scene == Scene::Notifications;
            s.files_open = scene == Scene::Files;
        },
        {700, 600});  // the wallpaper's green half
}

class PanelScreenshot : public ::testing::TestWithParam<int> {};

TEST_P(PanelScreenshot, DockAndPanels) {
    const int glass = GetParam();
    const auto& g = glass_palette(static_cast<GlassTheme>(glass));
    const fs::path dir = fs::temp_directory_path() / ("taskora-panel-shot-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path wallpaper = dir / "pantai.png";
    write_png(wallpaper, 320, 200, testing::WALLPAPER_LEFT, testing::WALLPAPER_RIGHT);
    ::setenv("TESK_UI_SCALE", "1", 1);
    theme::set_light_theme(false);
    const ui::Rgba tint = ui::rgba(0x05091238);
    const Px red = over(tint, {200, 40, 80});
    const Px green = over(tint, {30, 160, 90});

    for (Scene scene : {Scene::DrawerAndQuickSettings, Scene::Notifications, Scene::Files}) {
        auto outcome = take(glass, scene, dir, wallpaper);
        if (outcome.no_video) GTEST_SKIP() << "no SDL video: " << *outcome.no_video;
        ASSERT_TRUE(outcome.shot.has_value());
        const testing::DesktopShot* shot = &*outcome.shot;
        ASSERT_EQ(shot->capture.width, 1240);
        ASSERT_EQ(shot->capture.height, 740);
        shot->save_when_asked("panels-" + std::to_string(glass) + "-" + std::to_string(static_cast<int>(scene)));
        auto at = [&](float x, float y) { return shot->at(x, y); };
        // Translucent fills also show the shadow drawn beneath them: the more see-through, the
        // wider the margin.
        auto margin = [](ui::Rgba fill) { return 4 + 40 * (1 - fill.a); };
        auto expect_near = [&](Px got, Px want, const std::string& what, float tol = 4) {
            EXPECT_NEAR(got.r, want.r, tol) << what;
            EXPECT_NEAR(got.g, want.g, tol) << what;
            EXPECT_NEAR(got.b, want.b, tol) << what;
        };
        auto bounds = [&](const std::string& id) {
            auto it = shot->bounds.find(id);
            EXPECT_NE(it, shot->bounds.end()) << id;
            return it == shot->bounds.end() ? ui::Bounds{} : it->second;
        };

        // The dock: 16 px from the sides and 10 px above the bottom, 50 px high, radius 16.
        const auto dock = bounds("taskora-floating-dock");
        EXPECT_EQ(dock.origin, (ui::Point{16, 680}));
        EXPECT_EQ(dock.size, (ui::Size{1208, 50}));
        expect_near(at(18, 682), red, "dock corner outside the radius");
        expect_near(at(22, 705), over(g.dock_bg, red), "dock fill (left padding)", margin(g.dock_bg));
        expect_near(at(1219, 705), over(g.dock_bg, green), "dock fill (right padding)", margin(g.dock_bg));
        expect_near(at(22, 690), over(g.dock_bg, red), "dock fill inside the radius", margin(g.dock_bg));

        if (scene == Scene::DrawerAndQuickSettings) {
            const auto panel = bounds("taskora-app-drawer");
            EXPECT_EQ(panel.origin, (ui::Point{16, 198}));
            const Px panel_px = over(g.panel_bg, red);
            expect_near(at(panel.origin.x + 8, panel.origin.y + 200), panel_px, "drawer fill", margin(g.panel_bg));
            // Tile radius 12: the corner pixel shows the panel, the pixel inside the curve the tile.
            const auto tile = bounds("taskora-drawer-app-0");
            EXPECT_EQ(tile.size.width, 110);
            // (against the panel as drawn beside the tile, which carries the same shadow)
            const Px panel_here = at(tile.origin.x - 4, tile.origin.y + 30);
            expect_near(at(tile.origin.x + 1, tile.origin.y + 1), panel_here, "tile corner outside r 12");
            expect_near(at(tile.origin.x + 6, tile.origin.y + 6), over(g.subtle_fill, panel_here),
                        "tile fill inside r 12", 6);
            // Its icon: 42 px, radius 11, the lettered colour tile.
            const float ix = tile.origin.x + 34, iy = tile.origin.y + 11;
            const Px icon = px_of(tile_colour(tile_colour_index("com.example.app0")));
            expect_near(at(ix + 21, iy + 3), icon, "icon top middle");
            expect_near(at(ix + 5, iy + 5), icon, "icon inside r 11", 8);
            const Px icon_corner = at(ix + 1, iy + 1);
            EXPECT_GT(
                std::abs(icon_corner.r - icon.r) + std::abs(icon_corner.g - icon.g) + std::abs(icon_corner.b - icon.b),
                60)
                << "icon corner outside r 11";
            // The caret: an accent bar before the placeholder.
            const auto caret = bounds("taskora-caret");
            EXPECT_EQ(caret.size.height, 14);
            const Px bar = at(caret.origin.x + 0.5f, caret.origin.y + 7);
            const Px beside = at(caret.origin.x + 6, caret.origin.y + 1);
            const Px accent = px_of(g.accent);
            auto dist = [](Px a, Px b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); };
            EXPECT_LT(dist(bar, accent), dist(beside, accent) - 60) << "caret drawn in the accent";
            // Quick settings above the dock at the right, its chosen preset in the accent.
            const auto qs = bounds("taskora-quick-settings");
            EXPECT_EQ(qs.origin.x + qs.size.width, 1224);
            const auto hp = bounds("taskora-qs-res-HP");
            expect_near(at(hp.origin.x + 4, hp.origin.y + hp.size.height / 2), accent, "chosen preset", 6);
        } else {
            const std::string id = scene == Scene::Notifications ? "taskora-notif-center" : "taskora-file-manager";
            const auto panel = bounds(id);
            EXPECT_EQ(panel.origin.x + panel.size.width, 1224) << id;
            EXPECT_EQ(panel.origin.y + panel.size.height, 668) << id;
            expect_near(at(panel.origin.x + 6, panel.origin.y + panel.size.height / 2), over(g.panel_bg, green),
                        id + " fill", margin(g.panel_bg));
            expect_near(at(panel.origin.x + 1, panel.origin.y + 1), green, id + " corner outside r 16", 12);
        }
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Themes, PanelScreenshot, ::testing::Values(0, 1, 2));

}  // namespace
}  // namespace tesk::app::taskora::panels
