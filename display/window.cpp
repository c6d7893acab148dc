// The one GLUT window of the program and the camera drawing modes. GLUT callbacks need
// process-wide state, so the window lives in this file's single WindowState.

#define GL_GLEXT_PROTOTYPES 1
#include "display/display.h"
#include "tracking/failure.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdio>
#include <cstring>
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
    GLuint background = 0;             // texture the camera image is streamed into, 0 when none
    int backgroundWidth = 0;           // its storage size, pixels
    int backgroundHeight = 0;
};

WindowState g_window;

void noDisplay() {}

}  // namespace

int windowInit(const CameraParam& param, double zoom)
{
    if (param.xsize <= 0 || param.ysize <= 0 || !(zoom > 0) || !std::isfinite(zoom)) {
        char why[96];
        std::snprintf(why, sizeof why, "bad image size %d x %d or zoom %g", param.xsize, param.ysize, zoom);
        trackingFail("window", why);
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
    cameraProjectionGL(param, 50.0, 5000.0, g_window.projection);

    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH | GLUT_STENCIL);
    glutInitWindowPosition(0, 0);
    glutInitWindowSize(g_window.width, g_window.height);
    g_window.window = glutCreateWindow("Kestrel");
    if (g_window.window <= 0) {
        trackingFail("window", "cannot create a " + std::to_string(g_window.width) + " x " +
                                   std::to_string(g_window.height) + " window");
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

void windowMainLoop(void (*mouse)(int, int, int, int), void (*keyboard)(unsigned char, int, int), void (*idle)())
{
    if (!g_window.window) return;
    glutMouseFunc(mouse);
    glutKeyboardFunc(keyboard);
    glutDisplayFunc(idle ? idle : noDisplay);
    glutIdleFunc(idle);
    glutMainLoop();
    g_window.window = 0;  // the loop has ended and freeglut has closed its windows
}

void windowLeaveMainLoop() { glutLeaveMainLoop(); }

void windowDrawMode2D()
{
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
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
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
// upload is a plain copy rather than a per-pixel conversion inside the driver.
void expandToBgra(const VideoImage& image)
{
    g_window.bgra.resize(static_cast<std::size_t>(image.width) * image.height);
    std::uint32_t* out = g_window.bgra.data();
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* in = image.pixels + static_cast<std::size_t>(y) * image.stride;
        for (int x = 0; x < image.width; ++x, in += 3)
            *out++ =
                0xFF000000u | static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[1]) << 8 | in[0];
    }
}

}  // namespace

void windowDrawImage(const VideoImage& image, int xwin, int ywin)
{
    if (!image.pixels || image.width <= 0 || image.height <= 0 || image.stride < 3 * image.width) return;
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
    const double zoom = g_window.zoom;
    const double left = std::lround(xwin * zoom), top = std::lround(ywin * zoom);  // window pixels
    if (prepareBackgroundTexture(image.width, image.height)) {
        // One kept texture whose pixels are replaced: no storage is made per frame. Nearest
        // sampling of texel centres at pixel centres copies the image exactly at zoom 1.
        expandToBgra(image);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                        g_window.bgra.data());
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
        glWindowPos2i(static_cast<GLint>(left), g_window.height - static_cast<GLint>(top));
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
    glViewport(0, 0, g_window.width, g_window.height);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(g_window.projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_STENCIL_TEST);
}

void windowProjection(double gl[16]) { std::memcpy(gl, g_window.projection, sizeof g_window.projection); }

void windowSwapBuffers()
{
    if (g_window.window) glutSwapBuffers();
}

void windowCleanup()
{
    if (g_window.window) {
        if (g_window.background != 0) glDeleteTextures(1, &g_window.background);
        g_window.background = 0;
        g_window.backgroundWidth = g_window.backgroundHeight = 0;
        glutDestroyWindow(g_window.window);
        g_window.window = 0;
    }
}
