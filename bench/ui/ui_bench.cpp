// Build + layout + paint of a cockpit-sized tree (about 2,000 elements), against a reference
// that only allocates and walks the same number of plain nodes, and against the 4 ms period of
// the mirror loop.
#include <benchmark/benchmark.h>

#include "bench/ui/ratio_reporter.hpp"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tesk-ui/testing/test_app.hpp"

using namespace tesk::ui;

namespace {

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

void BM_CockpitFrame(benchmark::State& state) {
    tesk::ui::testing::TestAppContext t;
    t.open_window({880, 840}, [](Window&, App& app) {
        return app.new_entity<Cockpit>([](Context<Cockpit>&) { return Cockpit{}; });
    });
    t.mouse_move({100, 200});
    state.counters["elements"] = static_cast<double>(t.window().nodes().size());
    const int calls0 = t.text().layout_calls;
    t.window().refresh();
    t.app().draw_dirty_windows();
    state.counters["text_layouts"] = t.text().layout_calls - calls0;
    for (auto _ : state) {
        t.window().refresh();
        t.app().draw_dirty_windows();
        benchmark::DoNotOptimize(t.window().scene().primitives.data());
    }
}
BENCHMARK(BM_CockpitFrame)->Unit(benchmark::kMicrosecond);

// Reference: allocate, fill and walk as many plain nodes with a short string each.
void BM_ReferencePlainNodes(benchmark::State& state) {
    struct Node {
        std::string id;
        float x, y, w, h;
        std::vector<int> children;
    };
    const int n = ROWS * 14 + 4;
    for (auto _ : state) {
        std::vector<Node> nodes;
        nodes.reserve(n);
        for (int i = 0; i < n; ++i) nodes.push_back(Node{"ck-opt-" + std::to_string(i), 0, 0, 1, 1, {i + 1}});
        float sum = 0;
        for (auto& nd : nodes) sum += nd.x + nd.w + static_cast<float>(nd.children.size());
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ReferencePlainNodes)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tesk::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& cpu = reporter.cpu;  // µs
    benchmark::Shutdown();
    const double frame = cpu["BM_CockpitFrame"], ref = cpu["BM_ReferencePlainNodes"];
    if (frame > 0 && ref > 0) {
        std::printf("cockpit frame (build+layout+paint, %d elements): %.3f ms CPU\n", ROWS * 14 + 4, frame / 1e3);
        std::printf("ratio to the plain-node reference: %.2f\n", frame / ref);
        std::printf("ratio to the 4 ms loop period: %.3f\n", frame / 4e3);
    }
    return 0;
}
