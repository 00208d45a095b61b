#pragma once
// Geometry of app windows on the desktop: where a new window opens, the session settings it
// gets, moving, resizing, snapping, maximising, tiling and rotating, and the mapping of a
// point on a window's stage to a pixel of the phone's display. All pure.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tesk-app/taskora/types.hpp"
#include "tesk-protocol/config.hpp"
#include "tesk-protocol/input_mapping.hpp"

namespace tesk::app::taskora {

// Round half away from zero.
float round_half_away(float value);

// The preset's base size, sides swapped when bit 0 of the orientation is set.
Size oriented_base_size(WindowPreset preset, std::uint8_t orientation);

struct Placement {
    Rect rect;        // desktop coordinates
    Rect stage_rect;  // desktop-window coordinates: (x, y + 62, w, h)
};

// Scale and cascade position of a new window; `visible_windows` counts the windows that are not
// minimised before the new one.
Placement place_new_window(Size desktop, WindowPreset preset, std::uint8_t orientation, std::size_t visible_windows);

// 27200 + 2 * id in 16 bits, saturating at 65535.
std::uint16_t first_port_for_window(std::uint32_t id);

// The frame limits of an app window's session: 30..60.
std::uint32_t app_window_max_fps(std::uint32_t desktop_max_fps);

using PortFinder = std::uint16_t (*)(std::uint16_t);

// The session settings of app window `id` showing `package`, from the desktop's copy. The
// picture is turned by the window's own orientation and never mirrored: the main window's
// rotation and mirror switches are not the app window's, and the stage mapping undoes only the
// orientation. `desktop_empty`: no window was open (minimised ones count), so this one plays sound.
protocol::SessionConfig app_window_config(const protocol::SessionConfig& base, std::string_view package,
                                          std::uint32_t id, WindowPreset preset, std::uint8_t orientation,
                                          bool desktop_empty, PortFinder find_port = &protocol::find_free_local_port);

Rect maximized_rect(Size desktop);
Rect snapped_rect(Size desktop, bool right);

// A header press: the rect the window takes (a maximised window returns to its remembered size
// under the pointer) and the move anchor. `pointer` is in desktop-window coordinates.
struct HeaderPress {
    Rect rect;
    Point anchor;
};
HeaderPress header_press(Rect rect, std::optional<Rect> restore_rect, bool maximized, Point pointer);

// The rect after a pointer move during a Move or Resize gesture.
Rect dragged_rect(Size desktop, Rect rect, const WindowDrag& drag, Point pointer);

// Side-by-side layout of the visible windows, given their presets in list order.
std::vector<Rect> tiled_rects(Size desktop, const std::vector<WindowPreset>& presets);

// Orientation after a press of the rotate button: 0 -> 3 -> 1 -> 2 -> 0.
std::uint8_t next_orientation(std::uint8_t orientation);

// The rect of a free window whose sides are swapped by a rotation.
Rect rotated_rect(Size desktop, Rect rect);

// Frame size of a window: the slot's newest frame size (low 16 bits each) when both are set,
// otherwise the size the session streams (the phone display, not yet turned, so turned here by
// the orientation as the frames will be), otherwise 0 x 0.
struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const FrameSize&) const = default;
};
FrameSize frame_size_of(std::uint32_t slot_width, std::uint32_t slot_height, std::optional<FrameSize> streaming_size,
                        std::uint8_t orientation);

// The phone display size: the frame size, swapped when bit 0 of the orientation is set.
FrameSize screen_size_of(FrameSize frame, std::uint8_t orientation);

// A desktop-window point over the stage to a pixel of the phone's display, undoing the
// orientation's quarter turns. None when the stage or the frame has no usable size and,
// without `clamp`, when the point is outside the picture.
std::optional<protocol::DevicePoint> map_stage_point(Rect stage_rect, FrameSize frame, std::uint8_t orientation,
                                                     float x, float y, bool clamp);

}  // namespace tesk::app::taskora
