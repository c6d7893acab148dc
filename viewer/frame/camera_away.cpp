/*
 * Decides when the still picture of a lost camera is drawn again, and whether the models go over
 * it.
 */
#include "camera_away.h"

#include "common/setting_values.h"
#include "common/settings.h"

namespace {

constexpr std::uint32_t kAwayRedrawMs = 500;  // milliseconds between redraws of the still away picture
constexpr std::uint32_t kAwayModelsMs = 33;   // milliseconds between frames while models still play

}  // namespace

bool readLostModels(const SettingsFile& ini) { return readCheckedSwitch(ini, "CAMERA", "LOST_MODELS", false); }

AwayPicture cameraAwayPicture(MainThreadState& v, std::uint32_t now)
{
    if (!v.video.lost()) {
        v.cameraAwayDrawn = false;
        return {};
    }
    const std::uint32_t every = v.lostModels ? kAwayModelsMs : kAwayRedrawMs;
    // The first picture after a loss is due at once; unsigned subtraction survives a wrapping
    // tick.
    if (v.cameraAwayDrawn && now - v.cameraAwayDrawnMs < every) return {};
    AwayPicture away{v.video.awayImage(), v.lostModels};
    // Without an image the time stays unmarked, so the next call tries again.
    if (!away.image) return {};
    v.cameraAwayDrawnMs = now;
    v.cameraAwayDrawn = true;
    return away;
}
