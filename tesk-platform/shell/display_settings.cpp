/*
 * Opens the desktop's monitor settings by walking a fixed list of known tools and launching the
 * first one found on PATH.
 */
#include "tesk-platform/shell/display_settings.hpp"

#include "tesk-platform/shell/child.hpp"

namespace tesk::platform {

const std::vector<DisplaySettingsTool>& display_settings_tools() {
    static const std::vector<DisplaySettingsTool> tools{
        {"gnome-control-center", {"display"}}, {"systemsettings", {"kcm_kscreen"}},
        {"kcmshell5", {"kcm_kscreen"}},        {"xfce4-display-settings", {}},
        {"cinnamon-settings", {"display"}},    {"mate-display-properties", {}},
        {"lxqt-config-monitor", {}},           {"arandr", {}},
    };
    return tools;
}

std::expected<void, ShellError> open_display_settings() {
    for (const DisplaySettingsTool& tool : display_settings_tools()) {
        // The first tool found decides the result: if it fails to start, that error is returned
        // and later tools are not tried.
        if (const auto program = detail::find_on_path(tool.program)) return detail::spawn_detached(*program, tool.args);
    }
    return std::unexpected(ShellError{ShellError::Kind::NoProgram, "no display settings tool is installed"});
}

}  // namespace tesk::platform
