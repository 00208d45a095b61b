#pragma once
// Opening the desktop's display settings (monitor arrangement and resolution).
#include <expected>
#include <string>
#include <vector>

#include "tesk-platform/shell/error.hpp"

namespace tesk::platform {

// The settings tools tried, in order: the program name and its arguments.
struct DisplaySettingsTool {
    std::string program;
    std::vector<std::string> args;
};
const std::vector<DisplaySettingsTool>& display_settings_tools();

// Starts the first tool of display_settings_tools() found on PATH, by argument vector and
// without waiting. An error means none is installed or it could not be started.
std::expected<void, ShellError> open_display_settings();

}  // namespace tesk::platform
