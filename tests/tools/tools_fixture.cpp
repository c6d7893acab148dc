/*
 * Makes inputs for the tools tests and reads back what the tools leave. Cameras, seeded pictures
 * and rendered marker frames are the inputs; captured output, pattern files and text lines are the
 * results. A tool runs through the shell with its two output streams sent to files, and the
 * captured text can then go to one of the line parsers. The parsers and the pattern loader report
 * bad input as a test failure but still return a value, so the calling test carries on.
 */
#include "tools_fixture.h"

#include "test_camera.h"

#include "toolkit/markers.h"
#include "toolkit/scene_script.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace toolstest {

CameraParam testCamera(bool distorted)
{
    if (distorted) return sceneTestCamera();
    // With distortion factor 0 and scale 1, observed and ideal points coincide; 319.5, 239.5 is
    // the middle of pixel centres 0..639 and 0..479.
    return makeTestCamera(640, 480, {{640, 0, 319.5, 0}, {0, 640, 239.5, 0}, {0, 0, 1, 0}}, {319.5, 239.5, 0, 1});
}

// root_ is read from folder_, so folder_ has to stay declared first.
ScratchDir::ScratchDir(const std::string& name) : folder_("kestrel-tools-" + name + "-"), root_(folder_.path()) {}

cv::Mat patternPicture(unsigned seed, int size)
{
    std::mt19937 rng(seed);
    cv::Mat cells(8, 8, CV_8UC1);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) cells.at<uchar>(r, c) = (rng() % 2) ? 255 : 0;
    // A fixed asymmetric corner block makes every orientation distinct.
    cells.at<uchar>(0, 0) = 0;
    // Three white corners against one black: each quarter turn moves the black one, whatever the
    // seed drew.
    cells.at<uchar>(0, 7) = 255;
    cells.at<uchar>(7, 0) = 255;
    cells.at<uchar>(7, 7) = 255;
    cv::Mat big, bgr;
    // Nearest-neighbour keeps the cells pure black or white; size 64 gives 8x8 pixels a cell.
    cv::resize(cells, big, cv::Size(size, size), 0, 0, cv::INTER_NEAREST);
    cv::cvtColor(big, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

std::string readText(const std::string& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

cv::Mat renderMarkerFrame(const CameraParam& cam, const cv::Mat& design, const cv::Vec3d& anglesDeg,
                          const cv::Vec3d& placeMm, const RenderEffects& fx, std::vector<MarkerTruth>* truth)
{
    const SceneRenderer renderer(cam, 4);
    RenderMarker marker;
    marker.face = markerFaceFromPattern(design);
    marker.width = 80;
    RenderPlacement place;
    place.marker = &marker;
    place.rotation = markerRotation(anglesDeg);
    place.translation = placeMm;
    return renderer.render(cv::Mat(), {place}, {}, fx, truth);
}

Pattern loadPatternFile(const std::string& path)
{
    const std::string text = readText(path);
    Pattern p;
    Failure failure;
    // ASSERT cannot be used in a function that returns a value, so p is returned even after a
    // failed parse.
    EXPECT_EQ(patternParse(text.data(), text.size(), &p, failure), 0) << path << ": " << failure.reason;
    return p;
}

std::vector<DetectLine> parseDetections(const std::string& text)
{
    std::vector<DetectLine> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        DetectLine d;
        ls >> d.frame >> d.id >> d.cf >> d.dir;
        for (auto& v : d.vertex) ls >> v[0] >> v[1];
        for (auto& r : d.pose)
            for (double& v : r) ls >> v;
        // Once one read fails the later ones fail too, so this one check covers all 24 numbers.
        EXPECT_FALSE(ls.fail()) << line;
        out.push_back(d);
    }
    return out;
}

std::vector<ShownLine> parseShownLines(const std::string& text)
{
    std::vector<ShownLine> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("shown ", 0) != 0) continue;
        std::istringstream fields(line.substr(6));
        ShownLine s;
        fields >> s.frame >> s.id >> s.state >> s.opacity;
        for (double& v : s.pose) fields >> v;
        EXPECT_TRUE(fields) << line;
        out.push_back(s);
    }
    return out;
}

ToolRun runTool(const std::string& tool, const std::string& arguments)
{
    const TempFolder outputs("kestrel-tools-run-");
    const std::string base = outputs.file("tool");
    const std::string exe = std::string(KESTREL_BINARY_DIR) + "/tools/" + tool + "/" + tool;
    // The shell splits the argument text, so a path with spaces must arrive already quoted.
    const std::string cmd = exe + " " + arguments + " >" + base + ".out 2>" + base + ".err";
    const int raw = std::system(cmd.c_str());
    ToolRun r;
    // Exit codes pass through, including the shell's own 127 for a command it cannot find;
    // anything but a normal exit gives -1.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readText(base + ".out");
    r.err = readText(base + ".err");
    return r;
}

}  // namespace toolstest
