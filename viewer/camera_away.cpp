#include "camera_away.h"

#include "common/setting_values.h"
#include "common/settings.h"
#include "common/ticks.h"
#include "display/display.h"
#include "viewer/viewer.h"

#include <GL/gl.h>

namespace {

constexpr std::uint32_t kAwayRedrawMs = 500;  // milliseconds between redraws of the still away picture
constexpr std::uint32_t kAwayModelsMs = 33;   // milliseconds between frames while models still play

}  // namespace

bool readLostModels(const SettingsFile& ini) { return readCheckedSwitch(ini, "CAMERA", "LOST_MODELS", false); }

bool drawCameraAway(ViewerState& state)
{
    MainThreadState& v = state.main;
    if (!v.video.lost()) {
        v.cameraAwayDrawn = false;
        return false;
    }
    const std::uint32_t now = tickCountMs();
    const std::uint32_t every = v.lostModels ? kAwayModelsMs : kAwayRedrawMs;
    if (v.cameraAwayDrawn && now - v.cameraAwayDrawnMs < every) return true;
    const VideoImage image = v.video.awayImage();
    if (!image) return true;
    if (v.lostModels) {
        // The whole frame over the still picture: its markers are found again and the models go on.
        drawViewerFrame(state, image, false);
    } else {
        windowDrawMode2D();
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        windowDrawImage(image, 0, 0);
        windowSwapBuffers();
    }
    v.cameraAwayDrawnMs = now;
    v.cameraAwayDrawn = true;
    return true;
}
