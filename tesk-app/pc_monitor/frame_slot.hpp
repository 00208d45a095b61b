#pragma once
// The newest JPEG frame of a run: a latest-value channel with one sender and any number of
// receivers. Each receiver remembers the version it has seen; a wait completes when a newer
// value is sent or the sender is gone.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tesk::app::pc_monitor {

using JpegFrame = std::shared_ptr<const std::vector<std::uint8_t>>;

struct FrameSlotState;

class FrameSender {
public:
    explicit FrameSender(std::shared_ptr<FrameSlotState> state);
    FrameSender(FrameSender&&) noexcept = default;
    FrameSender& operator=(FrameSender&&) noexcept;
    ~FrameSender();  // closes the slot and wakes every waiting receiver

    // Replaces the value, advances the version and wakes every waiting receiver.
    void send(JpegFrame frame);
    bool has_receivers() const;

private:
    void close();
    std::shared_ptr<FrameSlotState> state_;
};

class FrameReceiver {
public:
    explicit FrameReceiver(std::shared_ptr<FrameSlotState> state);
    FrameReceiver(const FrameReceiver& other);  // a clone with the same seen version
    FrameReceiver(FrameReceiver&& other) noexcept;
    FrameReceiver& operator=(const FrameReceiver&) = delete;
    ~FrameReceiver();

    // The current value (never null; empty before the first frame), now marked as seen.
    JpegFrame take_current();

    enum class Poll { Newer, Closed, Pending };
    // Newer or Closed at once; otherwise `wake` is kept and called once (from the sender's
    // thread) when a newer value arrives or the slot closes, and Pending is returned. A later
    // poll or cancel_wake() drops a wake that has not fired. An empty `wake` only looks.
    Poll poll(std::function<void()> wake);
    void cancel_wake();

private:
    std::shared_ptr<FrameSlotState> state_;
    std::uint64_t seen_ = 0;
    std::uint64_t id_ = 0;
};

// A slot holding an empty frame at version 0.
std::pair<FrameSender, FrameReceiver> make_frame_slot();

}  // namespace tesk::app::pc_monitor
