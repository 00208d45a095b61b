// The mirror window's frame path at 1080 x 2400: per shown frame, take from the frame slot,
// make the picture (the pixels moved, not copied), upload and present through the picture-only
// path (no build or layout of the window), alternated with a minimal SDL2/GL program doing the
// same (upload, one textured quad, present, a window of the same size), beside a bare texture
// upload of the same frame. Then the slot-to-picture delay of the real frame loop,
// woken by the slot's publish, with a producer at 60 frames per second.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "tesk-app/mirror_window/frame_loop.hpp"
#include "tesk-app/mirror_window/frame_pump.hpp"
#include "tesk-ui/app.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"
#include "tesk-video/pixel_pool.hpp"

using namespace tesk;
using namespace tesk::app::mirror_window;

namespace {

constexpr std::uint32_t FW = 1080, FH = 2400;
constexpr std::size_t BYTES = std::size_t{FW} * FH * 4;

struct NoAssets final : ui::AssetSource {
    std::optional<std::span<const std::uint8_t>> load(std::string_view) const override { return std::nullopt; }
};

// The mirror canvas: the picture contained in the #06080C canvas below a 32 px bar.
struct Stage {
    std::shared_ptr<ui::PictureSource> picture = ui::PictureSource::create();
    FrameView frame;
    ui::Element render(ui::Window&, ui::Context<Stage>&) {
        return ui::div()
            .size_full()
            .flex_col()
            .bg(ui::rgb(0x06080C))
            .child(ui::div().h(ui::px(32)).w_full().bg(ui::rgb(0x0D1117)))
            .child(ui::div().flex_1().w_full().min_h(ui::px(0)).child(
                ui::picture(picture).size_full().object_fit(ui::ObjectFit::Contain)));
    }
};

struct StageOps final : FrameWindowOps {
    Stage& stage;
    explicit StageOps(Stage& s) : stage(s) {}
    void fit(std::uint32_t w, std::uint32_t h) override { stage.frame.frame_size = FrameSize{w, h}; }
    void release_image(std::shared_ptr<const ui::PixelImage>) override {}
    void picture_changed() override { stage.picture->set(stage.frame.current_image); }
};

std::vector<std::uint8_t> pixels(std::uint8_t v) {
    return std::vector<std::uint8_t>(BYTES, v);
}

constexpr int WIN_W = 418, WIN_H = 960;

// The minimal SDL2/GL program a peer would write: a window of the same size, the frame
// uploaded as RGBA with a BGRA swizzle, one textured quad (the picture contained below the
// bar), present.
class MinimalGl {
public:
    bool open() {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        win_ = SDL_CreateWindow("minimal", 0, 0, WIN_W, WIN_H, SDL_WINDOW_OPENGL);
        ctx_ = win_ ? SDL_GL_CreateContext(win_) : nullptr;
        if (!ctx_) return false;
        SDL_GL_MakeCurrent(win_, ctx_);
        SDL_GL_SetSwapInterval(0);
        const char* vs = R"(#version 330 core
out vec2 uv;
uniform vec4 dest;
void main() {
    vec2 c = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    uv = vec2(c.x, c.y);
    gl_Position = vec4(mix(dest.xy, dest.zw, c), 0.0, 1.0);
})";
        const char* fs = R"(#version 330 core
in vec2 uv;
out vec4 color;
uniform sampler2D image;
void main() { color = texture(image, uv); })";
        program_ = glCreateProgram();
        for (auto [kind, src] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
            const GLuint sh = glCreateShader(kind);
            glShaderSource(sh, 1, &src, nullptr);
            glCompileShader(sh);
            glAttachShader(program_, sh);
            glDeleteShader(sh);
        }
        glLinkProgram(program_);
        glUseProgram(program_);
        // The picture contained in the window below a 32 px bar, in clip space (y up).
        const float area_h = WIN_H - 32.0f, s = std::min(WIN_W / float(FW), area_h / float(FH));
        const float w = FW * s, h = FH * s, x0 = (WIN_W - w) / 2, y0 = 32 + (area_h - h) / 2;
        glUniform4f(glGetUniformLocation(program_, "dest"), x0 / WIN_W * 2 - 1, 1 - y0 / WIN_H * 2,
                    (x0 + w) / WIN_W * 2 - 1, 1 - (y0 + h) / WIN_H * 2);
        glGenVertexArrays(1, &vao_);
        glGenTextures(1, &tex_);
        glBindTexture(GL_TEXTURE_2D, tex_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        const GLint swizzle[4] = {GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, FW, FH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        return true;
    }
    ~MinimalGl() {
        if (ctx_) {
            SDL_GL_MakeCurrent(win_, ctx_);
            glDeleteTextures(1, &tex_);
            glDeleteVertexArrays(1, &vao_);
            glDeleteProgram(program_);
            SDL_GL_DeleteContext(ctx_);
        }
        if (win_) SDL_DestroyWindow(win_);
    }
    // One shown frame, finished.
    void show(const std::vector<std::uint8_t>& frame) {
        SDL_GL_MakeCurrent(win_, ctx_);
        glViewport(0, 0, WIN_W, WIN_H);
        glClearColor(0.02f, 0.03f, 0.05f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindTexture(GL_TEXTURE_2D, tex_);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, FW, FH, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
        glUseProgram(program_);
        glBindVertexArray(vao_);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        SDL_GL_SwapWindow(win_);
        glFinish();
    }

private:
    SDL_Window* win_ = nullptr;
    SDL_GLContext ctx_ = nullptr;
    GLuint program_ = 0, vao_ = 0, tex_ = 0;
};

double g_shown_ms = -1, g_minimal_ms = -1;

// Our shown frame and the minimal program's, alternately, each finished before the other
// starts: take from the slot, make the picture, upload and present through the picture-only
// path (no build or layout of the window).
void BM_ShownFrameAgainstMinimalGl(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("TESK_UI_SCALE", "1", 1);
    auto p = ui::sdl::make_default_sdl_platform(std::make_shared<NoAssets>());
    if (!p) {
        state.SkipWithError(p.error().message.c_str());
        return;
    }
    ui::App app(std::move(*p));
    ui::WindowOptions o;
    o.size = {WIN_W, WIN_H};
    ui::Entity<Stage> stage;
    const auto id = *app.open_window(o, [&](ui::Window&, ui::App& a) {
        stage = a.new_entity<Stage>([](ui::Context<Stage>&) { return Stage{}; });
        return stage;
    });
    MinimalGl minimal;
    if (!minimal.open()) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    video::FrameSlot slot;
    std::vector<std::uint8_t> spare[2] = {pixels(0x40), pixels(0x80)};
    const std::vector<std::uint8_t> minimal_frames[2] = {pixels(0x40), pixels(0x80)};
    int i = 0;
    // The first frame lays the window out; the timed ones take the picture-only path.
    video::publish_video_frame(slot, FW, FH, 0, pixels(0x20));
    stage.update(app, [&](Stage& s, ui::Context<Stage>& cx) {
        StageOps ops(s);
        frame_loop_tick(slot, false, s.frame, ops);
        cx.notify();
    });
    app.tick();
    glFinish();
    minimal.show(minimal_frames[0]);
    ui::Window& w = *app.window(id);
    const auto builds = w.frame_stats().builds;
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, theirs{};
    std::int64_t frames = 0;
    for (auto _ : state) {
        // The decoder's side: a buffer published into the slot.
        auto& buf = spare[i % 2];
        if (buf.size() != BYTES) buf = pixels(static_cast<std::uint8_t>(i));
        video::publish_video_frame(slot, FW, FH, 0, std::move(buf));
        auto t0 = Clock::now();
        stage.update(app, [&](Stage& s, ui::Context<Stage>&) {
            StageOps ops(s);
            frame_loop_tick(slot, false, s.frame, ops);
        });
        app.tick();  // presents the last scene with the new picture uploaded
        glFinish();  // the app's context is current after its present
        ours += Clock::now() - t0;
        t0 = Clock::now();
        minimal.show(minimal_frames[i % 2]);
        theirs += Clock::now() - t0;
        ++frames;
        ++i;
    }
    if (w.frame_stats().builds != builds) state.SkipWithError("a new frame rebuilt the window");
    state.counters["rebuilds"] = static_cast<double>(w.frame_stats().builds - builds);
    if (frames) {
        g_shown_ms = std::chrono::duration<double, std::milli>(ours).count() / static_cast<double>(frames);
        g_minimal_ms = std::chrono::duration<double, std::milli>(theirs).count() / static_cast<double>(frames);
        state.counters["shown_ms"] = g_shown_ms;
        state.counters["minimal_ms"] = g_minimal_ms;
    }
    app.close_window_now(id);
}
BENCHMARK(BM_ShownFrameAgainstMinimalGl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The same bytes into a texture of the same size and format, then a finish.
void BM_BareTextureUpload(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* win = SDL_CreateWindow("upload", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext ctx = win ? SDL_GL_CreateContext(win) : nullptr;
    if (!ctx) {
        state.SkipWithError(SDL_GetError());
        if (win) SDL_DestroyWindow(win);
        return;
    }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    const GLint swizzle[4] = {GL_BLUE, GL_GREEN, GL_RED, GL_ALPHA};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    std::vector<std::uint8_t> frames[2] = {pixels(0x40), pixels(0x80)};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, FW, FH, 0, GL_RGBA, GL_UNSIGNED_BYTE, frames[0].data());
    glFinish();
    int i = 0;
    for (auto _ : state) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, FW, FH, GL_RGBA, GL_UNSIGNED_BYTE, frames[++i % 2].data());
        glFinish();
    }
    glDeleteTextures(1, &tex);
    SDL_GL_DeleteContext(ctx);
    SDL_DestroyWindow(win);
}
BENCHMARK(BM_BareTextureUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

double g_p50 = -1, g_p99 = -1;
int g_shown = 0;

// The real frame loop (woken by the slot's publish, and its 4 ms tick) with a producer at
// 60 fps: the time from publish to the picture being set, per shown frame.
void BM_SlotToPictureDelay(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("TESK_UI_SCALE", "1", 1);
    for (auto _ : state) {
        auto p = ui::sdl::make_default_sdl_platform(std::make_shared<NoAssets>());
        if (!p) {
            state.SkipWithError(p.error().message.c_str());
            return;
        }
        ui::App app(std::move(*p));
        auto slot = std::make_shared<video::FrameSlot>();
        using Clock = std::chrono::steady_clock;
        std::vector<std::atomic<std::int64_t>> published(2000);
        std::vector<double> delays;
        std::atomic<bool> stop{false};
        // The decoder's side: a frame every 1/60 s, its publish time noted by sequence.
        std::thread producer([&] {
            auto next = Clock::now();
            for (std::size_t seq = 1; seq < published.size() && !stop.load(); ++seq) {
                std::this_thread::sleep_until(next);
                next += std::chrono::microseconds(16667);
                auto buf = video::acquire_pixels(BYTES);
                published[seq].store(Clock::now().time_since_epoch().count());
                video::publish_video_frame(*slot, FW, FH, 0, std::move(buf));
            }
        });
        app.run([&](ui::App& a) {
            ui::WindowOptions o;
            o.size = {418, 960};
            ui::Entity<Stage> stage;
            const auto id = *a.open_window(o, [&](ui::Window&, ui::App& ap) {
                stage = ap.new_entity<Stage>([](ui::Context<Stage>&) { return Stage{}; });
                return stage;
            });
            start_frame_pump(a, id, slot, [&a, id, stage, slot, &published, &delays, &stop]() {
                stage.update(a, [&](Stage& s, ui::Context<Stage>& cx) {
                    StageOps ops(s);
                    const bool first = !s.frame.current_image;
                    if (frame_loop_tick(*slot, false, s.frame, ops) != FrameTick::Shown) return;
                    if (first) cx.notify();
                    const auto seq = s.frame.last_frame_id;
                    if (seq < published.size()) {
                        const auto now = Clock::now().time_since_epoch().count();
                        delays.push_back(static_cast<double>(now - published[seq].load()) / 1e6);
                    }
                });
                if (delays.size() >= 300 && !stop.exchange(true)) {
                    if (ui::Window* w = a.window(id)) w->remove_window();
                }
                return true;
            });
        });
        stop = true;
        producer.join();
        std::sort(delays.begin(), delays.end());
        if (!delays.empty()) {
            g_p50 = delays[delays.size() / 2];
            g_p99 = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
            g_shown = static_cast<int>(delays.size());
        }
        state.counters["p50_ms"] = g_p50;
        state.counters["p99_ms"] = g_p99;
    }
}

BENCHMARK(BM_SlotToPictureDelay)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Console output plus each benchmark's real time per iteration.
class RealTimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) real[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> real;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RealTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto& t = reporter.real;
    double bare = 0;
    for (auto& [name, v] : t)
        if (name.starts_with("BM_BareTextureUpload")) bare = v;
    if (g_shown_ms > 0 && g_minimal_ms > 0) {
        std::printf("shown frame (take + image + upload + present): %.3f ms\n", g_shown_ms);
        std::printf("minimal SDL2/GL program, same window, alternated: %.3f ms\n", g_minimal_ms);
        std::printf("ratio: %.2f (goal 1.2 or less)\n", g_shown_ms / g_minimal_ms);
    }
    if (g_shown_ms > 0 && bare > 0) {
        std::printf("bare texture upload of the same frame:          %.3f ms (shown frame = %.2fx)\n", bare,
                    g_shown_ms / bare);
    }
    if (g_p50 >= 0)
        std::printf("slot to picture (without the render): p50 %.3f ms, p99 %.3f ms over %d frames\n", g_p50, g_p99,
                    g_shown);
    return 0;
}
