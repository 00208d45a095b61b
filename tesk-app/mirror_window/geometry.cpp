/*
 * Stateless arithmetic for the window's size and place, the picture's rectangle on the canvas, and
 * the bindings drawn and hit on that picture. Window sizes include the title bar and canvas sizes
 * do not, so TITLE_BAR_HEIGHT is added or subtracted when passing between them.
 */
#include "tesk-app/mirror_window/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tesk::app::mirror_window {

float round_half_away(float v) {
    return std::round(v);  // std::round rounds halves away from zero
}

std::int32_t saturating_i32(float v) {
    // Casting NaN or an out-of-range float to an integer is undefined, so these cases return
    // first. The bound is 2^31 because the largest int32 has no exact float.
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

FitBox fit_box(std::optional<ui::Size> display) {
    // Without a display a fixed box is used. A 1920 x 1080 display gives 1860 wide and 960 less
    // the title bar high.
    if (!display) return {1280.0f, 768.0f};
    return {std::max(display->width - 60.0f, 480.0f),
            std::max(std::max(display->height - 120.0f, 360.0f) - TITLE_BAR_HEIGHT, 240.0f)};
}

std::optional<ui::Size> fitted_window_size(FrameSize frame, FitBox box) {
    if (!frame.known()) return std::nullopt;
    const float w = static_cast<float>(frame.width), h = static_cast<float>(frame.height);
    const float sw = box.width / w, sh = box.height / h;
    float s = std::isnan(sh) ? sw : std::min(sw, sh);
    // Shrinks but never enlarges. A 1080 x 2400 frame in a 1280 x 768 box gets the scale 0.32 and
    // a 346 x 768 picture area; the 240 minimum below may break the aspect ratio.
    s = std::min(s, 1.0f);
    const float cw = round_half_away(std::max(w * s, 240.0f));
    const float ch = round_half_away(std::max(h * s, 240.0f));
    return ui::Size{cw, round_half_away(ch + TITLE_BAR_HEIGHT)};
}

std::optional<ui::Point> position_inside(ui::Point top_left, ui::Size size, ui::Bounds usable) {
    // The lower edge is applied last, so a window longer than the usable area starts at its left
    // or top edge.
    const auto inside = [](float at, float length, float lo, float hi) {
        return std::max(lo, std::min(at, hi - length));
    };
    const ui::Point p{inside(top_left.x, size.width, usable.left(), usable.right()),
                      inside(top_left.y, size.height, usable.top(), usable.bottom())};
    if (p.x == top_left.x && p.y == top_left.y) return std::nullopt;
    return p;
}

ui::Size initial_content_size(FrameSize frame) {
    if (!frame.known()) return {420.0f, 720.0f};
    const auto fitted = fitted_window_size(frame, FitBox{1280.0f, 768.0f});
    return {fitted->width, fitted->height - TITLE_BAR_HEIGHT};
}

ui::Size canvas_size_for(ui::Size window_content) {
    return {std::max(window_content.width, 100.0f), std::max(window_content.height - TITLE_BAR_HEIGHT, 100.0f)};
}

std::optional<PictureRect> picture_rect(ui::Size canvas, FrameSize frame) {
    const float cw = canvas.width, ch = canvas.height;
    // Written as negated comparisons so that NaN is refused too.
    if (!frame.known() || !(cw > 0.0f) || !(ch > 0.0f)) return std::nullopt;
    const float a = static_cast<float>(frame.width) / static_cast<float>(frame.height);
    // A canvas wider than the picture gets bars left and right: 800 x 400 with an aspect of 0.5
    // gives a width of 200 at x 300.
    if (cw / ch > a) {
        const float w = a * ch;
        return PictureRect{(cw - w) * 0.5f, 0.0f, w, ch};
    }
    const float h = cw / a;
    return PictureRect{0.0f, (ch - h) * 0.5f, cw, h};
}

PictureRect editor_picture_rect(ui::Size canvas, FrameSize frame) {
    if (auto r = picture_rect(canvas, frame)) return *r;
    return PictureRect{0.0f, 0.0f, std::max(canvas.width, 1.0f), std::max(canvas.height, 1.0f)};
}

std::optional<protocol::DevicePoint> window_to_device_point(ui::Point canvas_point, ui::Size canvas, FrameSize frame) {
    if (!frame.known()) return std::nullopt;
    return protocol::map_view_to_device(canvas_point.x, canvas_point.y, canvas.width, canvas.height, frame.width,
                                        frame.height);
}

float binding_hit_radius(const hid::BindingKind& kind, const PictureRect& picture) {
    if (kind.type == hid::BindingKind::Type::Tap) return TAP_HIT_RADIUS;
    // Scaled by the shorter side like the drawn ring, but with limits of its own.
    return std::clamp(kind.radius * std::min(picture.width, picture.height), STICK_HIT_MIN, STICK_HIT_MAX);
}

ui::Point marker_centre(const hid::TouchBinding& binding, const PictureRect& picture) {
    return {picture.x + binding.x * picture.width, picture.y + binding.y * picture.height};
}

float stick_ring_diameter(float radius, const PictureRect& picture) {
    return std::min(RING_MAX, std::max(RING_MIN, 2.0f * radius * std::min(picture.width, picture.height)));
}

std::optional<std::uint32_t> hit_binding(const hid::KeymapProfile& profile, ui::Point canvas_point,
                                         const PictureRect& picture) {
    std::optional<std::uint32_t> best;
    float best_distance = 0.0f;
    for (const auto& b : profile.bindings) {
        const ui::Point c = marker_centre(b, picture);
        const float d = std::hypot(canvas_point.x - c.x, canvas_point.y - c.y);
        // A point exactly on the radius is a hit. Among overlapping bindings the nearest centre
        // wins, and the earlier one on a tie.
        if (d > binding_hit_radius(b.kind, picture)) continue;
        if (!best || d < best_distance) {
            best = b.id;
            best_distance = d;
        }
    }
    return best;
}

}  // namespace tesk::app::mirror_window
