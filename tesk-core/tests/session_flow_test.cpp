// Sessions against the fake bridge and the fake device: start, streaming, the end, and what is
// left behind.
#include "tesk-core/tests/session_harness.hpp"

namespace {

using namespace tesk;
using namespace tesk::core::testing;

json small_video(const std::string& codec = "h264", const std::string& file = "h264_320x240_2s") {
    return {{"file", fixture(file)}, {"codec", codec}, {"width", 320}, {"height", 240}, {"pace", "fast"}, {"end", "hold"}};
}

TEST(SessionFlow, SmallStreamReachesTheSlotAndDropEndsEverything) {
    SessionHarness h(json{{"video", small_video()}, {"device_name", "Pixel Test"}});
    h.config.audio_enabled = false;
    h.start();
    ASSERT_TRUE(h.handle);
    ASSERT_TRUE(h.wait_streaming());
    auto st = h.states();
    ASSERT_GE(st.size(), 2u);
    EXPECT_TRUE(st[0].is_connecting());
    EXPECT_EQ(std::get<protocol::SessionStreaming>(st[1].value), (protocol::SessionStreaming{"Pixel Test", 320, 240}));
    ASSERT_TRUE(h.wait_event([](auto& e) { return std::holds_alternative<protocol::FrameReadyEvent>(e); }));
    auto frame = video::take_video_frame(*h.slot);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 320u);
    EXPECT_EQ(frame->height, 240u);
    EXPECT_EQ(frame->pixels.size(), 320u * 240u * 4u);
    {
        std::lock_guard lock(h.handle->stream_info->mutex);
        EXPECT_EQ(h.handle->stream_info->value.device_name, "Pixel Test");
        EXPECT_TRUE(h.handle->stream_info->value.video_config);
        EXPECT_FALSE(h.handle->stream_info->value.audio_codec_tag);
    }
    const auto id = h.handle->session_id;
    h.handle.reset();
    ASSERT_TRUE(h.wait_end());
    EXPECT_TRUE(h.states().back().is_idle());
    for (auto& e : h.events) EXPECT_EQ(e.session_id, id);
    EXPECT_TRUE(h.wait_clean());
    EXPECT_FALSE(video::take_video_frame(*h.slot));
}

}  // namespace
