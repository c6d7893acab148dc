#pragma once

// Shared helpers of the tools tests: a scratch folder, a test camera with distortion,
// asymmetric pattern pictures, and running a tool binary from the build tree.

#include "toolkit/scene_render.h"
#include "tracking/tracking.h"
#include "temp_folder.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace toolstest {

// A 640x480 camera with a 640-pixel focal length and a distortion close to a real webcam's.
CameraParam testCamera(bool distorted = true);

// A scratch folder, made fresh under the system temp folder and removed at the end.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& name);
    std::string path(const std::string& leaf) const { return (root_ / leaf).string(); }
    const std::filesystem::path& root() const { return root_; }

private:
    TempFolder folder_;
    std::filesystem::path root_;
};

// An 8x8-cell black/white picture (size x size pixels) with no rotational symmetry.
cv::Mat patternPicture(unsigned seed, int size = 64);

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};
// Runs tools/<tool>/<tool> from the build tree with the given argument text.
ToolRun runTool(const std::string& tool, const std::string& arguments);

std::string readText(const std::string& path);

// A camera frame of one 80 mm marker showing design, turned by anglesDeg (as in a scene script)
// with its centre at placeMm in the camera frame.
cv::Mat renderMarkerFrame(const CameraParam& cam, const cv::Mat& design, const cv::Vec3d& anglesDeg,
                          const cv::Vec3d& placeMm, const RenderEffects& fx, std::vector<MarkerTruth>* truth = nullptr);

// A pattern file read back; a file that does not parse fails the test.
Pattern loadPatternFile(const std::string& path);

// One markerdetect line: frame id cf dir, the four corners, the 3x4 pose.
struct DetectLine {
    int frame = 0, id = 0, dir = 0;
    double cf = 0;
    double vertex[4][2] = {};
    double pose[3][4] = {};
};
std::vector<DetectLine> parseDetections(const std::string& text);

// One markerdetect "shown" line (what the viewer would draw): frame id held|seen opacity and the
// 3x4 pose row by row (12 numbers).
struct ShownLine {
    int frame = 0, id = -1;
    std::string state;
    double opacity = 0;
    std::vector<double> pose = std::vector<double>(12);
};
// The "shown" lines of markerdetect's output; a line that does not parse fails the test.
std::vector<ShownLine> parseShownLines(const std::string& text);

}  // namespace toolstest
