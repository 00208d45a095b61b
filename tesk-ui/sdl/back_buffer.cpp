#include "tesk-ui/sdl/back_buffer.hpp"

#include <epoxy/egl.h>
#include <epoxy/glx.h>

#include <string_view>

namespace tesk::ui::sdl {

BackBufferKind back_buffer_kind() {
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string_view name = driver ? driver : "";
    // The offscreen driver draws into a pbuffer: it has one colour buffer and a swap leaves it
    // as it is.
    if (name == "offscreen") return BackBufferKind::Preserved;
    if (eglGetCurrentContext() != EGL_NO_CONTEXT) {
        const EGLDisplay display = eglGetCurrentDisplay();
        return display != EGL_NO_DISPLAY && epoxy_has_egl_extension(display, "EGL_EXT_buffer_age")
                   ? BackBufferKind::EglAge
                   : BackBufferKind::Unknown;
    }
    if (name == "x11" && glXGetCurrentContext()) {
        Display* display = glXGetCurrentDisplay();
        if (!display) return BackBufferKind::Unknown;
        if (epoxy_has_glx_extension(display, DefaultScreen(display), "GLX_EXT_buffer_age"))
            return BackBufferKind::GlxAge;
        // Mesa's software renderer under X: no buffer age, but the changed area alone can go
        // to the window.
        if (epoxy_has_glx_extension(display, DefaultScreen(display), "GLX_MESA_copy_sub_buffer"))
            return BackBufferKind::GlxCopySub;
        return BackBufferKind::Unknown;
    }
    return BackBufferKind::Unknown;
}

int back_buffer_age(BackBufferKind kind) {
    switch (kind) {
        case BackBufferKind::Preserved:
        case BackBufferKind::GlxCopySub:
            return 1;
        case BackBufferKind::EglAge: {
            EGLint age = 0;
            const EGLDisplay display = eglGetCurrentDisplay();
            if (!eglQuerySurface(display, eglGetCurrentSurface(EGL_DRAW), EGL_BUFFER_AGE_EXT, &age)) return 0;
            return age > 0 ? age : 0;
        }
        case BackBufferKind::GlxAge: {
            unsigned int age = 0;
            glXQueryDrawable(glXGetCurrentDisplay(), glXGetCurrentDrawable(), GLX_BACK_BUFFER_AGE_EXT, &age);
            return static_cast<int>(age);
        }
        case BackBufferKind::Unknown:
            break;
    }
    return 0;
}

namespace {
bool copy_refused = false;
int note_refusal(Display*, XErrorEvent*) {
    copy_refused = true;
    return 0;
}
}  // namespace

bool present_surface(SDL_Window* window, BackBufferKind kind, int x, int y, int w, int h, int height) {
    if (kind != BackBufferKind::GlxCopySub) {
        SDL_GL_SwapWindow(window);
        return true;
    }
    if (w <= 0 || h <= 0) return true;
    // The X server refuses an area beyond the surface, which keeps the size it had at its last
    // swap: when the window changed size meanwhile, the refusal is noted here (Xlib's own
    // handler would end the program) and the caller swaps next time.
    Display* display = glXGetCurrentDisplay();
    copy_refused = false;
    const auto previous = XSetErrorHandler(note_refusal);
    glXCopySubBufferMESA(display, glXGetCurrentDrawable(), x, height - (y + h), w, h);
    XSync(display, False);
    XSetErrorHandler(previous);
    return !copy_refused;
}

}  // namespace tesk::ui::sdl
