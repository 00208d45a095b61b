#pragma once
// The floating control panel over the mirror canvas: battery and frame rate, nine buttons
// (navigation and volume keys, power, mute, pause, full screen) and the newest log lines.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tesk-ui/app.hpp"

namespace tesk::app::mirror_window {

struct BatteryReading {
    std::uint8_t level = 0;
    bool charging = false;
    float temperature = 0;  // degrees Celsius
};

struct OverlayPanelInput {
    std::optional<BatteryReading> battery;
    float fps = 0;
    std::vector<std::string> log_lines;  // the newest five, oldest first
    bool light_theme = false;
};

enum class PanelButton : std::uint8_t {
    Home,
    Back,
    Recents,
    VolumeUp,
    VolumeDown,
    Power,
    Mute,
    Pause,
    Fullscreen,
    Close
};
using PanelAction = std::function<void(PanelButton, ui::Window&, ui::App&)>;

// "—" before the first read, else "87% + • 37°C".
std::string battery_text(const std::optional<BatteryReading>& battery);
ui::Rgba battery_color(const std::optional<BatteryReading>& battery, bool light_theme);

// The newest `n` lines of a log, oldest first.
template <typename Lines>
std::vector<std::string> newest_lines(const Lines& lines, std::size_t n = 5) {
    const std::size_t size = static_cast<std::size_t>(std::size(lines));
    std::vector<std::string> out;
    std::size_t i = 0;
    for (const auto& line : lines) {
        if (i++ + n >= size) out.emplace_back(line);
    }
    return out;
}

// A left press on the element stops there (the canvas beneath never sees it).
ui::Listener<ui::MouseDownEvent> stop_propagation_listener();

ui::Element render_overlay_panel(const OverlayPanelInput& input, PanelAction action);

}  // namespace tesk::app::mirror_window
