// What a frame costs with the real text system and the GL renderer (offscreen driver), on the
// UI thread (CPU time of the benchmark thread; Mesa's rasteriser threads are not counted):
// - a cockpit-sized window (about 2,000 elements) where one option changes per frame, against
//   the same frame with nothing kept across frames (the reference, same run), and a redraw of
//   it with nothing changed (the system lost the pixels);
// - a desktop-sized window (150 tiles, 4 pictures, 200 log lines) where one picture gets a new
//   frame per tick, against the same picture uploads in a window of the pictures alone.
#include <benchmark/benchmark.h>

#include "bench/ui/ratio_reporter.hpp"
#include "bench/ui/reference_tree.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tesk-ui/app.hpp"
#include "tesk-ui/examples/gallery_view.hpp"
#include "tesk-ui/layout.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"

using namespace tesk::ui;

namespace {

// Returns null when the platform can't be created, so each caller tests the pointer and skips its
// benchmark with an error instead of timing anything.
std::unique_ptr<App> make_app() {
    // The last argument 0 keeps a driver already named in the environment. The call has to come
    // before the platform is made, as SDL reads the variable when it starts video.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    auto p = sdl::make_default_sdl_platform(std::make_shared<gallery::Icons>());
    if (!p) return nullptr;
    return std::make_unique<App>(std::move(*p));
}

// --- cockpit ---------------------------------------------------------------------------------

using tesk::bench::Cockpit;
using tesk::bench::ROWS;

// Runs one cockpit variant: keep_layout switches the window's layout cache, and change picks what
// makes a frame dirty, a moved selection or a bare redraw. The variants share this setup and loop,
// so their times can be divided by one another.
void cockpit_frames(benchmark::State& state, bool keep_layout, bool change) {
    auto app = make_app();
    if (!app) {
        state.SkipWithError("no SDL video");
        return;
    }
    WindowOptions o;
    o.size = {880, 840};
    Entity<Cockpit> view;
    const WindowId id = *app->open_window(o, [&](Window&, App& a) {
        view = a.new_entity<Cockpit>([](Context<Cockpit>&) { return Cockpit{}; });
        return view;
    });
    Window& w = *app->window(id);
    w.set_layout_cache_enabled(keep_layout);
    app->draw_dirty_windows();
    // Mesa's software GL compiles a shader variant the first time a draw state is used (the
    // partial redraws' scissored draws among them): a few frames of the loop's own kind before
    // timing, so a one-off compile in a fresh context is not spread over the frames measured.
    int i = 0;
    auto frame = [&] {
        if (change) {
            view.update(*app, [&](Cockpit& c, Context<Cockpit>& cx) {
                // option_row() marks option 1 in the selected row and option 0 elsewhere. The
                // first call selects row 1; from then on each call alters two rows, the one left
                // and the one entered. With i at 140 the remainder is 0 and the selection starts
                // again at the top.
                c.selected = ++i % ROWS;
                cx.notify();
            });
        } else {
            w.redraw();
        }
        app->draw_dirty_windows();
    };
    // These calls advance the same i, so the timed loop of the changing variants begins at row 4.
    for (int warm = 0; warm < 3; ++warm) frame();
    for (auto _ : state) frame();
    state.counters["elements"] = static_cast<double>(w.nodes().size());
    state.counters["primitives"] = static_cast<double>(w.scene().primitives.size());
    if (LayoutCache* cache = w.layout_cache()) {
        state.counters["measurements"] = static_cast<double>(cache->stats().measurements);
        state.counters["text_layouts"] = static_cast<double>(cache->stats().text_layouts);
    }
    app->close_window_now(id);
}

// main() finds results by the start of these function names. If one is renamed here alone, get()
// returns 0 there and its figure is lost.
void BM_CockpitFrameOneChange(benchmark::State& state) {
    cockpit_frames(state, true, true);
}
void BM_CockpitUnchangedRedraw(benchmark::State& state) {
    cockpit_frames(state, true, false);
}
void BM_ReferenceCockpitFrameNothingKept(benchmark::State& state) {
    cockpit_frames(state, false, true);
}
BENCHMARK(BM_CockpitFrameOneChange)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CockpitUnchangedRedraw)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReferenceCockpitFrameNothingKept)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// --- desktop with pictures -------------------------------------------------------------------

constexpr int PICTURE_W = 540, PICTURE_H = 1200;
constexpr int PICTURES = 4;

// The view shares its picture sources with the benchmark loop through shared_ptr, so the loop can
// set a new frame on a source without updating this view.
struct Desktop {
    std::vector<std::shared_ptr<PictureSource>> pictures;
    bool decor = true;  // false: the pictures alone (the reference)
    Element render(Window&, Context<Desktop>&) {
        Element screens = div().flex_row().gap(px(8)).h(px(300)).flex_shrink_0();
        // The box is a quarter of the picture on both sides, 540 / 4 = 135 and 1200 / 4 = 300, so
        // Contain fills it and leaves no bars.
        for (auto& p : pictures)
            screens.child(picture(p).w(px(135)).h(px(300)).object_fit(ObjectFit::Contain).rounded(px(8)));
        // The reference leaves here with the same picture row, so the two variants differ only in
        // what surrounds the pictures.
        if (!decor) return div().size_full().bg(rgb(0x06080C)).child(std::move(screens));
        Element tiles = div().flex_row().flex_wrap().content_start().gap(px(6)).w(px(700));
        for (int t = 0; t < 150; ++t) {
            tiles.child(div()
                            .id("tile-" + std::to_string(t))
                            .w(px(64))
                            .h(px(56))
                            .flex_col()
                            .items_center()
                            .justify_center()
                            .rounded(px(6))
                            .bg(rgb(0x1B2230))
                            .border_1()
                            .border_color(rgb(0x2D3652))
                            .text_center()
                            .text_size(px(11))
                            .child(svg("icons/record.svg").size(px(18)))
                            .child("App " + std::to_string(t)));
        }
        Element log = div().id("log").flex_1().min_h(px(0)).flex_col().overflow_y_scroll().text_size(px(11));
        for (int l = 0; l < 200; ++l)
            log.child(div().h(px(16)).child("12:00:" + std::to_string(l % 60) + " perangkat tersambung, sesi " +
                                            std::to_string(l)));
        // The lower row takes the height the pictures leave. Its zero minimum height lets it
        // shrink below its content: the log lines alone need 200 * 16 = 3,200 px, which must
        // scroll inside a 900 px window instead of stretching the row.
        return div()
            .size_full()
            .flex_col()
            .bg(rgb(0x06080C))
            .text_color(rgb(0xFFF9F3))
            .child(std::move(screens))
            .child(div().flex_row().flex_1().min_h(px(0)).child(std::move(tiles)).child(std::move(log)));
    }
};

std::shared_ptr<const PixelImage> picture_frame(std::uint8_t shade) {
    auto img = std::make_shared<PixelImage>();
    img->id = next_pixel_image_id();
    img->width = PICTURE_W;
    img->height = PICTURE_H;
    img->bgra.assign(static_cast<std::size_t>(PICTURE_W) * PICTURE_H * 4, shade);
    return img;
}

// Carry the desktop run's counts to main(). The library may call a benchmark several times while
// it looks for an iteration count; each call overwrites these, so the last one stays.
std::uint64_t g_picture_builds = 0, g_picture_layouts = 0, g_picture_frames = 0;

void picture_frames(benchmark::State& state, bool decor) {
    auto app = make_app();
    if (!app) {
        state.SkipWithError("no SDL video");
        return;
    }
    WindowOptions o;
    o.size = {1200, 900};
    Entity<Desktop> view;
    std::vector<std::shared_ptr<PictureSource>> sources;
    for (int p = 0; p < PICTURES; ++p) {
        sources.push_back(PictureSource::create());
        sources.back()->set(picture_frame(static_cast<std::uint8_t>(40 * p)));
    }
    const WindowId id = *app->open_window(o, [&](Window&, App& a) {
        view = a.new_entity<Desktop>([&](Context<Desktop>&) { return Desktop{sources, decor}; });
        return view;
    });
    Window& w = *app->window(id);
    app->draw_dirty_windows();
    // A copy taken after the first draw: the differences below then leave out the work of opening
    // the window.
    const FrameStats before = w.frame_stats();
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto next = picture_frame(static_cast<std::uint8_t>(i * 7));  // the decoder's work, not the UI's
        state.ResumeTiming();
        // i moves on only here, after the shade has used it, and the remainder visits the sources
        // in turn: 0, 1, 2, 3, then 0 again. The view is not notified; setting the source is the
        // only change made before tick().
        sources[static_cast<std::size_t>(i++ % PICTURES)]->set(std::move(next));
        app->tick();
    }
    const FrameStats& after = w.frame_stats();
    state.counters["builds"] = static_cast<double>(after.builds - before.builds);
    state.counters["layouts"] = static_cast<double>(after.layouts - before.layouts);
    state.counters["picture_frames"] = static_cast<double>(after.picture_frames - before.picture_frames);
    // Only the desktop variant stores its counts, otherwise the reference run that follows would
    // overwrite them.
    if (decor) {
        g_picture_builds = after.builds - before.builds;
        g_picture_layouts = after.layouts - before.layouts;
        g_picture_frames = after.picture_frames - before.picture_frames;
    }
    state.counters["elements"] = static_cast<double>(w.nodes().size());
    state.counters["primitives"] = static_cast<double>(w.scene().primitives.size());
    app->close_window_now(id);
}

void BM_DesktopOnePictureChanges(benchmark::State& state) {
    picture_frames(state, true);
}
void BM_ReferencePictureUploadsAlone(benchmark::State& state) {
    picture_frames(state, false);
}
BENCHMARK(BM_DesktopOnePictureChanges)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReferencePictureUploadsAlone)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tesk::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& cpu = reporter.cpu;  // ms
    benchmark::Shutdown();
    // Benchmarks registered with MinTime carry a suffix such as /min_time:1.000, so the lookup
    // matches only the start of the name. A benchmark filtered out on the command line gives 0.
    auto get = [&](const char* name) {
        for (auto& [k, v] : cpu)
            if (k.rfind(name, 0) == 0) return v;
        return 0.0;
    };
    const double changed = get("BM_CockpitFrameOneChange"), unchanged = get("BM_CockpitUnchangedRedraw"),
                 reference = get("BM_ReferenceCockpitFrameNothingKept");
    // Both times have to be present, since reference is the divisor below.
    if (changed > 0 && reference > 0) {
        std::printf("cockpit frame, one option changed: %.3f ms UI-thread CPU (goal < 4 ms)\n", changed);
        std::printf("  ratio to the same frame with nothing kept across frames: %.2f\n", changed / reference);
        std::printf("cockpit unchanged redraw: %.3f ms (ratio to the reference: %.2f)\n", unchanged,
                    unchanged / reference);
    }
    const double pictures = get("BM_DesktopOnePictureChanges"), alone = get("BM_ReferencePictureUploadsAlone");
    if (pictures > 0 && alone > 0) {
        std::printf("desktop, one picture per tick: %.3f ms; the picture uploads alone: %.3f ms\n", pictures, alone);
        // uint64_t need not be unsigned long long on every platform, so the counts are cast to
        // match %llu.
        std::printf("  ratio: %.2f (goal <= 1.2); builds %llu, layouts %llu over %llu picture frames\n",
                    pictures / alone, static_cast<unsigned long long>(g_picture_builds),
                    static_cast<unsigned long long>(g_picture_layouts),
                    static_cast<unsigned long long>(g_picture_frames));
    }
    return 0;
}
