/*
 * Turns marker placements into a drawn picture and scores that picture. The draw helper renders a
 * camera image, runs one viewer frame on it and reads the window back; the red measure then
 * projects a box face with the same camera to find which pixels to count.
 */
#include "frame_fixture.h"

#include <gtest/gtest.h>

#include "viewer/viewer.h"

namespace scenefix {

cv::Mat drawSceneFrame(ViewerState& viewer, const CameraParam& camera, const std::vector<Placement>& placements,
                       std::uint32_t now, cv::Mat& source)
{
    source = renderImage(camera, placements);
    EXPECT_EQ(drawViewerFrame(viewer, videoImageOf(source), false, nullptr, &now), 0);
    return readFrontBuffer(camera.xsize, camera.ysize);
}

int redInside(const CameraParam& camera, const cv::Mat& out, const double T[3][4])
{
    const auto top = projectedHull(camera, T, {{-15, -15, 30}, {15, -15, 30}, {15, 15, 30}, {-15, 15, 30}});
    int red = 0, all = 0;
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x)
            if (signedDistance(top, x, y) > 3) {
                ++all;
                const cv::Vec3b p = out.at<cv::Vec3b>(y, x);
                // Pixels are BGR, so p[2] is red; the comparison adds 1 or 0.
                red += p[2] > 150 && p[1] < 90 && p[0] < 90;
            }
    // Integer division rounds down: 959 red of 1000 gives 95.
    return all > 0 ? red * 100 / all : -1;
}

}  // namespace scenefix
