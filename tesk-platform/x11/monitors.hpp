#pragma once
// The PC's monitors as the X server's RandR extension lists them.
#include <expected>
#include <string>
#include <vector>

#include "tesk-platform/x11/display.hpp"

namespace tesk::platform::x11 {

struct ScreenMonitor {
    std::string name;          // the RandR monitor's name (for example "DP-1")
    std::string output_names;  // the names of its outputs joined with ", "; for a monitor that
                               // has no output (one set with `xrandr --setmonitor`) its own name
    int left = 0;              // rectangle on the root window, in pixels
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool primary = false;  // when the server marks none, the monitor at the origin (else the first)
};

// Lists the active monitors in the server's order. Without RandR the whole root window is one
// primary monitor named "screen".
std::expected<std::vector<ScreenMonitor>, X11Error> list_monitors();

}  // namespace tesk::platform::x11
