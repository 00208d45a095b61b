#pragma once
// The X11 side of SDL windows, kept apart so that Xlib's macros stay out of the rest.
#include <SDL2/SDL.h>

#include <optional>

#include "tesk-platform/window/window.hpp"

namespace tesk::ui::sdl {

platform::window::NativeWindow native_window(SDL_Window* w);

struct DragMessage {
    platform::window::DragTracker::Message kind;
    unsigned long xid;  // the window the message is for
    int root_x = 0, root_y = 0;
};

// Decodes an XDND ClientMessage from a system window-manager event.
std::optional<DragMessage> decode_drag_message(const SDL_SysWMmsg* msg);

}  // namespace tesk::ui::sdl
