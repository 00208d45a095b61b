#pragma once
// Pairs key presses with the text they type. The system delivers a key press and the text it
// produced as two events; the views want one key-down carrying both.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tesk-ui/events.hpp"

namespace tesk::ui {

struct RawKeyDown {
    std::string key;  // from the key code: the unshifted layout key
    Modifiers modifiers;
    bool repeat = false;
    bool altgr = false;  // right Alt or the mode-switch modifier is held
};

using KeyEvent = std::variant<KeyDownEvent, KeyUpEvent>;

class KeyTextPairer {
public:
    // Feed the events in arrival order; the finished events come back in order.
    std::vector<KeyEvent> key_down(RawKeyDown down);
    std::vector<KeyEvent> text_input(std::string text);
    std::vector<KeyEvent> key_up(KeyUpEvent up);
    // No text followed directly (another kind of event, or the queue is empty): the held press
    // goes out without text.
    std::vector<KeyEvent> flush();
    bool holding() const { return held_.has_value(); }

private:
    KeyDownEvent finish(const RawKeyDown& down, std::optional<std::string> text);
    std::optional<RawKeyDown> held_;
    // Keys whose press typed composed text and that are not released yet.
    std::vector<std::string> composed_down_;
};

}  // namespace tesk::ui
