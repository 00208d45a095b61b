#include "tesk-ui/sdl/button_events.hpp"

#include <utility>

namespace tesk::ui::sdl {

namespace {
// SDL's number for an X button: X's 4 to 7 are the wheel, its 8 and up are SDL's 4 and up.
int sdl_button_of(unsigned x_button) {
    return x_button > 7 ? static_cast<int>(x_button) - 4 : static_cast<int>(x_button);
}
}  // namespace

void ButtonEvents::on_x_button(const XButtonSeen& e) {
    bool ours = false;
    if (e.sent && !e.press && e.button == 1) {
        auto it = expected_.find(e.xid);
        if (it != expected_.end()) {
            ours = true;
            if (--it->second == 0) expected_.erase(it);
        }
    }
    last_ = Last{e, ours};
}

void ButtonEvents::expect_sent_release(unsigned long xid) {
    ++expected_[xid];
}

void ButtonEvents::forget(unsigned long xid) {
    expected_.erase(xid);
    if (last_ && last_->event.xid == xid) last_.reset();
}

ButtonEvents::Verdict ButtonEvents::on_sdl_button(unsigned long xid, bool press, int sdl_button, bool touch) {
    // SDL drops an X button event that does not change its button state: the X event seen
    // last then belongs to no SDL event, so it is matched on everything it says.
    const auto last = std::exchange(last_, std::nullopt);
    if (touch || !last || last->event.xid != xid || last->event.press != press ||
        sdl_button_of(last->event.button) != sdl_button)
        return {};
    if (last->ours) return {false, std::nullopt};
    return {true, std::pair{last->event.x, last->event.y}};
}

}  // namespace tesk::ui::sdl
