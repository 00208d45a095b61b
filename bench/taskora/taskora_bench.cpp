// The desktop's 8 ms loop with four 540 x 960 app windows receiving 60 frames per second,
// through the real renderer (offscreen driver) and the framework's picture-only update path,
// measured on the UI thread per tick and per frame shown. The reference, in the same run, is
// the bare texture uploads of the same frames (four glTexSubImage2D calls per frame period).
// Also reported: what an idle tick renders (it must render nothing).
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/ui/ratio_reporter.hpp"
#include "tesk-app/shell/assets.hpp"
#include "tesk-app/taskora/desktop_view.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"
#include "tesk-video/frame_slot.hpp"

namespace {

using namespace tesk;
using app::taskora::TaskoraDesktopView;
using View = TaskoraDesktopView;

constexpr std::uint32_t W = 540, H = 960;
constexpr int WINDOWS = 4;

std::vector<std::uint8_t> frame_bytes(std::uint8_t shade) {
    std::vector<std::uint8_t> b(std::size_t{W} * H * 4);
    for (std::size_t i = 0; i < b.size(); i += 4) {
        b[i] = shade;
        b[i + 1] = static_cast<std::uint8_t>(i >> 12);
        b[i + 2] = 90;
        b[i + 3] = 255;
    }
    return b;
}

std::uint64_t g_idle_builds = ~0ull;
std::uint64_t g_idle_presents = ~0ull;

// One iteration is one 60 fps frame period: two 8 ms ticks, the first after every window's
// session published a new frame, the second with nothing new.
void BM_DesktopPumpFourWindows(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("TESK_UI_SCALE", "1", 1);
    auto platform = ui::sdl::make_default_sdl_platform(std::make_shared<app::shell::EmbeddedAssets>());
    if (!platform) {
        state.SkipWithError(platform.error().message.c_str());
        return;
    }
    ui::App a(std::move(*platform));
    app::taskora::DesktopOpening o;
    o.serial = "bench";
    o.device_label = "Bench";
    o.open_marker = std::make_shared<std::atomic<bool>>(true);
    o.settings_file = std::filesystem::temp_directory_path() / "taskora-bench-settings.json";
    o.icon_folder = std::filesystem::temp_directory_path();
    o.wallpaper_folders = std::vector<std::filesystem::path>{};
    o.load_catalog = false;
    o.start_loop = false;
    const ui::WindowId id = app::taskora::open_desktop_window(a, std::move(o));
    std::vector<std::shared_ptr<video::FrameSlot>> slots;
    (void)a.update_window<View>(id, [&](View& v, ui::Window&, ui::Context<View>& cx) {
        for (int i = 0; i < WINDOWS; ++i) {
            app::taskora::open_app_window(v.state, v.services, "com.bench.app" + std::to_string(i));
            slots.push_back(v.state.windows.back().frame_slot);
        }
        app::taskora::tile_app_windows(v.state);
        cx.notify();
    });
    a.tick();
    auto tick = [&] {
        (void)a.update_window<View>(id, [](View& v, ui::Window&, ui::Context<View>& cx) {
            if (v.tick()) cx.notify();
        });
        a.draw_dirty_windows();
    };
    const std::vector<std::uint8_t> shades[2] = {frame_bytes(40), frame_bytes(200)};
    // The first frames turn the status texts into pictures (one build); later ones do not.
    for (auto& s : slots) video::publish_video_frame(*s, W, H, 0, shades[0]);
    tick();
    tick();
    int n = 0;
    std::uint64_t frames_shown = 0;
    const auto& stats = a.window(id)->frame_stats();
    for (auto _ : state) {
        state.PauseTiming();  // the sessions' side: decode and publish
        for (auto& s : slots) video::publish_video_frame(*s, W, H, 0, shades[++n % 2]);
        state.ResumeTiming();
        tick();
        frames_shown += WINDOWS;
        const auto builds = stats.builds, presents = stats.presents;
        tick();  // nothing new
        g_idle_builds = std::min(g_idle_builds, stats.builds - builds);
        g_idle_presents = std::min(g_idle_presents, stats.presents - presents);
    }
    state.counters["frames_shown"] = static_cast<double>(frames_shown);
    state.counters["builds"] = static_cast<double>(stats.builds);
    state.counters["picture_frames"] = static_cast<double>(stats.picture_frames);
    a.close_window_now(id);
}
BENCHMARK(BM_DesktopPumpFourWindows)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same four frames per period uploaded with glTexSubImage2D into four textures and
// presented, nothing else. The uploads are the renderer's: the BGRA bytes go in as RGBA and the
// texture's swizzle reads them back as BGRA (a GL_BGRA upload makes Mesa convert every pixel).
void BM_ReferenceBareUploads(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* window = SDL_CreateWindow("ref", 0, 0, 1240, 740, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        state.SkipWithError(SDL_GetError());
        if (window) SDL_DestroyWindow(window);
        return;
    }
    SDL_GL_MakeCurrent(window, context);
    GLuint textures[WINDOWS];
    glGenTextures(WINDOWS, textures);
    for (GLuint t : textures) {
        glBindTexture(GL_TEXTURE_2D, t);
        const GLint swizzle[4] = {GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    const std::vector<std::uint8_t> shades[2] = {frame_bytes(40), frame_bytes(200)};
    int n = 0;
    for (auto _ : state) {
        for (GLuint t : textures) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, shades[++n % 2].data());
        }
        SDL_GL_SwapWindow(window);
    }
    glDeleteTextures(WINDOWS, textures);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
}
BENCHMARK(BM_ReferenceBareUploads)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tesk::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double pump = 0, bare = 0, pump_wall = 0;
    for (const auto& [name, cpu] : reporter.cpu) {
        if (name.starts_with("BM_DesktopPumpFourWindows")) {
            pump = cpu;
            pump_wall = reporter.real[name];
        }
        if (name.starts_with("BM_ReferenceBareUploads")) bare = cpu;
    }
    if (pump > 0 && bare > 0) {
        std::printf(
            "desktop pump, 4 x %ux%u at 60 fps: %.3f ms UI-thread CPU per frame period (two ticks), "
            "%.3f ms per frame shown\n",
            W, H, pump, pump / WINDOWS);
        std::printf("bare texture uploads of the same frames: %.3f ms per period\n", bare);
        std::printf("ratio pump / bare uploads: %.2fx (goal <= 1.2x)\n", pump / bare);
        std::printf("wall time per frame period: %.3f ms (goal <= 16.7 ms)\n", pump_wall);
    }
    std::printf("an idle tick: %llu builds, %llu presents (goal: 0 and 0)\n",
                static_cast<unsigned long long>(g_idle_builds), static_cast<unsigned long long>(g_idle_presents));
    return 0;
}
