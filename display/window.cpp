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

void windowDrawImage(const VideoImage& image, int xwin, int ywin)
{
    if (!image.pixels || image.width <= 0 || image.height <= 0 || image.stride < 3 * image.width) return;
    const std::uint8_t* pixels = image.pixels;
    int rowLength = image.width;
    if (image.stride % 3 != 0) {
        g_window.packed.resize(static_cast<std::size_t>(image.width) * image.height * 3);
        for (int y = 0; y < image.height; ++y)
            std::memcpy(g_window.packed.data() + static_cast<std::size_t>(y) * image.width * 3,
                        image.pixels + static_cast<std::size_t>(y) * image.stride,
                        static_cast<std::size_t>(image.width) * 3);
        pixels = g_window.packed.data();
    } else {
        rowLength = image.stride / 3;
    }
    glPushAttrib(GL_ENABLE_BIT | GL_PIXEL_MODE_BIT | GL_CURRENT_BIT | GL_COLOR_BUFFER_BIT);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_FOG);
    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_LOGIC_OP);
    glDisable(GL_DITHER);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    const float zoom = static_cast<float>(g_window.zoom);
    glPixelZoom(zoom, -zoom);
    // Rows go top first: start at the top edge and draw downward.
    glWindowPos2i(static_cast<GLint>(std::lround(xwin * g_window.zoom)),
                  g_window.height - static_cast<GLint>(std::lround(ywin * g_window.zoom)));
    glDrawPixels(image.width, image.height, GL_BGR, GL_UNSIGNED_BYTE, pixels);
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
        glutDestroyWindow(g_window.window);
        g_window.window = 0;
    }
}
