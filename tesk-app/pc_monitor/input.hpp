#pragma once
// The phone's input: the JSON bodies of the state and input requests, and their injection.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tesk-app/pc_monitor/types.hpp"
#include "tesk-platform/x11/input.hpp"

namespace tesk::app::pc_monitor {

struct StatePatchPayload {
    std::optional<std::uint8_t> rot;
    std::optional<std::uint8_t> mode;
};

struct TouchInputPayload {
    std::string kind;
    float x = 0.0f;
    float y = 0.0f;
    float dx = 0.0f;
    float dy = 0.0f;
    std::int32_t delta = 0;
    std::string text;
    std::string key;
};

// Longest text one input request may type, in bytes of UTF-8.
inline constexpr std::size_t MAX_TEXT_BYTES = 2048;
// Wheel notches one request may turn, either way.
inline constexpr std::int32_t MAX_WHEEL_NOTCHES = 10;

// Strict readers: an object; unknown keys skipped; a duplicate key, a wrong type, a number out
// of range or trailing text rejects the whole body.
std::optional<StatePatchPayload> parse_state_patch(std::string_view body);
std::optional<TouchInputPayload> parse_touch_input(std::string_view body);

// Where injected input goes (the X server through XTest; tests give a recorder).
class InputSink {
public:
    virtual ~InputSink() = default;
    virtual platform::x11::DesktopRect virtual_desktop() = 0;
    virtual void move_to(int x, int y) = 0;
    virtual void move_by(int dx, int dy) = 0;
    virtual void button(platform::x11::MouseButton button, bool down) = 0;
    virtual void wheel(int notches) = 0;
    virtual void key(platform::x11::Key key, bool down) = 0;
    virtual bool type_character(char32_t ch) = 0;
};

// The X server's injector behind the sink interface; nothing when no display can be opened.
std::shared_ptr<InputSink> open_screen_input();

// The point on the desktop (root pixels) for picture fractions x, y shown at the rotation.
std::pair<int, int> absolute_point(const MonitorInfo& monitor, int rotation, float x, float y,
                                   const platform::x11::DesktopRect& desktop);

// Injects payloads and remembers the left button it holds, so that it can be let go when the
// gesture or the run ends. Safe to use from several threads.
class RemoteInput {
public:
    explicit RemoteInput(std::shared_ptr<InputSink> sink) : sink_(std::move(sink)) {}
    // Returns whether an event was sent (false: unknown kind or key, empty text, a zero move).
    bool inject(const MonitorInfo& monitor, int rotation, const TouchInputPayload& payload);
    // Releases a left button that an earlier "down" or "ldown_cur" left pressed.
    void release_held();
    bool left_held() const;

private:
    void left(bool down);
    std::shared_ptr<InputSink> sink_;
    mutable std::mutex mutex_;
    bool left_held_ = false;
};

}  // namespace tesk::app::pc_monitor
