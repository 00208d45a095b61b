#pragma once
// Window facilities that SDL lacks on X11: the window manager's move loop, the UI scale,
// the primary monitor, activating another program's window, and observing file drags.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tesk::platform::window {

// An X11 window: the connection (Display*) and the window id.
struct NativeWindow {
    void* display = nullptr;
    unsigned long xid = 0;
};

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Asks the window manager to move the window with the pointer, from a left press at the given
// root position. Returns false when no window manager answers for the move loop (the caller
// then moves the window itself).
bool begin_move(NativeWindow w, int root_x, int root_y);
bool window_manager_running(void* display);

// The UI scale: TESK_UI_SCALE if it holds a positive number, else Xft.dpi / 96, else 1.
float ui_scale(void* display);
float scale_from(std::optional<std::string_view> env_value, std::optional<float> xft_dpi);
std::optional<float> xft_dpi(void* display);

// The primary monitor's bounds (XRandR), in physical pixels.
std::optional<Rect> primary_monitor(void* display);

// Activates (restores, raises and focuses) the top-level window with this exact title, of any
// program. Returns false when there is none.
bool activate_window_by_title(void* display, std::string_view title);

// Drag-over from the X drag-and-drop messages that reach a window: on at Position, off at
// Leave, at a drop, or when no message came for a second.
class DragTracker {
public:
    enum class Message { Enter, Position, Leave, Drop };
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds TIMEOUT{1000};

    void on_message(Message m, int root_x, int root_y, Clock::time_point now);
    // The pointer's root position while a drag is over the window.
    std::optional<std::pair<int, int>> position(Clock::time_point now) const;
    // The last position seen, kept after the drop for the drop target.
    std::optional<std::pair<int, int>> last_position() const { return last_; }
    void clear_last() { last_.reset(); }

private:
    bool over_ = false;
    std::optional<std::pair<int, int>> last_;
    Clock::time_point last_message_{};
};

// Decodes the root position packed into an XdndPosition message's data.l[2].
inline std::pair<int, int> xdnd_root_position(long packed) {
    return {static_cast<int>((packed >> 16) & 0xffff), static_cast<int>(packed & 0xffff)};
}

}  // namespace tesk::platform::window
