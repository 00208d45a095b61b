// The renderer's half of the UI benchmark: upload + draw of a 1080×2400 BGRA video frame per
// render; a desktop-sized scene of 2,000 quads and text runs; a cockpit-sized one of 360. The
// reference measured in the same run is one plain memcpy of the video frame (what a single
// extra copy would cost). Wall times include Mesa's software rasteriser finishing the frame;
// the CPU column is the UI thread alone.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tesk-ui/render/font_text_system.hpp"
#include "tesk-ui/render/gl_renderer.hpp"

namespace {

using namespace tesk::ui;

constexpr int FRAME_WIDTH = 1080;
constexpr int FRAME_HEIGHT = 2400;
constexpr std::size_t FRAME_BYTES = std::size_t{FRAME_WIDTH} * FRAME_HEIGHT * 4;

struct Gl {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    int width = 0, height = 0;
};

Gl& gl() {
    static Gl g;
    return g;
}

bool make_current(int width, int height) {
    Gl& g = gl();
    if (!g.window) {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        g.window = SDL_CreateWindow("bench", 0, 0, 1240, 1300, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!g.window) return false;
        g.context = SDL_GL_CreateContext(g.window);
        if (!g.context) return false;
    }
    SDL_GL_MakeCurrent(g.window, g.context);
    g.width = width;
    g.height = height;
    return true;
}

std::shared_ptr<TextSystem> text_system() {
    static auto text = make_font_text_system();
    return text;
}

std::shared_ptr<PixelImage> video_frame(std::uint64_t id, std::uint8_t shade) {
    auto img = std::make_shared<PixelImage>();
    img->id = id;
    img->width = FRAME_WIDTH;
    img->height = FRAME_HEIGHT;
    img->bgra.assign(FRAME_BYTES, shade);
    return img;
}

void BM_Reference_CopyOneFrame(benchmark::State& state) {
    std::vector<std::uint8_t> src(FRAME_BYTES, 7), dst(FRAME_BYTES);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), FRAME_BYTES);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FRAME_BYTES));
}

// The mirror window: the phone frame letterboxed into 600×1300 physical px, a new frame
// (new id) every render, as at 60 fps.
void video_frames(benchmark::State& state, bool new_frame_each_render) {
    if (!make_current(600, 1300)) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    auto renderer = make_gl_renderer({text_system(), nullptr, {}});
    // Two buffers alternate, so the measurement is the renderer, not the allocator; each
    // render still sees a fresh image id.
    std::shared_ptr<PixelImage> frames[2] = {video_frame(1, 40), video_frame(2, 90)};
    Scene scene;
    scene.clear_color = rgb(0x06080C);
    std::uint64_t id = 10;
    const auto before = render_stats(*renderer);
    for (auto _ : state) {
        auto& f = frames[id & 1];
        if (new_frame_each_render) f->id = ++id;
        scene.primitives.clear();
        scene.primitives.push_back(Quad{{{0, 0}, {600, 32}}, rgb(0x11151C), rgb(0x2A3140), {0, 0, 1, 0}, {}, {}});
        scene.primitives.push_back(
            Image{{{0, 32}, {600, 1268}}, std::shared_ptr<const PixelImage>(f), ObjectFit::Contain, {}, 1, {}});
        renderer->draw(scene, 600, 1300, 1.0f);
        glFinish();
    }
    const auto after = render_stats(*renderer);
    const double n = static_cast<double>(state.iterations());
    state.counters["uploads_per_render"] = static_cast<double>(after.image_uploads - before.image_uploads) / n;
    state.counters["uploaded_frame_bytes_per_render"] =
        static_cast<double>(after.image_upload_bytes - before.image_upload_bytes) / n /
        static_cast<double>(FRAME_BYTES);
    state.counters["draw_calls"] = static_cast<double>(after.draw_calls);
}

void BM_VideoFrame_NewFrameEachRender(benchmark::State& state) {
    video_frames(state, true);
}
void BM_VideoFrame_SameFrameRedrawn(benchmark::State& state) {
    video_frames(state, false);
}

// A desktop window (1240×740) with 2,000 primitives under a rounded clip: 1,500 bordered,
// rounded quads, 30 of them with a shadow (each shadow breaks the quad batch, as paint order
// demands), and 470 text runs.
Scene scene_of(int quads, int shadows, int texts) {
    auto text = text_system();
    Scene scene;
    scene.clear_color = rgb(0x0B0E13);
    const char* labels[] = {"Perangkat",   "Sambungkan",        "Baterai 80°",
                            "Rekam layar", "Kualitas — tinggi", "Mode desktop"};
    Clip card;
    card.rounded[0] = {{{20, 20}, {1200, 700}}, Corners::all(12)};
    card.rounded_count = 1;
    const int shadow_every = shadows > 0 ? quads / shadows : quads + 1;
    for (int i = 0; i < quads; ++i) {
        const float x = static_cast<float>(i % 50) * 24.5f + 10, y = static_cast<float>(i / 50) * 24.0f + 10;
        if (i % shadow_every == 0) {
            scene.primitives.push_back(Shadow{{{x, y + 2}, {20, 20}}, Corners::all(4), 6, rgba(0x0000001A), card});
        }
        scene.primitives.push_back(Quad{{{x, y}, {20.5f, 20}},
                                        rgb(0x161B24),
                                        rgb(0x2A3140),
                                        {1, 1, 1, 1},
                                        Corners::all(i % 3 ? 4.0f : 9999.0f),
                                        card});
    }
    for (int i = 0; i < texts; ++i) {
        const FontSpec font{i % 2 ? 12.0f : 14.0f, i % 4 < 2 ? FontWeight::Normal : FontWeight::Semibold};
        const auto layout = text->layout({labels[i % 6], font, TextWrap::NoWrap, std::nullopt, std::nullopt});
        const float x = static_cast<float>(i % 10) * 122 + 12, y = static_cast<float>(i / 10) * 15.0f + 24;
        scene.primitives.push_back(TextRun{{x, y}, font, rgb(0xE6EAF0), layout.lines[0].glyphs, card});
    }
    return scene;
}

void scene_frames(benchmark::State& state, bool finish, int quads, int shadows, int texts) {
    if (!make_current(1240, 740)) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    auto renderer = make_gl_renderer({text_system(), nullptr, {}});
    const Scene scene = scene_of(quads, shadows, texts);
    renderer->draw(scene, 1240, 740, 1.0f);  // warm the glyph atlas
    glFinish();
    for (auto _ : state) {
        renderer->draw(scene, 1240, 740, 1.0f);
        if (finish) glFinish();
    }
    if (!finish) glFinish();
    const auto stats = render_stats(*renderer);
    state.counters["primitives"] = static_cast<double>(scene.primitives.size());
    state.counters["instances"] = static_cast<double>(stats.instances);
    state.counters["draw_calls"] = static_cast<double>(stats.draw_calls);
}

// Building the instance data and issuing the draws (what the UI thread spends).
void BM_Scene2000_Submit(benchmark::State& state) {
    scene_frames(state, false, 1500, 30, 470);
}
// The same, waiting until the (software) GPU finished the frame.
void BM_Scene2000_Finished(benchmark::State& state) {
    scene_frames(state, true, 1500, 30, 470);
}
// A cockpit-sized window: 250 quads (10 with shadows) and 100 text runs.
void BM_Scene350_Submit(benchmark::State& state) {
    scene_frames(state, false, 250, 10, 100);
}
void BM_Scene350_Finished(benchmark::State& state) {
    scene_frames(state, true, 250, 10, 100);
}

BENCHMARK(BM_Reference_CopyOneFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoFrame_NewFrameEachRender)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VideoFrame_SameFrameRedrawn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scene2000_Submit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scene2000_Finished)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scene350_Submit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scene350_Finished)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints every result as a ratio against the reference copy, and against the 4 ms frame loop.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            times_[r.benchmark_name()] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};  // ms
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto ref = times_.find("BM_Reference_CopyOneFrame");
        if (ref == times_.end() || ref->second.first <= 0) return;
        const double ref_ms = ref->second.first;
        std::printf(
            "\nRatios against the reference (one memcpy of a 1080x2400 BGRA frame = %.3f ms); the UI\n"
            "thread's CPU time per frame also as a share of the 4 ms frame loop:\n",
            ref_ms);
        for (const auto& [name, t] : times_) {
            if (name == ref->first) continue;
            std::printf(
                "  %-42s wall %7.3f ms = %6.2f x ref   UI-thread CPU %7.3f ms = %6.2f x ref = %5.1f %% of 4 ms\n",
                name.c_str(), t.first, t.first / ref_ms, t.second, t.second / ref_ms, t.second / 4.0 * 100.0);
        }
    }

private:
    std::map<std::string, std::pair<double, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
