#pragma once
// The stop signal: a watch channel without data. It fires when stop() is called or when its
// only sender (the StopSource) is destroyed; every StopToken sees it.
#include <atomic>
#include <chrono>
#include <memory>

#include "tesk-runtime/runtime.hpp"

namespace tesk::runtime {

namespace detail {
struct StopState {
    std::atomic<bool> stopped{false};
    std::shared_ptr<Signal> signal = Signal::create();
    void stop() {
        if (!stopped.exchange(true)) signal->notify();
    }
};
}  // namespace detail

class StopToken {
public:
    StopToken() = default;
    explicit StopToken(std::shared_ptr<detail::StopState> s) : state_(std::move(s)) {}

    bool stopped() const { return !state_ || state_->stopped.load(); }

    // Completes once the signal has fired (at once when it has already).
    Task<void> wait() const {
        auto state = state_;
        if (!state) co_return;
        for (;;) {
            const auto seen = state->signal->generation();
            if (state->stopped.load()) co_return;
            co_await state->signal->wait_changed(seen);
        }
    }

    // Blocking form for plain threads (the gamepad thread, capture thread).
    void wait_blocking() const {
        if (!state_) return;
        for (;;) {
            const auto seen = state_->signal->generation();
            if (state_->stopped.load()) return;
            state_->signal->wait_changed_blocking(seen);
        }
    }

    // Blocks for at most `limit`; true when the signal has fired.
    bool wait_blocking_for(std::chrono::steady_clock::duration limit) const {
        if (!state_) return true;
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto seen = state_->signal->generation();
            if (state_->stopped.load()) return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) return false;
            state_->signal->wait_changed_blocking_for(seen, until - now);
        }
    }

private:
    std::shared_ptr<detail::StopState> state_;
};

class StopSource {
public:
    StopSource() : state_(std::make_shared<detail::StopState>()) {}
    StopSource(StopSource&&) noexcept = default;
    StopSource& operator=(StopSource&& o) noexcept {
        if (this != &o) {
            if (state_) state_->stop();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    StopSource(const StopSource&) = delete;
    StopSource& operator=(const StopSource&) = delete;
    ~StopSource() {
        if (state_) state_->stop();
    }

    void stop() const {
        if (state_) state_->stop();
    }
    bool stopped() const { return !state_ || state_->stopped.load(); }
    StopToken token() const { return StopToken(state_); }

private:
    std::shared_ptr<detail::StopState> state_;
};

}  // namespace tesk::runtime
