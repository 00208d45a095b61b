/*
 * Turns key events and controller snapshots into touch records by comparing the wanted state of
 * each binding with a table of the touches now down. Both event functions walk the bindings and
 * end in tap or joystick, which append records and update that table, so a repeated event with the
 * same state adds nothing. The table is keyed by binding id, so ids must be unique within a
 * profile for each binding to have its own finger. Held W, A, S and D flags are also kept in the
 * engine, because the gamepad path needs them to know when the keyboard owns a shared stick.
 * Nothing here locks, so calls on one engine must be serialised by the caller.
 */
#include "tesk-hid/keymap_engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tesk::hid {

namespace {

// Rounds halves away from zero and converts to a 32-bit integer: NaN gives 0, values beyond the
// integer range saturate, so no input (file values, pad values) can make the conversion undefined.
std::int32_t round_to_i32(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    // Both 32-bit limits are exact in a double, so comparing before the cast is reliable.
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

KeymapTouch message(TouchAction action, std::uint32_t id, TouchPoint p, std::uint16_t w, std::uint16_t h) {
    // The id is widened before the addition, so even the largest 32-bit id cannot wrap onto
    // another pointer.
    return KeymapTouch{action, static_cast<std::uint64_t>(id) + 10,    p.x, p.y, w,
                       h,      action == TouchAction::Up ? 0.0f : 1.0f};
}

bool is_wasd_trigger(const BindingTrigger& t) {
    return t.type == BindingTrigger::Type::WasdStick || t.type == BindingTrigger::Type::LeftStickAndWasd;
}

// The last pixel index of a side; 0 for an unknown (zero) size, so that no position is negative.
int last_pixel(std::uint16_t extent) {
    return extent > 0 ? extent - 1 : 0;
}

}  // namespace

TouchPoint binding_point(float x, float y, std::uint16_t width, std::uint16_t height) {
    // Scaling by the last index keeps fraction 1.0 on the screen: with width 1080, 1.0 gives 1079
    // and 0.5 gives 539.5, which rounds to 540.
    const float px = std::round(static_cast<float>(last_pixel(width)) * std::clamp(x, 0.0f, 1.0f));
    const float py = std::round(static_cast<float>(last_pixel(height)) * std::clamp(y, 0.0f, 1.0f));
    return {round_to_i32(px), round_to_i32(py)};
}

void KeymapEngine::tap(std::uint32_t id, float x, float y, bool held, std::uint16_t width, std::uint16_t height,
                       std::vector<KeymapTouch>& out) {
    // Only a change of state produces a record: key repeat finds the id already present, and a
    // release without a press finds nothing.
    auto it = touches_.find(id);
    if (held && it == touches_.end()) {
        const TouchPoint p = binding_point(x, y, width, height);
        touches_.emplace(id, p);
        out.push_back(message(TouchAction::Down, id, p, width, height));
    } else if (!held && it != touches_.end()) {
        // The finger lifts at its stored position, not at x and y, which may differ from those of
        // the press.
        out.push_back(message(TouchAction::Up, id, it->second, width, height));
        touches_.erase(it);
    }
}

void KeymapEngine::joystick(std::uint32_t id, float x, float y, float radius, float dir_x, float dir_y,
                            std::uint16_t width, std::uint16_t height, std::vector<KeymapTouch>& out) {
    const TouchPoint c = binding_point(x, y, width, height);
    // Using the shorter side gives the same throw in both orientations: radius 0.1 on 1080 x 2400
    // is about 108 pixels at full deflection.
    const float r = radius * static_cast<float>(std::max<int>(std::min(width, height), 1));
    const float fx = static_cast<float>(c.x) + dir_x * r;
    const float fy = static_cast<float>(c.y) + dir_y * r;
    const std::int32_t tx = std::clamp(round_to_i32(fx), 0, last_pixel(width));
    const std::int32_t ty = std::clamp(round_to_i32(fy), 0, last_pixel(height));
    const float length = std::hypot(dir_x, dir_y);
    // The dead zone is tested on the direction, not in pixels, so it does not depend on radius or
    // screen size.
    const bool deflected = length > 0.12f;  // false for NaN
    const TouchPoint target{tx, ty};
    auto it = touches_.find(id);
    if (it != touches_.end()) {
        const TouchPoint o = it->second;
        if (!deflected) {
            out.push_back(message(TouchAction::Up, id, o, width, height));
            // The comparison is with the last position sent, which stays unchanged when a move is
            // skipped, so slow drift adds up and is sent once it exceeds one pixel on either axis.
            touches_.erase(it);
        } else if (std::abs(static_cast<std::int64_t>(tx) - o.x) <= 1 &&
                   std::abs(static_cast<std::int64_t>(ty) - o.y) <= 1) {
            // Within a pixel of the last position: not worth a message.
        } else {
            out.push_back(message(TouchAction::Move, id, target, width, height));
            it->second = target;
        }
    } else if (deflected) {
        // The touch lands on the centre first and then moves, so the phone sees a drag away from
        // the centre rather than a press at the rim.
        out.push_back(message(TouchAction::Down, id, c, width, height));
        out.push_back(message(TouchAction::Move, id, target, width, height));
        touches_.emplace(id, target);
    }
}

void keymap_tap(KeymapEngine& engine, std::uint32_t id, float x, float y, bool held, std::uint16_t width,
                std::uint16_t height, std::vector<KeymapTouch>& out) {
    engine.tap(id, x, y, held, width, height, out);
}

void keymap_joystick(KeymapEngine& engine, std::uint32_t id, float x, float y, float radius, float dir_x, float dir_y,
                     std::uint16_t width, std::uint16_t height, std::vector<KeymapTouch>& out) {
    engine.joystick(id, x, y, radius, dir_x, dir_y, width, height, out);
}

KeyEventResult keymap_key_event(KeymapEngine& engine, std::string_view key_name, bool pressed, std::uint16_t width,
                                std::uint16_t height) {
    KeyEventResult result;
    if (width == 0 || height == 0) return result;
    const std::string n = normalize_key_name(key_name);

    static constexpr std::string_view wasd_keys[] = {"w", "a", "s", "d"};
    const auto wasd_index = std::find(std::begin(wasd_keys), std::end(wasd_keys), n) - std::begin(wasd_keys);
    const bool has_wasd_binding = std::any_of(engine.bindings_.begin(), engine.bindings_.end(),
                                              [](const TouchBinding& b) { return is_wasd_trigger(b.trigger); });
    // An index of 4 means the key was not found. The flag is stored before the direction is
    // computed, so this event already counts.
    if (wasd_index < 4 && has_wasd_binding) {
        engine.wasd_[static_cast<std::size_t>(wasd_index)] = pressed;
        const auto& [w, a, s, d] = engine.wasd_;
        float dx = static_cast<float>((d ? 1 : 0) - (a ? 1 : 0));
        float dy = static_cast<float>((s ? 1 : 0) - (w ? 1 : 0));
        // W with D gives (1, -1), length 1.414, scaled to about (0.707, -0.707), so diagonals are
        // no longer than straight pushes. The floor of 1 avoids dividing by zero when no keys are
        // held or opposite keys cancel; the zero direction then lifts the finger.
        const float len = std::max(std::hypot(dx, dy), 1.0f);
        dx /= len;
        dy /= len;
        for (const auto& b : engine.bindings_) {
            if (is_wasd_trigger(b.trigger) && b.kind.type == BindingKind::Type::Joystick) {
                engine.joystick(b.id, b.x, b.y, b.kind.radius, dx, dy, width, height, result.messages);
            }
        }
        result.consumed = true;
    }

    // This also runs after the stick handling, so one key can drive a stick and any number of
    // taps. A repeat is still consumed although it adds no record.
    for (const auto& b : engine.bindings_) {
        if (b.trigger.type != BindingTrigger::Type::Key) continue;
        if (normalize_key_name(b.trigger.key) != n) continue;
        result.consumed = true;
        engine.tap(b.id, b.x, b.y, pressed, width, height, result.messages);
    }
    return result;
}

std::vector<KeymapTouch> keymap_gamepad_event(KeymapEngine& engine, const GamepadSnapshot& snap, std::uint16_t width,
                                              std::uint16_t height) {
    std::vector<KeymapTouch> out;
    if (width == 0 || height == 0) return out;
    // While one of these keys is held, a shared stick binding is skipped below; otherwise a
    // centred pad stick would lift the finger the keyboard is dragging.
    const bool any_wasd = std::any_of(engine.wasd().begin(), engine.wasd().end(), [](bool v) { return v; });
    for (const auto& b : engine.bindings()) {
        const auto trig = b.trigger.type;
        const auto kind = b.kind.type;
        if (trig == BindingTrigger::Type::GamepadButton && kind == BindingKind::Type::Tap) {
            bool held = snap.pressed.has(b.trigger.button);
            // An analogue trigger counts as held above 0.35 even if its button bit is clear.
            if (b.trigger.button == PadButton::LT && snap.left_trigger > 0.35f) held = true;
            if (b.trigger.button == PadButton::RT && snap.right_trigger > 0.35f) held = true;
            engine.tap(b.id, b.x, b.y, held, width, height, out);
        } else if (kind == BindingKind::Type::Joystick) {
            if (trig == BindingTrigger::Type::GamepadLeftStick) {
                // Pad y grows upwards and screen y downwards, hence the negation.
                engine.joystick(b.id, b.x, b.y, b.kind.radius, snap.left_x, -snap.left_y, width, height, out);
            } else if (trig == BindingTrigger::Type::GamepadRightStick) {
                engine.joystick(b.id, b.x, b.y, b.kind.radius, snap.right_x, -snap.right_y, width, height, out);
            } else if (trig == BindingTrigger::Type::LeftStickAndWasd && !any_wasd) {
                engine.joystick(b.id, b.x, b.y, b.kind.radius, snap.left_x, -snap.left_y, width, height, out);
            }
        } else if (kind == BindingKind::Type::LookStick && trig == BindingTrigger::Type::GamepadRightStick) {
            // Sensitivity applies before the dead zone, so a value of 2 halves the deflection
            // needed to start. Each axis is limited separately: 0.4 becomes 0.8, while 0.7 would
            // be 1.4 and stops at 1.
            const float s = b.kind.sensitivity;
            const float dx = std::clamp(snap.right_x * s, -1.0f, 1.0f);
            const float dy = std::clamp(-snap.right_y * s, -1.0f, 1.0f);
            engine.joystick(b.id, b.x, b.y, b.kind.radius, dx, dy, width, height, out);
        }
    }
    return out;
}

std::vector<KeymapTouch> release_all_touches(KeymapEngine& engine, std::uint16_t width, std::uint16_t height) {
    std::vector<KeymapTouch> out;
    // Walking the table instead of the bindings lifts exactly the fingers that are down, whichever
    // input started them.
    for (const auto& [id, p] : engine.touches_) out.push_back(message(TouchAction::Up, id, p, width, height));
    engine.touches_.clear();
    // Held keys are forgotten too, so they stop steering until a new press event arrives.
    engine.wasd_ = {};
    return out;
}

}  // namespace tesk::hid
