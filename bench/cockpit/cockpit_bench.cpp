// One frame of the main window's cockpit (build + layout + paint + draw, with the real text
// system and renderer on the offscreen driver), with the PC-monitor card and the launcher modal
// open, against the framework's 2,000-element tree drawn the same way in the same run; and an
// unchanged redraw (paint + draw from the last layout). CPU time is the UI thread's.
#include <benchmark/benchmark.h>

#include "bench/ui/ratio_reporter.hpp"
#include "bench/ui/reference_tree.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tesk-app/cockpit/cockpit.hpp"
#include "tesk-app/cockpit/derive.hpp"
#include "tesk-app/shell/assets.hpp"
#include "tesk-app/workspace/testing/workspace_harness.hpp"
#include "tesk-runtime/runtime.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"

using namespace tesk;
using namespace tesk::ui;
namespace fs = std::filesystem;

namespace {

using Tree2000 = tesk::bench::Cockpit;

std::size_t count_nodes(Window& w) {
    return w.nodes().size();
}

// Everything the on-screen benchmarks share. A null app means the scene has not been opened yet;
// open_scene and main both go by that test.
struct BenchScene {
    std::unique_ptr<App> app;
    std::shared_ptr<runtime::Runtime> rt;
    WindowId cockpit = 0;
    WindowId tree = 0;
    fs::path root;
};

// The static is built on the first call and lives until the process ends, so each benchmark and
// main get the same object. When no benchmark has opened the scene, main simply finds an empty
// one.
BenchScene& scene() {
    static BenchScene s;
    return s;
}

// Builds the app, the runtime and both windows on the first successful call and returns true at
// once afterwards, so the set-up cost is paid once and outside the timed loops. When the platform
// cannot be made, app stays null, false is returned and the next benchmark tries again.
bool open_scene() {
    BenchScene& s = scene();
    if (s.app) return true;
    // The last argument decides who wins: 0 keeps a video driver already chosen in the
    // environment, 1 forces the scale so that layout does not depend on the caller's setting. Both
    // must be set before the platform is created below.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("TESK_UI_SCALE", "1", 1);
    // The process id keeps two runs at the same time out of each other's directory.
    s.root = fs::temp_directory_path() / ("tesk-cockpit-bench-" + std::to_string(::getpid()));
    fs::create_directories(s.root);
    const nlohmann::json scenario{
        {"root", s.root.string()},
        {"devices",
         nlohmann::json::array({{{"serial", "R58N30ABCD"}, {"state", "device"}, {"extra", "model:Galaxy_S21"}}})}};
    // The unnamed stream is destroyed at the end of this statement, so the file is written and
    // closed before its path is passed on in the next line.
    std::ofstream(s.root / "scenario.json") << scenario.dump();
    setenv("FAKE_ADB_SCENARIO", (s.root / "scenario.json").c_str(), 1);
    auto p = sdl::make_default_sdl_platform(std::make_shared<app::shell::EmbeddedAssets>());
    if (!p) return false;
    s.app = std::make_unique<App>(std::move(*p));
    s.rt = std::make_shared<runtime::Runtime>(runtime::RuntimeOptions{2, 2});

    app::workspace::WorkspaceDeps deps;
    deps.runtime = s.rt;
    deps.adb_path = fs::path(TESK_FAKE_ADB_PATH);
    deps.settings_file = s.root / "tesk_settings.json";
    deps.keymap_file = s.root / "tesk_keymap.json";
    deps.run_startup_cleanup = false;
    // A fixed list in place of the host's monitors, so the card shows the same content on each
    // machine: two 1920 x 1080 screens side by side, at left 0 and 1920, the first one primary.
    deps.enumerate_monitors = [] {
        std::vector<app::pc_monitor::MonitorInfo> list(2);
        for (std::size_t i = 0; i < 2; ++i) {
            list[i].index = i;
            list[i].width = 1920;
            list[i].height = 1080;
            list[i].left = static_cast<std::int32_t>(i) * 1920;
            list[i].primary = i == 0;
        }
        return list;
    };
    // The parts have to be in deps before open_main_window, which takes deps by move. Opening a
    // link is replaced by a function that does nothing.
    auto parts = std::make_shared<app::workspace::MainWindowParts>();
    app::cockpit::install_main_window_parts(*parts, {.open_url = [](std::string_view) {}});
    deps.parts = parts;
    s.cockpit = app::workspace::open_main_window(*s.app, std::move(deps));
    (void)s.app->update_window<app::cockpit::TeskWorkspace>(
        s.cockpit, [](app::cockpit::TeskWorkspace& ws, Window&, app::cockpit::WorkspaceContext& cx) {
            // The state is set directly instead of through clicks. The fixed numbers of apps and
            // log lines keep the amount of content equal from run to run, and notify() reports the
            // change once all of it is in place.
            ws.pc_monitor_mode = true;
            ws.monitors = ws.deps().enumerate_monitors();
            ws.launcher_mode = app::workspace::LAUNCHER_APPS;
            for (int i = 0; i < 40; ++i) ws.launcher_apps.push_back("com.example.app" + std::to_string(i));
            for (int i = 0; i < 200; ++i) ws.activity_log.push_back("Baris log " + std::to_string(i));
            cx.notify();
        });
    WindowOptions o;
    // The same size as the tree's window in headless_frames, so the figures with and without GL
    // are for the same layout area.
    o.size = {880, 840};
    s.tree = *s.app->open_window(
        o, [](Window&, App& a) { return a.new_entity<Tree2000>([](Context<Tree2000>&) { return Tree2000{}; }); });
    s.app->tick();
    return true;
}

// Shared body of the two full-frame benchmarks. Only the window differs, and both windows belong
// to the same app, so the ratio printed by main compares like with like.
void full_frames(benchmark::State& state, bool cockpit) {
    if (!open_scene()) {
        // The return is needed as well: SkipWithError only marks the run as skipped, and the lines
        // below would use a null app.
        state.SkipWithError("no SDL video");
        return;
    }
    BenchScene& s = scene();
    Window* w = s.app->window(cockpit ? s.cockpit : s.tree);
    // One frame is drawn before timing starts, which keeps first-frame costs and changes left by
    // an earlier benchmark out of the loop.
    w->refresh();
    s.app->draw_dirty_windows();
    for (auto _ : state) {
        // Nothing changes between iterations, so refresh() has to ask for the full rebuild each
        // time. The unchanged-redraw benchmark calls repaint() instead, to leave build and layout
        // out.
        w->refresh();
        w->draw();
    }
    // Read after the loop, so it costs no measured time. It shows how many elements stand behind
    // each frame time when the two windows are compared.
    state.counters["elements"] = static_cast<double>(count_nodes(*w));
}

void BM_CockpitFrame(benchmark::State& state) {
    full_frames(state, true);
}
void BM_Reference_Tree2000Frame(benchmark::State& state) {
    full_frames(state, false);
}
// One option chosen per frame, as a click on a chip does (the settings file write left out):
// the bit-rate row moves between its first two chips.
void BM_CockpitFrameOneOptionChanged(benchmark::State& state) {
    if (!open_scene()) {
        state.SkipWithError("no SDL video");
        return;
    }
    BenchScene& s = scene();
    // The row is found by its identifier, not by its place in the table. change_one relies on the
    // table having a BitRate row with at least two chips, and on the table outliving this
    // function's use of the pointer.
    const app::cockpit::ChipRowEntry* row = nullptr;
    for (const auto& r : app::cockpit::chip_rows())
        if (r.row == app::cockpit::ChipRow::BitRate) row = &r;
    // Draws whatever an earlier benchmark left pending, so that the first change below causes only
    // its own work.
    s.app->draw_dirty_windows();
    int n = 0;
    auto change_one = [&] {
        (void)s.app->update_window<app::cockpit::TeskWorkspace>(
            s.cockpit, [&](app::cockpit::TeskWorkspace& ws, Window&, app::cockpit::WorkspaceContext& cx) {
                // n is raised before use, so the calls pick chips 1, 0, 1, 0 and so on. Two calls
                // in a row never choose the same chip; otherwise a frame could be measured in
                // which nothing had changed. The two warm-up calls use n = 1 and 2, so timing
                // starts with chip 1.
                app::cockpit::apply_chip(*row, row->chips[static_cast<std::size_t>(++n % 2)], ws.config);
                cx.notify();
            });
        // No refresh() here: the window is drawn only because of the notify() above, which is the
        // path a real option change takes.
        s.app->draw_dirty_windows();
    };
    // The first partial frames compile the software GL's shader variants for their draw state:
    // done before timing, so the figure is the steady frame's.
    for (int warm = 0; warm < 2; ++warm) change_one();
    for (auto _ : state) change_one();
}
void BM_CockpitUnchangedRedraw(benchmark::State& state) {
    if (!open_scene()) {
        state.SkipWithError("no SDL video");
        return;
    }
    Window* w = scene().app->window(scene().cockpit);
    // repaint() runs with no state change and no refresh() before it, so it works from the layout
    // that an earlier draw left behind.
    for (auto _ : state) w->repaint();
}

// The same frames without GL: build + layout + paint in the framework's headless test app
// (fixed-advance text), which leaves out the renderer and Mesa's software rasteriser.
void headless_frames(benchmark::State& state, bool cockpit) {
    using app::workspace::testing::HarnessOptions;
    using app::workspace::testing::WorkspaceHarness;
    HarnessOptions o;
    o.fake_device = false;
    o.adjust = [](app::workspace::WorkspaceDeps& d) {
        auto parts = std::make_shared<app::workspace::MainWindowParts>();
        app::cockpit::install_main_window_parts(*parts, {.open_url = [](std::string_view) {}});
        d.parts = parts;
        // Two default entries: the number of monitors matches the on-screen scene, their sizes and
        // positions do not.
        d.enumerate_monitors = [] { return std::vector<app::pc_monitor::MonitorInfo>(2); };
    };
    // A new harness for each call, unlike the shared scene. The benchmark library may call the
    // function several times while it looks for an iteration count, and each call then starts from
    // the same state. None of this set-up is timed.
    WorkspaceHarness h(o);
    h.update([](app::cockpit::TeskWorkspace& ws, app::cockpit::WorkspaceContext& cx) {
        ws.pc_monitor_mode = true;
        ws.monitors = ws.deps().enumerate_monitors();
        ws.launcher_mode = app::workspace::LAUNCHER_APPS;
        for (int i = 0; i < 40; ++i) ws.launcher_apps.push_back("com.example.app" + std::to_string(i));
        cx.notify();
    });
    WindowId id = h.main_window();
    // The tree opens as a second window in the harness's app. The main window stays open, but the
    // loop draws only the window chosen here.
    if (!cockpit) {
        id = h.ui().open_window({880, 840}, [](Window&, App& a) {
            return a.new_entity<Tree2000>([](Context<Tree2000>&) { return Tree2000{}; });
        });
    }
    Window& w = *h.app().window(id);
    for (auto _ : state) {
        w.refresh();
        w.draw();
    }
    state.counters["elements"] = static_cast<double>(w.nodes().size());
    // Only the window opened by this function is closed here; the main window belongs to the
    // harness.
    if (!cockpit) h.app().close_window_now(id);
}
void BM_CockpitFrame_NoGl(benchmark::State& state) {
    headless_frames(state, true);
}
void BM_Reference_Tree2000Frame_NoGl(benchmark::State& state) {
    headless_frames(state, false);
}

// MinTime becomes part of the reported name, as in "BM_CockpitFrame/min_time:1.000". main looks
// the results up by these full names, so a changed time here needs the same change there.
BENCHMARK(BM_CockpitFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CockpitFrameOneOptionChanged)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CockpitFrame_NoGl)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Reference_Tree2000Frame_NoGl)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Reference_Tree2000Frame)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Registered last, and benchmarks run in the order of registration, so in a full run the cockpit
// has already been laid out by the frames before it.
BENCHMARK(BM_CockpitUnchangedRedraw)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

// Runs the benchmarks through a reporter that keeps the CPU times, prints the ratios from them and
// then takes the shared scene down.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tesk::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& cpu = reporter.cpu;
    benchmark::Shutdown();
    const double frame = cpu["BM_CockpitFrame/min_time:1.000"];
    const double ref = cpu["BM_Reference_Tree2000Frame/min_time:1.000"];
    const double redraw = cpu["BM_CockpitUnchangedRedraw/min_time:1.000"];
    const double one = cpu["BM_CockpitFrameOneOptionChanged/min_time:1.000"];
    // A command-line filter can leave benchmarks out. Each group of lines is printed only when its
    // figures are above 0, which also keeps the divisor from being 0. With one = 3 ms and ref = 6
    // ms the ratio printed is 0.50.
    if (one > 0 && ref > 0) {
        std::printf("cockpit frame with one option changed: %.3f ms UI-thread CPU (goal: at most 4 ms)\n", one);
        std::printf("  ratio to the 2,000-element tree in the same run: %.2f\n", one / ref);
    }
    if (frame > 0 && ref > 0) {
        std::printf("cockpit frame rebuilt, nothing changed (card + launcher open): %.3f ms UI-thread CPU\n", frame);
        std::printf("ratio to the 2,000-element tree in the same run: %.2f\n", frame / ref);
        std::printf("unchanged redraw: %.3f ms (%.2f of a full frame)\n", redraw, redraw / frame);
    }
    const double frame_nogl = cpu["BM_CockpitFrame_NoGl/min_time:0.500"];
    const double ref_nogl = cpu["BM_Reference_Tree2000Frame_NoGl/min_time:0.500"];
    if (frame_nogl > 0 && ref_nogl > 0) {
        std::printf("without GL (build + layout + paint): cockpit %.3f ms, 2,000-element tree %.3f ms, ratio %.2f\n",
                    frame_nogl, ref_nogl, frame_nogl / ref_nogl);
    }
    BenchScene& s = scene();
    // The session is ended first, while its window still exists. Then the app goes, up to two
    // seconds are given to teardown still running, and only then is the runtime shut down, which
    // the window was given in its deps. The directory holding the settings files goes last.
    if (s.app) {
        (void)s.app->update_window<app::cockpit::TeskWorkspace>(
            s.cockpit, [](app::cockpit::TeskWorkspace& ws, Window&, app::cockpit::WorkspaceContext& cx) {
                ws.teardown_session(cx);
            });
        s.app.reset();
        app::cockpit::TeskWorkspace::wait_for_teardown(std::chrono::seconds(2));
        s.rt->shutdown();
        // With an error code, remove_all reports a failure instead of throwing, so a leftover
        // directory does not fail the benchmark.
        std::error_code ec;
        fs::remove_all(s.root, ec);
    }
    return 0;
}
