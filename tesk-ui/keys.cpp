#include "tesk-ui/keys.hpp"

namespace tesk::ui {

namespace {
KeyDownEvent to_event(const RawKeyDown& d, std::optional<std::string> text) {
    Modifiers m = d.modifiers;
    // AltGr composes characters; counting it as Alt would block typing in views that ignore
    // Alt combinations.
    if (d.altgr && text) {
        m.alt = false;
        m.control = false;
    }
    return KeyDownEvent{d.key, std::move(text), m, d.repeat};
}
}  // namespace

std::vector<KeyEvent> KeyTextPairer::key_down(RawKeyDown down) {
    std::vector<KeyEvent> out = flush();
    held_ = std::move(down);
    return out;
}

std::vector<KeyEvent> KeyTextPairer::text_input(std::string text) {
    std::vector<KeyEvent> out;
    if (held_) {
        out.emplace_back(to_event(*held_, std::move(text)));
        held_.reset();
    } else {
        // Text with no press (a dead key, compose or an input method): a press named by the
        // text, with no release.
        out.emplace_back(KeyDownEvent{text, text, {}, false});
    }
    return out;
}

std::vector<KeyEvent> KeyTextPairer::key_up(KeyUpEvent up) {
    std::vector<KeyEvent> out = flush();
    out.emplace_back(std::move(up));
    return out;
}

std::vector<KeyEvent> KeyTextPairer::flush() {
    std::vector<KeyEvent> out;
    if (held_) {
        out.emplace_back(to_event(*held_, std::nullopt));
        held_.reset();
    }
    return out;
}

}  // namespace tesk::ui
