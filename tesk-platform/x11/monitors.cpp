/*
 * Builds the monitor list from RandR on a connection opened for this one call, then makes sure
 * that a successful result holds at least one monitor and one marked primary. Output names are
 * joined from the RandR outputs of each monitor, and the root window stands in when RandR gives
 * nothing.
 */
#include "tesk-platform/x11/monitors.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace tesk::platform::x11 {

namespace {

// Copies the name so Xlib's string can be freed at once; no atom or no name gives an empty string.
std::string atom_name(Display* d, Atom a) {
    if (a == None) return {};
    char* s = XGetAtomName(d, a);
    if (s == nullptr) return {};
    std::string out(s);
    XFree(s);
    return out;
}

}  // namespace

std::expected<std::vector<ScreenMonitor>, X11Error> list_monitors() {
    auto display = open_display();
    if (!display) return std::unexpected(display.error());
    Display* d = display->get();
    Window root = DefaultRootWindow(d);
    std::vector<ScreenMonitor> out;

    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // XRRGetMonitors came with RandR 1.5, so 1.4 takes the whole-screen path below while 2.0 would
    // pass.
    const bool randr = XRRQueryExtension(d, &event_base, &error_base) != 0 && XRRQueryVersion(d, &major, &minor) != 0 &&
                       (major > 1 || (major == 1 && minor >= 5));
    if (randr) {
        int count = 0;
        XRRMonitorInfo* mons = XRRGetMonitors(d, root, True, &count);
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
        for (int i = 0; i < count && mons != nullptr; ++i) {
            const XRRMonitorInfo& m = mons[i];
            ScreenMonitor sm;
            sm.name = atom_name(d, m.name);
            for (int o = 0; o < m.noutput && res != nullptr; ++o) {
                XRROutputInfo* info = XRRGetOutputInfo(d, res, m.outputs[o]);
                // An output that cannot be read is skipped before the separator is added, which
                // avoids a stray comma.
                if (info == nullptr) continue;
                if (!sm.output_names.empty()) sm.output_names += ", ";
                sm.output_names.append(info->name, static_cast<std::size_t>(info->nameLen));
                XRRFreeOutputInfo(info);
            }
            if (m.noutput == 0) sm.output_names = sm.name;
            sm.left = m.x;
            sm.top = m.y;
            // right and bottom are exclusive: a monitor at x 1920 that is 1920 wide ends at 3840.
            sm.right = m.x + m.width;
            sm.bottom = m.y + m.height;
            sm.primary = m.primary != 0;
            out.push_back(std::move(sm));
        }
        if (res != nullptr) XRRFreeScreenResources(res);
        if (mons != nullptr) XRRFreeMonitors(mons);
    }
    // A server with no primary output set (Xvfb, some bare sessions) still has a main monitor
    // for the user: the one at the origin, else the first.
    if (!out.empty() && std::none_of(out.begin(), out.end(), [](const ScreenMonitor& m) { return m.primary; })) {
        auto origin =
            std::find_if(out.begin(), out.end(), [](const ScreenMonitor& m) { return m.left == 0 && m.top == 0; });
        (origin != out.end() ? *origin : out.front()).primary = true;
    }
    // Also reached when RandR is present but lists no monitor.
    if (out.empty()) {
        ScreenMonitor sm;
        sm.name = "screen";
        sm.output_names = "screen";
        sm.right = DisplayWidth(d, DefaultScreen(d));
        sm.bottom = DisplayHeight(d, DefaultScreen(d));
        sm.primary = true;
        out.push_back(std::move(sm));
    }
    return out;
}

}  // namespace tesk::platform::x11
