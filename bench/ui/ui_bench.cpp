// Build + layout + paint of a cockpit-sized tree (about 2,000 elements), against a reference
// that only allocates and walks the same number of plain nodes, and against the 4 ms period of
// the mirror loop.
#include <benchmark/benchmark.h>

#include "bench/ui/reference_tree.hpp"
#include "bench/ui/ratio_reporter.hpp"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tesk-ui/testing/test_app.hpp"

using namespace tesk::ui;

namespace {

using tesk::bench::Cockpit;
using tesk::bench::ROWS;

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
