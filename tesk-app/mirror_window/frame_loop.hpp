#pragma once
// One tick of the mirror window's frame loop: take the newest frame from the slot and decide
// whether it refits the window and becomes the shown picture.
#include <cstdint>
#include <memory>
#include <optional>

#include "tesk-app/mirror_window/geometry.hpp"
#include "tesk-ui/scene.hpp"
#include "tesk-video/frame_slot.hpp"

namespace tesk::app::mirror_window {

// The view fields the loop works on.
struct FrameView {
    std::shared_ptr<const ui::PixelImage> current_image;
    std::uint64_t last_frame_id = 0;
    std::optional<FrameSize> frame_size;  // set only by the fit
};

// What a tick does to the window.
class FrameWindowOps {
public:
    virtual ~FrameWindowOps() = default;
    // fit_mirror_window with the frame's size.
    virtual void fit(std::uint32_t width, std::uint32_t height) = 0;
    // The previous image leaves the window's GPU resources.
    virtual void release_image(std::shared_ptr<const ui::PixelImage> image) = 0;
    // The view renders again (only its picture changed).
    virtual void picture_changed() = 0;
};

enum class FrameTick : std::uint8_t {
    Empty,        // nothing in the slot (or the frame is still shared)
    Paused,       // taken and recorded, not shown
    Repeated,     // the sequence already shown
    ShortBuffer,  // fitted for its size but not shown
    Shown,
};

FrameTick frame_loop_tick(video::FrameSlot& slot, bool paused, FrameView& view, FrameWindowOps& ops);

// Hands a picture's buffer back for the next decoded frames when nothing else holds the
// picture any more (it was replaced and its texture uploaded).
void recycle_image(std::shared_ptr<const ui::PixelImage>&& image);

// The picture of a frame: its pixels moved, not copied, with a fresh image id; none when the
// buffer is shorter than width x height x 4 or that size overflows.
std::shared_ptr<const ui::PixelImage> image_from_frame(video::VideoFrame&& frame);

}  // namespace tesk::app::mirror_window
