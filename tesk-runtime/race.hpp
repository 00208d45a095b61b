#pragma once
// Racing a task against the stop signal or a time-out. The loser is cancelled and awaited.
// This header pulls in Asio's awaitable operators: include it only in .cpp files.
#include <chrono>
#include <optional>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "tesk-runtime/runtime.hpp"
#include "tesk-runtime/stop.hpp"
#include "tesk-runtime/time.hpp"

namespace tesk::runtime {

// The task's value, or nothing when the stop signal fired first.
template <class T>
Task<std::optional<T>> until_stopped(Task<T> task, StopToken stop) {
    using namespace asio::experimental::awaitable_operators;
    auto r = co_await (std::move(task) || stop.wait());
    if (r.index() == 0) co_return std::optional<T>(std::get<0>(std::move(r)));
    co_return std::nullopt;
}

// True when the task ran to its end, false when the stop signal fired first.
inline Task<bool> until_stopped(Task<void> task, StopToken stop) {
    using namespace asio::experimental::awaitable_operators;
    auto r = co_await (std::move(task) || stop.wait());
    co_return r.index() == 0;
}

// The task's value, or nothing when the time ran out first.
template <class T>
Task<std::optional<T>> with_timeout(Task<T> task, std::chrono::steady_clock::duration d) {
    using namespace asio::experimental::awaitable_operators;
    auto r = co_await (std::move(task) || sleep(d));
    if (r.index() == 0) co_return std::optional<T>(std::get<0>(std::move(r)));
    co_return std::nullopt;
}

inline Task<bool> with_timeout(Task<void> task, std::chrono::steady_clock::duration d) {
    using namespace asio::experimental::awaitable_operators;
    auto r = co_await (std::move(task) || sleep(d));
    co_return r.index() == 0;
}

}  // namespace tesk::runtime
