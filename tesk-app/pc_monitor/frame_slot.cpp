/*
 * Passes the newest frame from one sender to many receivers through a shared state under one
 * mutex. Sending replaces the value and raises the version; a receiver compares that version with
 * the one it last took, so a slow receiver skips frames instead of queueing them. Wake callbacks
 * are collected under the lock and run after it is released.
 */
#include "tesk-app/pc_monitor/frame_slot.hpp"

#include <map>
#include <mutex>

namespace tesk::app::pc_monitor {

// The mutex guards every other field. Waiters are keyed by receiver id, so a receiver has at most
// one stored wake.
struct FrameSlotState {
    std::mutex mutex;
    JpegFrame value = std::make_shared<const std::vector<std::uint8_t>>();
    std::uint64_t version = 0;
    bool closed = false;
    std::uint32_t receivers = 0;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::function<void()>> waiters;

    // Takes the waiters out under the lock; they are called after it is released.
    std::map<std::uint64_t, std::function<void()>> take_waiters() { return std::exchange(waiters, {}); }
};

namespace {
// Must run without the slot's mutex: a wake that polls its receiver would otherwise lock it twice.
void wake_all(std::map<std::uint64_t, std::function<void()>>& waiters) {
    for (auto& [id, wake] : waiters) {
        if (wake) wake();
    }
}
}  // namespace

FrameSender::FrameSender(std::shared_ptr<FrameSlotState> state) : state_(std::move(state)) {}

FrameSender& FrameSender::operator=(FrameSender&& other) noexcept {
    if (this != &other) {
        // Closes the slot held so far, so its receivers learn that no more frames come.
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

FrameSender::~FrameSender() {
    close();
}

void FrameSender::close() {
    // A moved-from sender holds no state and has nothing to close.
    if (!state_) return;
    std::map<std::uint64_t, std::function<void()>> waiters;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        waiters = state_->take_waiters();
    }
    wake_all(waiters);
    state_.reset();
}

void FrameSender::send(JpegFrame frame) {
    std::map<std::uint64_t, std::function<void()>> waiters;
    {
        std::lock_guard lock(state_->mutex);
        state_->value = std::move(frame);
        ++state_->version;
        waiters = state_->take_waiters();
    }
    wake_all(waiters);
}

bool FrameSender::has_receivers() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers > 0;
}

FrameReceiver::FrameReceiver(std::shared_ptr<FrameSlotState> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    id_ = state_->next_id++;
}

FrameReceiver::FrameReceiver(const FrameReceiver& other) : state_(other.state_), seen_(other.seen_) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    // A fresh id keeps the clone's wake apart from the original's.
    id_ = state_->next_id++;
}

// Takes over the count and any stored wake under the same id; the emptied source then releases
// nothing.
FrameReceiver::FrameReceiver(FrameReceiver&& other) noexcept
    : state_(std::move(other.state_)), seen_(other.seen_), id_(other.id_) {}

FrameReceiver::~FrameReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
    state_->waiters.erase(id_);
}

// Version and value are read under one lock, so they belong together. With 3 seen and 6 sent,
// frame 6 is returned.
JpegFrame FrameReceiver::take_current() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
}

FrameReceiver::Poll FrameReceiver::poll(std::function<void()> wake) {
    std::lock_guard lock(state_->mutex);
    // Dropped first because emplace would keep an older wake under the same id.
    state_->waiters.erase(id_);
    // Tested before closed, so a last unseen frame is still reported after the sender has gone.
    if (state_->version != seen_) return Poll::Newer;
    if (state_->closed) return Poll::Closed;
    if (wake) state_->waiters.emplace(id_, std::move(wake));
    return Poll::Pending;
}

void FrameReceiver::cancel_wake() {
    std::lock_guard lock(state_->mutex);
    state_->waiters.erase(id_);
}

std::pair<FrameSender, FrameReceiver> make_frame_slot() {
    auto state = std::make_shared<FrameSlotState>();
    return {FrameSender(state), FrameReceiver(state)};
}

}  // namespace tesk::app::pc_monitor
