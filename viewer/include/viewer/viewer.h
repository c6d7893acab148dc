#pragma once

// Kestrel, the viewer: start-up, the frame loop, key handling and shutdown.

#include <cstdint>

#include "tracking/tracking.h"

struct ViewerState;

// The program: glutInit, start-up, capture, the GLUT main loop over the viewer's one state
// object, which the GLUT callbacks reach through one pointer (the window and the recorder keep
// their own state in their modules). Ends through exit.
int viewerMain(int argc, char** argv);

// Start-up in order: flags, settings path, receiver thread, camera and window, model library,
// marker tables, the wait for the receiver's report, startupDone.
void viewerStartup(ViewerState& state);
// Opens the video source, loads the camera parameters (from state.config.settingsPath), prints
// them and creates the window. When the source or the parameters cannot be had, says which
// setting and why, and ends the process with status 1.
void setupCamera(ViewerState& state);
// GLUT display and idle callback on the viewer's state: one camera image, detected and drawn,
// or a 2 ms sleep.
void viewerFrame();
// GLUT keyboard callback on the viewer's state (handleViewerKey).
void viewerKey(unsigned char key, int x, int y);
// Echoes the key; m toggles the detection overlay; Esc prints the frame rate and ends the viewer.
void handleViewerKey(ViewerState& state, unsigned char key);
// Stops the receiver and the video and frees every table, in that order.
void viewerShutdown(ViewerState& state);

// CPU time of the parts of one frame, milliseconds. Filled only when asked for; the GL work
// of each part is finished (glFinish) before its time is taken.
struct FrameTimings {
    double background = 0;  // 2D mode and the camera image
    double detection = 0;
    double models = 0;   // new text pictures uploaded, pass 1a
    double shadows = 0;  // passes 1b, 2 and 3
    double text = 0;     // pass 4
    double swap = 0;
};

// One frame over a camera image: background; detection, once; each marker's detection and
// pose, once (state.main.markerPoses); the update step (the shown poses, one copy of the shared
// settings under the lock, playback, every pass's matrices: the record state.main.frame); the
// passes over that record (drawScene); the overlay; the frame's events; swap.
int drawViewerFrame(ViewerState& state, const VideoImage& image, bool releaseVideo, FrameTimings* timings = nullptr,
                    const std::uint32_t* fixedNow = nullptr);
