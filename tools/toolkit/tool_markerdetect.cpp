/*
 * Runs the marker tracker over a video and prints a text line per detection, optionally with
 * steadied poses and annotated pictures. markerDetectMain checks the arguments, opens the source
 * and fits the camera to its size before starting. Each frame is detected, posed and printed, then
 * passed to printShown if steadying is on, drawn if a folder was given, and released. The
 * PoseSteadier and BoardTracking objects live across frames and carry the state for filtering,
 * holding and fading, so printShown has to see the frames in order, once each.
 */
#include "toolkit/cli.h"
#include "common/settings.h"
#include "tracking/board_tracking.h"
#include "tracking/pose_filter.h"
#include "tracking/tracking.h"
#include "video/video.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <thread>

namespace {

const char* const kUsage =
    "Usage: markerdetect --camera CAMERA.dat --pattern FILE [--pattern FILE ...] VIDEO\n"
    "                    [--width MM] [--threshold N|auto] [--frames N] [--draw DIR] [--known]\n"
    "Finds markers in every frame of a video source and prints one line per detection:\n"
    "  frame id cf dir x0 y0 x1 y1 x2 y2 x3 y3 m00 m01 m02 m03 m10 m11 m12 m13 m20 m21 m22 m23\n"
    "frame counts from 0; id is the pattern's number in the order given (-1: no pattern matched);\n"
    "cf the confidence 0..1; dir 0..3 tells which corner is the pattern's upper-left\n"
    "(vertex (4 - dir) % 4); the corners are ideal pixel coordinates, clockwise on screen; m is\n"
    "the 3x4 marker->camera transform in millimetres.\n"
    "  VIDEO          a video source string: clip.avi, still.png, frames/%04d.png, /dev/video0 ...\n"
    "                 (files and sequences are read once, every frame: loop=0&paced=0 are added)\n"
    "  --width MM     marker side in millimetres, for the pose (default 80)\n"
    "  --threshold N|auto  darkness threshold 0..255 (default 100), or auto: chosen region by\n"
    "                 region, for uneven light (shadows, a lamp's falloff, hot spots)\n"
    "  --frames N     stop after N frames (needed for a camera; default: to the end)\n"
    "  --draw DIR     also write every frame with the detections drawn as DIR/frame_00000.png\n"
    "  --known        leave out detections with id -1\n"
    "Steadying, as Kestrel's [MARKER] keys do it; with any of these, every frame also gets one line\n"
    "per pattern that the viewer would show:\n"
    "  shown frame id state opacity m00 m01 m02 m03 m10 m11 m12 m13 m20 m21 m22 m23\n"
    "state is seen or held (the last pose kept while the marker is lost); opacity 1, falling to 0\n"
    "over the fade; each pattern's marker is the best detection of its id, as in Kestrel.\n"
    "  --smooth       the pose filter (SMOOTH=1)\n"
    "  --min-cutoff HZ  its cut-off for a still marker, 0.01..100 (SMOOTH_MIN_CUTOFF, default 0.1)\n"
    "  --beta B       how fast the cut-off rises with speed, 0..100 (SMOOTH_BETA, default 0.002)\n"
    "  --hold-ms MS   keep a lost marker's last pose, 0..60000 (HOLD_MS)\n"
    "  --fade-ms MS   then fade it out, 0..60000 (FADE_MS)\n"
    "  --fps R        the frames' rate for the filter's clock (default 30)\n"
    "  --board FILE   marker boards as Kestrel.ini declares them ([BOARDb] sections; marker m is\n"
    "                 the m-th --pattern): each member's shown line comes from its board's pose,\n"
    "                 seen or not, while any member is seen; a refused board is reported on stderr\n";

// Decides two things in markerDetectMain: whether the play-once options are added, and whether an
// empty image means waiting or the end.
bool isCamera(const std::string& source)
{
    return source.rfind("/dev/video", 0) == 0 || source.rfind("camera:", 0) == 0;
}

// Adds a key=value option unless the source sets that key itself, so a given loop=1 is kept. The
// search starts at the ?, so a folder named loop in the path does not count. clip.avi becomes
// clip.avi?loop=0, and the second call makes it clip.avi?loop=0&paced=0.
std::string withOption(const std::string& source, const std::string& option)
{
    const std::string key = option.substr(0, option.find('='));
    const auto q = source.find('?');
    if (q != std::string::npos && source.find(key, q) != std::string::npos) return source;
    return source + (q == std::string::npos ? "?" : "&") + option;
}

// Moves an ideal position to where the lens distortion puts it in the picture, in fixed point:
// 10.5 becomes 168. Drawing calls that take this point need shift 4; those without a shift
// argument need it divided by 16.
cv::Point observedPoint(const CameraParam& cam, double ix, double iy)
{
    double ox = 0, oy = 0;
    cameraIdealToObserved(cam, ix, iy, &ox, &oy);
    return {int(std::lround(ox * 16)), int(std::lround(oy * 16))};  // 4 fractional bits for cv drawing
}

// Draws into img itself. found, poses and posed run in parallel, and poses[i] is meaningful just
// where posed[i] is true. cam must already be scaled to the picture's size, as the detections are
// in its pixels.
void drawDetections(cv::Mat& img, const CameraParam& cam, const std::vector<MarkerDetection>& found,
                    const std::vector<std::array<double, 12>>& poses, const std::vector<bool>& posed, double width)
{
    for (std::size_t i = 0; i < found.size(); ++i) {
        const MarkerDetection& d = found[i];
        const cv::Scalar colour = d.id >= 0 ? cv::Scalar(0, 220, 0) : cv::Scalar(0, 0, 255);
        std::vector<cv::Point> poly;
        for (int k = 0; k < 4; ++k) {
            // Straight in ideal coordinates, so sample the edges to follow the distortion.
            for (int s = 0; s < 8; ++s) {
                // t stops at 7/8 because the corner at t = 1 is the first point of the next edge.
                // That gives 32 points without repeats, and polylines closes the outline.
                const double t = s / 8.0;
                const double* a = d.vertex[k];
                const double* b = d.vertex[(k + 1) % 4];
                poly.push_back(observedPoint(cam, a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t));
            }
        }
        cv::polylines(img, poly, true, colour, 2, cv::LINE_AA, 4);
        // dir 1 picks vertex 3, and for dir 0 the % 4 turns the 4 back into vertex 0.
        const double* ul = d.vertex[(4 - d.dir) % 4];
        cv::circle(img, observedPoint(cam, ul[0], ul[1]), 5 * 16, cv::Scalar(255, 0, 255), 2, cv::LINE_AA, 4);
        if (posed[i]) {
            const auto& m = poses[i];
            // Takes a point in marker millimetres through m into camera space and then through the
            // 3x4 projection. Dividing by w gives ideal pixels, which observedPoint distorts.
            auto project = [&](double x, double y, double z) {
                const double X = m[0] * x + m[1] * y + m[2] * z + m[3];
                const double Y = m[4] * x + m[5] * y + m[6] * z + m[7];
                const double Z = m[8] * x + m[9] * y + m[10] * z + m[11];
                const double u = cam.mat[0][0] * X + cam.mat[0][1] * Y + cam.mat[0][2] * Z + cam.mat[0][3];
                const double v = cam.mat[1][0] * X + cam.mat[1][1] * Y + cam.mat[1][2] * Z + cam.mat[1][3];
                const double w = cam.mat[2][0] * X + cam.mat[2][1] * Y + cam.mat[2][2] * Z + cam.mat[2][3];
                return observedPoint(cam, u / w, v / w);
            };
            // The axes are half a marker side long, 40 mm at the default width. Colours are in BGR
            // order, so x is red, y green and z blue.
            const double l = width / 2;
            const cv::Point o = project(0, 0, 0);
            cv::line(img, o, project(l, 0, 0), cv::Scalar(0, 0, 255), 2, cv::LINE_AA, 4);
            cv::line(img, o, project(0, l, 0), cv::Scalar(0, 255, 0), 2, cv::LINE_AA, 4);
            cv::line(img, o, project(0, 0, l), cv::Scalar(255, 0, 0), 2, cv::LINE_AA, 4);
        }
        if (d.id < 0) continue;  // unknown squares: outline and corner only, no label to clutter the view
        char label[64];
        std::snprintf(label, sizeof label, "id %d cf %.2f", d.id, d.cf);
        const cv::Point c = observedPoint(cam, d.pos[0], d.pos[1]);
        // putText takes no shift argument, so the position goes back to whole pixels; the offsets
        // shift the text's lower-left start to bring it roughly over the centre.
        cv::putText(img, label, cv::Point(c.x / 16 - 30, c.y / 16 + 4), cv::FONT_HERSHEY_SIMPLEX, 0.45,
                    cv::Scalar(0, 255, 255), 1, cv::LINE_AA);
    }
}

void printShownLine(std::ostream& out, int frame, std::size_t id, bool held, double opacity, const double shown[3][4])
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "shown %d %zu %s %.3f", frame, id, held ? "held" : "seen", opacity);
    out << buf;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            std::snprintf(buf, sizeof buf, " %.6g", shown[r][c]);
            out << buf;
        }
    out << "\n";
}

// One "shown" line per pattern the viewer would draw this frame: its best detection (the first
// of its id, replaced only by one of strictly higher confidence), steadied; a board's members
// from the board's pose, fitted over every corner of its members seen.
void printShown(std::ostream& out, std::ostream& err, const MarkerTracker& tracker,
                const std::vector<MarkerDetection>& found, double width, std::uint32_t nowMs, int frame,
                std::vector<PoseSteadier>& steadiers, std::vector<BoardTracking>& boards)
{
    // Three passes: the raw pose of each pattern's best detection, one fit and steadying per
    // board, then the output in id order. Boards come before the output because a member's line
    // needs its board's result. steadiers has one entry per pattern, indexed by id.
    const double centre[2] = {0, 0};
    std::vector<const MarkerDetection*> bestOf(steadiers.size(), nullptr);
    std::vector<std::array<double, 12>> raw(steadiers.size());
    std::vector<bool> seen(steadiers.size(), false);
    for (std::size_t id = 0; id < steadiers.size(); ++id) {
        for (const MarkerDetection& d : found)
            if (d.id == static_cast<int>(id) && (bestOf[id] == nullptr || d.cf > bestOf[id]->cf)) bestOf[id] = &d;
        double measured[3][4];
        // seen needs both a detection and a pose that could be computed. raw[id] may be used just
        // where seen[id] is true.
        seen[id] = bestOf[id] != nullptr && tracker.pose(*bestOf[id], centre, width, measured) >= 0;
        // Called before the copy into raw, so what it leaves in measured is what the board fit and
        // the marker's own steadier receive.
        if (seen[id]) steadiers[id].continuePlanarSolution(tracker, *bestOf[id], centre, width, measured);
        std::memcpy(raw[id].data(), measured, sizeof measured);
    }
    std::vector<int> boardOf(steadiers.size(), -1);
    std::vector<BoardFrame> fitted(boards.size());
    std::vector<std::array<double, 12>> boardShown(boards.size());
    std::vector<bool> boardShows(boards.size(), false), boardHeld(boards.size(), false);
    std::vector<double> boardOpacity(boards.size(), 0);
    double K[3][3];
    cameraIntrinsics(tracker.camera(), K);
    for (std::size_t b = 0; b < boards.size(); ++b) {
        const std::vector<int>& members = boards[b].board.members;
        std::vector<const double(*)[4]> poses(members.size(), nullptr);
        std::vector<const MarkerDetection*> detections(members.size(), nullptr);
        // poses and detections line up with members, and a null entry stands for a member not seen
        // in this frame. Member ids count from 0; one beyond the loaded patterns is passed over.
        for (std::size_t k = 0; k < members.size(); ++k) {
            const auto id = static_cast<std::size_t>(members[k]);
            if (id >= steadiers.size()) continue;
            boardOf[id] = static_cast<int>(b);
            if (!seen[id]) continue;
            // The 12 doubles lie row by row, as in a double[3][4], and are read in place, so raw
            // must not be resized while these pointers are in use.
            poses[k] = reinterpret_cast<const double(*)[4]>(raw[id].data());
            detections[k] = bestOf[id];
        }
        fitted[b] = fitBoard(K, std::vector<double>(steadiers.size(), width), poses, detections, boards[b]);
        if (fitted[b].newRefusal)
            err << "markerdetect: frame " << frame << ": " << refusalLine(boards[b].board, fitted[b]) << "\n";
        double shown[3][4];
        bool held = false;
        // Called on frames without a fit too, with a null pose: that is how the steadier learns
        // the board is lost and can hold or fade its last pose.
        boardShows[b] = boards[b].steadier.update(fitted[b].fitted ? &fitted[b].raw[0][0] : nullptr, nowMs, shown,
                                                  &boardOpacity[b], &held);
        boardHeld[b] = held;
        std::memcpy(boardShown[b].data(), shown, sizeof shown);
    }
    for (std::size_t id = 0; id < steadiers.size(); ++id) {
        const int b = boardOf[id];
        double shown[3][4], opacity = 0;
        bool held = false;
        // A member takes its board's pose even when it was not seen itself. If the fit was
        // refused, a member seen in this frame falls back to its own pose, while an unseen one
        // still takes what the board shows, such as a held pose.
        if (b >= 0 && !(fitted[static_cast<std::size_t>(b)].refused && seen[id])) {
            const auto bi = static_cast<std::size_t>(b);
            if (!boardShows[bi]) continue;
            const std::vector<int>& members = boards[bi].board.members;
            const auto k = static_cast<std::size_t>(std::find(members.begin(), members.end(), static_cast<int>(id)) -
                                                    members.begin());
            const double* B = boardShown[bi].data();
            const double* M = boards[bi].board.onBoard[k].data();
            // Multiplies board->camera by member->board, both with an implied last row 0 0 0 1,
            // which is why B's translation is added in column 3 alone. Without rotation, a board
            // at (0, 0, 500) and a member at (100, 0, 0) on it give (100, 0, 500).
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c)
                    shown[r][c] = B[r * 4] * M[c] + B[r * 4 + 1] * M[4 + c] + B[r * 4 + 2] * M[8 + c] +
                                  (c == 3 ? B[r * 4 + 3] : 0.0);
            printShownLine(out, frame, id, boardHeld[bi], boardOpacity[bi], shown);
            continue;
        }
        double measured[3][4];
        std::memcpy(measured, raw[id].data(), sizeof measured);
        // A false result means there is nothing to show, so no line is printed. Markers that went
        // through the board branch do not get here, so their own steadier is not updated on that
        // frame.
        if (!steadiers[id].update(seen[id] ? &measured[0][0] : nullptr, nowMs, shown, &opacity, &held)) continue;
        printShownLine(out, frame, id, held, opacity, shown);
    }
}

}  // namespace

// Returns 0 on success or for help, 2 for bad arguments, and 1 when a file, the source or the
// output folder fails.
int markerDetectMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    ArgReader a(args);
    if (a.flag("help") || a.flag("h")) {
        out << kUsage;
        return 0;
    }
    std::string cameraPath, drawDir;
    a.value("camera", cameraPath);
    a.value("draw", drawDir);
    const std::vector<std::string> patterns = a.values("pattern");
    double width = 80, maxFrames = -1;
    std::string thresholdText;
    a.number("width", width);
    a.value("threshold", thresholdText);
    a.number("frames", maxFrames);
    const bool knownOnly = a.flag("known");
    const bool smooth = a.flag("smooth");
    PoseFilterTuning tuning;
    double holdMs = 0, fadeMs = 0, fps = 30;
    bool steadying = smooth;
    // The call stands left of || so that it runs in any case; the other way round, --smooth would
    // short-circuit it and leave the value unread. Giving the option is enough to turn the shown
    // lines on, even as --hold-ms 0.
    steadying = a.number("min-cutoff", tuning.minCutoffHz) || steadying;
    steadying = a.number("beta", tuning.beta) || steadying;
    steadying = a.number("hold-ms", holdMs) || steadying;
    steadying = a.number("fade-ms", fadeMs) || steadying;
    a.number("fps", fps);
    std::string boardPath;
    steadying = a.value("board", boardPath) || steadying;
    const auto rest = a.rest();
    if (!a.ok()) {
        err << "markerdetect: " << a.error() << "\n" << kUsage;
        return 2;
    }
    if (rest.size() != 1 || cameraPath.empty()) {
        err << "markerdetect: --camera and one VIDEO source are needed\n" << kUsage;
        return 2;
    }
    int threshold = 100;
    if (width <= 0 || (!thresholdText.empty() && parseThresholdText(thresholdText.c_str(), &threshold) < 0)) {
        err << "markerdetect: --width must be above 0 and --threshold 0..255 or auto\n";
        return 2;
    }
    // The !(...) form refuses a NaN as well. Hold and fade times must be whole because they are
    // cast to 32-bit integers later, which would cut off a fraction.
    if (!(tuning.minCutoffHz >= 0.01 && tuning.minCutoffHz <= 100) || !(tuning.beta >= 0 && tuning.beta <= 100) ||
        !(holdMs >= 0 && holdMs <= 60000 && holdMs == std::floor(holdMs)) ||
        !(fadeMs >= 0 && fadeMs <= 60000 && fadeMs == std::floor(fadeMs)) || !(fps > 0 && fps <= 1000)) {
        err << "markerdetect: --min-cutoff must be 0.01..100, --beta 0..100, --hold-ms and --fade-ms whole "
               "numbers 0..60000, --fps above 0 up to 1000\n";
        return 2;
    }
    CameraParam camera;
    if (cameraParamLoad(cameraPath.c_str(), &camera) != 0) {
        err << "markerdetect: " << cameraPath << ": cannot use this camera parameter file\n";
        return 1;
    }
    MarkerTracker tracker;
    // Ids follow the load order and index the steadiers and board members, so a failed load ends
    // the run instead of shifting the later patterns.
    for (const auto& p : patterns) {
        if (tracker.loadPattern(p.c_str()) < 0) {
            err << "markerdetect: " << p << ": cannot use this pattern file\n";
            return 1;
        }
    }
    std::string source = rest[0];
    const bool camera0 = isCamera(source);
    // Files and sequences: every frame once, as fast as they can be read.
    if (!camera0) source = withOption(withOption(source, "loop=0"), "paced=0");
    VideoSource video;
    if (video.open(source.c_str()) != 0) {
        err << "markerdetect: " << rest[0] << ": cannot open the video source\n";
        return 1;
    }
    int vw = 0, vh = 0;
    video.size(&vw, &vh);
    // The calibration has to match the video's pixels. camera itself is replaced, so that the
    // tracker and the drawing work with the same one.
    if (vw != camera.xsize || vh != camera.ysize) {
        CameraParam scaled;
        if (cameraParamChangeSize(camera, vw, vh, &scaled) != 0) {
            err << "markerdetect: cannot scale the camera to the video's " << vw << "x" << vh << "\n";
            return 1;
        }
        camera = scaled;
    }
    if (tracker.setCamera(camera) != 0) {
        err << "markerdetect: cannot set up the camera\n";
        return 1;
    }
    if (!drawDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(drawDir, ec);
        // Tests the outcome instead of ec: a folder that already exists is accepted, and a plain
        // file of that name is refused.
        if (!std::filesystem::is_directory(drawDir)) {
            err << "markerdetect: " << drawDir << ": cannot create the folder\n";
            return 1;
        }
    }
    if (video.start() != 0) {
        err << "markerdetect: " << rest[0] << ": cannot start the video source\n";
        return 1;
    }
    std::vector<BoardTracking> boards;
    if (!boardPath.empty()) {
        const SettingsFile ini = SettingsFile::fromPath(boardPath);
        bool any = false;
        // Stops at the first section that has MARKERS. This tells a file without boards apart from
        // one whose boards were all refused, which is caught after the loop below.
        for (int b = 1; b <= 50 && !any; ++b) any = ini.hasKey(numberedName("BOARD", b), "MARKERS");
        if (!any) {
            err << "markerdetect: " << boardPath << ": no [BOARDb] section with MARKERS=...\n";
            return 1;
        }
        for (const MarkerBoard& board : readMarkerBoards(ini, static_cast<int>(patterns.size()), boardPath.c_str())) {
            // Each board has its own steadier, with the same settings as those of the single
            // markers, so boards are held and faded independently.
            BoardTracking t;
            t.board = board;
            t.steadier = PoseSteadier(
                smooth, tuning, HoldTiming{static_cast<std::uint32_t>(holdMs), static_cast<std::uint32_t>(fadeMs)});
            boards.push_back(t);
        }
        if (boards.empty()) {
            err << "markerdetect: " << boardPath << ": no board can be used\n";
            return 1;
        }
    }
    out << "# frame id cf dir x0 y0 x1 y1 x2 y2 x3 y3 (ideal px) m00 .. m23 (marker->camera, mm)\n";
    std::vector<PoseSteadier> steadiers(patterns.size(), PoseSteadier(smooth, tuning,
                                                                      HoldTiming{static_cast<std::uint32_t>(holdMs),
                                                                                 static_cast<std::uint32_t>(fadeMs)}));
    if (steadying) out << "# shown frame id state opacity m00 .. m23 (the pose the viewer would show)\n";
    // A camera that gives no frame for this long is taken as gone.
    const auto endWait = std::chrono::duration<double>(5.0);
    // Starting from now gives up on a camera that delivers no first frame after the same wait as
    // one that stops later.
    auto lastFrame = std::chrono::steady_clock::now();
    int frame = 0;
    char buf[128];
    // A negative maxFrames, the default, means no limit; --frames 10 handles frames 0 to 9.
    while (maxFrames < 0 || frame < maxFrames) {
        VideoImage image = video.newestImage();
        if (!image) {
            if (!camera0) break;  // unpaced and not looping: no image means the end
            if (std::chrono::steady_clock::now() - lastFrame > endWait) break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            continue;
        }
        lastFrame = std::chrono::steady_clock::now();
        std::vector<MarkerDetection> found = tracker.detect(image, threshold);
        std::vector<std::array<double, 12>> poses(found.size());
        std::vector<bool> posed(found.size(), false);
        for (std::size_t i = 0; i < found.size(); ++i) {
            const MarkerDetection& d = found[i];
            // Skipped detections keep their place in found and leave posed[i] false, so index i
            // still matches across the three vectors.
            if (knownOnly && d.id < 0) continue;
            double m[3][4];
            const double centre[2] = {0, 0};
            posed[i] = tracker.pose(d, centre, width, m) >= 0;
            std::snprintf(buf, sizeof buf, "%d %d %.4f %d", frame, d.id, d.cf, d.dir);
            out << buf;
            for (const auto& v : d.vertex) {
                std::snprintf(buf, sizeof buf, " %.4f %.4f", v[0], v[1]);
                out << buf;
            }
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c) {
                    // Without a pose the twelve values are NAN, so a detection line keeps its 24
                    // fields and readers can split by position.
                    poses[i][std::size_t(r * 4 + c)] = posed[i] ? m[r][c] : NAN;
                    std::snprintf(buf, sizeof buf, " %.6g", poses[i][std::size_t(r * 4 + c)]);
                    out << buf;
                }
            out << "\n";
        }
        // The time comes from the frame number, not the wall clock, so the steadying does not
        // depend on how fast frames are read: frame 45 at 30 fps is 1500 ms.
        if (steadying)
            printShown(out, err, tracker, found, width, static_cast<std::uint32_t>(std::llround(frame * 1000.0 / fps)),
                       frame, steadiers, boards);
        if (!drawDir.empty()) {
            // view wraps the source's pixels without copying them, with stride as the row length.
            // Drawing goes to the clone, so the source's own buffer, const behind the cast, is not
            // changed.
            cv::Mat view(image.height, image.width, CV_8UC3, const_cast<std::uint8_t*>(image.pixels),
                         std::size_t(image.stride));
            cv::Mat canvas = view.clone();
            if (knownOnly) {
                std::vector<MarkerDetection> known;
                std::vector<std::array<double, 12>> kp;
                std::vector<bool> kd;
                for (std::size_t i = 0; i < found.size(); ++i)
                    if (found[i].id >= 0) {
                        known.push_back(found[i]);
                        kp.push_back(poses[i]);
                        kd.push_back(posed[i]);
                    }
                drawDetections(canvas, camera, known, kp, kd, width);
            } else {
                drawDetections(canvas, camera, found, poses, posed, width);
            }
            std::snprintf(buf, sizeof buf, "frame_%05d.png", frame);
            const std::string path = (std::filesystem::path(drawDir) / buf).string();
            if (!cv::imwrite(path, canvas)) {
                // This early return has to hand the image back itself, since it leaves before the
                // release at the end of the loop.
                video.release();
                err << "markerdetect: " << path << ": cannot write the picture\n";
                return 1;
            }
        }
        // Comes after detection and drawing because both read image.pixels.
        video.release();
        ++frame;
    }
    video.stop();
    video.close();
    out.flush();
    std::snprintf(buf, sizeof buf, "%d", frame);
    err << "markerdetect: " << buf << " frame(s)\n";
    return 0;
}
