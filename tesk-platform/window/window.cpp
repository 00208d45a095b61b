/*
 * Talks to the X server and the window manager: starts window moves, picks the UI scale, finds the
 * primary monitor, raises a window by its title, and tracks a drag over the window. Displays
 * arrive as void* and are cast by dpy; the functions that take one return an empty or false result
 * for null, except ui_scale, which still yields a scale. Requests to the window manager are client
 * messages sent to the root window, so success means sent, not carried out.
 */
#include "tesk-platform/window/window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tesk::platform::window {

namespace {
Display* dpy(void* d) {
    return static_cast<Display*>(d);
}

constexpr long NET_WM_MOVERESIZE_MOVE = 8;

// Returns the raw bytes of a property and puts the number of items, not bytes, in count. A missing
// property or one of another type gives an empty vector and 0.
std::vector<unsigned char> window_property(Display* d, Window w, Atom prop, Atom type, unsigned long* count) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned char> out;
    *count = 0;
    if (XGetWindowProperty(d, w, prop, 0, 1 << 20, False, type, &actual, &format, &n, &after, &data) == Success &&
        data) {
        // Xlib hands out 32-bit items as an array of long, which is 8 bytes each on 64-bit Linux,
        // so format / 8 would copy only half the data.
        const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        out.assign(data, data + n * unit);
        *count = n;
        XFree(data);
    }
    return out;
}
}  // namespace

bool window_manager_running(void* display) {
    Display* d = dpy(display);
    if (!d) return false;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    unsigned long n = 0;
    auto v = window_property(d, DefaultRootWindow(d), check, XA_WINDOW, &n);
    // A window manager that follows the EWMH convention announces itself with this property on the
    // root window.
    return n > 0;
}

bool begin_move(NativeWindow w, int root_x, int root_y) {
    Display* d = dpy(w.display);
    if (!d || !window_manager_running(d)) return false;
    // The button press that started the drag gives this client the pointer grab; until it is
    // released, the window manager cannot grab the pointer for the move.
    XUngrabPointer(d, CurrentTime);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w.xid;
    ev.xclient.message_type = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = root_x;
    ev.xclient.data.l[1] = root_y;
    ev.xclient.data.l[2] = NET_WM_MOVERESIZE_MOVE;
    ev.xclient.data.l[3] = Button1;
    ev.xclient.data.l[4] = 1;  // a normal application
    // This pair of masks is what delivers a message sent to the root to the window manager.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d);
    return true;
}

float scale_from(std::optional<std::string_view> env_value, std::optional<float> dpi) {
    if (env_value && !env_value->empty()) {
        // A string_view need not end in a null character, which strtof requires.
        const std::string s(*env_value);
        char* end = nullptr;
        const float v = std::strtof(s.c_str(), &end);
        // The whole text must be a number above 0 and at most 8. For "2x" end stops at the x, so
        // the value is ignored and the dpi decides.
        if (end && *end == '\0' && v > 0 && v <= 8) return v;
    }
    if (dpi && *dpi > 0) return *dpi / 96.0f;
    return 1.0f;
}

std::optional<float> xft_dpi(void* display) {
    Display* d = dpy(display);
    if (!d) return std::nullopt;
    // This string belongs to the display and must not be freed.
    const char* rms = XResourceManagerString(d);
    if (!rms) return std::nullopt;
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(rms);
    if (!db) return std::nullopt;
    std::optional<float> out;
    char* type = nullptr;
    XrmValue value{};
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        // value.addr points into the database, so it is parsed before the database is destroyed.
        const float v = std::strtof(value.addr, nullptr);
        if (v > 0) out = v;
    }
    XrmDestroyDatabase(db);
    return out;
}

float ui_scale(void* display) {
    const char* env = std::getenv("TESK_UI_SCALE");
    return scale_from(env ? std::optional<std::string_view>(env) : std::nullopt, xft_dpi(display));
}

std::optional<Rect> primary_monitor(void* display) {
    Display* d = dpy(display);
    if (!d) return std::nullopt;
    int event_base = 0, error_base = 0;
    if (!XRRQueryExtension(d, &event_base, &error_base)) return std::nullopt;
    int n = 0;
    XRRMonitorInfo* mons = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
    if (!mons) return std::nullopt;
    std::optional<Rect> out;
    for (int i = 0; i < n; ++i) {
        // The first monitor stands in until a primary one turns up. If the second of two is
        // primary, out holds the first, then the second, and the loop ends. An empty list gives no
        // result.
        if (mons[i].primary || (!out && i == 0)) out = Rect{mons[i].x, mons[i].y, mons[i].width, mons[i].height};
        if (mons[i].primary) break;
    }
    XRRFreeMonitors(mons);
    return out;
}

bool activate_window_by_title(void* display, std::string_view title) {
    Display* d = dpy(display);
    if (!d) return false;
    const Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
    const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    unsigned long n = 0;
    auto raw = window_property(d, DefaultRootWindow(d), client_list, XA_WINDOW, &n);
    std::vector<Window> candidates(n);
    // Window is an unsigned long, the same size as the items window_property returns, so the bytes
    // can be copied straight over.
    if (n) std::memcpy(candidates.data(), raw.data(), n * sizeof(long));
    if (candidates.empty()) {
        // No window manager list: look at the root's children.
        Window root_ret = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &count) && children) {
            candidates.assign(children, children + count);
            XFree(children);
        }
    }
    for (Window w : candidates) {
        unsigned long len = 0;
        auto name = window_property(d, w, net_name, utf8, &len);
        std::string s(name.begin(), name.end());
        // Windows without a UTF-8 _NET_WM_NAME are matched by the older WM_NAME instead.
        if (s.empty()) {
            char* old = nullptr;
            if (XFetchName(d, w, &old) && old) {
                s = old;
                XFree(old);
            }
        }
        // The match is exact and case-sensitive, and the first window that fits is taken.
        if (s != title) continue;
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 2;  // from a pager-like request: the WM should honour it
        ev.xclient.data.l[1] = CurrentTime;
        // Maps and raises the window directly, which has an effect even when no window manager
        // handles the message below.
        XMapRaised(d, w);
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XFlush(d);
        return true;
    }
    return false;
}

void DragTracker::on_message(Message m, int root_x, int root_y, Clock::time_point now) {
    // Each kind of message, Enter included, restarts the time-out that position checks.
    last_message_ = now;
    switch (m) {
        case Message::Enter:
            break;
        case Message::Position:
            over_ = true;
            last_ = std::make_pair(root_x, root_y);
            break;
        case Message::Leave:
            over_ = false;
            last_.reset();
            break;
        // Keeps last_, unlike Leave, so the drop target can still be read after the drag has
        // ended.
        case Message::Drop:
            over_ = false;
            break;
    }
}

std::optional<std::pair<int, int>> DragTracker::position(Clock::time_point now) const {
    // A drag whose messages simply stop counts as over once more than TIMEOUT has passed; at
    // exactly TIMEOUT it is still current.
    if (!over_ || now - last_message_ > TIMEOUT) return std::nullopt;
    return last_;
}

}  // namespace tesk::platform::window
