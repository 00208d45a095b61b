#pragma once
// What the back buffer of a window's OpenGL surface holds when a frame starts.
#include <SDL2/SDL.h>

namespace tesk::ui::sdl {

// How a surface's back buffer can be known, found once per window with its context current.
enum class BackBufferKind {
    Unknown,    // nothing tells: every frame is drawn whole
    Preserved,  // one buffer that swaps leave as drawn (the offscreen driver's pbuffer)
    EglAge,     // EGL_EXT_buffer_age
    GlxAge,     // GLX_EXT_buffer_age
    // GLX_MESA_copy_sub_buffer without buffer age: a frame is presented by copying the area it
    // changed from the back buffer to the window, and the back buffer, never swapped, keeps
    // the last frame.
    GlxCopySub,
};
BackBufferKind back_buffer_kind();

// The age of the current surface's back buffer in presents (1: it holds the last frame; 0:
// unknown), for a context that is current.
int back_buffer_age(BackBufferKind kind);

// Presents the current surface: a swap, or for GlxCopySub a copy of the area (device px, top
// row first, of a drawable `height` px high) to the window; nothing for an empty area. False
// when the copy was refused (the surface no longer has the window's size).
bool present_surface(SDL_Window* window, BackBufferKind kind, int x, int y, int w, int h, int height);

}  // namespace tesk::ui::sdl
