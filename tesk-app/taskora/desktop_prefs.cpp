// Pins, glass themes, wallpapers and the catalogue's results.
#include <algorithm>
#include <fmt/format.h>

#include "tesk-app/settings/settings.hpp"
#include "tesk-app/taskora/desktop_ops.hpp"
#include "tesk-app/taskora/glass.hpp"
#include "tesk-app/taskora/wallpaper.hpp"

namespace tesk::app::taskora {

// Flips one package in the desktop pin list, saves the list and reports the outcome in a toast.
// The right press on a shortcut tile in shortcuts_layer ends here, so the same call both adds and
// removes.
bool toggle_desktop_pin(DesktopState& s, const DesktopServices& svc, std::string_view package) {
    const std::string name = app_display_name(s.app_labels, package);
    // While no list has been stored, the desktop shows the defaults. They are copied in before the
    // toggle, so that unpinning one default keeps the others; toggling an empty list would instead
    // pin the app and drop the defaults.
    if (!s.pinned_desktop) s.pinned_desktop = default_pinned_apps(s.app_list);
    const bool added = toggle_in_list(*s.pinned_desktop, package);
    const auto list = *s.pinned_desktop;
    settings::update_settings_at(s.settings_file, [&](settings::Settings& f) { f.taskora_pinned_desktop = list; });
    show_toast(s, svc,
               added ? fmt::format("{} di-pin ke Desktop", name) : fmt::format("{} dilepas dari Desktop", name));
    return true;
}

// Works like toggle_desktop_pin, but the taskbar list is not optional, so there are no defaults to
// copy in first.
bool toggle_taskbar_pin(DesktopState& s, const DesktopServices& svc, std::string_view package) {
    const std::string name = app_display_name(s.app_labels, package);
    const bool added = toggle_in_list(s.pinned_taskbar, package);
    const auto list = s.pinned_taskbar;
    settings::update_settings_at(s.settings_file, [&](settings::Settings& f) { f.taskora_pinned_taskbar = list; });
    show_toast(s, svc,
               added ? fmt::format("{} di-pin ke Taskbar", name) : fmt::format("{} dilepas dari Taskbar", name));
    return true;
}

bool choose_glass_theme(DesktopState& s, const DesktopServices& svc, GlassTheme theme) {
    // Clamps before use, so state, settings file and toast agree on one theme even for a value
    // past the last.
    const GlassTheme t = std::min(theme, GLASS_THEME_MAX);
    s.glass_theme = t;
    settings::update_settings_at(s.settings_file, [&](settings::Settings& f) { f.taskora_glass_theme = t; });
    show_toast(s, svc, std::string(glass_theme_toast(t)));
    return true;
}

bool choose_gallery_wallpaper(DesktopState& s, const DesktopServices& svc, const WallpaperEntry& entry) {
    const auto text = wallpaper_setting_text(entry.path);
    // The path must be storable as text. Refusing here, before anything is assigned, keeps the
    // current wallpaper in both the state and the settings.
    if (!text) {
        show_toast(s, svc, "Wallpaper ditolak: nama file bukan teks UTF-8 yang sah");
        return true;
    }
    s.wallpaper_path = entry.path;
    settings::update_settings_at(s.settings_file, [&](settings::Settings& f) { f.taskora_wallpaper_path = *text; });
    show_toast(s, svc, fmt::format("Wallpaper diganti ke {}", entry.name));
    return true;
}

// Follows the same check and order as choose_gallery_wallpaper, but success shows no toast.
bool choose_wallpaper_file(DesktopState& s, const DesktopServices& svc, const std::filesystem::path& path) {
    const auto text = wallpaper_setting_text(path);
    if (!text) {
        show_toast(s, svc, "Wallpaper ditolak: nama file bukan teks UTF-8 yang sah");
        return true;
    }
    s.wallpaper_path = path;
    settings::update_settings_at(s.settings_file, [&](settings::Settings& f) { f.taskora_wallpaper_path = *text; });
    return true;
}

std::vector<std::string> desktop_shortcuts(const DesktopState& s) {
    // An empty stored list is still a stored list: a user who unpinned everything gets no
    // shortcuts, not the defaults again.
    if (s.pinned_desktop) return *s.pinned_desktop;
    return default_pinned_apps(s.app_list);
}

std::vector<std::string> apply_catalog(DesktopState& s, const std::vector<adb::AppEntry>& entries) {
    // Only the list is rebuilt. Labels and icons of packages absent from the new catalogue stay,
    // so a pinned app among them keeps its name and picture.
    s.app_list.clear();
    for (const auto& [package, label] : entries) {
        // A package name that fails the check gets neither a label nor a list entry, and so no
        // icon request either.
        if (!is_safe_package_name(package)) continue;
        s.app_labels[package] = label;
        s.app_list.push_back(package);
    }
    return missing_icon_packages(s.app_list, s.app_icons);
}

// Leaves app_list alone, so a failed reload keeps the apps of the last good one.
void apply_catalog_error(DesktopState& s, const std::string& error_text) {
    s.status_line = fmt::format("Gagal muat aplikasi: {}", error_text);
}

// Merges into the known icons: a package given again takes the new path, the others keep theirs.
void apply_icons(DesktopState& s, const std::vector<std::pair<std::string, std::filesystem::path>>& icons) {
    for (const auto& [package, path] : icons) s.app_icons[package] = path;
}

}  // namespace tesk::app::taskora

namespace tesk::app::taskora {
std::map<std::string, std::pair<WindowPreset, std::uint8_t>> app_presets_from_settings(
    const protocol::AppPresets& stored) {
    std::map<std::string, std::pair<WindowPreset, std::uint8_t>> out;
    for (const auto& [package, pair] : stored) {
        // The mask maps a stored orientation of 5 to 1 and of 4 to 0, so the result is within 0 to
        // 3.
        out[package] = {preset_from_byte(pair[0]), static_cast<std::uint8_t>(pair[1] & 3)};
    }
    return out;
}
}  // namespace tesk::app::taskora
