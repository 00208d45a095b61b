#pragma once
// What the desktop does with its state: app windows and their sessions, the 8 ms loop's tick,
// window management, pointer and key input, the phone keys, the screen switch, the clipboard
// send, pins, themes and the catalogue's results. Everything runs on the UI thread; whatever
// reaches outside the record (the bridge, the clipboard, the GPU cache, the session start)
// goes through DesktopServices, so that the operations can be tested with fakes.
// Functions returning bool return whether the view must be drawn again.
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesk-app/taskora/desktop_state.hpp"
#include "tesk-app/taskora/geometry.hpp"
#include "tesk-protocol/config_json.hpp"

namespace tesk::app::taskora {

struct DesktopServices {
    std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<std::time_t()> wall = [] { return std::time(nullptr); };
    // Starts the session of a window that open_app_window has just added.
    std::function<void(std::uint32_t window_id)> start_session;
    // The bridge's key-event command, run in the background; its result is dropped.
    std::function<void(std::uint32_t keycode)> send_keyevent;
    // The PC clipboard's text; none when it holds no text or cannot be opened.
    std::function<std::optional<std::string>()> read_clipboard;
    // Hands a window's new picture to its image on screen (without a redraw of the view).
    std::function<void(std::uint32_t window_id, const std::shared_ptr<const ui::PixelImage>&)> show_picture;
    // Frees a replaced picture's texture in the desktop window's image cache.
    std::function<void(const std::shared_ptr<const ui::PixelImage>&)> release_image;
    std::function<void()> toggle_fullscreen;
    // Hooks of the desktop panels.
    std::function<void()> refresh_telemetry;
    std::function<void(const std::string&)> save_sticky_note;
    std::function<void()> open_web_search;
    // Where recordings go (the user's Downloads/Tesk Halvane, else "recordings").
    std::function<std::filesystem::path()> recording_folder;
};

void show_toast(DesktopState& s, const DesktopServices& svc, std::string text);

// ---- app windows ----
bool open_app_window(DesktopState& s, const DesktopServices& svc, std::string_view package);
// Moves the window to the top and focuses it; false when no window has the id.
bool focus_app_window(DesktopState& s, std::uint32_t id);
bool close_app_window(DesktopState& s, const DesktopServices& svc, std::uint32_t id);
void close_all_app_windows(DesktopState& s);
// The outcome of a window's session start. A window that is gone drops the handle.
void store_session_started(DesktopState& s, std::uint32_t id, core::SessionHandle handle);
// The stage's and the status line's text once an app window's session has ended by itself.
std::string session_lost_line(std::string_view name);
// `start_error`: the session's own error (shown in the status line too); otherwise the task's.
void store_session_failed(DesktopState& s, std::uint32_t id, const std::string& text, bool start_error);

// One tick of the desktop loop. A new frame asks for a redraw only when it is the window's first
// picture (later ones go through show_picture).
bool pump_tick(DesktopState& s, const DesktopServices& svc);

// ---- window management ----
// The body's write-back before each render: desktop size, maximised rects, stage rects.
void refresh_layout(DesktopState& s, Size desktop);
bool on_header_press(DesktopState& s, std::uint32_t id, Point pointer);
bool on_resize_grip_press(DesktopState& s, std::uint32_t id, Point pointer);
bool drag_app_window(DesktopState& s, Point pointer, bool left_held);
bool end_window_drag(DesktopState& s);
bool minimize_app_window(DesktopState& s, std::uint32_t id);
bool toggle_maximize_app_window(DesktopState& s, std::uint32_t id);
bool snap_app_window(DesktopState& s, std::uint32_t id, bool right);
bool tile_app_windows(DesktopState& s);
bool rotate_app_window(DesktopState& s, std::uint32_t id);
bool on_dock_window_item(DesktopState& s, std::uint32_t id);

// ---- pointer input on a stage ----
enum class MouseButton : std::uint8_t { Left, Right, Middle };
FrameSize window_frame_size(const TaskoraAppWindow& w);
bool stage_mouse_down(DesktopState& s, std::uint32_t id, MouseButton button, Point pointer);
// A pointer move over the stage (a gesture in progress goes to drag_app_window).
bool stage_mouse_move(DesktopState& s, std::uint32_t id, Point pointer, bool left_held);
// A left release over the stage or anywhere outside it.
bool stage_mouse_up(DesktopState& s, std::uint32_t id, Point pointer);
// Wheel amounts in lines, or in pixels when `pixels` is set (40 px a line).
bool stage_scroll(DesktopState& s, std::uint32_t id, Point pointer, float dx, float dy, bool pixels);
std::int32_t wheel_steps(float amount, bool pixels);
void window_back(DesktopState& s, std::uint32_t id);
void window_home(DesktopState& s, std::uint32_t id);
bool toggle_window_recording(DesktopState& s, const DesktopServices& svc, std::uint32_t id);
// "Tesk_Taskora_{name with non-alphanumerics as _}_{unix seconds}.mkv".
std::string recording_file_name(std::string_view name, std::time_t now);

// ---- phone keys, screen and clipboard ----
inline constexpr std::uint32_t KEYCODE_VOLUME_UP = 24;
inline constexpr std::uint32_t KEYCODE_VOLUME_DOWN = 25;
inline constexpr std::uint32_t KEYCODE_MEDIA_PREVIOUS = 88;
inline constexpr std::uint32_t KEYCODE_MEDIA_PLAY_PAUSE = 85;
inline constexpr std::uint32_t KEYCODE_MEDIA_NEXT = 87;
// Through the lowest window with a session, else through the bridge.
void send_phone_key(DesktopState& s, const DesktopServices& svc, std::uint32_t keycode);
bool toggle_desktop_audio(DesktopState& s, const DesktopServices& svc);
bool toggle_phone_screen(DesktopState& s, const DesktopServices& svc);
bool send_clipboard_to_phone(DesktopState& s, const DesktopServices& svc);

// ---- pins, themes, wallpaper ----
bool toggle_desktop_pin(DesktopState& s, const DesktopServices& svc, std::string_view package);
bool toggle_taskbar_pin(DesktopState& s, const DesktopServices& svc, std::string_view package);
bool choose_glass_theme(DesktopState& s, const DesktopServices& svc, GlassTheme theme);
bool choose_gallery_wallpaper(DesktopState& s, const DesktopServices& svc, const WallpaperEntry& entry);
// A file chosen on the PC; a path that is not valid UTF-8 is refused with a toast.
bool choose_wallpaper_file(DesktopState& s, const DesktopServices& svc, const std::filesystem::path& path);
// The desktop shortcuts shown now.
std::vector<std::string> desktop_shortcuts(const DesktopState& s);

// ---- catalogue ----
// A load that returned a list; the packages whose icons must be fetched.
std::vector<std::string> apply_catalog(DesktopState& s, const std::vector<adb::AppEntry>& entries);
void apply_catalog_error(DesktopState& s, const std::string& error_text);
void apply_icons(DesktopState& s, const std::vector<std::pair<std::string, std::filesystem::path>>& icons);

// ---- keyboard ----
struct KeyInput {
    std::string key;                  // "a", "enter", "left", "tab", ...
    std::optional<std::string> text;  // what the key types, if anything
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool meta = false;  // the Windows key
};
std::uint32_t meta_state(const KeyInput& key);
bool desktop_key_down(DesktopState& s, const DesktopServices& svc, const KeyInput& key);
bool desktop_key_up(DesktopState& s, const DesktopServices& svc, const KeyInput& key);

}  // namespace tesk::app::taskora

namespace tesk::app::taskora {
// The stored per-app presets as the view keeps them (a preset byte of 4 or more is Phone; the
// orientation keeps its low two bits).
std::map<std::string, std::pair<WindowPreset, std::uint8_t>> app_presets_from_settings(
    const protocol::AppPresets& stored);
}  // namespace tesk::app::taskora
