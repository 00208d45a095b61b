#pragma once
// What the framework needs of the system: clocks, windows and a loop. The SDL implementation
// lives in tesk-ui/sdl; tests use the headless one in tesk-ui/testing.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesk-ui/geometry.hpp"
#include "tesk-ui/scene.hpp"
#include "tesk-ui/style.hpp"
#include "tesk-ui/text.hpp"

namespace tesk::ui {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    virtual std::chrono::system_clock::time_point wall_now() const = 0;
};

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
};

enum class EdgeResize { AllEdges, CornersAndTop };

struct WindowOptions {
    std::string title = "Tesk Halvane";
    Size size{880, 840};            // logical content size
    std::optional<Point> position;  // logical; none = centred on the primary display
    std::shared_ptr<const PixelImage> icon;
    bool focus = true;
    bool show = true;
    // Where the window's own edges resize it: all four edges and corners, or only the corners
    // and the top edge (a window whose content takes presses right up to its sides).
    EdgeResize edge_resize = EdgeResize::AllEdges;
};

// One system window. Sizes and positions are logical px; the implementation converts.
class PlatformWindow {
public:
    virtual ~PlatformWindow() = default;

    virtual Size content_size() const = 0;
    virtual void set_content_size(Size size) = 0;
    virtual float scale() const = 0;

    virtual void minimize() = 0;
    virtual void maximize() = 0;
    virtual void restore() = 0;
    virtual bool is_maximized() const = 0;
    virtual void set_fullscreen(bool on) = 0;
    virtual bool is_fullscreen() const = 0;
    virtual void hide() = 0;
    virtual void show() = 0;
    virtual bool is_visible() const = 0;
    // Restore, raise and take the keyboard focus (the window manager may refuse).
    virtual void activate() = 0;
    // Starts the system's move loop from a left press; the release of that press is lost.
    virtual void begin_move() = 0;
    virtual void set_title(std::string_view title) = 0;
    virtual void set_cursor(CursorStyle cursor) = 0;
    virtual void capture_mouse(bool on) = 0;

    // The bounds of the window's display and of the primary display, if known.
    virtual std::optional<Bounds> display_bounds() const = 0;
    virtual std::optional<Bounds> primary_display_bounds() const = 0;
    // The part of the window's display that windows may use (panels left out), if known.
    virtual std::optional<Bounds> usable_display_bounds() const { return display_bounds(); }
    // The window's top-left corner on the screen, and moving it (logical px).
    virtual std::optional<Point> position() const { return std::nullopt; }
    virtual void set_position(Point top_left) { (void)top_left; }

    // Draws the scene and presents it.
    virtual void present(const Scene& scene) = 0;

    // Screenshots: the next presented frame is read back (RGBA rows, top first) before the swap.
    struct Capture {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> rgba;
    };
    virtual void request_capture() {}
    virtual std::optional<Capture> take_capture() { return std::nullopt; }
};

class App;

class Platform {
public:
    virtual ~Platform() = default;
    // The new window, or why the system refused it.
    virtual std::expected<std::unique_ptr<PlatformWindow>, std::string> open_window(std::uint64_t window_id,
                                                                                    const WindowOptions& options) = 0;
    virtual std::shared_ptr<TextSystem> text_system() = 0;
    virtual const Clock& clock() const = 0;
    // Wakes the loop from any thread.
    virtual void wake() = 0;
    // Runs the loop until the app has no window left or quits.
    virtual void run(App& app) = 0;
    // Clipboard text (UTF-8), on the UI thread. The write answers whether the text was placed.
    virtual std::string clipboard_text() { return {}; }
    virtual bool set_clipboard_text(std::string_view text) {
        (void)text;
        return false;
    }
    // Called once by the app that owns this platform.
    virtual void attach(App& app) { (void)app; }
};

}  // namespace tesk::ui
