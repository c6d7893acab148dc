#pragma once

// Real frames of the viewer for the scene tests: a rendered camera image drawn through the
// viewer's whole frame under Xvfb and read back, and the red box's share of its top face.

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

#include "scene_fixture.h"
#include "tracking/tracking.h"

struct ViewerState;

namespace scenefix {

// One frame of `viewer` at tick `now` (ms) over the camera image of `placements`, rendered into
// `source` (the frame reads its image from there, so the caller keeps it); a frame that fails is
// a test failure. Returns what the window shows (BGR, rows top first).
cv::Mat drawSceneFrame(ViewerState& viewer, const CameraParam& camera, const std::vector<Placement>& placements,
                       std::uint32_t now, cv::Mat& source);

// Percent of the pixels deep inside (over 3 px) the projected top face of the red box of the
// scene tests (-15 ... 15 mm, 30 mm high) on a marker at pose T that are red; -1 when the face
// covers no pixel.
int redInside(const CameraParam& camera, const cv::Mat& out, const double T[3][4]);

}  // namespace scenefix
