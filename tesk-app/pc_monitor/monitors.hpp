#pragma once
// The PC's monitors: listing, order and labels.
#include <string>
#include <string_view>
#include <vector>

#include "tesk-app/pc_monitor/types.hpp"

namespace tesk::platform::x11 {
struct ScreenMonitor;
}

namespace tesk::app::pc_monitor {

// Words that name a virtual display driver, tried in this order on the lower-cased adapter name.
inline constexpr std::string_view VIRTUAL_ADAPTER_WORDS[] = {"virtual", "parsec",    "indirect", "idd",
                                                             "amyuni",  "sudomaker", "mttvdd",   "spacedesk"};

bool is_virtual_adapter(std::string_view adapter_name);

// Primary first, then by left, then by top; equal keys keep their order.
void sort_monitors(std::vector<MonitorInfo>& monitors);

// "Monitor {n} ({kind}) • {w}×{h}".
std::string monitor_label(const MonitorInfo& monitor);

// Turns the screen's monitors into the ordered, numbered list.
std::vector<MonitorInfo> monitors_from_screen(const std::vector<platform::x11::ScreenMonitor>& screen);

// Lists the PC's monitors now; an empty list when nothing can be read.
std::vector<MonitorInfo> enumerate_pc_monitors();

}  // namespace tesk::app::pc_monitor
