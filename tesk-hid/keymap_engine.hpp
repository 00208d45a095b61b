#pragma once
// The running key mapper of one mirroring session: turns PC key events and game-controller
// states into touches on the phone (a held touch per tap binding, a dragged touch per stick).
//
// It produces `KeymapTouch` records; the session turns each into the wire protocol's
// InjectTouch message with the same action, pointer id, position, screen size and pressure, and
// action_button = buttons = 0, and sends them in order.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk-hid/keymap.hpp"

namespace tesk::hid {

enum class TouchAction : std::uint8_t { Down = 0, Up = 1, Move = 2 };

struct KeymapTouch {
    TouchAction action = TouchAction::Down;
    std::uint64_t pointer_id = 0;  // binding id + 10
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint16_t screen_width = 0;
    std::uint16_t screen_height = 0;
    float pressure = 0.0f;  // 1.0 for down and move, 0.0 for up
    bool operator==(const KeymapTouch&) const = default;
};

// A set of pad buttons.
struct PadButtons {
    std::uint16_t bits = 0;
    bool has(PadButton b) const { return (bits >> static_cast<int>(b)) & 1u; }
    void set(PadButton b, bool on = true) {
        const auto m = static_cast<std::uint16_t>(1u << static_cast<int>(b));
        bits = on ? static_cast<std::uint16_t>(bits | m) : static_cast<std::uint16_t>(bits & ~m);
    }
    bool operator==(const PadButtons&) const = default;
};

// The state of the active game controller: sticks -1..1 with y up positive, triggers 0..1.
struct GamepadSnapshot {
    PadButtons pressed;
    float left_x = 0.0f;
    float left_y = 0.0f;
    float right_x = 0.0f;
    float right_y = 0.0f;
    float left_trigger = 0.0f;
    float right_trigger = 0.0f;
    bool operator==(const GamepadSnapshot&) const = default;
};

struct KeyEventResult {
    bool consumed = false;
    std::vector<KeymapTouch> messages;
};

struct TouchPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const TouchPoint&) const = default;
};

class KeymapEngine {
public:
    KeymapEngine() = default;
    explicit KeymapEngine(std::vector<TouchBinding> bindings) : bindings_(std::move(bindings)) {}

    const std::vector<TouchBinding>& bindings() const { return bindings_; }
    // Replaces the bindings without touching the touch table (callers release first).
    void set_bindings(std::vector<TouchBinding> bindings) { bindings_ = std::move(bindings); }
    const std::map<std::uint32_t, TouchPoint>& touches() const { return touches_; }
    // W, A, S, D
    const std::array<bool, 4>& wasd() const { return wasd_; }

    // Gesture steps; each appends zero, one or two messages.
    void tap(std::uint32_t id, float x, float y, bool held, std::uint16_t width, std::uint16_t height,
             std::vector<KeymapTouch>& out);
    void joystick(std::uint32_t id, float x, float y, float radius, float dir_x, float dir_y, std::uint16_t width,
                  std::uint16_t height, std::vector<KeymapTouch>& out);

private:
    friend KeyEventResult keymap_key_event(KeymapEngine&, std::string_view, bool, std::uint16_t, std::uint16_t);
    friend std::vector<KeymapTouch> release_all_touches(KeymapEngine&, std::uint16_t, std::uint16_t);

    std::vector<TouchBinding> bindings_;
    std::map<std::uint32_t, TouchPoint> touches_;
    std::array<bool, 4> wasd_{};
};

// The engine with the mutex that the session's key path and the gamepad thread share. Callers
// lock it around one engine call and send the returned messages after unlocking.
struct SharedKeymapEngine {
    std::mutex mutex;
    KeymapEngine engine;
};

// The pixel a binding at fractions (x, y) lands on: round((size - 1) * clamp(f, 0, 1)).
TouchPoint binding_point(float x, float y, std::uint16_t width, std::uint16_t height);

KeyEventResult keymap_key_event(KeymapEngine& engine, std::string_view key_name, bool pressed, std::uint16_t width,
                                std::uint16_t height);
std::vector<KeymapTouch> keymap_gamepad_event(KeymapEngine& engine, const GamepadSnapshot& snapshot,
                                              std::uint16_t width, std::uint16_t height);
std::vector<KeymapTouch> release_all_touches(KeymapEngine& engine, std::uint16_t width, std::uint16_t height);

void keymap_tap(KeymapEngine& engine, std::uint32_t id, float x, float y, bool held, std::uint16_t width,
                std::uint16_t height, std::vector<KeymapTouch>& out);
void keymap_joystick(KeymapEngine& engine, std::uint32_t id, float x, float y, float radius, float dir_x, float dir_y,
                     std::uint16_t width, std::uint16_t height, std::vector<KeymapTouch>& out);

}  // namespace tesk::hid
