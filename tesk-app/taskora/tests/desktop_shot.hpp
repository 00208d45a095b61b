#pragma once
// Screenshots of the desktop window through the real renderer (offscreen driver, Mesa software
// GL) at 1240 x 740: a two-colour wallpaper file, the view set up by the test, the frame taken
// once the wallpaper has decoded, then one frame after each follow-up step, each with the bounds
// of every element that has an id.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tesk-app/shell/assets.hpp"
#include "tesk-app/taskora/desktop_view.hpp"
#include "tesk-app/taskora/tests/desktop_fixture.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"

namespace tesk::app::taskora::testing {

// A PNG of two colour halves, stored without compression.
inline void write_png(const std::filesystem::path& path, int w, int h, std::array<std::uint8_t, 3> left,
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
// `top` blended over `below`.
inline Px over(ui::Rgba top, Px below) {
    return {top.r * 255 * top.a + below.r * (1 - top.a), top.g * 255 * top.a + below.g * (1 - top.a),
            top.b * 255 * top.a + below.b * (1 - top.a)};
}
inline Px px_of(ui::Rgba c) {
    return {c.r * 255, c.g * 255, c.b * 255};
}

// The wallpaper every shot uses: red on the left half, green on the right.
inline constexpr std::array<std::uint8_t, 3> WALLPAPER_LEFT{200, 40, 80};
inline constexpr std::array<std::uint8_t, 3> WALLPAPER_RIGHT{30, 160, 90};

struct DesktopShot {
    ui::PlatformWindow::Capture capture;
    std::map<std::string, ui::Bounds> bounds;

    Px at(float x, float y) const {
        const std::uint8_t* q =
            capture.rgba.data() + (static_cast<std::size_t>(y) * capture.width + static_cast<std::size_t>(x)) * 4;
        return Px{static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])};
    }
    // Keeps the shot as <TASKORA_SHOT_DIR>/<name>.ppm when that variable is set.
    void save_when_asked(const std::string& name) const {
        const char* out = std::getenv("TASKORA_SHOT_DIR");
        if (!out) return;
        std::ofstream ppm(std::filesystem::path(out) / (name + ".ppm"), std::ios::binary);
        ppm << "P6\n" << capture.width << " " << capture.height << "\n255\n";
        for (std::size_t i = 0; i < capture.rgba.size(); i += 4)
            ppm.write(reinterpret_cast<const char*>(&capture.rgba[i]), 3);
    }
};

// A change made once the first shot is in, followed by one more frame kept under `name`:
// `on_view` runs on the view (which is then redrawn), `on_window` on the window; either may be
// empty.
struct FollowUp {
    std::string name;
    std::function<void(TaskoraDesktopView&)> on_view;
    std::function<void(ui::Window&)> on_window;
};

struct ShotOutcome {
    std::optional<std::string> no_video;            // why SDL video could not start (the test skips)
    std::optional<DesktopShot> shot;                // none when no frame was captured
    std::map<std::string, DesktopShot> follow_ups;  // by step name; a step whose frame never came is missing
};

inline DesktopShot shot_of(const ui::Window& w, ui::PlatformWindow::Capture capture) {
    DesktopShot s{std::move(capture), {}};
    for (const auto& n : w.nodes()) {
        const std::string& key = n.element->element_id();
        if (!key.empty()) s.bounds[key] = n.bounds;
    }
    return s;
}

// Opens the desktop window (no catalogue load, no loop) with its files in `dir` and the
// wallpaper file `wallpaper`, lets `prepare` set up the view before the first frame, and takes
// frames until the pixel at `probe` shows the wallpaper's green half (file images decode off
// the UI thread). Then runs each of `follow_ups` in turn and takes the next frame after it.
inline ShotOutcome take_desktop_shot(const std::filesystem::path& dir, const std::filesystem::path& wallpaper,
                                     const std::function<void(TaskoraDesktopView&)>& prepare, ui::Point probe,
                                     const std::vector<FollowUp>& follow_ups = {}) {
    auto platform = ui::sdl::make_default_sdl_platform(std::make_shared<shell::EmbeddedAssets>());
    if (!platform) return {platform.error().message, std::nullopt, {}};
    ui::App app(std::move(*platform));
    ShotOutcome out;
    app.run([&](ui::App& a) {
        const ui::WindowId id = open_desktop_window(a, test_opening(dir, "Pixel", dir / "none"));
        (void)a.update_window<TaskoraDesktopView>(
            id, [&](TaskoraDesktopView& v, ui::Window&, ui::Context<TaskoraDesktopView>& cx) {
                v.state.wallpaper_path = wallpaper;
                prepare(v);
                cx.notify();
            });
        a.spawn([&a, id, &out, probe, &follow_ups]() -> ui::Task {
            // Step 0 takes the first shot; step k after that follows follow_ups[k - 1].
            for (std::size_t step = 0; step <= follow_ups.size(); ++step) {
                const FollowUp* follow = step > 0 ? &follow_ups[step - 1] : nullptr;
                if (follow && follow->on_view)
                    (void)a.update_window<TaskoraDesktopView>(
                        id, [&](TaskoraDesktopView& v, ui::Window&, ui::Context<TaskoraDesktopView>& cx) {
                            follow->on_view(v);
                            cx.notify();
                        });
                if (follow && follow->on_window)
                    if (ui::Window* w = a.window(id)) follow->on_window(*w);
                for (int i = 0; i < (follow ? 50 : 300); ++i) {
                    if (ui::Window* w = a.window(id)) {
                        w->platform_window().request_capture();
                        w->refresh();
                    }
                    co_await a.timer(std::chrono::milliseconds(20));
                    ui::Window* w = a.window(id);
                    if (!w) co_return;
                    auto c = w->platform_window().take_capture();
                    if (!c) continue;
                    DesktopShot s = shot_of(*w, std::move(*c));
                    if (follow) {
                        out.follow_ups.emplace(follow->name, std::move(s));
                        break;
                    }
                    const bool decoded = s.at(probe.x, probe.y).g > 60;
                    out.shot = std::move(s);
                    if (decoded) break;
                }
            }
            if (ui::Window* w = a.window(id)) w->remove_window();
        });
    });
    return out;
}

}  // namespace tesk::app::taskora::testing
