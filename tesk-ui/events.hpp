#pragma once
// Input events as the views receive them, in logical window coordinates.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tesk-ui/geometry.hpp"

namespace tesk::ui {

enum class MouseButton : std::uint8_t { Left, Right, Middle };

struct Modifiers {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool platform = false;  // the Super / Windows key
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct MouseDownEvent {
    MouseButton button = MouseButton::Left;
    Point position;
    Modifiers modifiers;
    int click_count = 1;
};

struct MouseUpEvent {
    MouseButton button = MouseButton::Left;
    Point position;
    Modifiers modifiers;
};

struct MouseMoveEvent {
    Point position;
    std::optional<MouseButton> pressed_button;  // the lowest button held, if any
    bool left_pressed = false;
    bool right_pressed = false;
    bool middle_pressed = false;
    Modifiers modifiers;
};

struct ClickEvent {
    Point down_position;
    Point up_position;
    Modifiers modifiers;
};

// Wheel motion: in whole or fractional lines, or in pixels.
struct ScrollWheelEvent {
    Point position;
    float dx = 0;
    float dy = 0;
    bool in_lines = true;
    Modifiers modifiers;
    // Pixels per line step used by scroll containers.
    static constexpr float LINE_PIXELS = 40;
    float pixel_dx() const { return in_lines ? dx * LINE_PIXELS : dx; }
    float pixel_dy() const { return in_lines ? dy * LINE_PIXELS : dy; }
};

// A key press or release. `key` names the unshifted key of the layout ("a", "1", "enter",
// "f5", "shift"); `text` is what the press typed, if anything ("!" for shift+1).
struct KeyDownEvent {
    std::string key;
    std::optional<std::string> text;
    Modifiers modifiers;
    bool is_repeat = false;
    // The text is not the key's own character: AltGr, a dead key or compose made it.
    bool composed = false;
};

struct KeyUpEvent {
    std::string key;
    Modifiers modifiers;
    // The release of a key whose press typed composed text.
    bool composed = false;
};

struct FileDropEvent {
    Point position;
    std::vector<std::string> paths;
};

}  // namespace tesk::ui
