// Recording and stills through the viewer's own frames and keys: the files hold what the
// window shows, read back with OpenCV and compared with the back buffer.

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "common/settings.h"
#include "display/display.h"
#include "marker_loading.h"
#include "recording.h"
#include "scene_fixture.h"
#include "temp_folder.h"
#include "viewer/viewer.h"
#include "viewer_state.h"

namespace {

using namespace scenefix;

// What the window shows after the last frame, top row first, BGR.
cv::Mat screenshot(int width, int height)
{
    cv::Mat rows(height, width, CV_8UC3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_BGR, GL_UNSIGNED_BYTE, rows.data);
    cv::Mat top;
    cv::flip(rows, top, 0);
    return top;
}

double meanDifference(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat d;
    cv::absdiff(a, b, d);
    const cv::Scalar m = cv::mean(d);
    return (m[0] + m[1] + m[2]) / 3;
}

}  // namespace

TEST(ViewerRecording, StillAndRecordingHoldWhatTheWindowShows)
{
    const TempFolder folder("kestrel-recording-");
    const std::string dir = folder.path();
    const CameraParam camera = makeCamera();
    for (int k = 0; k < 2; ++k) writePatternFile(k, dir + "/p" + std::to_string(k) + ".patt");
    writeMqo(dir + "/box.mqo", boxTriangles({-20, -20, 0}, {20, 20, 40}), {0, 0, 20}, {1, 0.2, 0.1}, 0.2);
    std::string ini = "[MARKER]\nNUM=2\n";
    for (int m = 1; m <= 2; ++m)
        ini += "FILE_PAT" + std::to_string(m) + "=" + dir + "/p" + std::to_string(m - 1) + ".patt\nSIZE_PAT" +
               std::to_string(m) + "=80.0\n";
    for (int m = 1; m <= 2; ++m)
        ini += "[MODEL" + std::to_string(m) + "]\nACTION_NUM=1\n[MODEL" + std::to_string(m) +
               "_ACTION1]\nFRAME_NUM=1\nMQO_SEQ_TYPE=0\nMQO_SEQ_FILE=" + dir +
               "/box.mqo\nTRANS_X=0\nTRANS_Y=0\nTRANS_Z=0\n";
    ini += "[RECORD]\nFILE=" + dir + "/show.mkv\nFPS=10\n";
    const std::string iniPath = dir + "/Kestrel.ini";
    ASSERT_TRUE(writeText(iniPath, ini));

    ViewerState& viewer = *new ViewerState();
    viewer.main.tracker.setCamera(camera);
    ASSERT_EQ(windowInit(camera, 1.0), 0);
    mqoStartup();
    RealLoaderServices loader(viewer.main.tracker);
    ASSERT_EQ(loadMarkerTables(viewer, SettingsFile::fromBytes(ini.data(), ini.size()), loader), LoadResult::Loaded);
    readRecordSettings(SettingsFile::fromPath(iniPath), iniPath.c_str());

    // The two markers move from frame to frame, so every frame differs.
    std::vector<cv::Mat> images;
    for (int k = 0; k < 6; ++k)
        images.push_back(renderImage(camera, {{0, 80, markerRotation(30, 0), {-110.0 + 12 * k, 40, 560}},
                                              {1, 80, markerRotation(35, -20), {90, -30.0 + 10 * k, 640}}}));
    std::uint32_t now = 1000;

    // A still of the next frame equals the screenshot of that frame.
    testing::internal::CaptureStdout();
    handleViewerKey(viewer, 'p');
    drawViewerFrame(viewer, videoImageOf(images[0]), false, nullptr, &now);
    const cv::Mat shot0 = screenshot(camera.xsize, camera.ysize);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("still written to " + dir + "/show-still-1.png (640 x 480)"), std::string::npos) << out;
    const cv::Mat still = cv::imread(dir + "/show-still-1.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(still.empty());
    EXPECT_EQ(cv::norm(still, shot0, cv::NORM_INF), 0.0);

    // A recording of frames shown 100 ms apart at 10 pictures a second: one picture each.
    testing::internal::CaptureStdout();
    handleViewerKey(viewer, 'r');
    std::vector<cv::Mat> shots;
    for (int k = 0; k < 6; ++k) {
        drawViewerFrame(viewer, videoImageOf(images[k]), false, nullptr, &now);
        shots.push_back(screenshot(camera.xsize, camera.ysize));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    handleViewerKey(viewer, 'r');
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("recording to " + dir + "/show.mkv: 640 x 480 at 10 frames per second"), std::string::npos)
        << out;
    EXPECT_NE(out.find("recording stopped: "), std::string::npos) << out;
    EXPECT_NE(out.find(" 0 dropped"), std::string::npos) << out;

    cv::VideoCapture capture(dir + "/show.mkv");
    ASSERT_TRUE(capture.isOpened());
    std::vector<cv::Mat> pictures;
    for (cv::Mat p; capture.read(p);) pictures.push_back(p.clone());
    // The sleeps only pace the frames: a loaded machine may give a frame two periods.
    ASSERT_GE(pictures.size(), shots.size());
    // Each screenshot is in the file, in order, within the encoder's loss (a mean of about 3.7
    // levels here; neighbouring frames differ by 10 and more).
    std::size_t at = 0;
    for (std::size_t k = 0; k < shots.size(); ++k) {
        while (at < pictures.size() && meanDifference(pictures[at], shots[k]) > 6.0) ++at;
        ASSERT_LT(at, pictures.size()) << "screenshot " << k << " is not in the recording";
    }
    windowCleanup();
}
