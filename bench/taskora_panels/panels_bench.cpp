// One keystroke in the app drawer's search with 500 apps in the catalogue, as the program does
// it: the real SDL platform on the offscreen driver, the real text system and the GL renderer;
// the key handler, the filter, the build, layout, paint and draw of the desktop with its open
// drawer. UI-thread CPU and wall time per keystroke; the goal is 8 ms of CPU and 16 ms of wall
// time. The reference, in the same run and drawn the same way, is a frame of the framework's
// 2,000-element cockpit-sized tree with one option changed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/ui/ratio_reporter.hpp"
#include "bench/ui/reference_tree.hpp"
#include "tesk-app/shell/assets.hpp"
#include "tesk-app/taskora/desktop_view.hpp"
#include "tesk-ui/sdl/sdl_platform.hpp"

using namespace tesk::ui;

namespace {

namespace fs = std::filesystem;
using tesk::app::taskora::TaskoraDesktopView;
using tesk::bench::Cockpit;

std::unique_ptr<App> make_app(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("TESK_UI_SCALE", "1", 1);
    auto platform = sdl::make_default_sdl_platform(std::make_shared<tesk::app::shell::EmbeddedAssets>());
    if (!platform) {
        state.SkipWithError(platform.error().message.c_str());
        return nullptr;
    }
    return std::make_unique<App>(std::move(*platform));
}

std::size_t g_drawer_tiles = 0;

void BM_DrawerKeystroke500Apps(benchmark::State& state) {
    auto a = make_app(state);
    if (!a) return;
    tesk::app::taskora::DesktopOpening o;
    o.serial = "bench";
    o.device_label = "Bench";
    o.open_marker = std::make_shared<std::atomic<bool>>(true);
    o.settings_file = fs::temp_directory_path() / "taskora-panels-bench-settings.json";
    o.icon_folder = fs::temp_directory_path() / "taskora-panels-bench-icons";
    o.wallpaper_folders = std::vector<fs::path>{};
    o.load_catalog = false;
    o.start_loop = false;
    const WindowId id = tesk::app::taskora::open_desktop_window(*a, std::move(o));
    (void)a->update_window<TaskoraDesktopView>(id, [](TaskoraDesktopView& v, Window&, Context<TaskoraDesktopView>& cx) {
        for (int i = 0; i < 500; ++i) {
            v.state.app_list.push_back("com.vendor" + std::to_string(i % 37) + ".app" + std::to_string(i));
            v.state.app_labels[v.state.app_list.back()] = "Aplikasi " + std::to_string(i);
        }
        v.state.drawer_open = true;
        cx.notify();
    });
    a->tick();
    Window& w = *a->window(id);
    int n = 0;
    for (auto _ : state) {
        // Typing "1" then removing it: every key filters the 500 apps and redraws the drawer.
        if (++n % 2)
            (void)w.dispatch_key_down(KeyDownEvent{"1", std::string("1"), {}, false});
        else
            (void)w.dispatch_key_down(KeyDownEvent{"backspace", std::nullopt, {}, false});
        a->draw_dirty_windows();
    }
    g_drawer_tiles = 0;
    for (const FrameNode& node : w.nodes())
        if (node.element->element_id().starts_with("taskora-drawer-app-")) ++g_drawer_tiles;
    state.counters["elements"] = static_cast<double>(w.nodes().size());
    state.counters["primitives"] = static_cast<double>(w.scene().primitives.size());
    a->close_window_now(id);
}
BENCHMARK(BM_DrawerKeystroke500Apps)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ReferenceTree2000OneChange(benchmark::State& state) {
    auto a = make_app(state);
    if (!a) return;
    WindowOptions o;
    o.size = {880, 840};
    Entity<Cockpit> view;
    const WindowId id = *a->open_window(o, [&](Window&, App& app) {
        view = app.new_entity<Cockpit>([](Context<Cockpit>&) { return Cockpit{}; });
        return view;
    });
    a->draw_dirty_windows();
    int i = 0;
    for (auto _ : state) {
        view.update(*a, [&](Cockpit& c, Context<Cockpit>& cx) {
            c.selected = ++i % tesk::bench::ROWS;
            cx.notify();
        });
        a->draw_dirty_windows();
    }
    state.counters["elements"] = static_cast<double>(a->window(id)->nodes().size());
    a->close_window_now(id);
}
BENCHMARK(BM_ReferenceTree2000OneChange)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tesk::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double key = 0, key_wall = 0, ref = 0;
    for (const auto& [name, cpu] : reporter.cpu) {
        if (name.starts_with("BM_DrawerKeystroke500Apps")) {
            key = cpu;
            key_wall = reporter.real[name];
        }
        if (name.starts_with("BM_ReferenceTree2000OneChange")) ref = cpu;
    }
    if (key > 0 && ref > 0) {
        std::printf("drawer keystroke, 500 apps: %.3f ms UI-thread CPU (goal <= 8 ms), %.3f ms wall (goal <= 16 ms)\n",
                    key, key_wall);
        std::printf("  drawer tiles built: %zu of 500\n", g_drawer_tiles);
        std::printf("reference, 2,000-element tree with one option changed: %.3f ms; ratio %.2fx\n", ref, key / ref);
    }
    return 0;
}
