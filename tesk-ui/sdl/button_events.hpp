#pragma once
// SDL's mouse-button events checked against the X events they were made from.
//
// SDL reports a button at the pointer position it last took from a motion event, not at the
// position the X server gives with the button. After another client held the pointer (the
// window manager moving the window) SDL's position is stale: the pointer may stand elsewhere
// in the window by then, and the window itself has moved. The X event is the truth, and SDL
// passes every X event on (as a system window-manager event) just before the button event it
// makes of it.
//
// The same pairing tells the left release this layer sends itself, when a move goes to the
// window manager, from any real release: that one only ends SDL's press and reaches no view.
#include <optional>
#include <utility>
#include <unordered_map>

namespace tesk::ui::sdl {

// A button event of the X server as the window got it.
struct XButtonSeen {
    unsigned long xid = 0;  // the window it was reported to
    bool press = true;
    unsigned button = 1;  // X's button number (1 left, 2 middle, 3 right, 4-7 wheel, 8 on extra)
    int x = 0, y = 0;     // window coordinates, physical pixels
    bool sent = false;    // sent by a client, not made by the server from a device
};

class ButtonEvents {
public:
    // An X button event, in the order SDL reports them.
    void on_x_button(const XButtonSeen& e);
    // A left release was sent to the window `xid` to end SDL's press of a move handed over.
    void expect_sent_release(unsigned long xid);
    // The window is gone: nothing more is expected of it.
    void forget(unsigned long xid);

    struct Verdict {
        bool pass = true;                       // false: the event is not given to the views
        std::optional<std::pair<int, int>> at;  // the X event's position, when it is known
    };
    // SDL's button event for `xid` (SDL's button number; `touch`: SDL made it from a touch,
    // with no X button event of its own).
    Verdict on_sdl_button(unsigned long xid, bool press, int sdl_button, bool touch);

private:
    struct Last {
        XButtonSeen event;
        bool ours = false;
    };
    std::optional<Last> last_;
    std::unordered_map<unsigned long, int> expected_;  // window -> sent releases not yet seen
};

}  // namespace tesk::ui::sdl
