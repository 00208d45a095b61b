#pragma once
// Helpers for tests that watch a private X server. Include after GoogleTest (Xlib's macros
// clash with its names).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace tesk::platform::x11::testing {

// The standard output of a shell command line (for `xdotool getmouselocation`).
inline std::string command_output(const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, f) != nullptr) out += buf;
    pclose(f);
    return out;
}

// Collects the events of one kind until `done` says so or the time limit passes; key-map
// changes are taken in as they come, as a client must.
template <class Done>
std::vector<XEvent> collect_events(Display* d, int type, Done done,
                                   std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::vector<XEvent> got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
            if (e.type == type) got.push_back(e);
            if (!got.empty() && done(got)) return got;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return got;
}

inline bool is_return_key(std::vector<XEvent>& keys) {
    return XLookupKeysym(&keys.back().xkey, 0) == XK_Return;
}

// The characters that key presses typed (Shift presses skipped, Return as a line feed).
inline std::u32string typed_text(std::vector<XEvent>& keys) {
    std::u32string typed;
    for (auto& e : keys) {
        const KeySym sym = XLookupKeysym(&e.xkey, (e.xkey.state & ShiftMask) != 0 ? 1 : 0);
        if (sym == XK_Shift_L || sym == XK_Shift_R) continue;
        if (sym == XK_Return)
            typed += U'\n';
        else if (sym == XK_EuroSign)
            typed += U'\u20ac';
        else if (sym < 0x100)
            typed += static_cast<char32_t>(sym);
        else if ((sym & 0xff000000) == 0x01000000)
            typed += static_cast<char32_t>(sym & 0xffffff);
    }
    return typed;
}

}  // namespace tesk::platform::x11::testing
