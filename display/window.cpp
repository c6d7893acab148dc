// The one GLUT window of the program and the camera drawing modes. GLUT callbacks need
// process-wide state, so the window lives in this file's single WindowState.

#define GL_GLEXT_PROTOTYPES 1
#include "display/display.h"
#include "display/display_options.h"
#include "monitors.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct WindowState {
    int window = 0;  // GLUT window id, 0 when none
    int width = 0;   // window size, pixels
    int height = 0;
    int imageWidth = 0;  // camera image size, pixels
    int imageHeight = 0;
    double zoom = 1.0;
    double projection[16] = {};        // column-major camera projection (near 50, far 5000 mm)
    std::vector<std::uint8_t> packed;  // copy of an image whose stride is not whole pixels
    std::vector<std::uint32_t> bgra;   // the camera image as 4-byte pixels, kept between frames
    ImageRect rect;                    // where the image goes, window pixels from the top-left
    bool scaleToWindow = false;        // the image follows the window size (else it stays at rect)
    bool crop = false;
    bool mirror = false;
    bool fullScreen = false;
    int windowedRect[4] = {};  // x, y, width, height to go back to when full screen ends
    int monitorRect[4] = {};   // the monitor full screen covers; width 0: the whole screen
    GLuint mirrorTexture = 0;  // the finished frame, flipped into place at swap
    bool mirroredNow = false;  // this frame's picture is flipped already (windowMirrorNow)
    int mirrorWidth = 0;       // its storage size, pixels
    int mirrorHeight = 0;
    FrameSink sink = nullptr;            // gets each finished frame, or null
    std::vector<std::uint8_t> finished;  // the finished frame read back for the sink
    double shownCaptureMs = 0;           // capture time of the image drawn last, steady clock ms; 0: not known
    double lastAgeMs = -1;               // its age when its frame was swapped, ms; negative: not known
    GLuint background = 0;               // texture the camera image is streamed into, 0 when none
    int backgroundWidth = 0;             // its storage size, pixels
    int backgroundHeight = 0;
    bool sizeChanged = false;                 // the window size changed since the last picture began
    GLuint backgroundFramebuffer = 0;         // framebuffer reading the background texture (the copy path)
    bool backgroundFramebufferReady = false;  // attached to the texture's current storage, and complete
    bool backgroundCopy = true;               // the background may be copied rather than drawn where it can be
};

WindowState g_window;
Failure g_lastFailure;  // the window's own failure record (main thread only, like the window)

// Prints "window: <why>" on stderr and keeps it as the window's last failure.
void windowFail(const std::string& why)
{
    std::fprintf(stderr, "window: %s\n", why.c_str());
    g_lastFailure.set("window", "", why);
}

void noDisplay() {}

// The image rectangle for the current window size.
void updateLayout()
{
    if (g_window.scaleToWindow)
        g_window.rect =
            fitImage(g_window.width, g_window.height, g_window.imageWidth, g_window.imageHeight, g_window.crop);
    else g_window.rect = ImageRect{0, 0, g_window.imageWidth * g_window.zoom, g_window.imageHeight * g_window.zoom};
}

void reshape(int width, int height)
{
    if (width != g_window.width || height != g_window.height) g_window.sizeChanged = true;
    g_window.width = width;
    g_window.height = height;
    updateLayout();
}

}  // namespace

const Failure& windowLastFailure() { return g_lastFailure; }

int windowInit(const CameraParam& param, double zoom)
{
    if (param.xsize <= 0 || param.ysize <= 0 || !(zoom > 0) || !std::isfinite(zoom)) {
        char why[96];
        std::snprintf(why, sizeof why, "bad image size %d x %d or zoom %g", param.xsize, param.ysize, zoom);
        windowFail(why);
        return -1;
    }
    if (!glutGet(GLUT_INIT_STATE)) {
        int argc = 1;
        char name[] = "kestrel";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
    }
    g_window.imageWidth = param.xsize;
    g_window.imageHeight = param.ysize;
    g_window.zoom = zoom;
    g_window.width = static_cast<int>(std::lround(param.xsize * zoom));
    g_window.height = static_cast<int>(std::lround(param.ysize * zoom));
    g_window.sizeChanged = false;
    cameraProjectionGL(param, 50.0, 5000.0, g_window.projection);

    g_window.scaleToWindow = false;
    g_window.crop = false;
    g_window.mirror = false;
    g_window.fullScreen = false;
    updateLayout();

    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH | GLUT_STENCIL);
    glutInitWindowPosition(0, 0);
    glutInitWindowSize(g_window.width, g_window.height);
    g_window.window = glutCreateWindow("Kestrel");
    if (g_window.window <= 0) {
        windowFail("cannot create a " + std::to_string(g_window.width) + " x " + std::to_string(g_window.height) +
                   " window");
        g_window.window = 0;
        return -1;
    }
    glutReshapeWindow(g_window.width, g_window.height);
    glViewport(0, 0, g_window.width, g_window.height);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    return 0;
}

namespace {

// Places and sizes the window; the layout follows at once, so a frame drawn before the
// reshape event arrives is already laid out for the new size.
void placeWindow(int x, int y, int width, int height)
{
    glutPositionWindow(x, y);
    glutReshapeWindow(width, height);
    reshape(width, height);
}

// The monitor holding screen point (x, y), into monitor[4] (x, y, width, height); false when
// no monitor is known there.
bool monitorAt(const std::vector<Monitor>& monitors, int x, int y, int monitor[4])
{
    for (const Monitor& m : monitors)
        if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) {
            const int r[4] = {m.x, m.y, m.width, m.height};
            std::memcpy(monitor, r, sizeof r);
            return true;
        }
    return false;
}

// The window position the OUTPUT setting asks for: a monitor's corner by its name, or an "x,y"
// position. False, with a line, when the name names no monitor.
bool outputPosition(const std::vector<Monitor>& monitors, const std::string& output, int* x, int* y)
{
    char extra = 0;
    if (std::sscanf(output.c_str(), "%d , %d %c", x, y, &extra) == 2) return true;
    for (const Monitor& m : monitors)
        if (m.name == output) {
            *x = m.x;
            *y = m.y;
            return true;
        }
    std::string names;
    for (const Monitor& m : monitors) names += (names.empty() ? "" : ", ") + m.name;
    std::printf(
        "Kestrel.ini [DISPLAY] OUTPUT=\"%s\": no monitor of that name (the monitors here: %s); the window "
        "opens at 0,0\n",
        output.c_str(), names.empty() ? "none named" : names.c_str());
    *x = *y = 0;
    return false;
}

void printFitState()
{
    std::printf("picture %s (key c: %s)\n", g_window.crop ? "cropped to fill the window" : "letterboxed",
                g_window.crop ? "letterbox" : "crop");
}

}  // namespace

int windowOpen(const CameraParam& param, const DisplayOptions& options)
{
    if (windowInit(param, options.zoom) < 0) return -1;
    g_window.crop = options.crop;
    g_window.mirror = options.mirror;
    if (!options.cursor) glutSetCursor(GLUT_CURSOR_NONE);

    int x = 0, y = 0, width = g_window.width, height = g_window.height;  // window, screen pixels
    bool scale = options.windowWidth > 0;
    if (scale) {
        width = options.windowWidth;
        height = options.windowHeight;
    }
    WindowGeometry geometry;
    if (!options.geometry.empty()) {
        if (!parseWindowGeometry(options.geometry, &geometry)) {
            std::printf("-geometry \"%s\" is not WxH+X+Y: the window keeps its size and place\n",
                        options.geometry.c_str());
        } else {
            if (geometry.hasSize) {
                width = geometry.width;
                height = geometry.height;
                scale = true;
            }
            if (geometry.hasPosition) {
                x = geometry.fromRight ? glutGet(GLUT_SCREEN_WIDTH) - width - geometry.x : geometry.x;
                y = geometry.fromBottom ? glutGet(GLUT_SCREEN_HEIGHT) - height - geometry.y : geometry.y;
            }
        }
    }
    const std::vector<Monitor> monitors = currentMonitors();
    if (!options.output.empty()) outputPosition(monitors, options.output, &x, &y);
    // Full screen covers the monitor the window's corner is on (the whole screen when the
    // monitors are not known).
    int monitor[4] = {0, 0, 0, 0};
    if (!monitorAt(monitors, x, y, monitor)) monitor[2] = monitor[3] = 0;
    g_window.scaleToWindow = scale || options.fullScreen;
    const int windowed[4] = {x, y, width, height};
    std::memcpy(g_window.windowedRect, windowed, sizeof windowed);
    std::memcpy(g_window.monitorRect, monitor, sizeof monitor);
    if (x != 0 || y != 0 || width != g_window.width || height != g_window.height) placeWindow(x, y, width, height);
    updateLayout();
    if (options.fullScreen) windowToggleFullScreen();
    return 0;
}

void windowToggleFullScreen()
{
    if (!g_window.window) return;
    g_window.fullScreen = !g_window.fullScreen;
    g_window.scaleToWindow = true;
    if (g_window.fullScreen) {
        const int* m = g_window.monitorRect;
        const bool onMonitor = m[2] > 0 && m[3] > 0;
        const int x = onMonitor ? m[0] : 0, y = onMonitor ? m[1] : 0;
        const int w = onMonitor ? m[2] : glutGet(GLUT_SCREEN_WIDTH), h = onMonitor ? m[3] : glutGet(GLUT_SCREEN_HEIGHT);
        placeWindow(x, y, w, h);
        // A window manager is also told, so it drops the frame and keeps the window on top.
        askFullScreenState(true);
        std::printf("full screen on: %d x %d at %d,%d (key f: off)\n", w, h, x, y);
    } else {
        askFullScreenState(false);
        const int* r = g_window.windowedRect;
        placeWindow(r[0], r[1], r[2], r[3]);
        std::printf("full screen off: %d x %d at %d,%d (key f: on)\n", r[2], r[3], r[0], r[1]);
    }
}

void windowToggleCrop()
{
    g_window.crop = !g_window.crop;
    updateLayout();
    printFitState();
}

bool windowMirrored() { return g_window.mirror; }
void windowSetMirror(bool mirror) { g_window.mirror = mirror; }
void windowSetBackgroundCopy(bool copy) { g_window.backgroundCopy = copy; }
int windowWidth() { return g_window.width; }
int windowHeight() { return g_window.height; }

void windowMainLoop(void (*mouse)(int, int, int, int), void (*keyboard)(unsigned char, int, int), void (*idle)())
{
    if (!g_window.window) return;
    glutMouseFunc(mouse);
    glutReshapeFunc(reshape);
    glutKeyboardFunc(keyboard);
    glutDisplayFunc(idle ? idle : noDisplay);
    glutIdleFunc(idle);
    glutMainLoop();
    g_window.window = 0;  // the loop has ended and freeglut has closed its windows
}

void windowLeaveMainLoop() { glutLeaveMainLoop(); }

void windowDrawMode2D()
{
    if (g_window.sizeChanged) {
        // Software GL learns of a new window size only at a swap: the frame on the screen is
        // shown once more (this driver keeps it in the back buffer), so the picture about to be
        // drawn, laid out for the new size, gets buffers of that size.
        glutSwapBuffers();
        g_window.sizeChanged = false;
    }
    glViewport(0, 0, g_window.width, g_window.height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, g_window.width, g_window.height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
}

namespace {

// Makes sure the background texture holds storage for a width x height image. The storage is
// made once per image size; each frame only replaces its pixels.
bool prepareBackgroundTexture(int width, int height)
{
    if (g_window.background != 0 && glIsTexture(g_window.background) && g_window.backgroundWidth == width &&
        g_window.backgroundHeight == height) {
        glBindTexture(GL_TEXTURE_2D, g_window.background);
        return true;
    }
    if (g_window.background == 0 || !glIsTexture(g_window.background)) glGenTextures(1, &g_window.background);
    glBindTexture(GL_TEXTURE_2D, g_window.background);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    while (glGetError() != GL_NO_ERROR) {}
    g_window.backgroundFramebufferReady = false;  // new storage: attached again at the next copy
    // Unsized GL_RGBA lets the driver store the texture as the BGRA bytes it is given, which is
    // also how it stores the window: the upload and the blit into the window are then plain
    // copies (a sized GL_RGBA8 makes software GL convert both, pixel by pixel).
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &g_window.background);
        g_window.background = 0;
        g_window.backgroundWidth = g_window.backgroundHeight = 0;
        return false;
    }
    g_window.backgroundWidth = width;
    g_window.backgroundHeight = height;
    return true;
}

// Widens the BGR image to 4-byte BGRA pixels, the layout the driver stores textures in, so the
// upload is a plain copy rather than a per-pixel conversion inside the driver (OpenCV's
// conversion uses the processor's vector instructions).
void expandToBgra(const VideoImage& image)
{
    g_window.bgra.resize(static_cast<std::size_t>(image.width) * image.height);
    const cv::Mat in(image.height, image.width, CV_8UC3, const_cast<std::uint8_t*>(image.pixels),
                     static_cast<std::size_t>(image.stride));
    cv::Mat out(image.height, image.width, CV_8UC4, g_window.bgra.data());
    cv::cvtColor(in, out, cv::COLOR_BGR2BGRA);
}

// Replaces the pixels of the bound background texture with the image's.
void uploadImage(const VideoImage& image)
{
    expandToBgra(image);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    g_window.bgra.data());
}

// A framebuffer whose colour is the background texture, so the image can be copied into the
// window with a blit; made again only when the texture's storage is. False when the driver
// cannot make one.
bool prepareBackgroundFramebuffer()
{
    if (g_window.backgroundFramebufferReady) return true;
    if (g_window.backgroundFramebuffer == 0) glGenFramebuffers(1, &g_window.backgroundFramebuffer);
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_window.backgroundFramebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_window.background, 0);
    g_window.backgroundFramebufferReady = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return g_window.backgroundFramebufferReady;
}

// Copies the image into the window with its top-left at window pixel (left, top) from the
// top-left: the kept texture takes its pixels, and a framebuffer reading that texture is blitted
// into the window, unscaled, which needs no texture sampling per pixel. False when the driver
// refuses any of it (the caller then draws the image).
bool copyImage(const VideoImage& image, int left, int top)
{
    if (!prepareBackgroundTexture(image.width, image.height) || !prepareBackgroundFramebuffer()) return false;
    uploadImage(image);
    glBindTexture(GL_TEXTURE_2D, 0);
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    while (glGetError() != GL_NO_ERROR) {}
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_window.backgroundFramebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    const int bottom = g_window.height - top - image.height;  // GL window rows count from the bottom
    // The texture's first row is the image's top row, and window rows count from the bottom: the
    // source rows are given top down. (This is also the blit the driver does fastest: its window
    // buffers store the top row first, so to it the copy is not flipped.)
    glBlitFramebuffer(0, image.height, image.width, 0, left, bottom, left + image.width, bottom + image.height,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return glGetError() == GL_NO_ERROR;
}

}  // namespace

void windowDrawImage(const VideoImage& image, int xwin, int ywin)
{
    if (!image.pixels || image.width <= 0 || image.height <= 0 || image.stride < 3 * image.width) return;
    g_window.shownCaptureMs = image.captureMs;
    g_window.mirroredNow = false;  // a new picture, to be flipped in its turn (a frame given up may have left it set)
    glPushAttrib(GL_ENABLE_BIT | GL_PIXEL_MODE_BIT | GL_CURRENT_BIT | GL_COLOR_BUFFER_BIT | GL_TEXTURE_BIT |
                 GL_TRANSFORM_BIT);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_FOG);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glDisable(GL_COLOR_LOGIC_OP);
    glDisable(GL_DITHER);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    const ImageRect& r = g_window.rect;
    // Window pixels per image pixel: the camera image's scale, also for an image of another size.
    const double zoom = g_window.imageWidth > 0 ? r.width / g_window.imageWidth : 1.0;
    const double left = r.x + std::lround(xwin * zoom), top = r.y + std::lround(ywin * zoom);  // window pixels
    if (r.x > 0 || r.y > 0 || r.x + r.width < g_window.width || r.y + r.height < g_window.height) {
        // Letterbox bars.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // At scale 1, on whole pixels inside the window, the image is copied rather than drawn as a
    // textured quad: the same pixels for less work.
    const bool copy = g_window.backgroundCopy && std::fabs(zoom - 1.0) < 1e-9 && left == std::floor(left) &&
                      top == std::floor(top) && left >= 0 && top >= 0 && left + image.width <= g_window.width &&
                      top + image.height <= g_window.height;
    if (copy && copyImage(image, static_cast<int>(left), static_cast<int>(top))) {
        // Copied.
    } else if (prepareBackgroundTexture(image.width, image.height)) {
        // One kept texture whose pixels are replaced: no storage is made per frame. Nearest
        // sampling of texel centres at pixel centres copies the image exactly at zoom 1.
        uploadImage(image);
        // Scaled pictures are smoothed; at scale 1 each pixel is copied as it is.
        const GLint filter = std::fabs(zoom - 1.0) < 1e-9 ? GL_NEAREST : GL_LINEAR;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glMatrixMode(GL_TEXTURE);
        glPushMatrix();
        glLoadIdentity();
        const double right = left + image.width * zoom, bottom = top + image.height * zoom;
        glBegin(GL_QUADS);
        glTexCoord2d(0, 0);
        glVertex2d(left, top);
        glTexCoord2d(1, 0);
        glVertex2d(right, top);
        glTexCoord2d(1, 1);
        glVertex2d(right, bottom);
        glTexCoord2d(0, 1);
        glVertex2d(left, bottom);
        glEnd();
        glPopMatrix();
        glBindTexture(GL_TEXTURE_2D, 0);
    } else {
        // No texture could be made (out of texture memory): the driver's pixel path still works.
        const std::uint8_t* pixels = image.pixels;
        if (image.stride % 3 != 0) {
            g_window.packed.resize(static_cast<std::size_t>(image.width) * image.height * 3);
            for (int y = 0; y < image.height; ++y)
                std::memcpy(g_window.packed.data() + static_cast<std::size_t>(y) * image.width * 3,
                            image.pixels + static_cast<std::size_t>(y) * image.stride,
                            static_cast<std::size_t>(image.width) * 3);
            pixels = g_window.packed.data();
        } else {
            glPixelStorei(GL_UNPACK_ROW_LENGTH, image.stride / 3);
        }
        glDisable(GL_TEXTURE_2D);
        glPixelZoom(static_cast<float>(zoom), static_cast<float>(-zoom));
        // Rows go top first: start at the top edge and draw downward.
        glWindowPos2i(static_cast<GLint>(std::lround(left)), g_window.height - static_cast<GLint>(std::lround(top)));
        glDrawPixels(image.width, image.height, GL_BGR, GL_UNSIGNED_BYTE, pixels);
    }
    glPopClientAttrib();
    glPopAttrib();
}

void windowDrawMode3D()
{
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_STENCIL_TEST);
}

void windowDraw3dCamera(int /*xwin*/, int /*ywin*/)
{
    // The projection spans the image rectangle, so the models stay on the scaled image.
    const ImageRect& r = g_window.rect;
    const auto left = static_cast<GLint>(std::lround(r.x));
    const auto bottom = static_cast<GLint>(std::lround(g_window.height - r.y - r.height));
    glViewport(left, bottom, static_cast<GLsizei>(std::lround(r.x + r.width)) - left,
               static_cast<GLsizei>(std::lround(g_window.height - r.y)) - bottom);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(g_window.projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_STENCIL_TEST);
}

void windowProjection(double gl[16]) { std::memcpy(gl, g_window.projection, sizeof g_window.projection); }

namespace {

// Flips the finished back buffer left-right through a kept texture of the window size.
void mirrorBackBuffer()
{
    const int w = g_window.width, h = g_window.height;
    if (w <= 0 || h <= 0) return;
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_TRANSFORM_BIT | GL_VIEWPORT_BIT | GL_COLOR_BUFFER_BIT |
                 GL_CURRENT_BIT | GL_DEPTH_BUFFER_BIT);
    if (g_window.mirrorTexture == 0 || !glIsTexture(g_window.mirrorTexture)) glGenTextures(1, &g_window.mirrorTexture);
    glBindTexture(GL_TEXTURE_2D, g_window.mirrorTexture);
    if (g_window.mirrorWidth != w || g_window.mirrorHeight != h) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        // Stored as the window is (see prepareBackgroundTexture), so the copy into it is plain.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
        g_window.mirrorWidth = w;
        g_window.mirrorHeight = h;
    }
    glReadBuffer(GL_BACK);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
    glViewport(0, 0, w, h);
    for (GLenum cap :
         {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_ALPHA_TEST, GL_LIGHTING, GL_CULL_FACE, GL_FOG, GL_DITHER})
        glDisable(cap);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    for (GLenum mode : {GL_PROJECTION, GL_MODELVIEW, GL_TEXTURE}) {
        glMatrixMode(mode);
        glPushMatrix();
        glLoadIdentity();
    }
    glBegin(GL_QUADS);
    glTexCoord2d(1, 0);
    glVertex2d(-1, -1);
    glTexCoord2d(0, 0);
    glVertex2d(1, -1);
    glTexCoord2d(0, 1);
    glVertex2d(1, 1);
    glTexCoord2d(1, 1);
    glVertex2d(-1, 1);
    glEnd();
    for (GLenum mode : {GL_TEXTURE, GL_MODELVIEW, GL_PROJECTION}) {
        glMatrixMode(mode);
        glPopMatrix();
    }
    glPopAttrib();
}

void readFinishedFrame()
{
    const int w = g_window.width, h = g_window.height;
    if (w <= 0 || h <= 0) return;
    const std::size_t row = static_cast<std::size_t>(w) * 3;
    g_window.finished.resize(row * h);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_BGR, GL_UNSIGNED_BYTE, g_window.finished.data());
    glPopClientAttrib();
    // GL rows count from the bottom: the top row is the last one read.
    g_window.sink(g_window.finished.data() + row * (h - 1), -static_cast<int>(row), w, h);
}

}  // namespace

void windowMirrorNow()
{
    if (!g_window.mirror || g_window.mirroredNow) return;
    mirrorBackBuffer();
    g_window.mirroredNow = true;
}

void windowSetFrameSink(FrameSink sink) { g_window.sink = sink; }

double windowShownImageAgeMs() { return g_window.lastAgeMs; }

void windowSwapBuffers()
{
    if (!g_window.window) return;
    windowMirrorNow();
    if (g_window.sink != nullptr) readFinishedFrame();
    glutSwapBuffers();
    g_window.mirroredNow = false;
    if (g_window.shownCaptureMs > 0) {
        const double now =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
        g_window.lastAgeMs = now - g_window.shownCaptureMs;
    } else {
        g_window.lastAgeMs = -1;
    }
}

void windowCleanup()
{
    if (g_window.window) {
        if (g_window.background != 0) glDeleteTextures(1, &g_window.background);
        if (g_window.mirrorTexture != 0) glDeleteTextures(1, &g_window.mirrorTexture);
        if (g_window.backgroundFramebuffer != 0) glDeleteFramebuffers(1, &g_window.backgroundFramebuffer);
        g_window.backgroundFramebuffer = 0;
        g_window.backgroundFramebufferReady = false;
        g_window.background = g_window.mirrorTexture = 0;
        g_window.mirrorWidth = g_window.mirrorHeight = 0;
        g_window.backgroundWidth = g_window.backgroundHeight = 0;
        glutDestroyWindow(g_window.window);
        g_window.window = 0;
    }
}
