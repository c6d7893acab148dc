#pragma once

// Where the picture goes: the window's size, place and full-screen state, how the camera image
// fills it, the pointer and the mirror. Every field's default gives the plain window of the
// camera image size at the top-left corner of the screen.

#include <string>

#include "common/failure.h"
#include "tracking/tracking.h"

struct DisplayOptions {
    bool fullScreen = false;  // cover the whole monitor the window is on
    std::string output;       // monitor by its RandR name, or "x,y" in screen pixels; empty: 0,0
    int windowWidth = 0;      // window size, pixels; 0: the image size times zoom
    int windowHeight = 0;
    double zoom = 1.0;     // window size over image size when windowWidth is 0
    std::string geometry;  // an X geometry, WxH+X+Y or a part of it (the -geometry option)
    bool crop = false;     // fill the window and cut what overflows, rather than letterbox
    bool cursor = true;    // false: no pointer over the window
    bool mirror = false;   // the finished picture flipped left-right
};

// Where an image of imageWidth x imageHeight goes in a window of windowWidth x windowHeight,
// keeping its aspect: centred and wholly inside (letterbox) or covering the window (crop).
// Window pixels, origin top-left; x or y is negative when a cropped side is cut.
struct ImageRect {
    double x = 0, y = 0, width = 0, height = 0;
};
ImageRect fitImage(int windowWidth, int windowHeight, int imageWidth, int imageHeight, bool crop);

// An X geometry "WxH+X+Y" (each part optional; -X and -Y count from the right and bottom
// screen edges). False when the text is not such a geometry.
struct WindowGeometry {
    bool hasSize = false, hasPosition = false;
    int width = 0, height = 0, x = 0, y = 0;  // pixels; x, y of the top-left corner
    bool fromRight = false, fromBottom = false;
};
bool parseWindowGeometry(const std::string& text, WindowGeometry* geometry);

// True when the X display of that name (DISPLAY when null) can be opened; otherwise false with
// failure {"X display", the name (DISPLAY's value when null; may be empty), why}.
bool xDisplayOpens(const char* name, Failure& failure);

// Creates the window as windowInit does, then sizes, places and sets it up as the options
// say; prints a line for a monitor that does not exist and says what is used instead.
int windowOpen(const CameraParam& param, const DisplayOptions& options);

// Run-time switches (keys): full screen on and off, letterbox or crop. Each prints its state.
void windowToggleFullScreen();
void windowToggleCrop();
// True when the finished picture is flipped left-right (textures meant to be read are drawn
// flipped beforehand so they read correctly in the end).
bool windowMirrored();
// Whether an image shown at scale 1 may be copied into the window (the default) or is always
// drawn as a textured quad; both give the same pixels (for tests and timings).
void windowSetBackgroundCopy(bool copy);
// Mirror on or off from now on (MIRROR=1 sets it at the start).
void windowSetMirror(bool mirror);
// When mirrored: flips the picture drawn so far at once rather than at the swap, so what is
// drawn after it until the swap appears as drawn (labels drawn after it read left to right).
// The swap does not flip the frame again. Nothing when not mirrored.
void windowMirrorNow();
// The window size, pixels.
int windowWidth();
int windowHeight();

// Called at every swap, after the mirror, with the finished frame as the audience sees it:
// width x height BGR pixels, top row at `top`, rows rowBytes apart (negative: the rows are
// stored bottom first). Null (the default) reads nothing back.
using FrameSink = void (*)(const unsigned char* top, int rowBytes, int width, int height);
void windowSetFrameSink(FrameSink sink);

// The age of the camera image of the last frame when that frame was swapped onto the screen:
// from VideoImage::captureMs to the return of the swap, milliseconds. Negative when the image
// carried no capture time.
double windowShownImageAgeMs();
