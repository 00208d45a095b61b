#include <gtest/gtest.h>

#include "tesk-app/mirror_window/frame_loop.hpp"
#include "tesk-video/pixel_pool.hpp"

namespace tesk::app::mirror_window {
namespace {

// Window operations that record, with a fit that behaves as the real one for the size record
// (full screen keeps the size without a resize).
struct FakeOps final : FrameWindowOps {
    explicit FakeOps(FrameView& v) : view(v) {}
    void fit(std::uint32_t w, std::uint32_t h) override {
        fits.push_back({w, h});
        if (w == 0 || h == 0) return;
        view.frame_size = FrameSize{w, h};
        if (!fullscreen) ++resizes;
    }
    void release_image(std::shared_ptr<const ui::PixelImage> image) override {
        released_ids.push_back(image->id);
        image.reset();
    }
    void picture_changed() override { ++notified; }
    FrameView& view;
    bool fullscreen = false;
    std::vector<FrameSize> fits;
    int resizes = 0;
    std::vector<std::uint64_t> released_ids;
    int notified = 0;
};

void publish(video::FrameSlot& slot, std::uint32_t w, std::uint32_t h, std::uint8_t fill, std::size_t bytes = 0) {
    video::publish_video_frame(slot, w, h, 0, std::vector<std::uint8_t>(bytes ? bytes : w * h * 4, fill));
}

TEST(MirrorFrameLoop, ShowsNewSequencesOnce) {
    video::FrameSlot slot;
    FrameView view;
    FakeOps ops(view);
    EXPECT_EQ(frame_loop_tick(slot, false, view, ops), FrameTick::Empty);
    publish(slot, 4, 2, 9);
    const std::uint8_t* pixels = nullptr;
    EXPECT_EQ(frame_loop_tick(slot, false, view, ops), FrameTick::Shown);  // sequence 1 against 0
    ASSERT_TRUE(view.current_image);
    pixels = view.current_image->bgra.data();
    EXPECT_EQ(view.current_image->width, 4);
    EXPECT_EQ(view.current_image->bgra, std::vector<std::uint8_t>(32, 9));
    EXPECT_EQ(view.last_frame_id, 1u);
    EXPECT_EQ(ops.fits, (std::vector<FrameSize>{{4, 2}}));
    EXPECT_EQ(ops.notified, 1);
    EXPECT_EQ(frame_loop_tick(slot, false, view, ops), FrameTick::Empty);
    // An equal sequence is skipped without a refit.
    view.last_frame_id = 2;
    view.frame_size.reset();
    publish(slot, 8, 8, 1);
    EXPECT_EQ(frame_loop_tick(slot, false, view, ops), FrameTick::Repeated);
    EXPECT_EQ(ops.fits.size(), 1u);
    EXPECT_EQ(view.current_image->bgra.data(), pixels);
}

TEST(MirrorFrameLoop, PixelsAreMovedAndTheOldImageReleased) {
    video::FrameSlot slot;
    FrameView view;
    FakeOps ops(view);
    std::vector<std::uint8_t> px(16, 3);
    const std::uint8_t* data = px.data();
    video::publish_video_frame(slot, 2, 2, 0, std::move(px));
    ASSERT_EQ(frame_loop_tick(slot, false, view, ops), FrameTick::Shown);
    EXPECT_EQ(view.current_image->bgra.data(), data);  // no copy of the frame
    std::weak_ptr<const ui::PixelImage> first = view.current_image;
    const auto first_id = view.current_image->id;
    publish(slot, 2, 2, 4);
    ASSERT_EQ(frame_loop_tick(slot, false, view, ops), FrameTick::Shown);
    EXPECT_NE(view.current_image->id, first_id);
    EXPECT_EQ(ops.released_ids, (std::vector<std::uint64_t>{first_id}));
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(ops.fits.size(), 1u);  // same size: fitted once
}

TEST(MirrorFrameLoop, PauseFreezesThePictureAndDoesNotRefit) {
    video::FrameSlot slot;
    FrameView view;
    FakeOps ops(view);
    publish(slot, 2, 2, 1);
    frame_loop_tick(slot, false, view, ops);
    const auto shown = view.current_image;
    publish(slot, 3, 5, 2);
    EXPECT_EQ(frame_loop_tick(slot, true, view, ops), FrameTick::Paused);
    EXPECT_EQ(view.last_frame_id, 2u);  // recorded while paused
    EXPECT_EQ(view.current_image, shown);
    EXPECT_EQ(ops.fits.size(), 1u);
    EXPECT_FALSE(video::take_video_frame(slot));  // the slot does not keep it
    publish(slot, 3, 5, 3);
    EXPECT_EQ(frame_loop_tick(slot, false, view, ops), FrameTick::Shown);  // after the pause: refit and show
    EXPECT_EQ(ops.fits.back(), (FrameSize{3, 5}));
}

TEST(MirrorFrameLoop, ShortBufferRefitsButIsNotShown) {
    video::FrameSlot slot;
    FrameView view;
    FakeOps ops(view);
    publish(slot, 4, 4, 1, 63);
    EXPECT_EQ(frame_loop_tick(slot, false, view, ops), FrameTick::ShortBuffer);
    EXPECT_EQ(ops.fits, (std::vector<FrameSize>{{4, 4}}));
    EXPECT_FALSE(view.current_image);
    EXPECT_EQ(view.last_frame_id, 0u);
    EXPECT_EQ(ops.notified, 0);
    // A size whose byte count overflows is refused too.
    video::VideoFrame huge{std::vector<std::uint8_t>(4), 0, 1, 0xFFFFFFFFu, 0xFFFFFFFFu};
    EXPECT_FALSE(image_from_frame(std::move(huge)));
}

// A replaced picture that nothing else holds gives its buffer to the next decoded frame, and
// the shown pictures are marked opaque for the window's plain picture draw.
TEST(MirrorFrameLoop, ReplacedPictureBuffersGoBackForTheNextFrames) {
    video::release_pixels();
    video::FrameSlot slot;
    FrameView view;
    FakeOps ops(view);
    publish(slot, 4, 2, 1);
    ASSERT_EQ(frame_loop_tick(slot, false, view, ops), FrameTick::Shown);
    EXPECT_TRUE(view.current_image->opaque);
    const std::uint8_t* first = view.current_image->bgra.data();
    publish(slot, 4, 2, 2);
    ASSERT_EQ(frame_loop_tick(slot, false, view, ops), FrameTick::Shown);
    EXPECT_EQ(video::kept_pixel_bytes(), 32u);
    EXPECT_EQ(video::acquire_pixels(32).data(), first);

    // One still held elsewhere (a window drawing it) is left to its holder.
    const auto held = view.current_image;
    publish(slot, 4, 2, 3);
    ASSERT_EQ(frame_loop_tick(slot, false, view, ops), FrameTick::Shown);
    EXPECT_EQ(video::kept_pixel_bytes(), 0u);
    EXPECT_EQ(held->bgra, std::vector<std::uint8_t>(32, 2));
    video::release_pixels();
}

}  // namespace
}  // namespace tesk::app::mirror_window
