/*
 * Turns desktop sizes, presets and pointer positions into window rects, session settings and phone
 * pixels. No function here keeps state: each returns a new value, and storing it is left to the
 * caller. Lower bounds win over the desktop's size, so on a very small desktop a window can
 * overhang instead of shrinking further. A drag takes two steps, header_press giving the anchor
 * that dragged_rect then subtracts from each pointer position.
 */
#include "tesk-app/taskora/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace tesk::app::taskora {

float round_half_away(float value) {
    return std::round(value);
}

Size oriented_base_size(WindowPreset preset, std::uint8_t orientation) {
    const auto& info = preset_info(preset);
    if (orientation & 1) return {info.base_height, info.base_width};
    return {info.base_width, info.base_height};
}

Placement place_new_window(Size desktop, WindowPreset preset, std::uint8_t orientation, std::size_t visible_windows) {
    const Size base = oriented_base_size(preset, orientation);
    const float sx = (desktop.width - 40.0f) / base.width;
    const float sy = (desktop.height - 72.0f) / base.height;
    // Only the height scale has a floor; a smaller width scale still wins. On a 1000 x 672 desktop
    // a 400 x 800 base gives sx 2.4 and sy 0.75, so the window is 300 x 600.
    float s = std::min(sx, std::max(sy, 0.3f));
    s = std::min(s, 1.0f);
    const float w = std::max(round_half_away(base.width * s), 240.0f);
    const float h = std::max(round_half_away(base.height * s), 240.0f);
    const auto t = static_cast<float>(visible_windows);
    // Each further window starts one width plus 18 to the right until the right edge stops it:
    // with w 300 on a 1000 wide desktop, x runs 24, 342, 660, then stays at 684.
    const float x = std::min((18.0f + w) * t + 24.0f, std::max(desktop.width - w - 16.0f, 16.0f));
    // The vertical step starts over after four windows: 16, 42, 68, 94, then 16 again.
    const float y =
        std::min(26.0f * static_cast<float>(visible_windows % 4) + 16.0f, std::max(desktop.height - h - 44.0f, 8.0f));
    return {{x, y, w, h}, {x, y + STAGE_OFFSET, w, h}};
}

std::uint16_t first_port_for_window(std::uint32_t id) {
    const auto doubled = static_cast<std::uint16_t>(2u * id);  // 2 * id in 16 bits
    // Added in 32 bits so that a sum past 65535 shows: id 20000 gives 67200 and is held at 65535
    // instead of wrapping to a low port.
    const std::uint32_t sum = 27200u + doubled;
    return sum > 65535u ? std::uint16_t{65535} : static_cast<std::uint16_t>(sum);
}

std::uint32_t app_window_max_fps(std::uint32_t desktop_max_fps) {
    return std::clamp(desktop_max_fps, 30u, 60u);
}

protocol::SessionConfig app_window_config(const protocol::SessionConfig& base, std::string_view package,
                                          std::uint32_t id, WindowPreset preset, std::uint8_t orientation,
                                          bool desktop_empty, PortFinder find_port) {
    protocol::SessionConfig c = base;
    c.video_rotation = protocol::rotation_from_turns(orientation & 3);
    c.video_mirror = false;
    c.max_fps = app_window_max_fps(base.max_fps);
    c.video_source = protocol::VideoSource::Display;
    c.audio_enabled = desktop_empty && base.audio_enabled;
    c.turn_screen_off = false;
    c.stay_awake = false;
    c.hid_mode = false;
    c.gamepad_enabled = false;
    c.virtual_cam_enabled = false;
    c.display_decorations = false;
    c.virtual_display = std::string(preset_info(preset).virtual_display);
    c.start_app = std::string(package);
    c.socket_name = fmt::format("tesk_taskora_{}", id);
    // The id-based port is where the search starts; a null finder uses it as it is.
    c.local_port = find_port ? find_port(first_port_for_window(id)) : first_port_for_window(id);
    return c;
}

Rect maximized_rect(Size desktop) {
    return {8.0f, 8.0f, std::max(desktop.width - 16.0f, 320.0f), std::max(desktop.height - 48.0f, 240.0f)};
}

Rect snapped_rect(Size desktop, bool right) {
    // Three gaps of 8 make up the 24: at 1000 wide each half is 488, the right one running from
    // 504 to 992.
    const float w = std::max((desktop.width - 24.0f) / 2.0f, 260.0f);
    const float h = std::max(desktop.height - 48.0f, 240.0f);
    return {right ? 16.0f + w : 8.0f, 8.0f, w, h};
}

HeaderPress header_press(Rect rect, std::optional<Rect> restore_rect, bool maximized, Point pointer) {
    if (maximized && restore_rect) {
        // The pointer ends up at the middle of the restored width, unless that would put the left
        // edge before 8.
        rect = {std::max(pointer.x - restore_rect->width / 2.0f, 8.0f), std::max(pointer.y - 42.0f, 4.0f),
                restore_rect->width, restore_rect->height};
    }
    // The title bar height is taken out here and again in dragged_rect, so the first move does not
    // make the window jump.
    return {rect, {pointer.x - rect.x, pointer.y - TITLE_BAR_HEIGHT - rect.y}};
}

Rect dragged_rect(Size desktop, Rect rect, const WindowDrag& drag, Point p) {
    switch (drag.mode) {
        case WindowDragMode::Resize: {
            // The 240 floor keeps the upper bound from falling below the lower one, which
            // std::clamp requires.
            const float max_w = std::max(desktop.width - rect.x - 8.0f, 240.0f);
            const float max_h = std::max(desktop.height - rect.y - 40.0f, 240.0f);
            // Measured from the size at the start of the gesture, not from the current rect, so
            // clamped moves do not add up to an error.
            rect.width = std::clamp(drag.start_size.width + (p.x - drag.anchor.x), 240.0f, max_w);
            rect.height = std::clamp(drag.start_size.height + (p.y - drag.anchor.y), 240.0f, max_h);
            return rect;
        }
        case WindowDragMode::Move: {
            // Leaves 80 of a wider window on the desktop at the left: a 300 wide one can go to x
            // -220.
            const float min_x = -std::max(rect.width - 80.0f, 0.0f);
            const float max_x = std::max(desktop.width - 80.0f, 20.0f);
            const float max_y = std::max(desktop.height - 40.0f, 20.0f);
            rect.x = std::clamp(p.x - drag.anchor.x, min_x, max_x);
            rect.y = std::clamp(p.y - TITLE_BAR_HEIGHT - drag.anchor.y, 0.0f, max_y);
            return rect;
        }
        case WindowDragMode::Inactive:
            break;
    }
    return rect;
}

std::vector<Rect> tiled_rects(Size desktop, const std::vector<WindowPreset>& presets) {
    std::vector<Rect> out;
    // Must come before the divisions by n.
    if (presets.empty()) return out;
    const auto n = static_cast<float>(presets.size());
    const float f = std::max(desktop.width - 24.0f, 320.0f);
    const float g = std::max(desktop.height - 24.0f, 240.0f);
    const float share = std::max((f - 14.0f * (n - 1.0f)) / n, 220.0f);
    float total = 0.0f;
    for (WindowPreset preset : presets) {
        const auto& info = preset_info(preset);
        const float s = std::min({share / info.base_width, std::max((g - 32.0f) / info.base_height, 0.25f), 1.0f});
        const Rect r{0.0f, 0.0f, round_half_away(info.base_width * s), round_half_away(info.base_height * s)};
        total += r.width;
        out.push_back(r);
    }
    // Centres the row; one that is too wide starts at 12 and runs past the right edge.
    float x = std::max((f - total - 14.0f * (n - 1.0f)) / 2.0f, 0.0f) + 12.0f;
    for (Rect& r : out) {
        r.x = x;
        r.y = std::max((g - (r.height + 32.0f)) / 2.0f, 0.0f) + 12.0f;
        x += r.width + 14.0f;
    }
    return out;
}

std::uint8_t next_orientation(std::uint8_t orientation) {
    static constexpr std::uint8_t NEXT[4] = {3, 2, 0, 1};
    return NEXT[orientation & 3];
}

Rect rotated_rect(Size desktop, Rect rect) {
    const float w = rect.height;
    const float h = rect.width;
    const float box_w = std::max(desktop.width - 24.0f, 320.0f);
    const float box_h = std::max(desktop.height - 56.0f, 240.0f);
    const float s = std::min({box_w / w, box_h / h, 1.0f});
    const float width = std::max(round_half_away(w * s), 240.0f);
    const float height = std::max(round_half_away(h * s), 200.0f);
    // Moves the window left or up if its new sides need it, and leaves it in place if not.
    return {std::min(rect.x, std::max(desktop.width - width - 12.0f, 8.0f)),
            std::min(rect.y, std::max(desktop.height - height - 44.0f, 8.0f)), width, height};
}

FrameSize frame_size_of(std::uint32_t slot_width, std::uint32_t slot_height, std::optional<FrameSize> streaming_size,
                        std::uint8_t orientation) {
    const std::uint32_t w = slot_width & 0xFFFFu;
    const std::uint32_t h = slot_height & 0xFFFFu;
    if (w != 0 && h != 0) return {w, h};
    if (streaming_size) return screen_size_of(*streaming_size, orientation);
    return {};
}

FrameSize screen_size_of(FrameSize frame, std::uint8_t orientation) {
    if (orientation & 1) return {frame.height, frame.width};
    return frame;
}

std::optional<protocol::DevicePoint> map_stage_point(Rect stage, FrameSize frame, std::uint8_t orientation, float x,
                                                     float y, bool clamp) {
    // Written as negations so that a NaN size is rejected too.
    if (!(stage.width > 1.0f) || !(stage.height > 1.0f) || frame.width == 0 || frame.height == 0) return std::nullopt;
    const float lx = x - stage.x;
    const float ly = y - stage.y;
    const auto p =
        clamp ? protocol::map_view_to_device_clamped(lx, ly, stage.width, stage.height, frame.width, frame.height)
              : protocol::map_view_to_device(lx, ly, stage.width, stage.height, frame.width, frame.height);
    if (!p) return std::nullopt;
    const FrameSize screen = screen_size_of(frame, orientation);
    const auto dw = static_cast<std::int32_t>(screen.width);
    const auto dh = static_cast<std::int32_t>(screen.height);
    auto clamp_to = [](std::int32_t v, std::int32_t side) { return std::clamp(v, 0, std::max(side - 1, 0)); };
    // Here p is a pixel of the turned frame. With a 400 x 800 display and orientation 1 the frame
    // is 800 x 400, and its corner (0, 0) becomes display pixel (0, 799).
    switch (orientation & 3) {
        case 1:
            return protocol::DevicePoint{p->y, clamp_to(dh - 1 - p->x, dh)};
        case 2:
            return protocol::DevicePoint{clamp_to(dw - 1 - p->x, dw), clamp_to(dh - 1 - p->y, dh)};
        case 3:
            return protocol::DevicePoint{clamp_to(dw - 1 - p->y, dw), p->x};
        default:
            return p;
    }
}

}  // namespace tesk::app::taskora
