#pragma once
// Controllable async work for tests: each start() gives an awaitable that stays pending until
// the test completes, fails or cancels it (from the test thread or any other).
#include <deque>
#include <mutex>
#include <string>

#include "tesk-ui/task.hpp"

namespace tesk::ui::testing {

template <typename T>
class FakeAsync {
public:
    AsyncOp<T> start() {
        return ui_async<T>([this](Completion<T> c) {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(c));
        });
    }
    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return pending_.size();
    }
    // Each answers the oldest pending start().
    void complete(T value) { pop().succeed(std::move(value)); }
    void fail(std::string message) { pop().fail(std::move(message)); }
    void cancel() { pop().cancel(); }
    void drop() { (void)pop(); }

private:
    Completion<T> pop() {
        std::lock_guard lock(mutex_);
        Completion<T> c = std::move(pending_.front());
        pending_.pop_front();
        return c;
    }
    mutable std::mutex mutex_;
    std::deque<Completion<T>> pending_;
};

}  // namespace tesk::ui::testing
