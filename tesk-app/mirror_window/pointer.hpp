#pragma once
// Mouse input on the mirror canvas: presses, moves, releases and the wheel become key-map editor
// edits, accessory mouse reports, virtual (UHID) mouse reports, or touches, Back and Home.
// Positions are window coordinates; the canvas lies below the title bar.
#include <cstdint>
#include <optional>

#include "tesk-app/mirror_window/editor_ops.hpp"
#include "tesk-app/mirror_window/geometry.hpp"
#include "tesk-app/mirror_window/ports.hpp"
#include "tesk-ui/events.hpp"

namespace tesk::app::mirror_window {

// Pointer fields of the workspace that the handlers change.
struct PointerState {
    std::optional<ui::Point> last_pointer_position;
    bool canvas_pointer_down = false;
    std::uint8_t otg_mouse_buttons = 0;
};

// Where the input goes. A null session or accessory means none is held.
struct PointerTargets {
    SessionPort* session = nullptr;
    AccessoryPort* accessory = nullptr;
    bool hid_mode = false;
    // The canvas size counts only once the window has rendered.
    std::optional<ui::Size> canvas;
    FrameSize frame;  // device_frame_size
};

// The key-map editor, when open.
struct PointerEditor {
    bool open = false;
    hid::KeymapProfile* profile = nullptr;
    EditorSelection* selection = nullptr;
};

enum class PointerOutcome : std::uint8_t {
    None,
    Redraw,
    // The editor's drag ended: save the profile, hand it to the session (mapper off), redraw.
    DragEnded,
};

// The most reports one pointer move is split into (127 px each way per report).
inline constexpr int MAX_MOTION_REPORTS = 256;

std::uint8_t mouse_button_bit(ui::MouseButton button);

PointerOutcome pointer_down(PointerState& state, const PointerTargets& targets, PointerEditor editor,
                            ui::MouseButton button, ui::Point window_position);
PointerOutcome pointer_move(PointerState& state, const PointerTargets& targets, PointerEditor editor,
                            ui::Point window_position);
PointerOutcome pointer_up(PointerState& state, const PointerTargets& targets, PointerEditor editor,
                          ui::MouseButton button, ui::Point window_position);
// The editor does not take the wheel.
void pointer_wheel(const PointerState& state, const PointerTargets& targets, const ui::ScrollWheelEvent& event);

// Relative motion as reports of at most 127 each way (a large jump is split, not clamped).
template <typename Send>
void split_motion(std::int32_t dx, std::int32_t dy, Send&& send) {
    for (int n = 0; (dx != 0 || dy != 0) && n < MAX_MOTION_REPORTS; ++n) {
        const std::int32_t sx = dx > 127 ? 127 : (dx < -127 ? -127 : dx);
        const std::int32_t sy = dy > 127 ? 127 : (dy < -127 ? -127 : dy);
        send(sx, sy);
        dx -= sx;
        dy -= sy;
    }
}

}  // namespace tesk::app::mirror_window
