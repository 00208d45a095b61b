// The desktop with its dock and each panel open, through the real renderer (offscreen driver,
// Mesa software GL) at 1240 x 740 in the three glass themes: rounded corners of the dock, the
// drawer's tiles and their icons, the search caret, and the panels' fills, at chosen pixels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "tesk-app/shell/assets.hpp"
#include "tesk-app/taskora/glass.hpp"
#include "tesk-app/taskora/panels/panels.hpp"
#include "tesk-app/taskora/tile.hpp"
#include "tesk-app/theme/palette.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"

namespace tesk::app::taskora::panels {
namespace {

// A PNG of two colour halves, stored without compression.
void write_png(const fs::path& path, int w, int h, std::array<std::uint8_t, 3> left,
               std::array<std::uint8_t, 3> right) {
    auto crc32 = [](const std::vector<std::uint8_t>& d) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (auto b : d) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return ~c;
    };
    auto be32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    };
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        for (int x = 0; x < w; ++x) {
            const auto& c = x < w / 2 ? left : right;
            raw.insert(raw.end(), c.begin(), c.end());
        }
    }
    std::vector<std::uint8_t> z = {0x78, 0x01};
    for (std::size_t at = 0; at < raw.size(); at += 65535) {
        const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(65535, raw.size() - at));
        z.push_back(at + n >= raw.size() ? 1 : 0);
        z.push_back(n & 0xFF);
        z.push_back(n >> 8);
        z.push_back(~n & 0xFF);
        z.push_back((~n >> 8) & 0xFF);
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                 raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    std::uint32_t a = 1, b = 0;
    for (auto v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    be32(z, (b << 16) | a);
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        be32(png, static_cast<std::uint32_t>(data.size()));
        std::vector<std::uint8_t> typed(type, type + 4);
        typed.insert(typed.end(), data.begin(), data.end());
        png.insert(png.end(), typed.begin(), typed.end());
        be32(png, crc32(typed));
    };
    std::vector<std::uint8_t> ihdr;
    be32(ihdr, static_cast<std::uint32_t>(w));
    be32(ihdr, static_cast<std::uint32_t>(h));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

struct Px {
    float r, g, b;
};
Px over(ui::Rgba top, Px below) {
    return {top.r * 255 * top.a + below.r * (1 - top.a), top.g * 255 * top.a + below.g * (1 - top.a),
            top.b * 255 * top.a + below.b * (1 - top.a)};
}
Px px_of(ui::Rgba c) {
    return {c.r * 255, c.g * 255, c.b * 255};
}

enum class Scene { DrawerAndQuickSettings, Notifications, Files };

struct Shot {
    ui::PlatformWindow::Capture capture;
    std::map<std::string, ui::Bounds> bounds;
};

std::optional<Shot> take(int glass, Scene scene, const fs::path& dir, const fs::path& wallpaper) {
    auto platform = ui::sdl::make_default_sdl_platform(std::make_shared<shell::EmbeddedAssets>());
    if (!platform) return std::nullopt;
    ui::App app(std::move(*platform));
    std::optional<Shot> shot;
    app.run([&](ui::App& a) {
        DesktopOpening o;
        o.serial = "fake-1";
        o.device_label = "Pixel";
        o.open_marker = std::make_shared<std::atomic<bool>>(true);
        o.settings_file = dir / "tesk_settings.json";
        o.icon_folder = dir / "icons";
        o.wallpaper_folders = std::vector<fs::path>{dir / "none"};
        o.load_catalog = false;
        o.start_loop = false;
        const ui::WindowId id = open_desktop_window(a, std::move(o));
        (void)a.update_window<View>(id, [&](View& v, ui::Window&, VCx& cx) {
            auto& s = v.state;
            s.glass_theme = static_cast<GlassTheme>(glass);
            s.wallpaper_path = wallpaper;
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
            cx.notify();
        });
        a.spawn([&a, id, &shot]() -> ui::Task {
            for (int i = 0; i < 300; ++i) {
                if (ui::Window* w = a.window(id)) {
                    w->platform_window().request_capture();
                    w->refresh();
                }
                co_await a.timer(std::chrono::milliseconds(20));
                ui::Window* w = a.window(id);
                if (!w) co_return;
                if (auto c = w->platform_window().take_capture()) {
                    const std::uint8_t* q = c->rgba.data() + (static_cast<std::size_t>(600) * c->width + 700) * 4;
                    Shot s{std::move(*c), {}};
                    for (const auto& n : w->nodes()) {
                        const std::string& key = n.element->element_id();
                        if (!key.empty()) s.bounds[key] = n.bounds;
                    }
                    shot = std::move(s);
                    if (q[1] > 60) break;  // the wallpaper's green half has been decoded
                }
            }
            if (ui::Window* w = a.window(id)) w->remove_window();
        });
    });
    return shot;
}

class PanelScreenshot : public ::testing::TestWithParam<int> {};

TEST_P(PanelScreenshot, DockAndPanels) {
    const int glass = GetParam();
    const auto& g = glass_palette(static_cast<GlassTheme>(glass));
    const fs::path dir = fs::temp_directory_path() / ("taskora-panel-shot-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path wallpaper = dir / "pantai.png";
    write_png(wallpaper, 320, 200, {200, 40, 80}, {30, 160, 90});
    ::setenv("TESK_UI_SCALE", "1", 1);
    theme::set_light_theme(false);
    const ui::Rgba tint = ui::rgba(0x05091238);
    const Px red = over(tint, {200, 40, 80});
    const Px green = over(tint, {30, 160, 90});

    for (Scene scene : {Scene::DrawerAndQuickSettings, Scene::Notifications, Scene::Files}) {
        auto shot = take(glass, scene, dir, wallpaper);
        if (!shot) GTEST_SKIP() << "no SDL video";
        const auto& cap = shot->capture;
        ASSERT_EQ(cap.width, 1240);
        ASSERT_EQ(cap.height, 740);
        if (const char* out = std::getenv("TASKORA_SHOT_DIR")) {
            std::ofstream ppm(fs::path(out) / ("panels-" + std::to_string(glass) + "-" +
                                               std::to_string(static_cast<int>(scene)) + ".ppm"),
                              std::ios::binary);
            ppm << "P6\n" << cap.width << " " << cap.height << "\n255\n";
            for (std::size_t i = 0; i < cap.rgba.size(); i += 4)
                ppm.write(reinterpret_cast<const char*>(&cap.rgba[i]), 3);
        }
        auto at = [&](float x, float y) {
            const std::uint8_t* q =
                cap.rgba.data() + (static_cast<std::size_t>(y) * cap.width + static_cast<std::size_t>(x)) * 4;
            return Px{static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])};
        };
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
