/*
 * Drives the frame pump on a test clock, so that the moment of every tick is known. Blank windows
 * give the pumps something to belong to, and tick callbacks count their calls. Pending work has to
 * run, through run_until_idle or advance_clock, before a counter is compared.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tesk-app/mirror_window/frame_pump.hpp"
#include "tesk-ui/testing/test_app.hpp"

namespace tesk::app::mirror_window {
namespace {

using namespace std::chrono_literals;
using ui::testing::TestAppContext;

struct Blank {
    ui::Element render(ui::Window&, ui::Context<Blank>&) { return ui::div().size_full(); }
};

ui::WindowId open_blank(TestAppContext& t) {
    return t.open_window({100, 100}, [](ui::Window&, ui::App& app) {
        return app.new_entity<Blank>([](ui::Context<Blank>&) { return Blank{}; });
    });
}

TEST(MirrorFramePump, TicksEveryFourMsAndOnPublish) {
    TestAppContext t;
    const auto w = open_blank(t);
    auto slot = std::make_shared<video::FrameSlot>();
    int ticks = 0;
    // The comma expression counts the call and returns true; with that answer the pump keeps
    // ticking.
    start_frame_pump(t.app(), w, slot, [&] { return ++ticks, true; });
    t.run_until_idle();
    EXPECT_EQ(ticks, 0);
    t.advance_clock(4ms);
    EXPECT_EQ(ticks, 1);
    // The clock is now at 7 ms and the next timed tick is due at 8 ms, so the count must stay at
    // 1.
    t.advance_clock(3ms);
    EXPECT_EQ(ticks, 1);
    // A publish from the decoder's thread wakes the loop at once, without the clock.
    std::thread([&] { video::publish_video_frame(*slot, 1, 1, 0, std::vector<std::uint8_t>(4)); }).join();
    t.run_until_idle();
    EXPECT_EQ(ticks, 2);
    // Several publishes before the loop runs give one wake-up.
    video::publish_video_frame(*slot, 1, 1, 0, std::vector<std::uint8_t>(4));
    video::publish_video_frame(*slot, 1, 1, 0, std::vector<std::uint8_t>(4));
    t.run_until_idle();
    EXPECT_EQ(ticks, 3);
    t.advance_clock(4ms);  // the tick timer was restarted by the wake-up
    EXPECT_EQ(ticks, 4);
}

TEST(MirrorFramePump, OneLoopPerSlotAndNoneAfterTheWindow) {
    TestAppContext t;
    const auto w1 = open_blank(t);
    const auto w2 = open_blank(t);
    auto slot = std::make_shared<video::FrameSlot>();
    int first = 0, second = 0;
    start_frame_pump(t.app(), w1, slot, [&] { return ++first, true; });
    t.run_until_idle();
    t.advance_clock(4ms);
    // The second pump takes over the same slot while w1 is still open, so first stops at 1 because
    // of the takeover, not because its window closed.
    start_frame_pump(t.app(), w2, slot, [&] { return ++second, true; });
    t.run_until_idle();
    t.advance_clock(4ms);
    t.advance_clock(4ms);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(running_frame_pumps(), 1);
    t.app().close_window_now(w2);
    t.advance_clock(4ms);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(running_frame_pumps(), 0);
    // The slot no longer calls anybody.
    video::publish_video_frame(*slot, 1, 1, 0, std::vector<std::uint8_t>(4));
    // A publish with no pump left must not even queue a job.
    EXPECT_FALSE(t.app().executor()->has_jobs());
}

}  // namespace
}  // namespace tesk::app::mirror_window
