#include "tools/toolkit/cli.h"
#include "tools/toolkit/markers.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <ostream>
#include <string>

namespace {

const char* const kUsage =
    "Usage: patternmaker PICTURE -o OUT.patt [--marker | --photo [--camera CAMERA.dat]] [--threshold N|auto]\n"
    "Makes a pattern file (16x16 cells, 4 orientations, B/G/R brightness) from a picture.\n"
    "  (default)     PICTURE is the inner pattern: the square that sits inside the black border\n"
    "  --marker      PICTURE is a straight-on picture of the whole marker (black border included,\n"
    "                any white margin around it), such as the marker printer writes\n"
    "  --photo       PICTURE is a camera photo showing the marker; the biggest marker found is\n"
    "                used, upright as it appears in the photo\n"
    "  --camera F    camera parameter file for --photo (default: no lens distortion)\n"
    "  --threshold N|auto  darkness threshold 0..255 for --marker and --photo (default 100);\n"
    "                auto: chosen from the picture itself (a photo under uneven light)\n";

void defaultCamera(int width, int height, CameraParam& cam)
{
    cam = CameraParam{};
    cam.xsize = width;
    cam.ysize = height;
    cam.mat[0][0] = cam.mat[1][1] = width;
    cam.mat[0][2] = (width - 1) / 2.0;
    cam.mat[1][2] = (height - 1) / 2.0;
    cam.mat[2][2] = 1;
    cam.dist[0] = (width - 1) / 2.0;
    cam.dist[1] = (height - 1) / 2.0;
    cam.dist[2] = 0;
    cam.dist[3] = 1;
}

}  // namespace

int patternMakerMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    ArgReader a(args);
    if (a.flag("help") || a.flag("h")) {
        out << kUsage;
        return 0;
    }
    std::string output, cameraPath;
    a.value("o", output) || a.value("output", output);
    const bool marker = a.flag("marker");
    const bool photo = a.flag("photo");
    a.value("camera", cameraPath);
    std::string thresholdText;
    a.value("threshold", thresholdText);
    const auto rest = a.rest();
    if (!a.ok()) {
        err << "patternmaker: " << a.error() << "\n" << kUsage;
        return 2;
    }
    int threshold = 100;
    if (rest.size() != 1 || output.empty() || (marker && photo) ||
        (!thresholdText.empty() && parseThresholdText(thresholdText.c_str(), &threshold) < 0)) {
        err << "patternmaker: give one PICTURE, -o OUT.patt, at most one of --marker/--photo and a threshold in 0..255 or auto\n"
            << kUsage;
        return 2;
    }
    const std::string& input = rest[0];
    cv::Mat picture = cv::imread(input, cv::IMREAD_COLOR);
    if (picture.empty()) {
        err << "patternmaker: " << input << ": cannot read the picture (missing, or not PNG/JPEG/BMP)\n";
        return 1;
    }

    Pattern pattern;
    if (photo) {
        CameraParam cam;
        if (!cameraPath.empty()) {
            CameraParam loaded;
            if (cameraParamLoad(cameraPath.c_str(), &loaded) != 0) {
                err << "patternmaker: " << cameraPath << ": cannot use this camera parameter file\n";
                return 1;
            }
            if (cameraParamChangeSize(loaded, picture.cols, picture.rows, &cam) != 0) {
                err << "patternmaker: " << cameraPath << ": cannot scale the camera to " << picture.cols << "x"
                    << picture.rows << "\n";
                return 1;
            }
        } else {
            defaultCamera(picture.cols, picture.rows, cam);
        }
        MarkerTracker tracker;
        if (tracker.setCamera(cam) != 0) {
            err << "patternmaker: cannot set up the camera for the photo\n";
            return 1;
        }
        VideoImage image{picture.data, picture.cols, picture.rows, int(picture.step)};
        std::vector<MarkerDetection> found = tracker.detect(image, threshold);
        if (found.empty()) {
            err << "patternmaker: " << input << ": no marker found (a dark square border "
                << (threshold == kThresholdAuto ? std::string("darker than the paper around it")
                                                : "darker than threshold " + std::to_string(threshold))
                << " is needed)\n";
            return 1;
        }
        const auto best = std::max_element(found.begin(), found.end(),
                                           [](const MarkerDetection& x, const MarkerDetection& y) { return x.area < y.area; });
        MarkerDetection d = *best;
        // Upright as the photo shows it: the corner nearest the photo's top-left is the upper-left.
        int k = 0;
        for (int i = 1; i < 4; ++i)
            if (d.vertex[i][0] + d.vertex[i][1] < d.vertex[k][0] + d.vertex[k][1]) k = i;
        d.dir = (4 - k) % 4;
        std::uint8_t cells[16][16][3];
        if (tracker.samplePattern(image, d, cells) != 0) {
            err << "patternmaker: " << input << ": cannot sample the marker's pattern\n";
            return 1;
        }
        pattern = patternFromUpright(cells);
        out << "patternmaker: marker found with corners";
        for (const auto& v : d.vertex) out << " (" << v[0] << ", " << v[1] << ")";
        out << "\n";
    } else {
        if (marker) {
            const int level = threshold == kThresholdAuto ? markerPictureThreshold(picture) : threshold;
            picture = innerOfMarkerPicture(picture, level);
            if (picture.empty()) {
                err << "patternmaker: " << input << ": no black border found (no pixel darker than " << level << ")\n";
                return 1;
            }
        }
        pattern = patternFromPicture(picture);
    }
    if (patternSave(output.c_str(), pattern) != 0) {
        err << "patternmaker: " << output << ": cannot write the pattern file\n";
        return 1;
    }
    out << "patternmaker: wrote " << output << "\n";
    return 0;
}
