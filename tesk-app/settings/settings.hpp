#pragma once
// The program's persistent settings, kept in tesk_settings.json beside the executable.
// Every writer reads the file afresh, changes only its own fields and writes the whole record
// back (update_settings), so that writers of different fields never undo each other.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesk-protocol/config.hpp"
#include "tesk-protocol/config_json.hpp"
#include "tesk-protocol/json_reader.hpp"

namespace tesk::app::settings {

inline constexpr std::string_view SETTINGS_FILE_NAME = "tesk_settings.json";
// A settings file larger than this is not read (it is kept, and backed up before a save).
inline constexpr std::size_t MAX_SETTINGS_FILE_SIZE = 4 * 1024 * 1024;

// Fields in the order of the keys in the file; a field's name is its key.
struct Settings {
    protocol::SessionConfig config;
    bool audio_muted = false;
    bool keymap_enabled = false;
    std::optional<std::string> last_serial;
    std::uint8_t taskora_wallpaper_preset = 0;
    std::optional<std::string> taskora_wallpaper_path;
    std::optional<std::vector<std::string>> taskora_pinned_desktop;  // none: the default shortcuts
    std::vector<std::string> taskora_pinned_taskbar;
    protocol::AppPresets taskora_app_presets;  // package -> [window preset, orientation]
    std::uint8_t taskora_glass_theme = 0;
    std::optional<std::string> last_wifi_addr;
    bool taskora_show_google = true;
    bool taskora_show_clock = true;
    bool taskora_show_telemetry = true;
    bool taskora_show_notes = false;
    std::string taskora_sticky_note;
    bool app_light_theme = false;

    bool operator==(const Settings&) const = default;
};

Settings default_settings();

// The executable's folder joined with tesk_settings.json; the bare name when the executable's
// folder cannot be determined.
std::filesystem::path settings_path();

// Reads settings_path(). Never fails: a missing, unreadable, non-UTF-8 or unusable file gives
// default_settings(); a usable one gets the limits and fall-backs of apply_load_rules.
Settings load_settings();
Settings load_settings_from(const std::filesystem::path& path);

// Writes the record to settings_path() atomically (a temporary file in the same folder,
// renamed over the old one). An existing file that cannot be read or used is first copied to
// "tesk_settings.json.bak" beside it (".bak.1", ".bak.2", ... when that name is taken by a
// different file); when the copy fails, the file is left alone and nothing is written.
// Failures are logged, never reported to the caller.
void save_settings(const Settings& settings);
void save_settings_to(const std::filesystem::path& path, const Settings& settings);

// Read, change, write: the rule every writer of the settings follows.
void update_settings(const std::function<void(Settings&)>& change);
void update_settings_at(const std::filesystem::path& path, const std::function<void(Settings&)>& change);

// The document as read, without limits or fall-backs; fails on anything unusable.
std::expected<Settings, protocol::json::Error> parse_settings(std::string_view text);

// The limits applied after a successful read: max_size at most 4096; video_bit_rate within
// 100000..100000000; max_fps at most 240. Fall-backs for values the session cannot use:
// local_port 0 or above 65472 (no room for the 64 candidate ports) becomes 27183, and a
// socket_name that is empty or holds anything but ASCII letters, digits, '_', '-' and '.'
// (or is longer than 64) becomes "plenyx". Returns the keys that fell back.
std::vector<std::string_view> apply_load_rules(Settings& settings);

// The file's text: two-space indentation, keys in field order, presets sorted by package,
// no final line break.
std::string serialize_settings(const Settings& settings);

}  // namespace tesk::app::settings
