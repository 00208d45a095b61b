/*
 * Passes the newest decoded frame from a publisher to a reader and measures frame and bit rates.
 * Publishing swaps the new frame in; a frame that nobody took gives its pixel buffer back to the
 * pool and its holder to spare_ for the next publish. Taking moves the frame out and returns the
 * empty holder the same way. Rates are worked out during publishing, once at least half a second
 * has passed since the last reckoning.
 */
#include "tesk-video/frame_slot.hpp"

#include "tesk-video/pixel_pool.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace tesk::video {

FrameSlot::FrameSlot() : stats_started_(Clock::now()) {}

// now() already uses clock_ here, which works because clock_ is declared before stats_started_ and
// members are initialised in declaration order.
FrameSlot::FrameSlot(std::function<Clock::time_point()> clock) : clock_(std::move(clock)), stats_started_(now()) {}

void FrameSlot::set_publish_callback(std::function<void()> callback) {
    if (!callback) {
        on_publish_.store(nullptr);
        return;
    }
    on_publish_.store(std::make_shared<const std::function<void()>>(std::move(callback)));
}

std::uint32_t saturating_f32_to_u32(float value) {
    // Written as a negated comparison because every comparison with NaN is false. Casting a float
    // outside the target range is undefined, hence both checks before the cast.
    if (!(value > 0.0f)) return 0;  // also NaN
    // 4294967296.0f is the first float above the u32 range.
    if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

std::uint64_t publish_video_frame(FrameSlot& slot, std::uint32_t width, std::uint32_t height, std::uint64_t pts_us,
                                  std::vector<std::uint8_t> pixels) {
    // The counter starts at 0, so the first frame gets sequence number 1.
    const std::uint64_t n = slot.sequence_counter_.fetch_add(1, std::memory_order_relaxed) + 1;
    std::shared_ptr<VideoFrame> frame;
    {
        std::lock_guard lock(slot.latest_lock_);
        frame = std::move(slot.spare_);
    }
    // The holder of a frame taken or replaced before is filled again: no allocation per frame.
    if (frame) {
        *frame = VideoFrame{std::move(pixels), pts_us, n, width, height};
    } else {
        frame = std::make_shared<VideoFrame>(VideoFrame{std::move(pixels), pts_us, n, width, height});
    }
    std::shared_ptr<VideoFrame> previous;
    {
        std::lock_guard lock(slot.latest_lock_);
        // The swap alone happens under the lock; the old frame's buffer is dealt with after it, so
        // a reader waits only briefly.
        previous = std::exchange(slot.latest_, std::move(frame));
    }
    // A frame nobody took gives its buffer to the next picture, and its holder to the next frame.
    if (previous && previous.use_count() == 1) {
        recycle_pixels(std::move(previous->pixels));
        std::lock_guard lock(slot.latest_lock_);
        if (!slot.spare_) slot.spare_ = std::move(previous);
    }
    previous.reset();

    const std::uint64_t f = slot.frames_since_stats_.fetch_add(1, std::memory_order_relaxed) + 1;
    const auto now = slot.now();
    float elapsed = 0.0f;
    {
        std::shared_lock lock(slot.stats_started_lock_);
        // A clock that has not moved past the start leaves elapsed at 0, which also keeps the
        // division below from running.
        if (now > slot.stats_started_) {
            const auto d = now - slot.stats_started_;
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
            const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
            elapsed = static_cast<float>(secs.count()) + static_cast<float>(nanos.count()) / 1'000'000'000.0f;
        }
    }

    std::unique_lock stats_lock(slot.stats_lock_);
    slot.stats_.width = width;
    slot.stats_.height = height;
    slot.stats_.sequence = n;
    // Between reckonings the old rates stay. 30 frames and 250,000 bytes in 0.5 s give 60 fps and
    // 2,000,000 / 500 = 4000 kbps.
    if (elapsed >= 0.5f) {
        const std::uint64_t bytes = slot.bytes_since_stats_.exchange(0, std::memory_order_relaxed);
        slot.frames_since_stats_.store(0, std::memory_order_relaxed);
        {
            std::unique_lock started_lock(slot.stats_started_lock_);
            slot.stats_started_ = now;
        }
        slot.stats_.fps = static_cast<float>(f) / elapsed;
        slot.stats_.kbps = saturating_f32_to_u32(static_cast<float>(bytes) * 8.0f / (elapsed * 1000.0f));
    }
    // Unlocked before the callback, so that the callback can read the statistics without deadlock.
    stats_lock.unlock();
    // load() yields a counted copy, which keeps the function alive even if it is replaced during
    // the call.
    if (const auto callback = slot.on_publish_.load()) (*callback)();
    return n;
}

std::optional<VideoFrame> take_video_frame(FrameSlot& slot) {
    std::shared_ptr<VideoFrame> frame;
    {
        std::lock_guard lock(slot.latest_lock_);
        frame = std::move(slot.latest_);
        slot.latest_.reset();
    }
    // A frame with another owner cannot be moved from; it has left the slot by now and is not put
    // back.
    if (!frame || frame.use_count() != 1) return std::nullopt;
    std::optional<VideoFrame> taken(std::move(*frame));
    frame->pixels = {};
    std::lock_guard lock(slot.latest_lock_);
    // If a spare exists already, frame is freed on return, after the lock, since it was declared
    // before it.
    if (!slot.spare_) slot.spare_ = std::move(frame);
    return taken;
}

void clear_video_frame_slot(FrameSlot& slot) {
    std::shared_ptr<VideoFrame> dropped;
    {
        std::lock_guard lock(slot.latest_lock_);
        dropped = std::move(slot.latest_);
        slot.latest_.reset();
    }
    if (dropped && dropped.use_count() == 1) recycle_pixels(std::move(dropped->pixels));
    dropped.reset();
    const auto now = slot.now();
    {
        // The two statistics locks are taken one after the other here, never nested, so the order
        // used in publishing is not reversed.
        std::unique_lock lock(slot.stats_lock_);
        slot.stats_ = {};
    }
    slot.frames_since_stats_.store(0, std::memory_order_relaxed);
    slot.bytes_since_stats_.store(0, std::memory_order_relaxed);
    std::unique_lock lock(slot.stats_started_lock_);
    slot.stats_started_ = now;
}

void recycle_video_frame(VideoFrame&& frame) {
    recycle_pixels(std::move(frame.pixels));
}

VideoFrameStats read_video_frame_stats(const FrameSlot& slot) {
    std::shared_lock lock(slot.stats_lock_);
    return slot.stats_;
}

}  // namespace tesk::video
