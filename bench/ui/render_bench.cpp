// Through the window layer and the real renderer (offscreen driver): a 1080 × 2400 BGRA video
// frame uploaded and drawn per render, against a plain copy of the same bytes; and the frame
// rate of the loop with three windows asking for 250 redraws per second.
#include <benchmark/benchmark.h>

#include "bench/ui/ratio_reporter.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tesk-ui/app.hpp"
#include "tesk-ui/examples/gallery_view.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"

using namespace tesk::ui;

namespace {

constexpr int FRAME_W = 1080, FRAME_H = 2400;

// Shows whatever frame points to at build time; replacing the pointer and notifying the view is
// how the loop below brings in a new picture.
struct Stage {
    std::shared_ptr<const PixelImage> frame;
    Element render(Window&, Context<Stage>&) {
        return div()
            .size_full()
            .bg(rgb(0x06080C))
            .child(img(frame).id("stage").size_full().object_fit(ObjectFit::Contain));
    }
};

// Filled by the loop benchmark. g_fps stays 0 when that benchmark is skipped, and main() then
// prints no line for it.
double g_fps = 0;
int g_requests = 0;

void BM_VideoFrameUploadDraw(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    auto p = sdl::make_default_sdl_platform(std::make_shared<gallery::Icons>());
    if (!p) {
        state.SkipWithError(p.error().message.c_str());
        return;
    }
    App app(std::move(*p));
    // Two solid pictures serve as pixel stores. The window opens with the first, and ++i % 2
    // starts the loop with the second, so the pixels change on each render.
    std::shared_ptr<const PixelImage> frames[2] = {gallery::solid_image(FRAME_W, FRAME_H, 0x123456),
                                                   gallery::solid_image(FRAME_W, FRAME_H, 0x654321)};
    WindowOptions o;
    // Half the frame on both sides, so Contain scales it by 0.5 and leaves no bars.
    o.size = {540, 1200};
    Entity<Stage> stage;
    const WindowId id = *app.open_window(o, [&](Window&, App& a) {
        stage = a.new_entity<Stage>([&](Context<Stage>&) { return Stage{frames[0]}; });
        return stage;
    });
    app.tick();
    int i = 0;
    for (auto _ : state) {
        // A new frame: a fresh image identity, so the renderer uploads it (once).
        auto next = std::make_shared<PixelImage>();
        next->width = FRAME_W;
        next->height = FRAME_H;
        next->id = next_pixel_image_id();
        state.PauseTiming();
        // Copies 1080 * 2400 * 4 = 10,368,000 bytes, the same amount the reference measures. The
        // clock is stopped, or this copy would count as part of the upload.
        next->bgra = frames[++i % 2]->bgra;
        state.ResumeTiming();
        stage.update(app, [&](Stage& s, Context<Stage>& cx) {
            s.frame = std::move(next);
            cx.notify();
        });
        app.draw_dirty_windows();
    }
    app.close_window_now(id);
}
// MinTime(2.0) adds /min_time:2.000 to the reported name, and main() looks the result up by that
// full name: change both together.
BENCHMARK(BM_VideoFrameUploadDraw)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReferenceFrameCopy(benchmark::State& state) {
    // Both buffers are written before the loop, so the timed copies don't pay for the first touch
    // of their memory.
    std::vector<std::uint8_t> a(static_cast<std::size_t>(FRAME_W) * FRAME_H * 4, 7), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(BM_ReferenceFrameCopy)->Unit(benchmark::kMillisecond);

// Three gallery windows, each notified every 4 ms by one timer loop, for two seconds.
void BM_LoopThreeWindows250Hz(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    for (auto _ : state) {
        auto p = sdl::make_default_sdl_platform(std::make_shared<gallery::Icons>());
        if (!p) {
            state.SkipWithError(p.error().message.c_str());
            return;
        }
        App app(std::move(*p));
        std::vector<Entity<gallery::GalleryView>> views;
        int frames = 0;
        auto start = std::chrono::steady_clock::now();
        app.run([&](App& a) {
            for (int w = 0; w < 3; ++w) {
                WindowOptions o;
                o.size = {640, 480};
                a.open_window(o, [&](Window&, App& ap) {
                    views.push_back(ap.new_entity<gallery::GalleryView>([](auto&) { return gallery::GalleryView{}; }));
                    return views.back();
                });
            }
            // Set again once the windows are open, so opening them is outside the two seconds. The
            // task captures start by value and must be made after this line.
            start = std::chrono::steady_clock::now();
            a.spawn([&a, &views, &frames, start]() -> Task {
                int requests = 0;
                while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
                    // The wait makes 250 rounds per second the nominal rate; work between waits
                    // lengthens a round, so the requests are counted instead of assumed.
                    co_await a.timer(std::chrono::milliseconds(4));
                    ++requests;
                    for (auto& v : views)
                        v.update(a, [](gallery::GalleryView&, Context<gallery::GalleryView>& cx) { cx.notify(); });
                }
                // The totals are stored before the windows are removed, for use after run()
                // returns.
                for (auto& v : views) frames += v.read(a).renders;
                g_requests = requests;
                for (WindowId id : a.window_ids()) a.window(id)->remove_window();
            });
        });
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // frames sums the renders of all three windows: 360 over 2 s would give 360 / 3 / 2 = 60
        // per window.
        g_fps = frames / 3.0 / secs;
        state.counters["frames_per_window_per_s"] = g_fps;
        state.counters["requests_per_s"] = g_requests / secs;
    }
}
// One iteration is enough, as it already lasts two seconds.
BENCHMARK(BM_LoopThreeWindows250Hz)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tesk::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& cpu = reporter.cpu;  // ms
    benchmark::Shutdown();
    // operator[] yields 0 for a name that did not run, and the test below then prints nothing.
    const double frame = cpu["BM_VideoFrameUploadDraw/min_time:2.000"], copy = cpu["BM_ReferenceFrameCopy"];
    if (frame > 0 && copy > 0) {
        std::printf("video frame upload + draw: %.3f ms CPU per render\n", frame);
        std::printf("ratio to one plain copy of the frame's bytes: %.2f\n", frame / copy);
    }
    if (g_fps > 0)
        std::printf("loop with three windows at 250 Hz requests: %.1f frames per window per second\n", g_fps);
    return 0;
}
