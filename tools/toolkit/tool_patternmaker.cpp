/*
 * Makes a pattern file from a picture by one of three routes: sampling the largest marker detected
 * in a camera photo, cutting the inside out of a straight-on marker picture, or taking the design
 * itself, cropped first if a black border is found. The routes meet in one Pattern, which is
 * checked for looking alike when turned and then saved. Warnings go to err without changing the
 * result; wrong arguments return 2, and failures of files, camera or detection return 1.
 */
#include "toolkit/cli.h"
#include "toolkit/markers.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

namespace {

const char* const kUsage =
    "Usage: patternmaker PICTURE -o OUT.patt [--marker | --photo [--camera CAMERA.dat]] [--keep-border]\n"
    "                    [--threshold N|auto]\n"
    "Makes a pattern file (16x16 cells, 4 orientations, B/G/R brightness) from a picture.\n"
    "  (default)     PICTURE is the inner pattern: the square that sits inside the black border.\n"
    "                A picture that still has the black border (a dark frame a quarter of the\n"
    "                side wide, such as the marker printer writes) is recognised: its inside is used\n"
    "  --keep-border take PICTURE as the inner pattern as it is, even with a dark frame\n"
    "  --marker      PICTURE is a straight-on picture of the whole marker (black border included,\n"
    "                any white margin around it), such as the marker printer writes\n"
    "  --photo       PICTURE is a camera photo showing the marker; the biggest marker found is\n"
    "                used, upright as it appears in the photo\n"
    "  --camera F    camera parameter file for --photo (default: no lens distortion)\n"
    "  --threshold N|auto  darkness threshold 0..255 for the border (default 100);\n"
    "                auto: chosen from the picture itself (a photo under uneven light)\n"
    "Warns when the design looks nearly the same after a quarter or half turn (the detector\n"
    "could then report the marker turned) and when PICTURE is not square (it is stretched).\n";

// A design that correlates this well with itself turned can be reported turned: a clean camera
// sample of the right orientation scores about 0.95, so a turn within a few hundredths of that
// is lost in noise and blur. The demo's diagonal designs (0.83 and 0.73 at a half turn) are
// always oriented right, symmetric ones score 1.
constexpr double kTurnWarning = 0.88;

std::string sizeText(const cv::Size& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// Tolerates a difference of up to 1% of the longer side, in whole numbers: 100x99 passes (100 <=
// 100), 100x98 warns (200 > 100). It only warns; the caller goes on with the picture as it is.
void warnIfStretched(const std::string& what, const cv::Size& size, std::ostream& err)
{
    if (std::abs(size.width - size.height) * 100 <= std::max(size.width, size.height)) return;
    err << "patternmaker: warning: " << what << " is " << sizeText(size)
        << ", not square: it is stretched to a square (crop or pad it to keep its proportions)\n";
}

// Compares the design with itself after one, two and three quarter turns. The turns by one and
// three are the same ambiguity in opposite directions, so the larger similarity counts. Both
// warnings can appear for one design.
void warnIfSymmetric(const Pattern& pattern, std::ostream& err)
{
    const double quarter = std::max(turnSimilarity(pattern, 1), turnSimilarity(pattern, 3));
    const double half = turnSimilarity(pattern, 2);
    // Must come before the comparisons below: NaN >= kTurnWarning is false, so a plain design
    // would otherwise pass without a warning.
    if (std::isnan(half)) {
        err << "patternmaker: warning: the design is plain (no contrast): the detector cannot recognise it\n";
        return;
    }
    char figure[32];
    if (quarter >= kTurnWarning) {
        std::snprintf(figure, sizeof figure, "%.2f", quarter);
        err << "patternmaker: warning: the design looks nearly the same after a quarter turn (similarity " << figure
            << " of 1): the marker can be reported turned; make it different in every direction\n";
    }
    if (half >= kTurnWarning) {
        std::snprintf(figure, sizeof figure, "%.2f", half);
        err << "patternmaker: warning: the design looks nearly the same after a half turn (similarity " << figure
            << " of 1): the marker can be reported upside down; make it different in every direction\n";
    }
}

void defaultCamera(int width, int height, CameraParam& cam)
{
    // Resets the caller's object first, so that matrix entries not assigned below keep no values
    // from earlier use.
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
    const bool keepBorder = a.flag("keep-border");
    a.value("camera", cameraPath);
    std::string thresholdText;
    a.value("threshold", thresholdText);
    const auto rest = a.rest();
    if (!a.ok()) {
        err << "patternmaker: " << a.error() << "\n" << kUsage;
        return 2;
    }
    // Stays 100 when --threshold is absent, because the parser below runs only for a non-empty
    // text. The value may also become kThresholdAuto, which the later steps test for before using
    // it as a level.
    int threshold = 100;
    std::string missing;
    // The chain keeps the first complaint only, and an empty text means the arguments are usable.
    // Past this check rest holds exactly one entry, which rest[0] relies on.
    if (rest.empty()) missing = output.empty() ? "no PICTURE and no -o OUT.patt given" : "no PICTURE given";
    else if (rest.size() > 1) missing = "one PICTURE only, not " + std::to_string(rest.size());
    else if (output.empty()) missing = "no -o OUT.patt given";
    else if (marker && photo) missing = "--marker/--photo: give at most one of them";
    else if (!thresholdText.empty() && parseThresholdText(thresholdText.c_str(), &threshold) < 0)
        missing = "--threshold must be 0..255 or auto";
    if (!missing.empty()) {
        err << "patternmaker: " << missing << "\n" << kUsage;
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
            // A calibration belongs to the picture size it was made for, so it is scaled to the
            // photo before the tracker sees it.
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
        // Passes picture's own pixel pointer, with the row step in bytes because rows of a cv::Mat
        // may be padded. Detection and sampling both use this image, so picture must stay
        // unchanged until samplePattern has returned.
        VideoImage image{picture.data, picture.cols, picture.rows, int(picture.step)};
        std::vector<MarkerDetection> found = tracker.detect(image, threshold);
        if (found.empty()) {
            err << "patternmaker: " << input << ": no marker found (a dark square border "
                << (threshold == kThresholdAuto ? std::string("darker than the paper around it")
                                                : "darker than threshold " + std::to_string(threshold))
                << " is needed)\n";
            return 1;
        }
        // found is not empty here, so best can be dereferenced. With equal areas the first one in
        // the list wins.
        const auto best =
            std::max_element(found.begin(), found.end(),
                             [](const MarkerDetection& x, const MarkerDetection& y) { return x.area < y.area; });
        // A copy, so that dir can be replaced below while the detection in found stays as it was.
        MarkerDetection d = *best;
        // Upright as the photo shows it: the corner nearest the photo's top-left is the upper-left.
        int k = 0;
        // The smallest x + y marks the corner nearest the top-left along the diagonal. For corners
        // (300,100), (300,300), (100,300), (100,100) the sums are 400, 600, 400, 200, so k is 3.
        // On a tie the lower index stays.
        for (int i = 1; i < 4; ++i)
            if (d.vertex[i][0] + d.vertex[i][1] < d.vertex[k][0] + d.vertex[k][1]) k = i;
        // Turns the corner index into the direction that samplePattern reads: k of 0, 1, 2, 3
        // gives 0, 3, 2, 1. The modulo brings the 4 from k = 0 back to 0.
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
        // Filled by findBlackBorder and read only when that call reports a border.
        cv::Rect inner;
        if (marker) {
            // With auto the level comes from the picture itself, and it must be computed before
            // the next line replaces picture with its inside.
            const int level = threshold == kThresholdAuto ? markerPictureThreshold(picture) : threshold;
            picture = innerOfMarkerPicture(picture, level);
            // An empty result is how a missing border shows up; the check has to precede
            // patternFromPicture.
            if (picture.empty()) {
                err << "patternmaker: " << input << ": no black border found (no pixel darker than " << level << ")\n";
                return 1;
            }
            warnIfStretched("the marker's inside", picture.size(), err);
        } else if (!keepBorder &&
                   findBlackBorder(picture, threshold == kThresholdAuto ? markerPictureThreshold(picture) : threshold,
                                   inner)) {
            out << "patternmaker: " << input << " still has the black border (a dark frame a quarter of the side wide):"
                << " using its inner half (" << sizeText(inner.size()) << " at " << inner.x << "," << inner.y
                << ") as the design; --keep-border takes the picture as it is\n";
            // The crop alone would be a view into the larger picture's memory; clone gives it
            // pixels of its own, in continuous rows.
            picture = picture(inner).clone();
            warnIfStretched("the inside of the border", picture.size(), err);
        } else {
            warnIfStretched(input, picture.size(), err);
        }
        pattern = patternFromPicture(picture);
    }
    // Runs on the finished pattern, so the three routes get the same check. The file is written
    // even after a warning.
    warnIfSymmetric(pattern, err);
    if (patternSave(output.c_str(), pattern) != 0) {
        err << "patternmaker: " << output << ": cannot write the pattern file\n";
        return 1;
    }
    out << "patternmaker: wrote " << output << "\n";
    return 0;
}
