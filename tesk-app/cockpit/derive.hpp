#pragma once
// The cockpit's decisions as pure functions: labels, the chosen mode, the device card's texts,
// the start button, the presets and the fixed tables of chips, toggles, tools and keys. The
// views only turn these into elements.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesk-adb/parsers.hpp"
#include "tesk-protocol/config.hpp"
#include "tesk-ui/color.hpp"

namespace tesk::app::cockpit {

// ---- labels ----
std::string resolution_label(std::uint32_t max_size);  // 0 "Maks", 1280 "1280", 2560 "2K", else "{}p"
std::string fps_label(std::uint32_t max_fps);          // 0 "Maks", else the number
std::string bitrate_label(std::uint32_t bit_rate);     // "{}M", at least 1
std::string_view video_codec_label(protocol::VideoCodec codec);
std::string_view audio_codec_label(protocol::AudioCodec codec);

// ---- the chosen mode ----
enum class StartMode : std::uint8_t { PcMonitor, Desktop, Camera, Mirroring };
StartMode start_mode(bool pc_monitor_mode, bool taskora_mode, protocol::VideoSource source);

// The entry whose serial equals the selected one, else the first; null on an empty list.
const adb::AdbDevice* shown_device(const std::vector<adb::AdbDevice>& devices,
                                   const std::optional<std::string>& selected);
// Whether any listed serial is a network address (contains ':'), whatever its state.
bool any_network_device(const std::vector<adb::AdbDevice>& devices);
// The serials that contain ':', in listing order.
std::vector<std::string> network_serials(const std::vector<adb::AdbDevice>& devices);

// ---- device card ----
struct BatteryReading {
    std::uint8_t percent = 0;
    float temperature = 0;  // degrees Celsius
};

struct DeviceCardTexts {
    std::string label;
    std::string sub_line;
    std::string status_line;
    std::string transport;  // the phone drawing's status bar: "USB", "Wi-Fi" or "OFF"
    std::string battery;    // "{}%" or "—"
    ui::Rgba battery_color;
};
DeviceCardTexts device_card_texts(const std::vector<adb::AdbDevice>& devices,
                                  const std::optional<std::string>& selected,
                                  const std::optional<BatteryReading>& battery);
ui::Rgba battery_color(const std::optional<BatteryReading>& battery);

struct ModeContent {
    std::string label;
    std::string icon;
    std::string badge;
    ui::Rgba badge_color;
};
struct ModeInputs {
    StartMode mode = StartMode::Mirroring;
    protocol::VideoSource source = protocol::VideoSource::Display;
    bool pc_monitor_running = false;
    std::uint32_t pc_monitor_fps_x10 = 0;
    std::size_t monitor_count = 0;
    bool desktop_active = false;
    bool devices_listed = false;
    std::uint32_t max_size = 0;
    std::uint32_t max_fps = 0;
};
ModeContent mode_content(const ModeInputs& in);

// ---- start button and hints ----
struct StartButton {
    std::string caption;
    bool stop_look = false;
};
StartButton start_button(StartMode mode, bool pc_monitor_mode, bool pc_monitor_running, bool desktop_active);

bool show_unauthorized_hint(const std::vector<adb::AdbDevice>& devices, const std::optional<std::string>& selected);
bool show_no_device_hint(const std::vector<adb::AdbDevice>& devices, bool pc_monitor_mode);

inline constexpr std::string_view UNAUTHORIZED_HINT =
    "Perangkat belum diizinkan (Unauthorized) — buka layar HP lalu ketuk 'Izinkan / Allow USB Debugging' "
    "(centang 'Selalu izinkan dari komputer ini').";
inline constexpr std::string_view NO_DEVICE_HINT =
    "Belum ada HP terdeteksi — aktifkan USB Debugging di Opsi Pengembang lalu colok kabel USB (terdeteksi "
    "otomatis), atau klik 'Wi-Fi Terakhir'.";
std::string update_banner_text(const std::string& version);

// The address of the project's releases, opened by "Download" and by a footer pill.
inline constexpr const char* RELEASES_URL = "https://tesk-halvane.github.io/releases/";

// ---- presets ----
enum class Preset : std::uint8_t { Gaming, VTuber, Taskora };
struct ModeFlags {
    bool taskora_mode = false;
    bool pc_monitor_mode = false;
};
// Writes the preset's values; fields it does not name keep theirs.
void apply_preset(Preset preset, protocol::SessionConfig& config, ModeFlags& modes);
// The preset's own log line (none for "Kerja Taskora").
std::optional<std::string_view> preset_log_line(Preset preset);
bool preset_saves(Preset preset);

// ---- option chips ----
enum class ChipRow : std::uint8_t { VideoCodec, MaxSize, BitRate, MaxFps, AudioCodec, VirtualDisplay };
struct ChipEntry {
    std::string_view caption;
    std::uint32_t number = 0;                         // the integer or enum value
    std::optional<std::string_view> virtual_display;  // the "Layar virtual" value (none: "Off")
};
struct ChipRowEntry {
    ChipRow row;
    std::string_view caption;
    std::string_view id_prefix;  // the chip's id is the prefix and its position
    std::vector<ChipEntry> chips;
};
const std::vector<ChipRowEntry>& chip_rows();
bool chip_selected(const ChipRowEntry& row, const ChipEntry& chip, const protocol::SessionConfig& config);
void apply_chip(const ChipRowEntry& row, const ChipEntry& chip, protocol::SessionConfig& config);

// ---- feature toggles ----
enum class Toggle : std::uint8_t { Audio, Hid, Gamepad, Keymap, VirtualCam, ScreenOff, Clipboard, StayAwake };
struct ToggleEntry {
    Toggle toggle;
    std::string_view id;
    std::string_view caption;
};
const std::array<ToggleEntry, 8>& toggles();  // display order: rows of two, left then right
// The bool a toggle shows and inverts: a SessionConfig field, or the workspace's keymap_enabled.
bool& toggle_field(Toggle toggle, protocol::SessionConfig& config, bool& keymap_enabled);

// ---- tools and navigation keys ----
enum class Tool : std::uint8_t { InstallApk, SendFile, PullFile, OpenApps, Key };
struct ToolEntry {
    std::string_view id;
    std::string_view caption;
    Tool tool;
    std::uint32_t key_code = 0;  // Android key code for the keys
    std::string_view key_label;  // names the key in the failure line
};
const std::array<ToolEntry, 9>& tools();

// ---- log and launcher ----
// The log's lines oldest first, joined by single line feeds, with none at the end.
std::string join_log(const std::deque<std::string>& log);
// The part of a package name after its last '.', or the whole name without one.
std::string app_label(std::string_view package);

enum class LauncherContent : std::uint8_t { Loading, NoFiles, NoApps, Files, Apps };
LauncherContent launcher_content(std::uint8_t mode, bool loading, std::size_t files, std::size_t apps);

}  // namespace tesk::app::cockpit
