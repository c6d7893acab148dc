#pragma once

// The program's window and its camera drawing (freeglut + fixed-function GL; main thread
// only): the window of the camera image size, 2D mode with the camera image as background,
// 3D mode with the camera projection, swap, clean-up and the GLUT main loop. A window that
// cannot be made prints a "window: <why>" line on stderr and keeps its failure record for
// windowLastFailure().

#include "common/failure.h"
#include "tracking/tracking.h"

// The record of the last window that could not be made: {"window", "", why}; empty while none
// failed.
const Failure& windowLastFailure();

// Creates the window of the camera image size times zoom with GLUT_RGBA | GLUT_DOUBLE |
// GLUT_DEPTH | GLUT_STENCIL and builds the camera projection (near 50, far 5000 mm).
// Calls glutInit itself when the program has not. Leaves GL_TEXTURE_ENV_MODE at GL_DECAL.
int windowInit(const CameraParam& param, double zoom);
// Registers the callbacks (mouse may be null: no mouse function; display and idle are
// the same function) and enters the GLUT main loop. Returns only after windowLeaveMainLoop.
void windowMainLoop(void (*mouse)(int button, int state, int x, int y),
                    void (*keyboard)(unsigned char key, int x, int y), void (*idle)());
void windowLeaveMainLoop();
// 2D mode: pixel projection (origin top-left, y down, units pixels), identity modelview,
// viewport of the window, stencil test off.
void windowDrawMode2D();
// Draws the camera image upright with its top-left at window pixel (xwin, ywin) from the
// top-left, scaled by the window zoom; exact pixel values at zoom 1. Restores GL state.
void windowDrawImage(const VideoImage& image, int xwin, int ywin);
// 3D mode: identity modelview, stencil test off.
void windowDrawMode3D();
// Loads the camera projection and the viewport of the image (xwin, ywin: view index, 0, 0).
void windowDraw3dCamera(int xwin, int ywin);
// The projection windowDraw3dCamera loads (column-major).
void windowProjection(double gl[16]);
void windowSwapBuffers();
void windowCleanup();
