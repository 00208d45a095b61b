#pragma once
// Plain value types of the desktop mode: rectangles, window size presets, the pointer gesture
// on an app window, glass themes and wallpaper entries.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tesk::app::taskora {

struct Point {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Point&) const = default;
};

struct Size {
    float width = 0.0f;
    float height = 0.0f;
    bool operator==(const Size&) const = default;
};

struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    bool operator==(const Rect&) const = default;
};

// Title bar of the desktop window and header of an app window.
inline constexpr float TITLE_BAR_HEIGHT = 30.0f;
inline constexpr float HEADER_HEIGHT = 32.0f;
// From the top of an app window's rect to its stage, in desktop-window coordinates.
inline constexpr float STAGE_OFFSET = TITLE_BAR_HEIGHT + HEADER_HEIGHT;

// Size class of an app window.
enum class WindowPreset : std::uint8_t { Phone = 0, Tablet = 1, Hd720 = 2, Hd1080 = 3 };

struct WindowPresetInfo {
    std::string_view label;
    float base_width = 0.0f;  // video area before scaling, portrait (orientation bit 0 clear)
    float base_height = 0.0f;
    std::string_view virtual_display;  // width x height / density for the server
};

inline constexpr std::array<WindowPresetInfo, 4> WINDOW_PRESETS = {{
    {"HP", 340.0f, 604.0f, "540x960/200"},
    {"Tablet", 640.0f, 400.0f, "1024x640/180"},
    {"720p", 760.0f, 428.0f, "1280x720/180"},
    {"1080p", 880.0f, 495.0f, "1920x1080/240"},
}};

inline const WindowPresetInfo& preset_info(WindowPreset preset) {
    return WINDOW_PRESETS[static_cast<std::size_t>(preset) & 3];
}

// A stored preset byte; values outside the four presets count as Phone.
inline WindowPreset preset_from_byte(std::uint8_t value) {
    return value < 4 ? static_cast<WindowPreset>(value) : WindowPreset::Phone;
}

enum class WindowDragMode : std::int32_t { Move = 0, Resize = 1, Inactive = 2 };

// The pointer gesture in progress on an app window.
struct WindowDrag {
    WindowDragMode mode = WindowDragMode::Inactive;
    std::uint32_t window_id = 0;
    // Move: pointer offset from the window's corner in desktop coordinates;
    // Resize: the pointer at the press in desktop-window coordinates.
    Point anchor;
    Size start_size;  // Resize only
    bool operator==(const WindowDrag&) const = default;
};

// Colour theme of the glass surfaces: 0 Dark Glass, 1 Light Glass, 2 Ultra Smoke.
using GlassTheme = std::uint8_t;
inline constexpr GlassTheme GLASS_THEME_MAX = 2;

struct WallpaperEntry {
    std::string name;  // file stem, "Wallpaper" when the stem is not valid UTF-8
    std::filesystem::path path;
    bool operator==(const WallpaperEntry&) const = default;
};

}  // namespace tesk::app::taskora
