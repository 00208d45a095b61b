#pragma once
// An input sink for fuzzing: takes every event, remembers only whether an absolute move left the
// desktop.
#include "tesk-app/pc_monitor/input.hpp"

namespace tesk::app::pc_monitor::testing {

class NullSink : public InputSink {
public:
    platform::x11::DesktopRect virtual_desktop() override { return {0, 0, 3200, 1080}; }
    void move_to(int x, int y) override { outside = outside || x < 0 || y < 0 || x >= 3200 || y >= 1080; }
    void move_by(int, int) override {}
    void button(platform::x11::MouseButton, bool) override {}
    void wheel(int) override {}
    void key(platform::x11::Key, bool) override {}
    bool type_character(char32_t) override { return true; }
    bool outside = false;
};

}  // namespace tesk::app::pc_monitor::testing
