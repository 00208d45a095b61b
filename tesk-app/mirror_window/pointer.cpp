/*
 * Turns mouse events on the mirror canvas into output for the first target that applies: the
 * key-map editor (except for the wheel), the accessory, the UHID mouse, then injected input.
 * Between calls the state carries the last position, for relative motion, and a flag that a press
 * began on the canvas, which lets touch moves and the release continue it. The accessory path also
 * keeps a mask of held buttons, as its reports carry the whole button state. The outcome tells the
 * caller whether to redraw or to finish an editor drag.
 */
#include "tesk-app/mirror_window/pointer.hpp"

#include <algorithm>
#include <limits>

namespace tesk::app::mirror_window {

namespace {

ui::Point to_canvas(ui::Point window_position) {
    return {window_position.x, window_position.y - TITLE_BAR_HEIGHT};
}

// Before the first render the size is unknown and becomes 0 by 0, so the mapping functions are
// given an empty canvas.
ui::Size canvas_of(const PointerTargets& t) {
    return t.canvas.value_or(ui::Size{0, 0});
}

// Values are clamped to the range of a report byte and stored as two's complement, so a move of -5
// becomes 251. The wheel comes before the pan, the reverse of the h, v order in scroll messages.
hid::MouseReport mouse_report(std::uint8_t buttons, std::int32_t dx, std::int32_t dy, std::int32_t wheel,
                              std::int32_t pan) {
    return {buttons, static_cast<std::uint8_t>(hid::clamp_relative(dx)),
            static_cast<std::uint8_t>(hid::clamp_relative(dy)), static_cast<std::uint8_t>(hid::clamp_relative(wheel)),
            static_cast<std::uint8_t>(hid::clamp_relative(pan))};
}

// Saturates instead of wrapping: 70000 becomes 65535, where a plain cast would give 4464.
std::uint16_t u16(std::uint32_t v) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, std::numeric_limits<std::uint16_t>::max()));
}

// `action` is 0 for down, 1 for up and 2 for move. An up carries 0 in the last three values, since
// nothing is pressed any more; down and move carry 1.
protocol::InjectTouch touch(std::uint8_t action, protocol::DevicePoint p, FrameSize frame) {
    const bool up = action == 1;
    return protocol::InjectTouch{
        action, 0, p.x, p.y, u16(frame.width), u16(frame.height), up ? 0.0f : 1.0f, up ? 0u : 1u, up ? 0u : 1u};
}

// Pulls a position outside the picture to its edge, so a drag that leaves the picture goes on. The
// result can still be none, which callers must handle.
std::optional<protocol::DevicePoint> clamped_point(const PointerTargets& t, ui::Point window_position) {
    const ui::Point c = to_canvas(window_position);
    const ui::Size canvas = canvas_of(t);
    return protocol::map_view_to_device_clamped(c.x, c.y, canvas.width, canvas.height, t.frame.width, t.frame.height);
}

// The caller must have checked that a session is held. A position that cannot be mapped sends
// nothing.
void touch_move(const PointerTargets& t, ui::Point window_position) {
    if (auto p = clamped_point(t, window_position)) t.session->send(touch(2, *p, t.frame));
}

}  // namespace

// The values are single bits so that they can be combined into a mask. Whatever is neither right
// nor middle counts as left.
std::uint8_t mouse_button_bit(ui::MouseButton button) {
    switch (button) {
        case ui::MouseButton::Right:
            return 2;
        case ui::MouseButton::Middle:
            return 4;
        case ui::MouseButton::Left:
            break;
    }
    return 1;
}

PointerOutcome pointer_down(PointerState& state, const PointerTargets& targets, PointerEditor editor,
                            ui::MouseButton button, ui::Point window_position) {
    // Stored before the targets are tried, so the next relative move is measured from the press.
    state.last_pointer_position = window_position;
    if (editor.open) {
        if (button != ui::MouseButton::Left) return PointerOutcome::None;
        const PictureRect picture = editor_picture_rect(canvas_of(targets), targets.frame);
        const auto hit = hit_binding(*editor.profile, to_canvas(window_position), picture);
        // A press that hits no binding gives an empty result, which clears both the selection and
        // the drag.
        editor.selection->selected = hit;
        editor.selection->drag = hit;
        return PointerOutcome::Redraw;
    }
    const std::uint8_t bit = mouse_button_bit(button);
    if (targets.accessory) {
        // Buttons already down stay in the mask: with left held (1), a right press makes it 3. A
        // report without the left bit would release that button on the device.
        state.otg_mouse_buttons |= bit;
        targets.accessory->send_mouse_report(mouse_report(state.otg_mouse_buttons, 0, 0, 0, 0));
        state.canvas_pointer_down = true;
        return PointerOutcome::Redraw;
    }
    if (!targets.session) return PointerOutcome::None;
    if (targets.hid_mode) {
        targets.session->send_uhid_mouse_button(bit, true);
        state.canvas_pointer_down = true;
        return PointerOutcome::Redraw;
    }
    // Right and middle send their press and release at once, so they start no touch and do not set
    // canvas_pointer_down.
    if (button == ui::MouseButton::Right) {
        press_back_or_screen_on(*targets.session);
        return PointerOutcome::None;
    }
    if (button == ui::MouseButton::Middle) {
        press_keycode(*targets.session, KEYCODE_HOME);
        return PointerOutcome::None;
    }
    // A press that maps to no device point starts no touch and leaves the flag as it was.
    if (auto p = window_to_device_point(to_canvas(window_position), canvas_of(targets), targets.frame)) {
        state.canvas_pointer_down = true;
        targets.session->send(touch(0, *p, targets.frame));
    }
    return PointerOutcome::Redraw;
}

PointerOutcome pointer_move(PointerState& state, const PointerTargets& targets, PointerEditor editor,
                            ui::Point window_position) {
    if (editor.open) {
        if (!editor.selection->drag) return PointerOutcome::None;
        const PictureRect picture = editor_picture_rect(canvas_of(targets), targets.frame);
        // Guards the divisions below against an empty picture; as a negated test it also turns
        // away NaN sizes.
        if (!(picture.width > 1.0f && picture.height > 1.0f) || editor.profile->bindings.empty())
            return PointerOutcome::None;
        const ui::Point c = to_canvas(window_position);
        // Bindings are stored as fractions of the picture, kept a little inside its edges. With
        // the picture at x 100 and 400 wide, a pointer at 300 gives 0.5, and one at 90 gives
        // -0.025, which is raised to 0.02.
        const float x = std::clamp((c.x - picture.x) / picture.width, 0.02f, 0.98f);
        const float y = std::clamp((c.y - picture.y) / picture.height, 0.02f, 0.98f);
        // Only the first binding with the id moves, as every other editor operation acts on it.
        for (auto& b : editor.profile->bindings) {
            if (b.id != *editor.selection->drag) continue;
            b.x = x;
            b.y = y;
            break;
        }
        return PointerOutcome::Redraw;
    }
    const bool uhid = targets.session && targets.hid_mode;
    if (state.last_pointer_position) {
        const ui::Point last = *state.last_pointer_position;
        const std::int32_t dx = saturating_i32(round_half_away(window_position.x - last.x));
        const std::int32_t dy = saturating_i32(round_half_away(window_position.y - last.y));
        // Has to follow the pointer, or the next difference would count this motion again.
        state.last_pointer_position = window_position;
        if (targets.accessory) {
            // A jump of 300 goes out as 127, 127 and 46. The held buttons are repeated in the
            // reports, so a drag is not broken off.
            split_motion(dx, dy, [&](std::int32_t x, std::int32_t y) {
                targets.accessory->send_mouse_report(mouse_report(state.otg_mouse_buttons, x, y, 0, 0));
            });
        } else if (uhid) {
            split_motion(dx, dy, [&](std::int32_t x, std::int32_t y) { targets.session->send_uhid_mouse_move(x, y); });
        } else if (state.canvas_pointer_down && targets.session) {
            touch_move(targets, window_position);
        }
        return PointerOutcome::None;
    }
    // With no earlier position there is no difference to send, so this only sets the starting
    // point. A touch can still move, as it uses the position itself.
    state.last_pointer_position = window_position;
    if (!targets.accessory && !uhid && state.canvas_pointer_down && targets.session)
        touch_move(targets, window_position);
    return PointerOutcome::None;
}

PointerOutcome pointer_up(PointerState& state, const PointerTargets& targets, PointerEditor editor,
                          ui::MouseButton button, ui::Point window_position) {
    if (editor.open) {
        if (!editor.selection->drag) return PointerOutcome::None;
        // Only the drag ends; the binding stays selected.
        editor.selection->drag.reset();
        return PointerOutcome::DragEnded;
    }
    const std::uint8_t bit = mouse_button_bit(button);
    if (targets.accessory) {
        state.canvas_pointer_down = false;
        // Clears just this button's bit: after a left release a mask of 3 becomes 2, and right
        // stays held.
        state.otg_mouse_buttons &= static_cast<std::uint8_t>(~bit);
        targets.accessory->send_mouse_report(mouse_report(state.otg_mouse_buttons, 0, 0, 0, 0));
        return PointerOutcome::None;
    }
    if (!state.canvas_pointer_down) return PointerOutcome::None;
    // Cleared before the session check, so a session that ended during the press leaves no press
    // pending.
    state.canvas_pointer_down = false;
    if (!targets.session) return PointerOutcome::None;
    if (targets.hid_mode) {
        targets.session->send_uhid_mouse_button(bit, false);
        return PointerOutcome::None;
    }
    auto p = clamped_point(targets, window_position);
    // A touch that was started must also be lifted, so without a mapped point the up goes to the
    // middle of the frame, for example 540, 1200 in a frame of 1080 by 2400.
    if (!p) {
        p = protocol::DevicePoint{static_cast<std::int32_t>(u16(targets.frame.width) / 2),
                                  static_cast<std::int32_t>(u16(targets.frame.height) / 2)};
    }
    targets.session->send(touch(1, *p, targets.frame));
    return PointerOutcome::None;
}

void pointer_wheel(const PointerState& state, const PointerTargets& targets, const ui::ScrollWheelEvent& event) {
    const float lines_x = event.in_lines ? event.dx : event.dx / WHEEL_PIXELS_PER_LINE;
    const float lines_y = event.in_lines ? event.dy : event.dy / WHEEL_PIXELS_PER_LINE;
    // Rounded to whole lines, so a scroll of less than half a line becomes 0.
    const std::int32_t h = saturating_i32(round_half_away(lines_x));
    const std::int32_t v = saturating_i32(round_half_away(lines_y));
    if (targets.accessory) {
        targets.accessory->send_mouse_report(mouse_report(state.otg_mouse_buttons, 0, 0, v, h));
        return;
    }
    if (!targets.session) return;
    if (targets.hid_mode) {
        targets.session->send_uhid_mouse_scroll(h, v);
        return;
    }
    const ui::Point c = to_canvas(event.position);
    const ui::Size canvas = canvas_of(targets);
    auto p =
        protocol::map_view_to_device(c.x, c.y, canvas.width, canvas.height, targets.frame.width, targets.frame.height);
    // A scroll has to name a spot on the phone, so without a mapped point it is dropped, not moved
    // to an edge as a drag would be.
    if (!p) return;
    targets.session->send(
        protocol::InjectScroll{p->x, p->y, u16(targets.frame.width), u16(targets.frame.height), h, v, 0});
}

}  // namespace tesk::app::mirror_window
