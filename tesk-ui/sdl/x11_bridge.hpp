#pragma once
// The X11 side of SDL windows, kept apart so that Xlib's macros stay out of the rest.
#include <SDL2/SDL.h>

#include <optional>

#include "tesk-platform/window/window.hpp"
#include "tesk-ui/sdl/button_events.hpp"

namespace tesk::ui::sdl {

platform::window::NativeWindow native_window(SDL_Window* w);

struct DragMessage {
    platform::window::DragTracker::Message kind;
    unsigned long xid;  // the window the message is for
    int root_x = 0, root_y = 0;
};

// Whether the pointer's left button is held now, as the X server has it (false when the window
// is not an X window).
bool left_button_held(SDL_Window* w);

// Sends the window a release of the left button at the pointer's place, through the server, so
// that SDL takes it as any other. A move handed to the window manager takes the pointer with
// that button held, and the real release goes to the window manager: without this SDL would
// take the button as still held and drop the next press as no change.
void send_left_release(SDL_Window* w);

// Sends the requests Xlib still holds for the window's display to the server. Taking the
// clipboard is such a request: until it is sent, other programs see the old owner (or none).
void flush_requests(SDL_Window* w);

// The button event in a system window-manager event, if it holds one.
std::optional<XButtonSeen> decode_button(const SDL_SysWMmsg* msg);

// Decodes an XDND ClientMessage from a system window-manager event.
std::optional<DragMessage> decode_drag_message(const SDL_SysWMmsg* msg);

}  // namespace tesk::ui::sdl
