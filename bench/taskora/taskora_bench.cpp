// The desktop's 8 ms loop with four 540 x 960 app windows receiving 60 frames per second,
// through the real renderer (offscreen driver) and the framework's picture-only update path,
// measured on the UI thread per tick and per frame shown. The reference, in the same run, is
// what a minimal program does for the same pictures: per frame period four new frames uploaded
// into four textures, drawn as four textured quads where the desktop shows them, presented.
// Also reported: what an idle tick renders (it must render nothing).
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/ui/ratio_reporter.hpp"
#include "tesk-app/shell/assets.hpp"
#include "tesk-app/taskora/desktop_view.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"
#include "tesk-video/frame_slot.hpp"
#include "tesk-video/pixel_pool.hpp"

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
        state.PauseTiming();  // the sessions' side: decode into a pooled buffer, as the decoders do, and publish
        for (auto& s : slots) {
            auto pixels = video::acquire_pixels(shades[0].size());
            std::memcpy(pixels.data(), shades[++n % 2].data(), pixels.size());
            video::publish_video_frame(*s, W, H, 0, std::move(pixels));
        }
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

// The same four frames per period as a minimal SDL2/GL program shows them: each frame written
// into its own buffer by the session's side (timing paused, as for the pump), uploaded with
// glTexSubImage2D the way the renderer uploads (the BGRA bytes go in as RGBA and the texture's
// swizzle reads them back as BGRA: a GL_BGRA upload makes Mesa convert every pixel), drawn as
// one opaque textured quad each at the size and place the desktop gives them (four tiled
// windows, the pictures fitted to 292 x 520) in a window of the desktop's size, and presented.
// With the argument 0 it only uploads and presents (no quads drawn): the uploads' own share.
void BM_ReferenceMinimalProgram(benchmark::State& state) {
    const bool draw = state.range(0) != 0;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    constexpr int WINDOW_W = 1240, WINDOW_H = 740;
    SDL_Window* window = SDL_CreateWindow("ref", 0, 0, WINDOW_W, WINDOW_H, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        state.SkipWithError(SDL_GetError());
        if (window) SDL_DestroyWindow(window);
        return;
    }
    SDL_GL_MakeCurrent(window, context);
    SDL_GL_SetSwapInterval(0);
    const char* vertex = R"(#version 330 core
uniform vec4 u_dest;  // clip space: left, top, right, bottom
out vec2 v_uv;
void main() {
    vec2 c = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    v_uv = c;
    gl_Position = vec4(mix(u_dest.x, u_dest.z, c.x), mix(u_dest.y, u_dest.w, c.y), 0.0, 1.0);
}
)";
    const char* fragment = R"(#version 330 core
uniform sampler2D u_image;
in vec2 v_uv;
out vec4 o_color;
void main() { o_color = vec4(texture(u_image, v_uv).rgb, 1.0); }
)";
    auto shader = [](GLenum kind, const char* source) {
        const GLuint sh = glCreateShader(kind);
        glShaderSource(sh, 1, &source, nullptr);
        glCompileShader(sh);
        return sh;
    };
    const GLuint program = glCreateProgram();
    const GLuint vs = shader(GL_VERTEX_SHADER, vertex), fs = shader(GL_FRAGMENT_SHADER, fragment);
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    glUseProgram(program);
    const GLint dest = glGetUniformLocation(program, "u_dest");
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glViewport(0, 0, WINDOW_W, WINDOW_H);
    GLuint textures[WINDOWS];
    glGenTextures(WINDOWS, textures);
    for (GLuint t : textures) {
        glBindTexture(GL_TEXTURE_2D, t);
        const GLint swizzle[4] = {GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glClearColor(0.05f, 0.05f, 0.08f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const std::vector<std::uint8_t> shades[2] = {frame_bytes(40), frame_bytes(200)};
    std::vector<std::vector<std::uint8_t>> frames(WINDOWS, std::vector<std::uint8_t>(shades[0].size()));
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();  // the sessions' side: each new frame in its own buffer
        for (auto& f : frames) std::memcpy(f.data(), shades[++n % 2].data(), f.size());
        state.ResumeTiming();
        for (int i = 0; i < WINDOWS; ++i) {
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, frames[i].data());
            if (!draw) continue;
            const float x0 = 11.0f + 305.0f * static_cast<float>(i), y0 = 116.0f;
            const float x1 = x0 + 292.0f, y1 = y0 + 520.0f;
            glUniform4f(dest, x0 / WINDOW_W * 2 - 1, 1 - y0 / WINDOW_H * 2, x1 / WINDOW_W * 2 - 1,
                        1 - y1 / WINDOW_H * 2);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        SDL_GL_SwapWindow(window);
    }
    glDeleteTextures(WINDOWS, textures);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
}
BENCHMARK(BM_ReferenceMinimalProgram)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tesk::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double pump = 0, bare = 0, pump_wall = 0, bare_wall = 0, uploads = 0;
    for (const auto& [name, cpu] : reporter.cpu) {
        if (name.starts_with("BM_DesktopPumpFourWindows")) {
            pump = cpu;
            pump_wall = reporter.real[name];
        }
        if (name.starts_with("BM_ReferenceMinimalProgram/0")) uploads = cpu;
        if (name.starts_with("BM_ReferenceMinimalProgram/1")) {
            bare = cpu;
            bare_wall = reporter.real[name];
        }
    }
    if (pump > 0 && bare > 0) {
        std::printf(
            "desktop pump, 4 x %ux%u at 60 fps: %.3f ms UI-thread CPU per frame period (two ticks), "
            "%.3f ms per frame shown\n",
            W, H, pump, pump / WINDOWS);
        std::printf("minimal program, the same frames uploaded, drawn and presented: %.3f ms per period\n", bare);
        std::printf("ratio pump / minimal program: %.2fx (goal <= 1.2x)\n", pump / bare);
        if (uploads > 0)
            std::printf("the uploads alone (no quads drawn): %.3f ms per period; pump / uploads: %.2fx\n", uploads,
                        pump / uploads);
        std::printf("wall time per frame period: %.3f ms (goal <= 16.7 ms); minimal program %.3f ms\n", pump_wall,
                    bare_wall);
    }
    std::printf("an idle tick: %llu builds, %llu presents (goal: 0 and 0)\n",
                static_cast<unsigned long long>(g_idle_builds), static_cast<unsigned long long>(g_idle_presents));
    return 0;
}
