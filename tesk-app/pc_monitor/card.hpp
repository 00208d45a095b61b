#pragma once
// The PC-monitor card of the main window's cockpit: the monitor list with its refresh button,
// the driver and display-settings buttons, the capture option chips and, while a run is live,
// its figures, the reopen button and the viewer addresses. Built anew on every render from the
// records it is given; its listeners reach the workspace only through the actions.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tesk-app/pc_monitor/types.hpp"
#include "tesk-ui/app.hpp"

namespace tesk::app::pc_monitor {

// What the cockpit derives from the monitor list and the running handle.
struct PcMonitorCardFacts {
    std::size_t monitor_count = 0;
    bool any_virtual = false;
    std::optional<std::string> virtual_adapter;  // the first virtual monitor's adapter
    bool running = false;
};
PcMonitorCardFacts pc_monitor_card_facts(const std::vector<MonitorInfo>& monitors, bool running);

// The workspace fields the card shows.
struct PcMonitorCardInput {
    const std::vector<MonitorInfo>& monitors;
    const PcMonitorOptions& options;
    const PcMonitorHandle* running = nullptr;  // null while stopped
};

struct PcMonitorCardActions {
    // Changes the workspace's options (and, while a run is live, its live state; null while
    // stopped), then redraws. Runs on the UI thread.
    using Edit = std::function<void(PcMonitorOptions&, PcMonitorLiveState*)>;
    std::function<void(ui::App&, Edit)> edit;
    std::function<void(ui::App&)> refresh;  // ck-pcmon-refresh: enumerate the monitors again
    std::function<void(ui::App&)> reopen;   // ck-pm-reopen: open the page on the phone again
    // ck-pcmon-vdd: a failure is not reported.
    std::function<void(const std::string& url)> open_url;
    // ck-pcmon-win-disp: a failure goes to the activity log.
    std::function<void(ui::App&)> open_display_settings;
};

// The release page of the virtual display driver the card points to.
inline constexpr const char* VIRTUAL_DISPLAY_DRIVER_URL =
    "https://github.com/VirtualDrivers/Virtual-Display-Driver/releases/latest";

// The card's texts that follow its inputs.
std::string pc_monitor_card_header(const PcMonitorCardFacts& facts);
std::string pc_monitor_card_hint(const PcMonitorCardFacts& facts);
// "LIVE • {w}×{h} • {fps:.1} fps • {kbps} kbps • {streams} klien".
std::string pc_monitor_live_line(const PcMonitorLiveState& live);
std::string pc_monitor_addresses_line(const PcMonitorHandle& running);

// One row per monitor; the row at `chosen` is drawn selected (none when it is past the end).
ui::Element monitor_choice_row(std::size_t position, const MonitorInfo& monitor, std::size_t chosen,
                               std::function<void(ui::App&, std::size_t)> on_select);

ui::Element render_pc_monitor_card(const PcMonitorCardInput& input, const PcMonitorCardFacts& facts,
                                   PcMonitorCardActions actions);

}  // namespace tesk::app::pc_monitor
