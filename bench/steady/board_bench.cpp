/*
 * Measures how well a card of four markers is placed while up to three of them are hidden, and
 * what the board fit costs per frame. Synthetic frames with known poses go through the detector;
 * each marker's own pose and the pose fitted to the board are then scored against the known ones.
 * Detections of the uncovered series are kept and replayed for the timing, so rendering and
 * detection stay outside the clock. Index m selects the layout row, the rendered face, the pattern
 * id and the board member, so these must be filled in the same order.
 */
#include "board_bench.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_image_view.h"
#include "toolkit/markers.h"
#include "toolkit/scene_render.h"
#include "tracking/board.h"
#include "tracking/board_tracking.h"
#include "tracking/pose_filter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMarkerMm = 80;
constexpr double kModelHeightMm = 100;  // the error is measured at the top of a model this tall
// A 2 x 2 card, 110 mm between centres; marker 1 at the origin.
const double kLayout[4][6] = {{0, 0, 0, 0, 0, 0}, {110, 0, 0, 0, 0, 0}, {0, -110, 0, 0, 0, 0}, {110, -110, 0, 0, 0, 0}};
const double kCentre[2] = {0, 0};

struct Frame {
    cv::Mat image;
    double truth[4][3][4];  // each marker -> camera, mm
};

// Distance in mm between the places where the two poses put the point (0, 0, kModelHeightMm): each
// coordinate is column 2 times 100 plus the translation. A pose tilted wrong by 1 degree with the
// right translation scores about 1.75 mm; a turn about the model's own upright axis does not
// count.
double topError(const double shown[3][4], const double truth[3][4])
{
    double e = 0;
    for (int i = 0; i < 3; ++i) {
        const double d = (shown[i][2] - truth[i][2]) * kModelHeightMm + shown[i][3] - truth[i][3];
        e += d * d;
    }
    return std::sqrt(e);
}

// Product of two 3 x 4 transforms whose fourth row is taken as 0 0 0 1, which is why a's
// translation enters in column 3 alone. `out` must not be `a` or `b`, as it is written while they
// are still being read.
void compose(const double a[3][4], const double b[3][4], double out[3][4])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + (j == 3 ? a[i][3] : 0.0);
}

// A slowly drifting card at about 800 mm, tilted 25 degrees; `covered` markers hidden under grey
// patches a little larger than the marker with its quiet zone.
std::vector<Frame> renderCard(const SceneRenderer& renderer, const std::vector<RenderMarker>& faces, int frames,
                              int covered)
{
    std::vector<Frame> out;
    for (int f = 0; f < frames; ++f) {
        // The drift per frame is small: by frame 20 the turn has gone from 10 to 11 degrees and
        // the card has moved 2 mm in x.
        const double tilt = 25 * kPi / 180, turn = (10 + 0.05 * f) * kPi / 180;
        const cv::Matx33d Rx(1, 0, 0, 0, std::cos(tilt), -std::sin(tilt), 0, std::sin(tilt), std::cos(tilt));
        const cv::Matx33d Rz(std::cos(turn), -std::sin(turn), 0, std::sin(turn), std::cos(turn), 0, 0, 0, 1);
        // The diagonal matrix turns y and z round, so that the markers' z axis points back towards
        // the camera instead of away from it.
        const cv::Matx33d R = cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1) * Rx * Rz;
        // (55, -55, 0) is the middle of the four centres in kLayout. Taking its rotated position
        // off makes the card tilt and turn about its middle, which lands at (0.1 f, 0, 800).
        const cv::Vec3d t = cv::Vec3d(0.1 * f, 0, 800) - R * cv::Vec3d(55, -55, 0);
        Frame frame;
        std::vector<RenderPlacement> placements;
        std::vector<RenderOccluder> occluders;
        for (int m = 0; m < 4; ++m) {
            double onBoard[3][4];
            boardPoseFromXyzRpy(kLayout[m], onBoard);
            RenderPlacement p;
            p.marker = &faces[static_cast<std::size_t>(m)];
            cv::Matx33d Rm;
            cv::Vec3d tm;
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) Rm(i, j) = onBoard[i][j];
                tm[i] = onBoard[i][3];
            }
            p.rotation = R * Rm;
            p.translation = R * tm + t;
            placements.push_back(p);
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) frame.truth[m][i][j] = p.rotation(i, j);
                frame.truth[m][i][3] = p.translation[i];
            }
            // Markers are hidden from index 0 upwards, so marker 1 is the first to go and the
            // fourth stays in view in each series.
            if (m < covered) {
                RenderOccluder o;
                // 56 mm each way from the centre. The neighbour's near edge is at 110 - 40 = 70
                // mm, so a patch does not reach the next marker's face. The corners go through the
                // marker's pose, so the patch tilts with the card.
                const double h = kMarkerMm * 0.7;
                for (const cv::Vec3d& c :
                     {cv::Vec3d(-h, h, 0), cv::Vec3d(h, h, 0), cv::Vec3d(h, -h, 0), cv::Vec3d(-h, -h, 0)})
                    o.polygon.push_back(renderer.projectObserved(p.rotation * c + p.translation));
                occluders.push_back(o);
            }
        }
        RenderEffects effects;
        effects.noise = 2;
        // Gives each frame of each series its own seed, repeatable from run to run: frame 5 with
        // two covered gets 2006. This holds while a series has at most 1000 frames.
        effects.seed = static_cast<unsigned>(1000 * covered + f + 1);
        frame.image = renderer.render(cv::Mat(), placements, occluders, effects, nullptr);
        out.push_back(frame);
    }
    return out;
}

// Used for both methods, but rmsMm covers different sets: marker 1's top for the single marker,
// the tops of the four members for the board.
struct Figures {
    int shown = 0;     // frames in which marker 1's model is shown
    double rmsMm = 0;  // RMS error of the models' tops (every member shown), mm
    int refused = 0;   // frames refused (board only)
};

}  // namespace

void printBoardSection(const CameraParam& camera, bool quick)
{
    const int frames = quick ? 30 : 90;
    const SceneRenderer renderer(camera, 2);
    std::vector<RenderMarker> faces;
    MarkerTracker tracker;
    tracker.setCamera(camera);
    // The same picture makes the rendered face and the tracker's pattern. The loops below compare
    // detection ids with m, so patterns must be added in the order of kLayout.
    for (unsigned m = 0; m < 4; ++m) {
        const cv::Mat picture = randomCellPattern(21 + m);
        faces.push_back(RenderMarker{markerFaceFromPattern(picture), kMarkerMm, 0.25});
        tracker.addPattern(patternFromPicture(picture));
    }
    MarkerBoard board;
    board.number = 1;
    for (int m = 0; m < 4; ++m) {
        double onBoard[3][4];
        boardPoseFromXyzRpy(kLayout[m], onBoard);
        std::array<double, 12> flat;
        std::memcpy(flat.data(), onBoard, sizeof onBoard);
        board.members.push_back(m);
        board.onBoard.push_back(flat);
    }
    double K[3][3];
    cameraIntrinsics(camera, K);
    const std::vector<double> widths(4, kMarkerMm);

    std::printf(
        "\nboard: 4 markers of %.0f mm, 110 mm apart, at 800 mm tilted 25 deg, %d frames; error at the top of "
        "a %.0f mm model\n",
        kMarkerMm, frames, kModelHeightMm);
    std::printf("%-16s | %-26s | %-19s | %-26s\n", "covered", "marker 1 alone: shown / mm", "best single: mm",
                "board: shown / mm / refused");
    std::vector<std::vector<MarkerDetection>> allSeen;  // for the cost below
    for (int covered = 0; covered < 4; ++covered) {
        const std::vector<Frame> card = renderCard(renderer, faces, frames, covered);
        Figures alone, fromBoard;
        double singleSum[4] = {}, boardSum = 0;
        int singleCount[4] = {}, boardCount = 0;
        // Made anew for each series, so that nothing it holds passes from one covering to the
        // next. Smoothing is off and the hold times are zero because the score is taken from the
        // raw fit.
        BoardTracking tracking;
        tracking.board = board;
        tracking.steadier = PoseSteadier(false, PoseFilterTuning{}, HoldTiming{});
        for (std::size_t f = 0; f < card.size(); ++f) {
            const std::vector<MarkerDetection> found = tracker.detect(videoImageOf(card[f].image), 100);
            if (covered == 0) allSeen.push_back(found);
            // Storage behind the pointers in `poses`. It is sized up front and must neither grow
            // nor go away before fitBoard returns; `detections` likewise points into `found`.
            std::vector<std::array<double, 12>> raw(4);
            std::vector<const double(*)[4]> poses(4, nullptr);
            std::vector<const MarkerDetection*> detections(4, nullptr);
            for (int m = 0; m < 4; ++m) {
                for (const MarkerDetection& d : found)
                    if (d.id == m && (detections[m] == nullptr || d.cf > detections[m]->cf)) detections[m] = &d;
                double T[3][4];
                // A marker without a usable pose gets null in both lists, so that `poses` and
                // `detections` agree on who was seen. The null test has to come first, since the
                // second one dereferences the pointer.
                if (detections[m] == nullptr || tracker.pose(*detections[m], kCentre, kMarkerMm, T) < 0) {
                    detections[m] = nullptr;
                    continue;
                }
                std::memcpy(raw[m].data(), T, sizeof T);
                poses[m] = reinterpret_cast<const double(*)[4]>(raw[m].data());
                const double e = topError(T, card[f].truth[m]);
                singleSum[m] += e * e;
                ++singleCount[m];
                if (m == 0) ++alone.shown;
            }
            const BoardFrame fit = fitBoard(K, widths, poses, detections, tracking);
            fromBoard.refused += fit.refused ? 1 : 0;
            // Frames without a fit add nothing to the error, so the RMS has to be read together
            // with the number of frames shown.
            if (!fit.fitted) continue;
            ++fromBoard.shown;
            // Scores covered members too: their poses follow from the board's pose and the layout,
            // even when a single marker was seen.
            for (int m = 0; m < 4; ++m) {
                double onBoard[3][4], shown[3][4];
                std::memcpy(onBoard, board.onBoard[static_cast<std::size_t>(m)].data(), sizeof onBoard);
                compose(fit.raw, onBoard, shown);
                const double e = topError(shown, card[f].truth[m]);
                boardSum += e * e;
                ++boardCount;
            }
        }
        double best = 1e300;
        // The best marker is picked per series by its RMS, not frame by frame. Markers without a
        // pose are passed over, which also avoids dividing by zero.
        for (int m = 0; m < 4; ++m)
            if (singleCount[m] > 0) best = std::min(best, std::sqrt(singleSum[m] / singleCount[m]));
        // NAN rather than 0 when nothing was measured, because 0 would read as a perfect result.
        alone.rmsMm = singleCount[0] > 0 ? std::sqrt(singleSum[0] / singleCount[0]) : NAN;
        fromBoard.rmsMm = boardCount > 0 ? std::sqrt(boardSum / boardCount) : NAN;
        const std::string name = covered == 0 ? "none" : covered == 1 ? "1" : covered == 2 ? "1, 2" : "1, 2, 3";
        std::printf("%-16s | %5d / %-6.3f             | %-19.3f | %5d / %-6.3f / %-3d\n", name.c_str(), alone.shown,
                    alone.rmsMm, best, fromBoard.shown, fromBoard.rmsMm, fromBoard.refused);
    }

    // Cost: the board's fit over its four members' corners, its filter and hold, the members'
    // shown poses; the members' own poses (which a frame computes anyway) are taken as given.
    std::vector<std::vector<std::array<double, 12>>> rawPoses;
    for (const auto& found : allSeen) {
        std::vector<std::array<double, 12>> raw(4);
        for (int m = 0; m < 4; ++m)
            for (const MarkerDetection& d : found)
                if (d.id == m) {
                    double T[3][4];
                    tracker.pose(d, kCentre, kMarkerMm, T);
                    std::memcpy(raw[m].data(), T, sizeof T);
                }
        rawPoses.push_back(raw);
    }
    std::vector<double> runs;
    for (int run = 0; run < 9; ++run) {
        BoardTracking tracking;
        tracking.board = board;
        tracking.steadier = PoseSteadier(true, PoseFilterTuning{}, HoldTiming{500, 200});
        // Gathers results so that the compiler cannot drop the composed poses as unused; adding
        // sink * 0 to the run time keeps the dependency without changing the figure.
        double sink = 0;
        const int repeats = 10;
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < repeats; ++r)
            for (std::size_t f = 0; f < allSeen.size(); ++f) {
                std::vector<const double(*)[4]> poses(4, nullptr);
                std::vector<const MarkerDetection*> detections(4, nullptr);
                // If an id was found twice, the later detection wins here as it does when rawPoses
                // is filled, so corners and pose belong together.
                for (const MarkerDetection& d : allSeen[f])
                    if (d.id >= 0 && d.id < 4) {
                        detections[d.id] = &d;
                        poses[d.id] = reinterpret_cast<const double(*)[4]>(rawPoses[f][d.id].data());
                    }
                const BoardFrame fit = fitBoard(K, widths, poses, detections, tracking);
                double shown[3][4], opacity = 0, member[3][4], onBoard[3][4];
                bool held = false;
                // Time runs on across the repeats, so the steadier does not see the clock jump
                // back: with 90 frames, the second repeat starts at 90 * 33 = 2970 ms.
                const auto now = static_cast<std::uint32_t>((r * allSeen.size() + f) * 33);
                if (tracking.steadier.update(fit.fitted ? &fit.raw[0][0] : nullptr, now, shown, &opacity, &held))
                    for (int m = 0; m < 4; ++m) {
                        std::memcpy(onBoard, board.onBoard[static_cast<std::size_t>(m)].data(), sizeof onBoard);
                        compose(shown, onBoard, member);
                        sink += member[0][3];
                    }
            }
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        runs.push_back(us / static_cast<double>(repeats * allSeen.size()) + sink * 0);
    }
    std::sort(runs.begin(), runs.end());
    // The 10 in the frame count repeats the value of `repeats` and has to change with it. The
    // median is element 4 of the nine sorted runs, which a few disturbed runs do not shift much.
    std::printf(
        "board cost, 4 markers per frame (one fit over 16 corners, filter and hold, 4 shown poses): %.2f us "
        "(median of 9 runs of %zu frames)\n",
        runs[runs.size() / 2], 10 * allSeen.size());
}
