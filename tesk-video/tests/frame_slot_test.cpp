/*
 * Checks the slot that hands the newest picture from a decoder to a reader, and the pool its pixel
 * buffers return to. A publish moves a buffer in and gives it the next sequence number; a take
 * moves it out, and a buffer that is replaced or recycled becomes available to acquire_pixels. The
 * rate tests move a FakeClock by hand, so they need no waiting. The pool functions take no slot,
 * so buffers kept by one test can still be there in the next, and a test that counts them has to
 * empty the pool first.
 */
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "tesk-video/frame_slot.hpp"
#include "tesk-video/pixel_pool.hpp"

namespace tesk::video {
namespace {

using namespace std::chrono_literals;

// The function returned by fn() points back at this object, so the clock must stay in place and
// outlive the slot. The tests declare it before the slot for that reason.
struct FakeClock {
    FrameSlot::Clock::time_point now = FrameSlot::Clock::time_point{} + 100s;
    std::function<FrameSlot::Clock::time_point()> fn() {
        return [this] { return now; };
    }
};

TEST(FrameSlot, PublishAndTakeMovePixelsWithoutCopying) {
    FrameSlot slot;
    // 8 x 8 pixels of 4 bytes make these 256 bytes.
    std::vector<std::uint8_t> pixels(64 * 4, 7);
    const std::uint8_t* data = pixels.data();
    EXPECT_EQ(publish_video_frame(slot, 8, 8, 1234, std::move(pixels)), 1u);
    auto frame = take_video_frame(slot);
    ASSERT_TRUE(frame);
    // The same address as before the publish shows that the vector was moved both in and out.
    EXPECT_EQ(frame->pixels.data(), data);
    EXPECT_EQ(frame->sequence, 1u);
    EXPECT_EQ(frame->pts_us, 1234u);
    EXPECT_EQ(frame->width, 8u);
    EXPECT_EQ(frame->height, 8u);
    EXPECT_FALSE(take_video_frame(slot));  // taken once, then nothing
}

TEST(FrameSlot, NewestFrameReplacesAnUntakenOne) {
    FrameSlot slot;
    publish_video_frame(slot, 1, 1, 1, std::vector<std::uint8_t>(4, 1));
    publish_video_frame(slot, 2, 1, 2, std::vector<std::uint8_t>(8, 2));
    auto frame = take_video_frame(slot);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->sequence, 2u);
    EXPECT_EQ(frame->pixels, std::vector<std::uint8_t>(8, 2));
    // The statistics still describe the newest frame after it has been taken.
    const auto stats = read_video_frame_stats(slot);
    EXPECT_EQ(stats.sequence, 2u);
    EXPECT_EQ(stats.width, 2u);
    EXPECT_EQ(stats.height, 1u);
}

TEST(FrameSlot, UntakenAndHandedBackFramesLendTheirBuffers) {
    FrameSlot slot;
    std::vector<std::uint8_t> first(40 * 4, 1);
    const std::uint8_t* first_data = first.data();
    publish_video_frame(slot, 40, 1, 0, std::move(first));
    publish_video_frame(slot, 40, 1, 0, std::vector<std::uint8_t>(40 * 4, 2));  // replaces it unseen
    // The second publish sent the first buffer to the pool. It is held in reused until the test
    // ends, so it cannot answer the later calls.
    auto reused = acquire_pixels(40 * 4);
    EXPECT_EQ(reused.data(), first_data);
    auto taken = take_video_frame(slot);
    ASSERT_TRUE(taken);
    const std::uint8_t* taken_data = taken->pixels.data();
    recycle_video_frame(std::move(*taken));
    EXPECT_NE(acquire_pixels(41 * 4).data(), taken_data);  // another size: a new zeroed buffer
    // The request for 41 pixels left this buffer in the pool. Here it is taken out and freed with
    // the temporary, so the next line gets a new, zeroed one.
    EXPECT_EQ(acquire_pixels(40 * 4).data(), taken_data);
    EXPECT_EQ(acquire_pixels(40 * 4), std::vector<std::uint8_t>(40 * 4, 0));
}

// Four app windows each hand back a frame in the same tick: all four buffers serve the next
// decodes. Full-size phone frames stop at three, as one stream needs no more.
TEST(FrameSlot, PoolKeepsOneBufferPerStreamUpToItsBudget) {
    struct Case {
        std::size_t bytes;
        std::size_t kept;
    };
    // Four small buffers take 8,294,400 bytes together. Three large ones take 31,104,000, and a
    // fourth would make 41,472,000.
    for (const Case c : {Case{540 * 960 * 4, 4}, Case{1080 * 2400 * 4, 3}}) {
        SCOPED_TRACE(c.bytes);
        // Buffers from earlier tests would be counted in kept_pixel_bytes().
        release_pixels();
        std::vector<const std::uint8_t*> handed;
        for (int i = 0; i < 4; ++i) {
            std::vector<std::uint8_t> b(c.bytes, 0xCD);
            handed.push_back(b.data());
            recycle_pixels(std::move(b));
        }
        EXPECT_EQ(kept_pixel_bytes(), c.kept * c.bytes);
        // The newest come back; a dropped one is the oldest.
        for (std::size_t i = 0; i < c.kept; ++i) {
            const auto b = acquire_pixels(c.bytes);
            // With three kept, the loop expects handed[3], handed[2] and handed[1]; handed[0] was
            // the one dropped. Each buffer is freed instead of recycled, so the pool is empty
            // after the loop.
            EXPECT_EQ(b.data(), handed[3 - i]);
        }
        EXPECT_EQ(kept_pixel_bytes(), 0u);
    }
    release_pixels();
}

TEST(FrameSlot, RatesChangeOnlyAfterHalfASecond) {
    FakeClock clock;
    FrameSlot slot(clock.fn());
    slot.add_received_bytes(10'000);
    clock.now += 200ms;
    // Empty pixels are enough here, as the rates depend on the number of publishes, the received
    // bytes and the clock.
    publish_video_frame(slot, 4, 4, 0, {});
    clock.now += 200ms;
    publish_video_frame(slot, 4, 4, 0, {});
    EXPECT_EQ(read_video_frame_stats(slot).fps, 0.0f);
    EXPECT_EQ(read_video_frame_stats(slot).kbps, 0u);

    slot.add_received_bytes(15'000);
    clock.now += 100ms;  // 0.5 s since the start: three frames, 25,000 bytes
    publish_video_frame(slot, 4, 4, 0, {});
    auto stats = read_video_frame_stats(slot);
    // Three frames in 0.5 s are 6 per second. 25,000 bytes are 200,000 bits, which over 0.5 s
    // gives 400 kbps with 1,000 bits to the kilobit.
    EXPECT_FLOAT_EQ(stats.fps, 6.0f);
    EXPECT_EQ(stats.kbps, 400u);

    clock.now += 100ms;  // a new interval began: figures stay
    publish_video_frame(slot, 4, 4, 0, {});
    stats = read_video_frame_stats(slot);
    EXPECT_FLOAT_EQ(stats.fps, 6.0f);
    EXPECT_EQ(stats.kbps, 400u);
    EXPECT_EQ(stats.sequence, 4u);
}

TEST(FrameSlot, HugeByteCountSaturatesInsteadOfOverflowing) {
    FakeClock clock;
    FrameSlot slot(clock.fn());
    // Counting this in bits multiplies it by 8, which no longer fits in 64 bits. The true rate is
    // also far above what the 32-bit field can hold.
    slot.add_received_bytes(std::numeric_limits<std::uint64_t>::max() / 2);
    clock.now += 500ms;
    publish_video_frame(slot, 1, 1, 0, {});
    EXPECT_EQ(read_video_frame_stats(slot).kbps, std::numeric_limits<std::uint32_t>::max());
}

// A plain cast of a float outside the target range is undefined in C++, so each such input needs a
// fixed result: NaN and negatives give 0, and 4294967296, one above the largest value, gives the
// largest.
TEST(FrameSlot, SaturatingConversion) {
    EXPECT_EQ(saturating_f32_to_u32(-3.5f), 0u);
    EXPECT_EQ(saturating_f32_to_u32(std::numeric_limits<float>::quiet_NaN()), 0u);
    EXPECT_EQ(saturating_f32_to_u32(12.9f), 12u);
    EXPECT_EQ(saturating_f32_to_u32(4294967296.0f), 4294967295u);
    EXPECT_EQ(saturating_f32_to_u32(std::numeric_limits<float>::infinity()), 4294967295u);
}

TEST(FrameSlot, ClearEmptiesAndZeroesButSequenceKeepsGrowing) {
    FakeClock clock;
    FrameSlot slot(clock.fn());
    publish_video_frame(slot, 3, 3, 0, std::vector<std::uint8_t>(36));
    slot.add_received_bytes(5000);
    clock.now += 1s;
    publish_video_frame(slot, 3, 3, 0, std::vector<std::uint8_t>(36));
    // 5,000 bytes over one second give 40 kbps, so there is a figure for the clear to reset.
    ASSERT_GT(read_video_frame_stats(slot).kbps, 0u);
    clear_video_frame_slot(slot);
    EXPECT_FALSE(take_video_frame(slot));
    const auto stats = read_video_frame_stats(slot);
    EXPECT_EQ(stats.sequence, 0u);
    EXPECT_EQ(stats.width, 0u);
    EXPECT_EQ(stats.fps, 0.0f);
    EXPECT_EQ(stats.kbps, 0u);
    // Two frames came before the clear, so this is number 3 although the statistics showed 0. A
    // reader that remembers the last number does not mistake a new frame for an old one.
    EXPECT_EQ(publish_video_frame(slot, 3, 3, 0, {}), 3u);
    // The interval restarted at the clear: 0.2 s later nothing is computed yet.
    clock.now += 200ms;
    publish_video_frame(slot, 3, 3, 0, {});
    EXPECT_EQ(read_video_frame_stats(slot).fps, 0.0f);
}

TEST(FrameSlot, ReadersSeeWholeFramesWhilePublishing) {
    FrameSlot slot;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::uint64_t last = 0;
        while (!done.load()) {
            if (auto f = take_video_frame(slot)) {
                // Frames may be skipped but must not come twice or out of order.
                ASSERT_GT(f->sequence, last);
                last = f->sequence;
                ASSERT_EQ(f->pixels.size(), std::size_t{f->width} * f->height * 4);
                // The publisher fills frame i with the low byte of i, and i equals the sequence
                // number in a new slot with one publisher. Frame 257, for example, is filled with
                // 1.
                ASSERT_EQ(f->pixels.front(), static_cast<std::uint8_t>(f->sequence));
            }
            (void)read_video_frame_stats(slot);
        }
    });
    for (std::uint32_t i = 1; i <= 2000; ++i) {
        // The width runs through 1 to 7, so neighbouring frames differ in size and a mix of two
        // would fail the size check.
        const std::uint32_t w = 1 + i % 7;
        publish_video_frame(slot, w, 2, i, std::vector<std::uint8_t>(w * 2 * 4, static_cast<std::uint8_t>(i)));
    }
    // The reader loops until it sees this, so it must be set before the join.
    done = true;
    reader.join();
}

// The callback runs once per publish, after the frame and its statistics are in place and with
// no lock of the slot held (it takes the frame itself), and no more once cleared.
TEST(FrameSlot, PublishCallbackSeesTheNewFrameWithTheLocksFree) {
    FrameSlot slot;
    std::vector<std::uint64_t> seen;
    slot.set_publish_callback([&] {
        const auto stats = read_video_frame_stats(slot);
        auto frame = take_video_frame(slot);
        ASSERT_TRUE(frame);
        EXPECT_EQ(stats.sequence, frame->sequence);
        seen.push_back(frame->sequence);
    });
    publish_video_frame(slot, 1, 1, 0, std::vector<std::uint8_t>(4, 1));
    publish_video_frame(slot, 1, 1, 0, std::vector<std::uint8_t>(4, 2));
    slot.set_publish_callback({});
    publish_video_frame(slot, 1, 1, 0, std::vector<std::uint8_t>(4, 3));
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2}));
    // The third frame is still in the slot because no callback took it.
    EXPECT_TRUE(take_video_frame(slot));
}

}  // namespace
}  // namespace tesk::video
