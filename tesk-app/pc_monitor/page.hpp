#pragma once
// The phone's page (HTML, style sheet and script in one text) and the web-app manifest.
#include <string>
#include <string_view>

#include "tesk-app/pc_monitor/types.hpp"

namespace tesk::app::pc_monitor {

// The page for the monitor; every address in it carries the run's access token.
std::string build_pc_monitor_page(const MonitorInfo& monitor, std::string_view token);

// The manifest; its start address carries the token.
std::string pc_monitor_manifest(std::string_view token);

}  // namespace tesk::app::pc_monitor
