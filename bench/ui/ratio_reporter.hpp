#pragma once
// Console output plus each benchmark's CPU time per iteration (in the benchmark's unit), so
// that main() can print ratios against the same run's reference.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace tesk::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) {
                cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
                real[r.benchmark_name()] = r.GetAdjustedRealTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> cpu;
    std::map<std::string, double> real;  // wall time, same unit
};

}  // namespace tesk::bench
