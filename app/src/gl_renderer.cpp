/*
 * Makes a throwaway 1 by 1 offscreen surface and an OpenGL ES 2 context, just to ask GL for its
 * renderer string. Each step needs the one before it, and a failure at any of them returns
 * nothing. EglProbe records what has been made, so every return path cleans up through its
 * destructor.
 */
#include "gl_renderer.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

namespace quom::shell {

namespace {

// Ends the EGL connection, its context and surface, whatever the probe reached.
struct EglProbe {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;

    ~EglProbe() {
        if (display == EGL_NO_DISPLAY) return;
        // Released first, because EGL puts off destroying a context or surface that is still
        // current.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
        if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
        eglTerminate(display);
        eglReleaseThread();
    }
};

}  // namespace

std::optional<std::string> gl_renderer_name() {
    EglProbe probe;
    probe.display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (probe.display == EGL_NO_DISPLAY) return std::nullopt;
    if (eglInitialize(probe.display, nullptr, nullptr) == EGL_FALSE) {
        // Keeps the destructor from terminating a display that was never initialised.
        probe.display = EGL_NO_DISPLAY;
        return std::nullopt;
    }
    // eglCreateContext makes a context for the API bound here.
    if (eglBindAPI(EGL_OPENGL_ES_API) == EGL_FALSE) return std::nullopt;
    const EGLint config_wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (eglChooseConfig(probe.display, config_wanted, &config, 1, &configs) == EGL_FALSE || configs == 0) {
        return std::nullopt;
    }
    const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    probe.surface = eglCreatePbufferSurface(probe.display, config, size);
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    probe.context = eglCreateContext(probe.display, config, EGL_NO_CONTEXT, version);
    // Both are checked together; the destructor frees whichever one was made.
    if (probe.surface == EGL_NO_SURFACE || probe.context == EGL_NO_CONTEXT) return std::nullopt;
    if (eglMakeCurrent(probe.display, probe.surface, probe.surface, probe.context) == EGL_FALSE) return std::nullopt;
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (name == nullptr) return std::nullopt;
    // Copied while the context that owns the string still exists.
    return std::string(name);
}

}  // namespace quom::shell
