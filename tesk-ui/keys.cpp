#include "tesk-ui/keys.hpp"

#include <algorithm>

namespace tesk::ui {

namespace {
// Text that the key alone (with Shift) does not type: AltGr was held, or a dead key or compose
// turned the key's letter into another character.
bool is_composed(const RawKeyDown& d, const std::string& text) {
    if (d.altgr) return true;
    if (text == d.key) return false;
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}
}  // namespace

KeyDownEvent KeyTextPairer::finish(const RawKeyDown& d, std::optional<std::string> text) {
    Modifiers m = d.modifiers;
    // AltGr composes characters; counting it as Alt would block typing in views that ignore
    // Alt combinations.
    if (d.altgr && text) {
        m.alt = false;
        m.control = false;
    }
    const bool composed = text && is_composed(d, *text);
    if (composed) composed_down_.push_back(d.key);
    return KeyDownEvent{d.key, std::move(text), m, d.repeat, composed};
}

std::vector<KeyEvent> KeyTextPairer::key_down(RawKeyDown down) {
    std::vector<KeyEvent> out = flush();
    held_ = std::move(down);
    return out;
}

std::vector<KeyEvent> KeyTextPairer::text_input(std::string text) {
    std::vector<KeyEvent> out;
    if (held_) {
        out.emplace_back(finish(*held_, std::move(text)));
        held_.reset();
    } else {
        // Text with no press (a dead key, compose or an input method): a press named by the
        // text, with no release.
        out.emplace_back(KeyDownEvent{text, text, {}, false, true});
    }
    return out;
}

std::vector<KeyEvent> KeyTextPairer::key_up(KeyUpEvent up) {
    std::vector<KeyEvent> out = flush();
    if (std::erase(composed_down_, up.key) > 0) up.composed = true;
    out.emplace_back(std::move(up));
    return out;
}

std::vector<KeyEvent> KeyTextPairer::flush() {
    std::vector<KeyEvent> out;
    if (held_) {
        out.emplace_back(finish(*held_, std::nullopt));
        held_.reset();
    }
    return out;
}

}  // namespace tesk::ui
