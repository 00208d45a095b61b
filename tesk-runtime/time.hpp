#pragma once
// Sleeps and intervals on the awaiting coroutine's executor.
#include <chrono>
#include <memory>

#include "tesk-runtime/runtime.hpp"

namespace tesk::runtime {

Task<void> sleep(std::chrono::steady_clock::duration d);

// Ticks every period. The first tick completes at once; a late tick is not made up for twice
// (the schedule moves on from the late tick).
class Interval {
public:
    explicit Interval(std::chrono::steady_clock::duration period);
    ~Interval();
    Interval(Interval&&) noexcept;
    Interval& operator=(Interval&&) noexcept;

    Task<void> tick();

private:
    std::chrono::steady_clock::duration period_;
    std::chrono::steady_clock::time_point next_{};
    bool started_ = false;
};

}  // namespace tesk::runtime
