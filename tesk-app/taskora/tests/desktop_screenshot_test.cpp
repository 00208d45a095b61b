// The desktop window through the real renderer (offscreen driver, Mesa software GL) at
// 1240 x 740, in the three glass themes and both app themes: a cover wallpaper and two app
// windows with their frames, checked at chosen pixels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string_view>
#include <unistd.h>

#include "tesk-app/shell/assets.hpp"
#include "tesk-app/taskora/desktop_ops.hpp"
#include "tesk-app/taskora/desktop_view.hpp"
#include "tesk-app/taskora/glass.hpp"
#include "tesk-app/theme/palette.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"

namespace tesk::app::taskora {
namespace {

namespace fs = std::filesystem;
using View = TaskoraDesktopView;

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

std::shared_ptr<const ui::PixelImage> solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto image = std::make_shared<ui::PixelImage>();
    image->id = ui::next_pixel_image_id();
    image->width = w;
    image->height = h;
    image->bgra.resize(static_cast<std::size_t>(w * h * 4));
    for (std::size_t i = 0; i < image->bgra.size(); i += 4) {
        image->bgra[i] = b;
        image->bgra[i + 1] = g;
        image->bgra[i + 2] = r;
        image->bgra[i + 3] = 255;
    }
    return image;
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

class DesktopScreenshot : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(DesktopScreenshot, WallpaperAndTwoFramedWindows) {
    const auto [glass, light] = GetParam();
    const fs::path dir = fs::temp_directory_path() / ("taskora-shot-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path wallpaper = dir / "pantai.png";
    write_png(wallpaper, 320, 200, {200, 40, 80}, {30, 160, 90});
    ::setenv("TESK_UI_SCALE", "1", 1);
    theme::set_light_theme(light);
    auto platform = ui::sdl::make_default_sdl_platform(std::make_shared<shell::EmbeddedAssets>());
    if (!platform) GTEST_SKIP() << "no SDL video: " << platform.error().message;
    ui::App app(std::move(*platform));
    std::optional<ui::PlatformWindow::Capture> shot, toasted, dragged;
    std::map<std::string, ui::Bounds> boxes;  // of the texts sampled below
    app.run([&, glass = glass](ui::App& a) {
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
        (void)a.update_window<View>(id, [&](View& v, ui::Window&, ui::Context<View>& cx) {
            v.state.glass_theme = static_cast<GlassTheme>(glass);
            v.state.wallpaper_path = wallpaper;
            refresh_layout(v.state, {1240, 648});  // the desktop area of this window, before its first render
            open_app_window(v.state, v.services, "com.example.alpha");
            open_app_window(v.state, v.services, "com.example.beta");
            v.state.windows[0].image = solid(54, 96, 250, 200, 20);
            v.state.windows[1].image = solid(96, 96, 20, 120, 250);  // square: bands above and below
            cx.notify();
        });
        a.spawn([&a, id, &shot, &toasted, &dragged, &boxes]() -> ui::Task {
            // File images decode off the UI thread: take frames until the wallpaper shows.
            for (int i = 0; i < 300; ++i) {
                if (ui::Window* w = a.window(id)) {
                    w->platform_window().request_capture();
                    w->refresh();
                }
                co_await a.timer(std::chrono::milliseconds(20));
                ui::Window* w = a.window(id);
                if (!w) co_return;
                if (auto c = w->platform_window().take_capture()) {
                    const std::uint8_t* q = c->rgba.data() + (static_cast<std::size_t>(600) * c->width + 1200) * 4;
                    shot = std::move(c);
                    if (q[1] > 60) break;  // the green right half of the wallpaper
                }
            }
            (void)a.update_window<View>(id, [](View& v, ui::Window&, ui::Context<View>& cx) {
                show_toast(v.state, v.services, "Wallpaper diganti ke Pantai");
                cx.notify();
            });
            for (int i = 0; i < 50 && !toasted; ++i) {
                if (ui::Window* w = a.window(id)) {
                    w->platform_window().request_capture();
                    w->refresh();
                }
                co_await a.timer(std::chrono::milliseconds(20));
                if (ui::Window* w = a.window(id)) toasted = w->platform_window().take_capture();
            }
            if (ui::Window* w = a.window(id)) {
                for (const char* box : {"taskora-name-1", "taskora-name-2", "taskora-toast"})
                    if (const ui::FrameNode* n = w->find(box)) boxes[box] = n->bounds;
                // Files dragged from the PC over the window: the root's border shows over the desktop.
                w->dispatch_drag_over(ui::Point{600, 400});
                for (int i = 0; i < 50 && !dragged; ++i) {
                    w->platform_window().request_capture();
                    w->refresh();
                    co_await a.timer(std::chrono::milliseconds(20));
                    w = a.window(id);
                    if (!w) co_return;
                    dragged = w->platform_window().take_capture();
                }
                w->dispatch_drag_over(std::nullopt);
            }
            if (ui::Window* w = a.window(id)) w->remove_window();
        });
    });
    fs::remove_all(dir);
    ASSERT_TRUE(shot.has_value());
    ASSERT_EQ(shot->width, 1240);
    ASSERT_EQ(shot->height, 740);
    if (const char* out = std::getenv("TASKORA_SHOT_DIR")) {
        for (const auto& [frame, name] :
             {std::pair{&*shot, "desktop-"}, std::pair{toasted ? &*toasted : nullptr, "toast-"},
              std::pair{dragged ? &*dragged : nullptr, "drag-"}}) {
            if (!frame) continue;
            std::ofstream ppm(fs::path(out) / (name + std::to_string(glass) + (light ? "-light" : "-dark") + ".ppm"),
                              std::ios::binary);
            ppm << "P6\n" << frame->width << " " << frame->height << "\n255\n";
            for (std::size_t i = 0; i < frame->rgba.size(); i += 4)
                ppm.write(reinterpret_cast<const char*>(&frame->rgba[i]), 3);
        }
    }
    auto at = [&](int x, int y) {
        const std::uint8_t* q = shot->rgba.data() + (static_cast<std::size_t>(y) * shot->width + x) * 4;
        return Px{static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])};
    };
    auto expect_near = [&](Px got, Px want, const char* what, float tol = 3) {
        EXPECT_NEAR(got.r, want.r, tol) << what;
        EXPECT_NEAR(got.g, want.g, tol) << what;
        EXPECT_NEAR(got.b, want.b, tol) << what;
    };
    const ui::Rgba tint = ui::rgba(0x05091238);
    // Cover fit: the left half of the picture on the left of the desktop, the right on the right.
    expect_near(at(1000, 670), over(tint, {30, 160, 90}), "wallpaper right half, tinted (above the dock)");
    expect_near(at(1200, 400), over(tint, {30, 160, 90}), "wallpaper right edge");
    // Window 1 at (24, 16) and window 2 (focused, on top) at (366, 28) of the desktop.
    const auto& g = glass_palette(static_cast<GlassTheme>(glass));
    const Px window_bg = px_of(light ? ui::rgb(0xE4E8F2) : ui::rgb(0x0E1217));
    // (below the buttons and the title, above the header's bottom border)
    expect_near(at(100, 30 + 16 + 28), over(g.header_other, window_bg), "header of the other window");
    expect_near(at(600, 30 + 28 + 28), over(g.header_focused, window_bg), "header of the focused window");
    // The pictures, contained in the stages.
    expect_near(at(366 + 162, 30 + 28 + 32 + 288), {20, 120, 250}, "picture of window 2");
    expect_near(at(24 + 100, 30 + 16 + 32 + 288), {250, 200, 20}, "picture of window 1");
    // Rounded corner (r 12): the very corner pixel of window 1 shows the wallpaper, the frame's
    // inside does not.
    const Px corner = at(24, 46);
    EXPECT_GT(corner.r, 120) << "window corner clipped to the wallpaper (red left half)";
    // Shadow under window 2: darker than the bare wallpaper of the same half.
    const int below = 30 + 28 + 576 + 32 + 4;
    // (the bare wallpaper beside it: the dock lies further down)
    EXPECT_LT(at(520, below).r + 8, at(5, below).r) << "shadow below window 2";
    // The square picture of window 2 leaves stage-coloured bands; the grip sits in the lower
    // right corner over the band.
    expect_near(at(366 + 162, 30 + 28 + 32 + 40), {6, 8, 12}, "stage band above the picture");
    const Px grip = at(366 + 324 - 5, 30 + 28 + 32 + 576 - 5);
    expect_near(grip, over(ui::rgba(0x3B82F644), {6, 8, 12}), "resize grip", 6);

    // The window names and the toast, read off the pixels: the glyph pixel farthest from the
    // ground beside the text keeps a contrast of at least 3:1 with it.
    ASSERT_TRUE(toasted.has_value());
    auto rgb_at = [&](float x, float y) {
        const std::uint8_t* q =
            toasted->rgba.data() + (static_cast<std::size_t>(y) * toasted->width + static_cast<std::size_t>(x)) * 4;
        return ui::Rgba{q[0] / 255.0f, q[1] / 255.0f, q[2] / 255.0f, 1};
    };
    for (const char* box : {"taskora-name-1", "taskora-name-2", "taskora-toast"}) {
        ASSERT_TRUE(boxes.contains(box)) << box;
        const ui::Bounds b = boxes.at(box);
        const bool toast = std::string_view(box) == "taskora-toast";
        // The ground: just inside the toast's padding, or just left of a name.
        const ui::Rgba ground =
            toast ? rgb_at(b.left() + 4, b.top() + 3) : rgb_at(b.left() - 2, b.top() + b.size.height / 2);
        float best = 1;
        for (float y = b.top() + 1; y < b.bottom() - 1; y += 1)
            for (float x = b.left() + 1; x < std::min(b.right() - 1, b.left() + 200); x += 1)
                best = std::max(best, ui::contrast_ratio(rgb_at(x, y), ground));
        EXPECT_GE(best, 3.0f) << box << " glass " << glass << (light ? " light" : " dark");
    }

    // During a drag the root's 2 px accent border lies over the wallpaper and the title bar.
    ASSERT_TRUE(dragged.has_value());
    const ui::Rgba accent = light ? ui::rgb(0x7EC4F0) : ui::rgb(0x99D5F9);
    auto drag_at = [&](int x, int y) {
        const std::uint8_t* q = dragged->rgba.data() + (static_cast<std::size_t>(y) * dragged->width + x) * 4;
        return Px{static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])};
    };
    for (const auto& [x, y] : {std::pair{0, 400}, std::pair{1, 400}, std::pair{1239, 300}, std::pair{600, 739},
                               std::pair{600, 0}, std::pair{1000, 670}})
        if (y != 670) expect_near(drag_at(x, y), px_of(accent), "drag-over border");
    expect_near(drag_at(1000, 670), over(tint, {30, 160, 90}), "inside the border the desktop is unchanged");
}

INSTANTIATE_TEST_SUITE_P(Themes, DesktopScreenshot,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(false, true)));

}  // namespace
}  // namespace tesk::app::taskora
