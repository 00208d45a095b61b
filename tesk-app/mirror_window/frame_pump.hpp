#pragma once
// The mirror window's frame loop as a UI task: it ticks every 4 ms and also as soon as the frame
// slot publishes, at most one tick per wake-up. One loop owns a slot at a time: a loop started
// for the same slot takes it over and the older one ends at its next wake-up, so two loops
// never split one slot's frames.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "tesk-ui/app.hpp"
#include "tesk-video/frame_slot.hpp"

namespace tesk::app::mirror_window {

inline constexpr std::chrono::nanoseconds FRAME_LOOP_TICK{4'000'000};

// Spawns the loop in the window; `tick` runs on the UI thread and returns false to end it. The
// loop ends too when the window closes or another loop takes the slot.
void start_frame_pump(ui::App& app, ui::WindowId window, std::shared_ptr<video::FrameSlot> slot,
                      std::function<bool()> tick);

// The number of frame pumps running (tests).
int running_frame_pumps();

}  // namespace tesk::app::mirror_window
