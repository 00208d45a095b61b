// One keystroke in the app drawer's search with 500 apps in the catalogue: the key handler, the
// filter, the build, layout and paint of the desktop with its open drawer. The reference, in the
// same run, is the build, layout and paint of the framework's 2,000-element cockpit-sized tree;
// the goal is one 8 ms tick of the desktop loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/ui/ratio_reporter.hpp"
#include "tesk-app/taskora/desktop_view.hpp"
#include "tesk-ui/testing/test_app.hpp"

using namespace tesk::ui;

namespace {

namespace fs = std::filesystem;
using tesk::app::taskora::TaskoraDesktopView;

constexpr int ROWS = 140;  // 14 elements per row

Element option_row(int r) {
    Element chips = div().flex_1().flex_row().gap(px(3));
    for (int c = 0; c < 5; ++c) {
        chips.child(div()
                        .id("ck-opt-" + std::to_string(r) + "-" + std::to_string(c))
                        .flex_1()
                        .pt(rems(0.375f))
                        .pb(px(2))
                        .border_t(4)
                        .border_color(rgb(0x2D3652))
                        .cursor_pointer()
                        .hover([](StyleRefinement& s) { s.border_color(rgb(0x99D5F9)); })
                        .on_click([](const ClickEvent&, Window&, App&) {})
                        .text_size(rems(0.75f))
                        .font_weight(c == 0 ? FontWeight::Bold : FontWeight::Normal)
                        .child("Opsi " + std::to_string(c)));
    }
    return div()
        .w_full()
        .flex_row()
        .items_end()
        .gap(rems(0.5f))
        .child(div()
                   .w(px(78))
                   .flex_shrink_0()
                   .pb(px(3))
                   .text_size(rems(0.75f))
                   .text_color(rgb(0xB1BDED))
                   .child("Resolusi"))
        .child(std::move(chips));
}

struct Cockpit {
    Element render(Window&, Context<Cockpit>&) {
        Element list = div().id("cockpit-scroll").flex_1().min_h(px(0)).flex_col().overflow_y_scroll().gap(px(6));
        for (int r = 0; r < ROWS; ++r) list.child(option_row(r));
        return div()
            .size_full()
            .flex_col()
            .bg(rgb(0x151B21))
            .text_color(rgb(0xFFF9F3))
            .child(
                div().h(px(32)).w_full().flex_shrink_0().border_b(1).border_color(rgb(0x2D3652)).child("Tesk Halvane"))
            .child(std::move(list))
            .child(div().absolute().right(px(12)).bottom(px(12)).size(px(40)).rounded_full().shadow_md().bg(
                rgb(0x99D5F9)));
    }
};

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
