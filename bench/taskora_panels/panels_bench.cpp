// One keystroke in the app drawer's search with 500 apps in the catalogue: the key handler, the
// filter, the build, layout and paint of the desktop with its open drawer. The reference, in the
// same run, is the build, layout and paint of the framework's 2,000-element cockpit-sized tree;
// the goal is one 8 ms tick of the desktop loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/ui/reference_tree.hpp"
#include "bench/ui/ratio_reporter.hpp"
#include "tesk-app/taskora/desktop_view.hpp"
#include "tesk-ui/testing/test_app.hpp"

using namespace tesk::ui;

namespace {

namespace fs = std::filesystem;
using tesk::app::taskora::TaskoraDesktopView;

using tesk::bench::Cockpit;

void BM_DrawerKeystroke500Apps(benchmark::State& state) {
    tesk::ui::testing::TestAppContext t;
    tesk::app::taskora::DesktopOpening o;
    o.serial = "bench";
    o.device_label = "Bench";
    o.open_marker = std::make_shared<std::atomic<bool>>(true);
    o.settings_file = fs::temp_directory_path() / "taskora-panels-bench-settings.json";
    o.icon_folder = fs::temp_directory_path() / "taskora-panels-bench-icons";
    o.wallpaper_folders = std::vector<fs::path>{};
    o.load_catalog = false;
    o.start_loop = false;
    const WindowId id = tesk::app::taskora::open_desktop_window(t.app(), std::move(o));
    t.use_window(id);
    (void)t.app().update_window<TaskoraDesktopView>(
        id, [](TaskoraDesktopView& v, Window&, Context<TaskoraDesktopView>& cx) {
            for (int i = 0; i < 500; ++i) {
                v.state.app_list.push_back("com.vendor" + std::to_string(i % 37) + ".app" + std::to_string(i));
                v.state.app_labels[v.state.app_list.back()] = "Aplikasi " + std::to_string(i);
            }
            v.state.drawer_open = true;
            cx.notify();
        });
    t.run_until_idle();
    int n = 0;
    for (auto _ : state) {
        // Typing "1" then removing it: every key filters the 500 apps and redraws the drawer.
        if (++n % 2) {
            t.key_down("1", std::string("1"));
        } else {
            t.key_down("backspace");
        }
        benchmark::DoNotOptimize(t.window().scene().primitives.data());
    }
    state.counters["elements"] = static_cast<double>(t.window().nodes().size());
    t.app().close_window_now(id);
    t.run_until_idle();
}
BENCHMARK(BM_DrawerKeystroke500Apps)->Unit(benchmark::kMillisecond);

void BM_ReferenceCockpit2000(benchmark::State& state) {
    tesk::ui::testing::TestAppContext t;
    t.open_window({880, 840}, [](Window&, App& app) {
        return app.new_entity<Cockpit>([](Context<Cockpit>&) { return Cockpit{}; });
    });
    state.counters["elements"] = static_cast<double>(t.window().nodes().size());
    for (auto _ : state) {
        t.window().refresh();
        t.app().draw_dirty_windows();
        benchmark::DoNotOptimize(t.window().scene().primitives.data());
    }
}
BENCHMARK(BM_ReferenceCockpit2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tesk::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double key = 0, ref = 0;
    for (const auto& [name, cpu] : reporter.cpu) {
        if (name.starts_with("BM_DrawerKeystroke500Apps")) key = cpu;
        if (name.starts_with("BM_ReferenceCockpit2000")) ref = cpu;
    }
    if (key > 0 && ref > 0) {
        std::printf("drawer keystroke, 500 apps: %.3f ms (goal: within one 8 ms tick)\n", key);
        std::printf("reference, 2,000-element tree: %.3f ms; ratio %.2fx\n", ref, key / ref);
    }
    return 0;
}
