/*
 * Suspends the awaiting coroutine on an asio timer, for a given span or, in an Interval, until a
 * stored due time.
 */
#include "tesk-runtime/time.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tesk::runtime {

Task<void> sleep(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

Interval::Interval(std::chrono::steady_clock::duration period) : period_(period) {}
Interval::~Interval() = default;
Interval::Interval(Interval&&) noexcept = default;
Interval& Interval::operator=(Interval&&) noexcept = default;

Task<void> Interval::tick() {
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
        started_ = true;
        next_ = now + period_;
        co_return;
    }
    const auto due = next_;
    if (due > now) {
        asio::steady_timer timer(co_await asio::this_coro::executor, due);
        co_await timer.async_wait(asio::use_awaitable);
    }
    const auto after = std::chrono::steady_clock::now();
    // Counting from the due time keeps small delays from adding up. With a 30 ms period, a tick
    // due at 30 that wakes at 35 sets 60; one that wakes at 65 sets 95.
    next_ = due + period_;
    if (next_ <= after) next_ = after + period_;
}

}  // namespace tesk::runtime
