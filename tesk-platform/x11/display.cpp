#include "tesk-platform/x11/display.hpp"

#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>

namespace tesk::platform::x11 {

namespace {

// Xlib's default handler ends the process on any protocol error. A grab that races a screen
// resize (BadMatch) must only fail that grab, so errors are dropped here; the calls that can
// fail report it through their own status.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

void DisplayCloser::operator()(_XDisplay* d) const {
    if (d != nullptr) XCloseDisplay(d);
}

std::expected<DisplayPtr, X11Error> open_display(const char* name) {
    // Capture and injection run on their own threads with their own connections; Xlib
    // still needs its thread support switched on once for the process.
    static std::once_flag threads_once;
    std::call_once(threads_once, [] {
        XInitThreads();
        XSetErrorHandler(ignore_x_error);
    });
    const char* shown = name != nullptr ? name : std::getenv("DISPLAY");
    Display* d = XOpenDisplay(name);
    if (d == nullptr) {
        return std::unexpected(X11Error{X11Error::Kind::NoDisplay, std::string("cannot open X display ") +
                                                                       (shown != nullptr ? shown : "(DISPLAY unset)")});
    }
    return DisplayPtr(d);
}

}  // namespace tesk::platform::x11
