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

void present_surface(SDL_Window* window, BackBufferKind kind, int x, int y, int w, int h, int height) {
    if (kind != BackBufferKind::GlxCopySub) {
        SDL_GL_SwapWindow(window);
        return;
    }
    if (w <= 0 || h <= 0) return;
    glXCopySubBufferMESA(glXGetCurrentDisplay(), glXGetCurrentDrawable(), x, height - (y + h), w, h);
}

}  // namespace tesk::ui::sdl
