#pragma once
// The desktop view's state record and the record of one app window. Plain data, changed only on
// the UI thread; the view (desktop_view.hpp) owns one and the operations in desktop_ops.hpp
// change it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tesk-adb/parsers.hpp"
#include "tesk-app/taskora/catalog.hpp"
#include "tesk-app/taskora/names.hpp"
#include "tesk-app/taskora/types.hpp"
#include "tesk-core/session.hpp"
#include "tesk-protocol/config.hpp"
#include "tesk-protocol/events.hpp"
#include "tesk-ui/scene.hpp"
#include "tesk-video/frame_slot.hpp"

namespace tesk::app::taskora {

using Instant = std::chrono::steady_clock::time_point;

struct TaskoraAppWindow {
    std::string package;
    std::string name;
    protocol::SessionState state;
    std::shared_ptr<video::FrameSlot> frame_slot;
    std::optional<core::EventReceiver> events;
    std::optional<core::SessionHandle> session;
    // The session ended by itself (its server died, the phone went away): the stage says so in
    // place of the last picture, and opening the app again starts a new session.
    bool session_lost = false;
    std::shared_ptr<const ui::PixelImage> image;
    std::uint64_t shown_seq = 0;
    Rect rect;
    Rect stage_rect;
    std::optional<Rect> restore_rect;
    std::uint32_t id = 0;
    bool minimized = false;
    bool maximized = false;
    bool touch_held = false;
    bool recording = false;
    WindowPreset preset = WindowPreset::Phone;
    std::uint8_t orientation = 0;
};

// A key held down on the phone: its key-up goes to every session that got a key-down of it
// since its last key-up (the focus can move while the key repeats).
struct HeldKey {
    std::uint32_t keycode = 0;
    std::vector<std::uint32_t> window_ids;
};

struct DesktopState {
    // Opening arguments.
    std::string serial;
    std::string device_label;
    std::filesystem::path server_path;
    protocol::SessionConfig session_config;
    std::shared_ptr<std::atomic<bool>> open_marker;
    // Where the desktop's settings writers read and write (the program's settings file).
    std::filesystem::path settings_file;

    // App windows, last on top.
    std::vector<TaskoraAppWindow> windows;
    std::optional<std::uint32_t> focused_window;
    WindowDrag window_drag;
    std::uint32_t next_window_id = 1;
    Size desktop_size{1240.0f, 660.0f};
    std::map<std::string, std::pair<WindowPreset, std::uint8_t>> app_presets;
    WindowPreset new_window_preset = WindowPreset::Phone;
    bool audio_muted = false;
    bool screen_off = false;
    std::vector<HeldKey> held_keys;

    // Catalogue.
    std::vector<std::string> app_list;
    AppLabels app_labels;
    AppIcons app_icons;
    bool apps_loading = true;
    std::string drawer_query;
    CatalogLoadGate catalog_gate;

    // Look and persisted choices.
    std::vector<WallpaperEntry> wallpapers;
    std::optional<std::filesystem::path> wallpaper_path;
    GlassTheme glass_theme = 0;
    std::optional<std::vector<std::string>> pinned_desktop;
    std::vector<std::string> pinned_taskbar;
    bool show_search_widget = true;
    bool show_clock_widget = true;
    bool show_telemetry_widget = true;
    bool show_notes_widget = false;
    std::string sticky_note;

    // Texts and timers.
    std::string status_line;
    std::optional<std::pair<std::string, Instant>> toast;
    std::string clock_text;
    std::string date_text;
    Instant clock_at{};
    Instant telemetry_at{};
    Instant caret_blink_at{};
    bool caret_visible = true;
    std::optional<adb::BatteryInfo> battery;

    // Panels.
    bool drawer_open = false;
    bool notifications_open = false;
    bool notifications_loading = false;
    std::vector<adb::DeviceNotification> notifications;
    bool wallpaper_picker_open = false;
    std::string search_text;
    bool search_focused = false;
    bool note_editing = false;
    bool quick_settings_open = false;
    bool files_open = false;
    bool files_loading = false;
    std::vector<adb::MediaFile> phone_files;
    // Background jobs of the panels: the newest listing and notification read, a battery read.
    std::uint64_t files_request = 0;
    std::uint64_t notifications_request = 0;
    bool telemetry_reading = false;
};

inline constexpr std::string_view READY_STATUS = "Tesk Taskora siap — pilih aplikasi dari menu Apps di bawah.";

TaskoraAppWindow* find_window(DesktopState& state, std::uint32_t id);
const TaskoraAppWindow* find_window(const DesktopState& state, std::uint32_t id);

}  // namespace tesk::app::taskora
