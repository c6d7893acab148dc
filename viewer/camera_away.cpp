#include "camera_away.h"

#include "common/ticks.h"
#include "display/display.h"

#include <GL/gl.h>

namespace {

constexpr std::uint32_t kAwayRedrawMs = 500;  // milliseconds between redraws of the away picture

}  // namespace

bool drawCameraAway(MainThreadState& state)
{
    if (!state.video.lost()) {
        state.cameraAwayDrawn = false;
        return false;
    }
    const std::uint32_t now = tickCountMs();
    if (state.cameraAwayDrawn && now - state.cameraAwayDrawnMs < kAwayRedrawMs) return true;
    const VideoImage image = state.video.awayImage();
    if (!image) return true;
    windowDrawMode2D();
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    windowDrawImage(image, 0, 0);
    windowSwapBuffers();
    state.cameraAwayDrawnMs = now;
    state.cameraAwayDrawn = true;
    return true;
}
