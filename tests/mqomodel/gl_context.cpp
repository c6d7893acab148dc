/*
 * Gives tests an OpenGL context without a window, drawing into a framebuffer object whose pixels
 * can be read back. The constructor tries openOnce, closing the display after a refusal, and
 * builds the framebuffer only once a context is current; ok() is true when both stages worked.
 * Drawing and readPixels rely on that context staying current and that framebuffer staying bound
 * on the calling thread. The destructor releases the GL objects first, while the context can still
 * take GL calls, and the display last.
 */
#include "gl_context.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

// Holding the GLX and X11 types here keeps Xlib's macros, such as None and True, out of the test
// files that include the header.
struct GlContext::Impl {
    Display* display = nullptr;
    GLXPbuffer pbuffer = 0;
    GLXContext context = nullptr;
    GLuint framebuffer = 0;
    GLuint colour = 0;
    GLuint depth = 0;
};

// Why one attempt failed, or null when the context is current.
const char* GlContext::openOnce()
{
    Impl& impl = *impl_;
    impl.display = XOpenDisplay(nullptr);
    if (!impl.display) return "cannot open the X display";
    // The picture goes to a framebuffer object, so the pbuffer only carries the context and
    // the X server's colour depth does not matter.
    const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(impl.display, DefaultScreen(impl.display), attributes, &count);
    if (!configs || count == 0) {
        if (configs) XFree(configs);
        return "no GLX configuration with pbuffers";
    }
    const int pbufferAttributes[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
    bool current = false;
    // The first configuration that yields a current context wins; a failed one has its context and
    // pbuffer destroyed and zeroed, so nothing stale reaches the next round or the destructor.
    for (int i = 0; i < count && !current; ++i) {
        impl.pbuffer = glXCreatePbuffer(impl.display, configs[i], pbufferAttributes);
        impl.context = glXCreateNewContext(impl.display, configs[i], GLX_RGBA_TYPE, nullptr, True);
        if (impl.pbuffer && impl.context)
            current = glXMakeContextCurrent(impl.display, impl.pbuffer, impl.pbuffer, impl.context);
        if (!current) {
            if (impl.context) glXDestroyContext(impl.display, impl.context);
            if (impl.pbuffer) glXDestroyPbuffer(impl.display, impl.pbuffer);
            impl.context = nullptr;
            impl.pbuffer = 0;
        }
    }
    XFree(configs);
    return current ? nullptr : "no pbuffer context could be made current";
}

void GlContext::closeDisplay()
{
    if (impl_->display) XCloseDisplay(impl_->display);
    impl_->display = nullptr;
}

GlContext::GlContext(int width, int height) : impl_(new Impl), width_(width), height_(height)
{
    // An X server that is busy starting or resetting can turn a client away for a moment, so a
    // refused attempt is tried again before the test is failed.
    constexpr int attempts = 5;
    for (int attempt = 1; attempt <= attempts && !ok_; ++attempt) {
        const char* why = openOnce();
        ok_ = why == nullptr;
        if (ok_) break;
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "test GL context, attempt %d of %d: %s (DISPLAY=%s)\n", attempt, attempts, why,
                     display ? display : "unset");
        // openOnce may have left the connection open, and the next attempt overwrites the pointer.
        // After the last refusal the null display also tells the destructor that there is nothing
        // to release.
        closeDisplay();
        // No wait follows the last attempt, so the pauses add up to 4 x 200 ms at most.
        if (attempt < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!ok_) return;
    glGenFramebuffers(1, &impl_->framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, impl_->framebuffer);
    glGenRenderbuffers(1, &impl_->colour);
    glBindRenderbuffer(GL_RENDERBUFFER, impl_->colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, impl_->colour);
    glGenRenderbuffers(1, &impl_->depth);
    glBindRenderbuffer(GL_RENDERBUFFER, impl_->depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, impl_->depth);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    ok_ = status == GL_FRAMEBUFFER_COMPLETE;
    if (!ok_) std::fprintf(stderr, "test framebuffer incomplete: 0x%x\n", status);
    glViewport(0, 0, width, height);
}

GlContext::~GlContext()
{
    if (impl_->display) {
        if (impl_->framebuffer) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &impl_->framebuffer);
            glDeleteRenderbuffers(1, &impl_->colour);
            glDeleteRenderbuffers(1, &impl_->depth);
        }
        // A context that is still current is only marked for deletion, so it is let go first.
        glXMakeContextCurrent(impl_->display, None, None, nullptr);
        if (impl_->context) glXDestroyContext(impl_->display, impl_->context);
        if (impl_->pbuffer) glXDestroyPbuffer(impl_->display, impl_->pbuffer);
        XCloseDisplay(impl_->display);
    }
    delete impl_;
}

std::vector<uint8_t> GlContext::readPixels() const
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width_) * height_ * 4);
    glFinish();
    // pixel() computes offsets from the width alone, so rows must follow one another without
    // padding.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}
