/*
 * Stands in for the real input sink, so that a test can check injected input as plain text. The
 * overrides turn their calls into short lines and hand them to add(), and take() returns what has
 * gathered and leaves the list empty. A test sends its input, then compares the result of take();
 * the mutex lets server threads add while the test thread takes.
 */
#pragma once
// An input sink that writes down what it is asked to do, one line per event.
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tesk-app/pc_monitor/input.hpp"

namespace tesk::app::pc_monitor::testing {

class RecordingSink final : public InputSink {
public:
    platform::x11::DesktopRect desktop{0, 0, 1920, 1080};
    platform::x11::DesktopRect virtual_desktop() override { return desktop; }
    void move_to(int x, int y) override { add(fmt::format("move_to {} {}", x, y)); }
    void move_by(int dx, int dy) override { add(fmt::format("move_by {} {}", dx, dy)); }
    void button(platform::x11::MouseButton b, bool down) override {
        add(fmt::format("{} {}",
                        b == platform::x11::MouseButton::Left    ? "left"
                        : b == platform::x11::MouseButton::Right ? "right"
                                                                 : "middle",
                        down ? "down" : "up"));
    }
    void wheel(int notches) override { add(fmt::format("wheel {}", notches)); }
    void key(platform::x11::Key k, bool down) override {
        add(fmt::format("key {} {}", static_cast<int>(k), down ? "down" : "up"));
    }
    // Reports success for whatever character it is given, so callers take the path where typing
    // works.
    bool type_character(char32_t ch) override {
        add(fmt::format("char {:x}", static_cast<unsigned>(ch)));
        return true;
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        // The swap happens under the lock, so an event lands in this batch or the next, not in
        // both.
        return std::exchange(events_, {});
    }

private:
    void add(std::string e) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
    }
    std::mutex mutex_;
    std::vector<std::string> events_;
};

}  // namespace tesk::app::pc_monitor::testing
