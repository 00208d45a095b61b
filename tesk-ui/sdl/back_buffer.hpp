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
};
BackBufferKind back_buffer_kind();

// The age of the current surface's back buffer in presents (1: it holds the last frame; 0:
// unknown), for a context that is current.
int back_buffer_age(BackBufferKind kind);

}  // namespace tesk::ui::sdl
