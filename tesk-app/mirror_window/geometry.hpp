#pragma once
// The arithmetic of the mirror window: fitting the window to the stream, where the picture lies
// in the canvas, canvas points to device pixels, and the sizes of the key-map editor's markers.
#include <cstdint>
#include <optional>

#include "tesk-hid/keymap.hpp"
#include "tesk-protocol/input_mapping.hpp"
#include "tesk-ui/geometry.hpp"

namespace tesk::app::mirror_window {

inline constexpr float TITLE_BAR_HEIGHT = 32.0f;
inline constexpr float TAP_HIT_RADIUS = 22.0f;
inline constexpr float STICK_HIT_MIN = 28.0f;
inline constexpr float STICK_HIT_MAX = 60.0f;
inline constexpr float RING_MIN = 64.0f;
inline constexpr float RING_MAX = 114.0f;
inline constexpr float WHEEL_PIXELS_PER_LINE = 40.0f;

struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool known() const { return width > 0 && height > 0; }
    friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// f32 rounding with halves away from zero.
float round_half_away(float v);
// f32 to signed 32-bit: saturating, NaN gives 0.
std::int32_t saturating_i32(float v);

// The content box a window is fitted into, without the title bar.
struct FitBox {
    float width = 0;
    float height = 0;
};
// From the bounds of the window's display (logical pixels), or the 1280 x 768 box without one.
FitBox fit_box(std::optional<ui::Size> display);

// The window's content size (title bar included) for a frame in a box; none for a side of 0.
std::optional<ui::Size> fitted_window_size(FrameSize frame, FitBox box);

// Where a window of that outer size, now at that top-left corner, goes so that it lies inside
// the display's usable area; none when it lies inside already. A window larger than the area
// keeps its top-left corner (and so its title bar) inside.
std::optional<ui::Point> position_inside(ui::Point top_left, ui::Size size, ui::Bounds usable);

// The opening size of the window's content below the title bar: 420 x 720 for an unknown size,
// else the frame fitted into 1280 x 768 (never enlarged), each side at least 240.
ui::Size initial_content_size(FrameSize frame);

// What the render records as the canvas size: the window's content less the title bar, each
// side at least 100.
ui::Size canvas_size_for(ui::Size window_content);

// Where the aspect-fit picture lies in the canvas. Without a usable frame size (or canvas) the
// editor's fallback is the whole canvas at (0, 0), each side at least 1.
struct PictureRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};
std::optional<PictureRect> picture_rect(ui::Size canvas, FrameSize frame);
PictureRect editor_picture_rect(ui::Size canvas, FrameSize frame);

// A canvas point (window y less the title bar) in device pixels; none in the bars or while
// either size is unknown.
std::optional<protocol::DevicePoint> window_to_device_point(ui::Point canvas_point, ui::Size canvas, FrameSize frame);

// The key-map editor's hit radius of a binding for a picture of that size.
float binding_hit_radius(const hid::BindingKind& kind, const PictureRect& picture);
// The canvas point of a binding's centre.
ui::Point marker_centre(const hid::TouchBinding& binding, const PictureRect& picture);
// The diameter of a stick binding's ring: 2 x radius x the picture's smaller side, in 64..114.
float stick_ring_diameter(float radius, const PictureRect& picture);

// The binding under a canvas point: the nearest one within its radius, the earlier one on a tie.
std::optional<std::uint32_t> hit_binding(const hid::KeymapProfile& profile, ui::Point canvas_point,
                                         const PictureRect& picture);

}  // namespace tesk::app::mirror_window
