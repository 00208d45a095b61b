/*
 * Turns the monitors reported by the X11 layer into an ordered, numbered list and builds their
 * display labels. Each entry is converted and matched against the virtual driver words, then the
 * list is sorted, and only then numbered for good. A failed listing becomes an empty list, so
 * callers cannot tell it from a screen without monitors.
 */
#include "tesk-app/pc_monitor/monitors.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tesk-platform/x11/monitors.hpp"

namespace tesk::app::pc_monitor {

bool is_virtual_adapter(std::string_view adapter_name) {
    std::string lower(adapter_name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return std::any_of(std::begin(VIRTUAL_ADAPTER_WORDS), std::end(VIRTUAL_ADAPTER_WORDS),
                       [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

void sort_monitors(std::vector<MonitorInfo>& monitors) {
    std::stable_sort(monitors.begin(), monitors.end(), [](const MonitorInfo& a, const MonitorInfo& b) {
        if (a.primary != b.primary) return a.primary;
        if (a.left != b.left) return a.left < b.left;
        return a.top < b.top;
    });
}

std::string monitor_label(const MonitorInfo& m) {
    // The virtual check comes first, so a primary monitor on a virtual adapter is still labelled
    // as virtual.
    const char* kind = m.is_virtual ? "Virtual / Extend" : m.primary ? "Utama" : "Extend";
    return fmt::format("Monitor {} ({}) \u2022 {}\u00d7{}", m.index + 1, kind, m.width, m.height);
}

std::vector<MonitorInfo> monitors_from_screen(const std::vector<platform::x11::ScreenMonitor>& screen) {
    std::vector<MonitorInfo> out;
    for (const auto& s : screen) {
        MonitorInfo m;
        m.device_name = s.name;
        m.adapter_name = s.output_names;
        m.index = out.size();
        m.left = s.left;
        m.top = s.top;
        // At least 1, so that an empty rectangle cannot give a zero size.
        m.width = std::max(s.right - s.left, 1);
        m.height = std::max(s.bottom - s.top, 1);
        m.primary = s.primary;
        m.is_virtual = is_virtual_adapter(m.adapter_name);
        out.push_back(std::move(m));
    }
    if (out.size() >= 2) sort_monitors(out);
    // Sorting may have moved the entries, so the indexes are set again to match positions;
    // monitor_label shows index 0 as Monitor 1.
    for (std::size_t i = 0; i < out.size(); ++i) out[i].index = i;
    return out;
}

std::vector<MonitorInfo> enumerate_pc_monitors() {
    auto screen = platform::x11::list_monitors();
    if (!screen) return {};
    return monitors_from_screen(*screen);
}

}  // namespace tesk::app::pc_monitor
