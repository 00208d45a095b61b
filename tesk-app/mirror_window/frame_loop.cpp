/*
 * Carries the newest frame from the slot to the view, moving its pixel buffer instead of copying
 * it, and returns the replaced picture's buffer to the pixel pool.
 */
#include "tesk-app/mirror_window/frame_loop.hpp"

#include <limits>

#include "tesk-video/pixel_pool.hpp"
#include <utility>

namespace tesk::app::mirror_window {

std::shared_ptr<const ui::PixelImage> image_from_frame(video::VideoFrame&& frame) {
    const std::uint64_t w = frame.width, h = frame.height;
    // Checked by division before multiplying, as a wrapped product could pass the length test
    // below.
    if (w != 0 && h != 0 && w * 4 > std::numeric_limits<std::uint64_t>::max() / h) return nullptr;
    const std::uint64_t bytes = w * 4 * h;
    if (frame.pixels.size() < bytes) return nullptr;
    if (w > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ||
        h > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        return nullptr;
    frame.pixels.resize(static_cast<std::size_t>(bytes));
    auto image = std::make_shared<ui::PixelImage>();
    image->id = ui::next_pixel_image_id();
    image->width = static_cast<int>(w);
    image->height = static_cast<int>(h);
    image->bgra = std::move(frame.pixels);
    image->opaque = true;  // decoded pictures: every alpha is 255
    return image;
}

void recycle_image(std::shared_ptr<const ui::PixelImage>&& image) {
    // Nobody else draws it any more: its buffer serves the next decoded picture.
    if (!image || image.use_count() != 1) return;
    auto& pixels = const_cast<std::vector<std::uint8_t>&>(image->bgra);
    video::recycle_pixels(std::move(pixels));
    image.reset();
}

FrameTick frame_loop_tick(video::FrameSlot& slot, bool paused, FrameView& view, FrameWindowOps& ops) {
    auto frame = video::take_video_frame(slot);
    if (!frame) return FrameTick::Empty;
    if (paused) {
        // Recording the sequence makes the same frame count as Repeated after resuming.
        view.last_frame_id = frame->sequence;
        return FrameTick::Paused;
    }
    if (frame->sequence == view.last_frame_id) return FrameTick::Repeated;
    const FrameSize size{frame->width, frame->height};
    // The view's size is not set here: unless fit records it, every new frame refits.
    if (!view.frame_size || *view.frame_size != size) ops.fit(size.width, size.height);
    // Read before the frame is moved from.
    const std::uint64_t sequence = frame->sequence;
    auto image = image_from_frame(std::move(*frame));
    if (!image) return FrameTick::ShortBuffer;
    auto previous = std::exchange(view.current_image, std::move(image));
    view.last_frame_id = sequence;
    ops.picture_changed();
    if (previous) {
        // The window lets go first; a reference it kept would prevent recycling.
        ops.release_image(previous);
        recycle_image(std::move(previous));
    }
    return FrameTick::Shown;
}

}  // namespace tesk::app::mirror_window
