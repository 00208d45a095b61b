#pragma once
// Input injection into the X server through XTest: pointer moves, buttons, wheel, keys and text.
#include <expected>
#include <memory>
#include <string_view>

#include "tesk-platform/x11/display.hpp"

namespace tesk::platform::x11 {

enum class MouseButton { Left, Right, Middle };

enum class Key { Up, Down, Left, Right, Enter, Escape, Tab, Delete, Backspace, Super, Control, Alt, A, C, V, Z };

struct DesktopRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// One connection to the X server, safe to call from several threads (calls are serialised).
// Every call waits until the server has taken its events (XSync) before it returns.
class InputInjector {
public:
    static std::expected<std::unique_ptr<InputInjector>, X11Error> open();
    ~InputInjector();
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    // The whole desktop (the root window) in pixels.
    DesktopRect virtual_desktop();

    void move_to(int x, int y);
    void move_by(int dx, int dy);
    void button(MouseButton button, bool down);
    // Positive notches turn the wheel away from the user (scrolling up).
    void wheel(int notches);
    void key(Key key, bool down);
    // Types one Unicode character: through its key on the current layout (with Shift when it
    // sits on the shifted level), or, when no key carries it, through a spare key code that is
    // mapped to its keysym for the time being. Line feed, tab and backspace type their keys;
    // other control characters and surrogates are skipped. Returns whether a key was typed.
    bool type_character(char32_t ch);

    struct Impl;

private:
    explicit InputInjector(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tesk::platform::x11
