/*
 * Works out where several markers printed on one card sit relative to the first, and prints the
 * result as settings lines. Arguments are checked, the camera and patterns loaded, and then the
 * frames of each source are detected and fed to one BoardLayoutLearner, so views from several
 * sources add up. Afterwards the learner is asked for sample counts, spreads and finally the
 * layout. A marker's position in the --pattern list is the shared index into widths, markers and
 * the learner, with 0 as the origin.
 */
#include "toolkit/board_learn.h"
#include "toolkit/cli.h"
#include "video/video.h"

#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>

namespace {

// Views whose directions lie closer than this (degrees) are one side of the card.
constexpr double kOneSideDeg = 10;

const char* const kUsage =
    "Usage: boardlearn --camera CAMERA.dat --pattern FILE --pattern FILE [...] SOURCE [SOURCE ...]\n"
    "                  [--width MM | --widths MM,MM,...] [--markers M,M,...] [--board B]\n"
    "                  [--threshold N|auto] [--min-frames N]\n"
    "Learns where the markers of a board (several markers printed on one card) sit on it, from\n"
    "a short video or a few photos that show them together, and prints the Kestrel.ini lines:\n"
    "  [BOARDb]\n  MARKERS=m,m,...\n  POSEm=x,y,z,rx,ry,rz   (mm, degrees: the marker's place on the board)\n"
    "The first pattern's marker is the board's origin; every other marker is placed relative to it\n"
    "from each frame in which both are seen, and the frames are averaged (far-off frames left out).\n"
    "  SOURCE         a video file, a photo, or a sequence (frames/%04d.png); each read once\n"
    "  --pattern FILE the board's pattern files, in the order of --markers\n"
    "  --width MM     marker side, mm (default 80); --widths gives one per pattern\n"
    "  --markers M,.. the markers' numbers in Kestrel.ini (default 1, 2, ...)\n"
    "  --board B      the board's number, [BOARDb] (default 1)\n"
    "  --threshold N|auto  darkness threshold 0..255 (default 100) or auto\n"
    "  --min-frames N frames each marker must be seen in with the first (default 3)\n"
    "Hold the card still or move it slowly; views from several sides (tilted 20..40 degrees) give\n"
    "the best layout (within about 0.5 mm and 0.2 degrees; from one still view, about 1 mm and\n"
    "1 degree). On stderr: per marker the views used and their spread (mm / degrees), and how far\n"
    "apart the directions of the views were.\n";

// Splits at commas, so "80,60" gives {80, 60}. ok is overwritten, not combined with what it held
// before. A part that does not parse still gets an entry, so test ok before using the values;
// empty text gives an empty list and ok false.
std::vector<double> numberList(const std::string& text, bool& ok)
{
    std::vector<double> out;
    std::stringstream in(text);
    std::string part;
    ok = true;
    while (std::getline(in, part, ',')) {
        double v = 0;
        if (!parseNumber(part, v)) ok = false;
        out.push_back(v);
    }
    ok = ok && !out.empty();
    return out;
}

// clip.avi becomes clip.avi?loop=0&paced=0, and a source that already has a ? is extended with &.
// The frame loop in boardLearnMain ends at an empty image, so a file must not start over. Camera
// sources are returned unchanged.
std::string readOnce(const std::string& source)
{
    if (source.rfind("/dev/video", 0) == 0 || source.rfind("camera:", 0) == 0) return source;
    std::string s = source;
    for (const char* option : {"loop=0", "paced=0"}) {
        s += s.find('?') == std::string::npos ? '?' : '&';
        s += option;
    }
    return s;
}

}  // namespace

// Returns 0 on success or for help, 2 for bad arguments, and 1 when a file, a source or the
// learned layout cannot be used.
int boardLearnMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    ArgReader a(args);
    if (a.flag("help") || a.flag("h")) {
        out << kUsage;
        return 0;
    }
    std::string cameraPath, widthsText, markersText, thresholdText;
    a.value("camera", cameraPath);
    const std::vector<std::string> patterns = a.values("pattern");
    double width = 80, board = 1, minFrames = 3;
    a.number("width", width);
    a.value("widths", widthsText);
    a.value("markers", markersText);
    a.number("board", board);
    a.value("threshold", thresholdText);
    a.number("min-frames", minFrames);
    const auto sources = a.rest();
    if (!a.ok()) {
        err << "boardlearn: " << a.error() << "\n" << kUsage;
        return 2;
    }
    if (cameraPath.empty() || patterns.size() < 2 || sources.empty()) {
        err << "boardlearn: --camera, two --pattern files or more and a SOURCE are needed\n" << kUsage;
        return 2;
    }
    std::vector<double> widths(patterns.size(), width);
    // This start value is what checks --width. When --widths is given, numberList overwrites ok
    // and the single width no longer counts.
    bool ok = width > 0;
    if (!widthsText.empty()) widths = numberList(widthsText, ok);
    for (const double w : widths) ok = ok && w > 0;
    std::vector<int> markers;
    for (std::size_t m = 0; m < patterns.size(); ++m) markers.push_back(static_cast<int>(m) + 1);
    if (!markersText.empty()) {
        // A flag of its own, because numberList would overwrite ok and so forget a bad width; the
        // two are joined after the loop.
        bool listOk = true;
        const std::vector<double> list = numberList(markersText, listOk);
        markers.clear();
        for (const double v : list) {
            listOk = listOk && v >= 1 && v <= kMaxPatterns && v == std::floor(v);
            markers.push_back(static_cast<int>(v));
        }
        ok = ok && listOk;
    }
    int threshold = 100;
    // Later loops index widths and markers by pattern number, so both lists must be as long as
    // patterns. Ranges written as !(x >= 1) also refuse a NaN.
    if (!ok || widths.size() != patterns.size() || markers.size() != patterns.size() || !(board >= 1 && board <= 50) ||
        board != std::floor(board) || !(minFrames >= 1) ||
        (!thresholdText.empty() && parseThresholdText(thresholdText.c_str(), &threshold) < 0)) {
        err << "boardlearn: --width / --widths must be above 0 (one per pattern), --markers one number 1..50 per "
               "pattern, --board 1..50, --min-frames 1 or more, --threshold 0..255 or auto\n";
        return 2;
    }
    CameraParam camera;
    if (cameraParamLoad(cameraPath.c_str(), &camera) != 0) {
        err << "boardlearn: " << cameraPath << ": cannot use this camera parameter file\n";
        return 1;
    }
    MarkerTracker tracker;
    // A pattern that fails to load ends the run: skipping it would shift the later patterns
    // against widths and markers.
    for (const auto& p : patterns) {
        if (tracker.loadPattern(p.c_str()) < 0) {
            err << "boardlearn: " << p << ": cannot use this pattern file\n";
            return 1;
        }
    }
    BoardLayoutLearner learner(static_cast<int>(patterns.size()));
    int frames = 0;
    for (const std::string& source : sources) {
        VideoSource video;
        if (video.open(readOnce(source).c_str()) != 0 || video.start() != 0) {
            err << "boardlearn: " << source << ": cannot open the video source\n";
            return 1;
        }
        int vw = 0, vh = 0;
        video.size(&vw, &vh);
        // Derived afresh from the file's camera for each source, so the scaling of one source does
        // not carry over to the next. When the sizes agree, && stops before cameraParamChangeSize
        // and the plain copy is used.
        CameraParam scaled = camera;
        if ((vw != camera.xsize || vh != camera.ysize) && cameraParamChangeSize(camera, vw, vh, &scaled) != 0) {
            err << "boardlearn: cannot scale the camera to " << source << "'s " << vw << "x" << vh << "\n";
            return 1;
        }
        tracker.setCamera(scaled);
        // The image is released once detection and learning are done with it. frames counts each
        // image read, with or without markers in it.
        for (VideoImage image = video.newestImage(); image; image = video.newestImage()) {
            addBoardFrame(tracker, tracker.detect(image, threshold), widths, learner);
            video.release();
            ++frames;
        }
        video.stop();
        video.close();
    }
    err << "boardlearn: " << frames << " frame(s);";
    for (std::size_t m = 1; m < patterns.size(); ++m)
        err << " marker " << markers[m] << " seen with marker " << markers[0] << " in "
            << learner.samples(static_cast<int>(m));
    err << "\n";
    // Starts at 1 because the others are placed against marker 0. With the default of 3, two
    // shared frames are refused and three pass.
    for (std::size_t m = 1; m < patterns.size(); ++m) {
        if (learner.samples(static_cast<int>(m)) < minFrames) {
            err << "boardlearn: marker " << markers[m] << " was seen with marker " << markers[0] << " in "
                << learner.samples(static_cast<int>(m)) << " frame(s), fewer than " << minFrames
                << ": show them together in more frames\n";
            return 1;
        }
    }
    // How well each member is placed, and whether the card was seen from more than one side:
    // one still view keeps the detector's bias for that view, which no number of its frames
    // averages away.
    for (std::size_t m = 1; m < patterns.size(); ++m) {
        double onBoard[3][4];
        BoardLearnStats stats;
        // A marker without a layout just gets no report here; boardIniLines below decides whether
        // the run fails.
        if (!learner.layout(static_cast<int>(m), onBoard, &stats)) continue;
        char line[200];
        std::snprintf(line, sizeof line, "boardlearn: marker %d: %d view(s) used, spread %.2f mm / %.2f degrees\n",
                      markers[m], stats.used, stats.spreadMm, stats.spreadDeg);
        err << line;
        if (stats.dropped > 0)
            err << "boardlearn: marker " << markers[m] << ": " << stats.dropped
                << " view(s) left out as far off (a flipped pose or a misread marker)\n";
    }
    const double range = learner.viewRangeDeg();
    char line[240];
    // Affects the message alone: 4 degrees gives the warning, 25 the plain line, and the layout is
    // still printed in both cases.
    if (range < kOneSideDeg)
        std::snprintf(line, sizeof line,
                      "boardlearn: the card was seen from one side only (views %.1f degrees apart): the layout "
                      "may be off by about 1 mm and 1 degree; film it tilted left, right, up and down for a "
                      "better one\n",
                      range);
    else
        std::snprintf(line, sizeof line, "boardlearn: the card was seen from directions up to %.1f degrees apart\n",
                      range);
    err << line;
    std::string lines, missing;
    // The text is written to out after success only, so redirected output holds the whole layout
    // or nothing; the reports go to err.
    if (!boardIniLines(static_cast<int>(board), markers, learner, lines, missing)) {
        err << "boardlearn: " << missing << " cannot be placed\n";
        return 1;
    }
    out << lines;
    return 0;
}
