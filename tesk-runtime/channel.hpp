#pragma once
// Unbounded multi-producer, single-consumer channel. Sends never block; a value sent after the
// receiver is gone is dropped. The receiver drains without waiting (try_recv) or awaits the next
// value (recv), which yields nothing once every sender is gone and the queue is empty.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "tesk-runtime/runtime.hpp"

namespace tesk::runtime {

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
    std::shared_ptr<Signal> signal = Signal::create();
};
}  // namespace detail

template <class T>
class UnboundedReceiver;

template <class T>
class UnboundedSender {
public:
    UnboundedSender() = default;
    explicit UnboundedSender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { add(); }
    UnboundedSender(const UnboundedSender& o) : state_(o.state_) { add(); }
    UnboundedSender(UnboundedSender&& o) noexcept : state_(std::move(o.state_)) {}
    UnboundedSender& operator=(UnboundedSender o) noexcept {
        std::swap(state_, o.state_);
        return *this;
    }
    ~UnboundedSender() { release(); }

    // False when the receiver is gone (the value is dropped).
    bool send(T value) const {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(value));
        }
        state_->signal->notify();
        return true;
    }

    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

private:
    void add() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void release() {
        if (!state_) return;
        bool last;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->signal->notify();
        state_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class UnboundedReceiver {
public:
    UnboundedReceiver() = default;
    explicit UnboundedReceiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
    UnboundedReceiver(UnboundedReceiver&&) noexcept = default;
    UnboundedReceiver& operator=(UnboundedReceiver&& o) noexcept {
        close();
        state_ = std::move(o.state_);
        return *this;
    }
    UnboundedReceiver(const UnboundedReceiver&) = delete;
    UnboundedReceiver& operator=(const UnboundedReceiver&) = delete;
    ~UnboundedReceiver() { close(); }

    std::optional<T> try_recv() {
        if (!state_) return std::nullopt;
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) return std::nullopt;
        T v = std::move(state_->queue.front());
        state_->queue.pop_front();
        return v;
    }

    // The next value; nothing once every sender is gone and the queue is drained.
    Task<std::optional<T>> recv() {
        auto state = state_;
        if (!state) co_return std::nullopt;
        for (;;) {
            std::uint64_t seen;
            {
                std::lock_guard lock(state->mutex);
                if (!state->queue.empty()) {
                    T v = std::move(state->queue.front());
                    state->queue.pop_front();
                    co_return std::optional<T>(std::move(v));
                }
                if (state->senders == 0) co_return std::nullopt;
                seen = state->signal->generation();
            }
            co_await state->signal->wait_changed(seen);
        }
    }

    // True once every sender is gone (values may still be queued).
    bool senders_gone() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->senders == 0;
    }

private:
    void close() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->queue.clear();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> unbounded_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {UnboundedSender<T>(state), UnboundedReceiver<T>(state)};
}

}  // namespace tesk::runtime
