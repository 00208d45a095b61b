/*
 * Gets from an SDL window to its Xlib display and window id, and uses them to query the pointer,
 * send an event and flush requests. `native_window` is the gate for those calls: its empty result
 * turns each of them into a no-op or a false. The two decoders take no window; they read the raw X
 * event out of SDL's message and give nullopt for kinds they don't handle.
 */
#include "tesk-ui/sdl/x11_bridge.hpp"

#include <SDL2/SDL_syswm.h>

namespace tesk::ui::sdl {

platform::window::NativeWindow native_window(SDL_Window* w) {
    SDL_SysWMinfo info;
    // SDL reads the version to learn which struct layout the caller was built with, so it must be
    // set before SDL_GetWindowWMInfo or the call fails.
    SDL_VERSION(&info.version);
    if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return {};
    return {info.info.x11.display, static_cast<unsigned long>(info.info.x11.window)};
}

bool left_button_held(SDL_Window* w) {
    const auto native = native_window(w);
    auto* d = static_cast<::Display*>(native.display);
    if (!d || !native.xid) return false;
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // XQueryPointer returns False when the pointer is on another screen; that counts as not held.
    return XQueryPointer(d, native.xid, &root, &child, &rx, &ry, &wx, &wy, &mask) && (mask & Button1Mask);
}

void send_left_release(SDL_Window* w) {
    const auto native = native_window(w);
    auto* d = static_cast<::Display*>(native.display);
    if (!d || !native.xid) return;
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(d, native.xid, &root, &child, &rx, &ry, &wx, &wy, &mask);
    XEvent ev{};
    ev.xbutton.type = ButtonRelease;
    ev.xbutton.display = d;
    ev.xbutton.window = native.xid;
    ev.xbutton.root = root;
    ev.xbutton.time = CurrentTime;
    ev.xbutton.x = wx;
    ev.xbutton.y = wy;
    ev.xbutton.x_root = rx;
    ev.xbutton.y_root = ry;
    // In X, `state` holds the buttons as they were just before the event, so a release of button 1
    // must still carry Button1Mask, even if the server already reports it up.
    ev.xbutton.state = mask | Button1Mask;
    ev.xbutton.button = Button1;
    ev.xbutton.same_screen = True;
    XSendEvent(d, native.xid, False, ButtonReleaseMask, &ev);
    // XSendEvent only queues the request in Xlib's buffer; the flush gets it to the server now.
    XFlush(d);
}

void flush_requests(SDL_Window* w) {
    if (auto* d = static_cast<::Display*>(native_window(w).display)) XFlush(d);
}

std::optional<XButtonSeen> decode_button(const SDL_SysWMmsg* msg) {
    if (!msg || msg->subsystem != SDL_SYSWM_X11) return std::nullopt;
    const XEvent& ev = msg->msg.x11.event;
    if (ev.type != ButtonPress && ev.type != ButtonRelease) return std::nullopt;
    // The last field tells events made with XSendEvent, such as the one from `send_left_release`,
    // from those the server generated itself.
    return XButtonSeen{static_cast<unsigned long>(ev.xbutton.window),
                       ev.type == ButtonPress,
                       ev.xbutton.button,
                       ev.xbutton.x,
                       ev.xbutton.y,
                       ev.xbutton.send_event != 0};
}

std::optional<DragMessage> decode_drag_message(const SDL_SysWMmsg* msg) {
    using M = platform::window::DragTracker::Message;
    if (!msg || msg->subsystem != SDL_SYSWM_X11) return std::nullopt;
    const XEvent& ev = msg->msg.x11.event;
    if (ev.type != ClientMessage) return std::nullopt;
    ::Display* d = ev.xclient.display;
    static Atom enter = 0, position = 0, leave = 0, drop = 0;
    static ::Display* cached = nullptr;
    // Atom values belong to one server connection and each lookup may cost a round trip, so they
    // are fetched again only when the display changes.
    if (cached != d) {
        enter = XInternAtom(d, "XdndEnter", False);
        position = XInternAtom(d, "XdndPosition", False);
        leave = XInternAtom(d, "XdndLeave", False);
        drop = XInternAtom(d, "XdndDrop", False);
        cached = d;
    }
    const Atom t = ev.xclient.message_type;
    DragMessage m{M::Enter, static_cast<unsigned long>(ev.xclient.window)};
    if (t == enter) {
        m.kind = M::Enter;
    } else if (t == position) {
        m.kind = M::Position;
        // XdndPosition packs both root coordinates in this word, x in the upper 16 bits and y in
        // the lower: 0x00640032 is (100, 50). The other kinds leave them at 0.
        const auto [x, y] = platform::window::xdnd_root_position(ev.xclient.data.l[2]);
        m.root_x = x;
        m.root_y = y;
    } else if (t == leave) {
        m.kind = M::Leave;
    } else if (t == drop) {
        m.kind = M::Drop;
    } else {
        return std::nullopt;
    }
    return m;
}

}  // namespace tesk::ui::sdl
