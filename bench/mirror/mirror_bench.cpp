// The mirror window's frame path at 1080 x 2400: per shown frame, take from the frame slot,
// make the picture (the pixels moved, not copied), upload and render through the picture-only
// path (no build or layout of the window), against a bare texture upload of the same frame in a
// GL context of its own in the same run. Then the slot-to-picture delay of the real frame loop,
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

void BM_ShownFrame(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("TESK_UI_SCALE", "1", 1);
    auto p = ui::sdl::make_default_sdl_platform(std::make_shared<NoAssets>());
    if (!p) {
        state.SkipWithError(p.error().message.c_str());
        return;
    }
    ui::App app(std::move(*p));
    ui::WindowOptions o;
    o.size = {418, 960};
    ui::Entity<Stage> stage;
    const auto id = *app.open_window(o, [&](ui::Window&, ui::App& a) {
        stage = a.new_entity<Stage>([](ui::Context<Stage>&) { return Stage{}; });
        return stage;
    });
    video::FrameSlot slot;
    std::vector<std::uint8_t> spare[2] = {pixels(0x40), pixels(0x80)};
    int i = 0;
    // The first frame lays the window out; the timed ones take the picture-only path.
    video::publish_video_frame(slot, FW, FH, 0, pixels(0x20));
    stage.update(app, [&](Stage& s, ui::Context<Stage>& cx) {
        StageOps ops(s);
        frame_loop_tick(slot, false, s.frame, ops);
        cx.notify();
    });
    app.tick();
    ui::Window& w = *app.window(id);
    const auto builds = w.frame_stats().builds;
    for (auto _ : state) {
        state.PauseTiming();
        // The decoder's side: a buffer published into the slot.
        auto& buf = spare[i++ % 2];
        if (buf.size() != BYTES) buf = pixels(static_cast<std::uint8_t>(i));
        video::publish_video_frame(slot, FW, FH, 0, std::move(buf));
        state.ResumeTiming();
        stage.update(app, [&](Stage& s, ui::Context<Stage>&) {
            StageOps ops(s);
            frame_loop_tick(slot, false, s.frame, ops);
        });
        app.tick();  // presents the last scene with the new picture uploaded
    }
    if (w.frame_stats().builds != builds) state.SkipWithError("a new frame rebuilt the window");
    state.counters["rebuilds"] = static_cast<double>(w.frame_stats().builds - builds);
    app.close_window_now(id);
}
BENCHMARK(BM_ShownFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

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
    double shown = 0, bare = 0;
    for (auto& [name, v] : t) {
        if (name.starts_with("BM_ShownFrame")) shown = v;
        if (name.starts_with("BM_BareTextureUpload")) bare = v;
    }
    if (shown > 0 && bare > 0) {
        std::printf("shown frame (take + image + upload + render): %.3f ms\n", shown);
        std::printf("bare texture upload of the same frame:        %.3f ms\n", bare);
        std::printf("ratio: %.2f (goal 1.2 or less)\n", shown / bare);
    }
    if (g_p50 >= 0)
        std::printf("slot to picture (without the render): p50 %.3f ms, p99 %.3f ms over %d frames\n", g_p50, g_p99,
                    g_shown);
    return 0;
}
