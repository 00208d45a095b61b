/*
 * Turns pointer, key and text requests into XTest events on one connection, with a mutex held
 * while each request sends its events so that those of two threads do not mix. Buttons and keys go
 * out as given, so a caller has to send the release itself, while wheel() and type_character()
 * send press and release pairs. Text uses the current layout where it can and otherwise remaps
 * unused key codes, which open() collects and the destructor clears again.
 */
#include "tesk-platform/x11/input.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace tesk::platform::x11 {

struct InputInjector::Impl {
    DisplayPtr display;
    std::mutex mutex;
    // Key codes without any keysym, borrowed in turn for characters that no key carries.
    std::vector<KeyCode> spare;
    std::vector<KeySym> spare_sym;  // what each spare code is mapped to now (NoSymbol: nothing)
    std::size_t next_spare = 0;

    // Key mappings belong to the server and outlive this connection, so the codes borrowed for
    // text are emptied again. XSync makes sure that has happened before the display member closes.
    ~Impl() {
        Display* d = display.get();
        for (std::size_t i = 0; i < spare.size(); ++i) {
            if (spare_sym[i] == NoSymbol) continue;
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(d, spare[i], 2, none, 1);
        }
        XSync(d, False);
    }
};

namespace {

// Gives keysyms rather than key codes, since the code of a key depends on the layout; key() looks
// it up at each call.
KeySym keysym_of(Key k) {
    switch (k) {
        case Key::Up:
            return XK_Up;
        case Key::Down:
            return XK_Down;
        case Key::Left:
            return XK_Left;
        case Key::Right:
            return XK_Right;
        case Key::Enter:
            return XK_Return;
        case Key::Escape:
            return XK_Escape;
        case Key::Tab:
            return XK_Tab;
        case Key::Delete:
            return XK_Delete;
        case Key::Backspace:
            return XK_BackSpace;
        case Key::Super:
            return XK_Super_L;
        case Key::Control:
            return XK_Control_L;
        case Key::Alt:
            return XK_Alt_L;
        case Key::A:
            return XK_a;
        case Key::C:
            return XK_c;
        case Key::V:
            return XK_v;
        case Key::Z:
            return XK_z;
    }
    return NoSymbol;
}

// CurrentTime is zero and serves as the delay here, so the event is due at once. It is only
// queued; the caller's XSync makes sure it is sent.
void send_keycode(Display* d, KeyCode code, bool down) {
    XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
}

}  // namespace

InputInjector::InputInjector(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InputInjector::~InputInjector() = default;

std::expected<std::unique_ptr<InputInjector>, X11Error> InputInjector::open() {
    auto display = open_display();
    if (!display) return std::unexpected(display.error());
    Display* d = display->get();
    int ev = 0;
    int er = 0;
    int major = 0;
    int minor = 0;
    if (XTestQueryExtension(d, &ev, &er, &major, &minor) == 0) {
        return std::unexpected(X11Error{X11Error::Kind::MissingExtension, "the X server has no XTEST extension"});
    }
    auto impl = std::make_unique<Impl>();
    impl->display = std::move(*display);
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(d, &min_code, &max_code);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
    if (map != nullptr) {
        // Takes at most eight codes, from the top of the range down, and only those whose entries
        // are all empty, so no working key is lost. The map holds per_code keysyms per code: with
        // min_code 8 and per_code 7, code 10 starts at entry 14.
        for (int code = max_code; code >= min_code && impl->spare.size() < 8; --code) {
            const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - min_code) * per_code;
            if (std::all_of(syms, syms + per_code, [](KeySym s) { return s == NoSymbol; })) {
                impl->spare.push_back(static_cast<KeyCode>(code));
            }
        }
        XFree(map);
    }
    impl->spare_sym.assign(impl->spare.size(), NoSymbol);
    return std::unique_ptr<InputInjector>(new InputInjector(std::move(impl)));
}

DesktopRect InputInjector::virtual_desktop() {
    std::lock_guard lock(impl_->mutex);
    Display* d = impl_->display.get();
    XWindowAttributes attrs{};
    // Asked from the server each time, because DisplayWidth and DisplayHeight hold what the
    // connection was told when it opened.
    if (XGetWindowAttributes(d, DefaultRootWindow(d), &attrs) != 0) return {0, 0, attrs.width, attrs.height};
    return {0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

void InputInjector::move_to(int x, int y) {
    std::lock_guard lock(impl_->mutex);
    Display* d = impl_->display.get();
    // Screen -1 means the one the pointer is on.
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XSync(d, False);
}

void InputInjector::move_by(int dx, int dy) {
    std::lock_guard lock(impl_->mutex);
    Display* d = impl_->display.get();
    // The protocol carries a relative move in 16 signed bits: a larger one would wrap around
    // and move the other way.
    XTestFakeRelativeMotionEvent(d, std::clamp(dx, -32767, 32767), std::clamp(dy, -32767, 32767), CurrentTime);
    XSync(d, False);
}

void InputInjector::button(MouseButton b, bool down) {
    // X numbers the middle button 2 and the right one 3, so the enum's order cannot be used
    // directly.
    const unsigned n = b == MouseButton::Left ? 1 : b == MouseButton::Middle ? 2 : 3;
    std::lock_guard lock(impl_->mutex);
    Display* d = impl_->display.get();
    XTestFakeButtonEvent(d, n, down ? True : False, CurrentTime);
    XSync(d, False);
}

void InputInjector::wheel(int notches) {
    // X reports wheel steps as clicks of button 4 (up) or 5 (down): -3 sends three clicks of
    // button 5, and 0 sends nothing.
    const unsigned n = notches > 0 ? 4 : 5;
    const int count = notches > 0 ? notches : -notches;
    std::lock_guard lock(impl_->mutex);
    Display* d = impl_->display.get();
    for (int i = 0; i < count; ++i) {
        XTestFakeButtonEvent(d, n, True, CurrentTime);
        XTestFakeButtonEvent(d, n, False, CurrentTime);
    }
    XSync(d, False);
}

void InputInjector::key(Key k, bool down) {
    std::lock_guard lock(impl_->mutex);
    Display* d = impl_->display.get();
    const KeyCode code = XKeysymToKeycode(d, keysym_of(k));
    // Code 0 means the layout has no such key; nothing is sent.
    if (code == 0) return;
    send_keycode(d, code, down);
    XSync(d, False);
}

bool InputInjector::type_character(char32_t ch) {
    KeySym sym = NoSymbol;
    if (ch == U'\n' || ch == U'\r') {
        sym = XK_Return;
    } else if (ch == U'\t') {
        sym = XK_Tab;
    } else if (ch == U'\b') {
        sym = XK_BackSpace;
    } else if (ch < 0x20 || (ch >= 0x7f && ch < 0xa0) || (ch >= 0xd800 && ch < 0xe000) || ch > 0x10ffff) {
        return false;
    } else if (ch < 0x100) {
        sym = static_cast<KeySym>(ch);  // Latin-1 keysyms equal their code points
    } else {
        // Other characters use X's Unicode keysym range: U+20AC becomes 0x010020ac.
        sym = static_cast<KeySym>(0x01000000 | ch);
    }
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    Display* d = s.display.get();
    KeyCode code = XKeysymToKeycode(d, sym);
    if (code != 0) {
        bool shift = false;
        // The lookup only says that the key carries the symbol somewhere, so the level decides
        // about Shift. On a US layout 'a' is found on level 0 and 'A' on level 1, which needs
        // Shift held.
        if (XkbKeycodeToKeysym(d, code, 0, 0) == sym) {
            shift = false;
        } else if (XkbKeycodeToKeysym(d, code, 0, 1) == sym) {
            shift = true;
        } else {
            code = 0;  // on another group or level: type it through a spare code instead
        }
        if (code != 0) {
            const KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
            if (shift && shift_code != 0) send_keycode(d, shift_code, true);
            send_keycode(d, code, true);
            send_keycode(d, code, false);
            if (shift && shift_code != 0) send_keycode(d, shift_code, false);
            XSync(d, False);
            return true;
        }
    }
    if (s.spare.empty()) return false;
    // A spare code keeps its mapping until it is needed again (eight characters later), so a
    // client that reads the mapping only when it handles the key event still finds it.
    std::size_t slot = s.spare.size();
    // A symbol still mapped is reused, so a repeated character costs no new mapping and uses up no
    // other code.
    for (std::size_t i = 0; i < s.spare.size(); ++i) {
        if (s.spare_sym[i] == sym) slot = i;
    }
    if (slot == s.spare.size()) {
        // Codes are taken in a circle: with eight, the ninth different character replaces the
        // first.
        slot = s.next_spare;
        s.next_spare = (s.next_spare + 1) % s.spare.size();
        // The same symbol on both levels gives the right character even while Shift is held.
        KeySym both[2] = {sym, sym};
        XChangeKeyboardMapping(d, s.spare[slot], 2, both, 1);
        s.spare_sym[slot] = sym;
        XSync(d, False);
    }
    send_keycode(d, s.spare[slot], true);
    send_keycode(d, s.spare[slot], false);
    XSync(d, False);
    return true;
}

}  // namespace tesk::platform::x11
