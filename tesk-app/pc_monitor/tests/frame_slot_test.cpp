/*
 * Exercises the frame slot, which hands the newest JPEG frame from a sender to its receivers. Each
 * receiver keeps its own note of the version it has seen, so one can poll Newer while another is
 * Pending. A callback left with a Pending poll is run by the next send or when the sender goes
 * away.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "tesk-app/pc_monitor/frame_slot.hpp"

using namespace tesk::app::pc_monitor;

namespace {
JpegFrame bytes(std::initializer_list<std::uint8_t> b) {
    return std::make_shared<const std::vector<std::uint8_t>>(b);
}
}  // namespace

TEST(FrameSlot, ReceiversSeeOnlyTheNewestValueAndWakeOnSendAndClose) {
    auto [tx, rx] = make_frame_slot();
    EXPECT_TRUE(rx.take_current()->empty());
    EXPECT_EQ(rx.poll(nullptr), FrameReceiver::Poll::Pending);
    EXPECT_TRUE(tx.has_receivers());

    std::atomic<int> woken{0};
    EXPECT_EQ(rx.poll([&] { ++woken; }), FrameReceiver::Poll::Pending);
    FrameReceiver clone(rx);
    EXPECT_EQ(clone.poll([&] { ++woken; }), FrameReceiver::Poll::Pending);
    tx.send(bytes({1}));
    tx.send(bytes({2}));
    EXPECT_EQ(woken.load(), 2);  // each wake fires once
    EXPECT_EQ(rx.poll(nullptr), FrameReceiver::Poll::Newer);
    EXPECT_EQ((*rx.take_current())[0], 2);
    EXPECT_EQ(rx.poll(nullptr), FrameReceiver::Poll::Pending);

    {
        FrameReceiver late(rx);  // a clone starts at the version its source has seen
        EXPECT_EQ(late.poll(nullptr), FrameReceiver::Poll::Pending);
    }
    // The clone has not taken frame 2 yet, so this poll answers Newer and its callback is not
    // kept; the Pending poll below registers the third wake.
    EXPECT_EQ(clone.poll([&] { ++woken; }), FrameReceiver::Poll::Newer);
    clone.take_current();
    EXPECT_EQ(clone.poll([&] { ++woken; }), FrameReceiver::Poll::Pending);
    { auto gone = std::move(tx); }
    EXPECT_EQ(woken.load(), 3);
    EXPECT_EQ(clone.poll(nullptr), FrameReceiver::Poll::Closed);
}

TEST(FrameSlot, SenderKnowsWhenNobodyListens) {
    auto [tx, rx] = make_frame_slot();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.has_receivers());
}
