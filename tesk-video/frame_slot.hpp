#pragma once
// The latest-frame slot: a single-frame mailbox between the session's run loop (one
// publisher) and the user interface (readers), with live frame and bit rates.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace tesk::video {

struct VideoFrame {
    std::vector<std::uint8_t> pixels;  // BGRA, rows tightly packed
    std::uint64_t pts_us = 0;
    std::uint64_t sequence = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct VideoFrameStats {
    std::uint64_t sequence = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float fps = 0.0f;
    std::uint32_t kbps = 0;
};

class FrameSlot {
public:
    using Clock = std::chrono::steady_clock;

    FrameSlot();
    // A slot whose clock can be set by tests.
    explicit FrameSlot(std::function<Clock::time_point()> clock);

    // Called after every publish, on the publishing thread, outside the slot's locks; the call
    // itself allocates nothing. A callback that is replaced (or cleared with an empty function)
    // may still finish a call that began before. It must be quick and must not publish.
    void set_publish_callback(std::function<void()> callback);

    // Video bytes received (every packet's payload, configuration packets included).
    void add_received_bytes(std::uint64_t bytes) { bytes_since_stats_.fetch_add(bytes, std::memory_order_relaxed); }

private:
    friend std::uint64_t publish_video_frame(FrameSlot&, std::uint32_t, std::uint32_t, std::uint64_t,
                                             std::vector<std::uint8_t>);
    friend std::optional<VideoFrame> take_video_frame(FrameSlot&);
    friend void clear_video_frame_slot(FrameSlot&);
    friend VideoFrameStats read_video_frame_stats(const FrameSlot&);

    Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }

    std::function<Clock::time_point()> clock_;
    std::atomic<std::shared_ptr<const std::function<void()>>> on_publish_;
    mutable std::shared_mutex stats_lock_;  // may be held while stats_started_lock_ is taken
    VideoFrameStats stats_;                 // its sequence is the last one published
    std::mutex latest_lock_;                // never held together with another lock
    std::shared_ptr<VideoFrame> latest_;
    std::shared_ptr<VideoFrame> spare_;  // a taken or replaced frame's holder, for the next publish
    std::atomic<std::uint64_t> sequence_counter_{0};
    mutable std::shared_mutex stats_started_lock_;
    Clock::time_point stats_started_;
    std::atomic<std::uint64_t> frames_since_stats_{0};
    std::atomic<std::uint64_t> bytes_since_stats_{0};
};

// Publishes a frame (pixels are moved, never copied) and returns its sequence number.
std::uint64_t publish_video_frame(FrameSlot& slot, std::uint32_t width, std::uint32_t height, std::uint64_t pts_us,
                                  std::vector<std::uint8_t> pixels);

// The newest frame not yet taken, moved out; nothing when the slot is empty or the frame is
// still shared elsewhere.
std::optional<VideoFrame> take_video_frame(FrameSlot& slot);

// Hands a taken frame's buffer back once it has been drawn, for the next pictures.
void recycle_video_frame(VideoFrame&& frame);

// Empties the slot and zeroes the statistics; sequence numbers keep growing.
void clear_video_frame_slot(FrameSlot& slot);

VideoFrameStats read_video_frame_stats(const FrameSlot& slot);

// f32 to u32 with saturation: below 0 (and NaN) gives 0, above the range gives the maximum,
// fractions are cut off.
std::uint32_t saturating_f32_to_u32(float value);

}  // namespace tesk::video
