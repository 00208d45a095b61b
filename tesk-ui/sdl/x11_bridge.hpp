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

// Puts a release of the left button at the head of the window's X event queue, at the pointer's
// place, as if the server had sent it. A move handed to the window manager takes the pointer
// with that button held, and the real release goes to the window manager: without this SDL
// would take the button as still held and drop the next press as no change.
void queue_left_release(SDL_Window* w);

// Decodes an XDND ClientMessage from a system window-manager event.
std::optional<DragMessage> decode_drag_message(const SDL_SysWMmsg* msg);

}  // namespace tesk::ui::sdl
