// Detection and pose on synthetic frames with known poses.

#include "synth.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

// Renders marker images with known rotation and translation, runs the tracker on them, and
// compares ids, directions, corners and poses with what was drawn. Library loads four patterns so
// that a pattern's id equals the index of its texture, and the tests lean on that equality when
// they name expected ids. runGrid turns a GridOptions into one rendered frame per grid step and
// sums the outcome in a GridFigures, which the tests print and then hold to limits. Other tests
// place markers by hand for cases a grid does not reach, such as unknown patterns, cut-off markers
// and touching markers.
struct Library {
    std::vector<cv::Mat> textures;
    MarkerTracker tracker;
    Library()
    {
        EXPECT_EQ(tracker.setCamera(synth::testCamera()), 0);
        const std::vector<cv::Mat> inners = {synth::glyphInner("K", 256), synth::glyphInner("7", 256),
                                             synth::glyphInner("R", 256), synth::blockInner(5, 256)};
        for (const cv::Mat& inner : inners) {
            EXPECT_EQ(tracker.addPattern(synth::patternOf(inner)), static_cast<int>(textures.size()));
            textures.push_back(synth::markerWithMargin(inner));
        }
    }
};

// Running totals of one runGrid call. Sums are kept raw and turned into means only when read, so a
// reader must divide by found or frames, guarding against zero as print does.
struct GridFigures {
    int frames = 0;
    int found = 0;    // right id
    int wrongId = 0;  // a known id other than the one shown
    int wrongDir = 0;
    double maxTransRel = 0, sumTransRel = 0;  // translation error / distance
    double maxRotDeg = 0, sumRotDeg = 0;
    double sumCornerPx = 0, maxCornerPx = 0;  // mean corner error per frame (ideal px)
    double sumReprojPx = 0;                   // pose's own RMS corner error
    double detectSeconds = 0;
    // Starts at 1 and only falls, so it still reads 1 when nothing was found.
    double minFoundCf = 1;  // lowest confidence of a right detection
    void print(const char* name) const
    {
        // The max(1, ...) divisors keep a run with no frames or no finds from dividing by zero; it
        // then prints zeros.
        std::printf(
            "[figures] %s: frames %d, found %.2f%%, wrong id %d, wrong dir %d, translation err mean %.3f%% "
            "max %.3f%% of distance, rotation err mean %.3f max %.3f deg, corner err mean %.3f max %.3f px, "
            "pose rms %.3f px, detect+pose %.3f ms/frame\n",
            name, frames, 100.0 * found / std::max(1, frames), wrongId, wrongDir,
            100 * sumTransRel / std::max(1, found), 100 * maxTransRel, sumRotDeg / std::max(1, found), maxRotDeg,
            sumCornerPx / std::max(1, found), maxCornerPx, sumReprojPx / std::max(1, found),
            1000 * detectSeconds / std::max(1, frames));
        std::printf("[figures] %s: lowest cf of a right detection %.3f\n", name, minFoundCf);
    }
};

// The defaults give 8 distances x 6 tilts x 8 turns = 384 frames. Tests overwrite single fields
// for other grids, and zero noise or blur skips that step altogether.
struct GridOptions {
    std::vector<double> distances{300, 400, 500, 600, 700, 800, 900, 1000};
    std::vector<double> tilts{0, 10, 20, 30, 40, 50};
    int turnsPerCell = 8;
    double noiseSigma = 0;  // grey levels
    double blurSigma = 0;   // pixels
    unsigned clutter = 0;
};

// Each step picks a pattern, renders it at a known pose, detects it, and scores the best detection
// with the right id. The counter n runs on across cells and drives pattern, turn and tilt axis, so
// changing the loop order or the turn count changes which poses are tested.
GridFigures runGrid(Library& lib, const GridOptions& opt)
{
    synth::Renderer renderer(synth::testCamera());
    const cv::Mat bg = renderer.background(190, opt.clutter);
    GridFigures g;
    // A fixed seed, restarted on each call, gives the same marker positions for the same grid, so
    // figures from two runs can be compared.
    std::mt19937 rng(1234);
    int n = 0;
    for (double distance : opt.distances)
        for (double tilt : opt.tilts)
            for (int k = 0; k < opt.turnsPerCell; ++k, ++n) {
                // Cycles through the loaded patterns; this index is also the id the tracker must
                // return.
                const int which = n % static_cast<int>(lib.textures.size());
                synth::MarkerPlacement m;
                m.texture = lib.textures[which];
                m.widthMm = 80;
                // Even steps over the circle plus an offset of 0 to 28 degrees, so cells do not
                // repeat the same turns. With 8 turns, n = 13 is k = 5 of the second cell: 45 * 5
                // + 7 * 3 = 246 degrees.
                const double turn = (360.0 / opt.turnsPerCell) * k + 7.0 * (n % 5);
                const double axis = 37.0 * n;
                synth::markerRotation(turn, tilt, axis, m.R);
                // Spread the markers over the image (well inside it).
                const double ox = std::uniform_real_distribution<double>(-0.25, 0.25)(rng);
                // Both fractions are drawn once per frame, before the shrinking below, so the
                // number of retries does not shift the random sequence of later frames.
                const double oy = std::uniform_real_distribution<double>(-0.2, 0.2)(rng);
                m.t[2] = distance;
                // Keep the whole marker with its quiet zone in the image.
                for (double shrink = 1.0; shrink > 0.01; shrink *= 0.7) {
                    // The offsets scale with distance, so a fraction lands at about the same image
                    // position at any depth: 0.25 at f = 640 is 160 pixels from the centre. Each
                    // retry pulls the marker towards the optical axis by a factor of 0.7.
                    m.t[0] = ox * distance * shrink;
                    m.t[1] = oy * distance * shrink;
                    bool inside = true;
                    for (int c = 0; c < 4; ++c) {
                        // The four c values give (-60, 60), (60, 60), (60, -60) and (-60, -60).
                        // The black square reaches 40 mm from the centre and is two thirds of the
                        // texture, so the texture with its margin reaches 60 mm.
                        const auto p = renderer.project(m, c % 3 ? 60 : -60, c < 2 ? 60 : -60);
                        inside = inside && p[0] > 3 && p[1] > 3 && p[0] < 636 && p[1] < 476;
                    }
                    if (inside) break;
                }
                cv::Mat frame = renderer.render(bg, {m});
                // Blur comes before noise, otherwise it would smooth the noise and the grey-level
                // sigma asked for would not be what the detector sees. The zero kernel size lets
                // OpenCV derive it from sigma.
                if (opt.blurSigma > 0) cv::GaussianBlur(frame, frame, cv::Size(0, 0), opt.blurSigma);
                if (opt.noiseSigma > 0) {
                    // Signed 16-bit values are needed to hold negative noise and sums beyond 255.
                    // The conversion back saturates, so 250 + 8 becomes 255 and 3 - 8 becomes 0
                    // instead of wrapping round.
                    cv::Mat noise(frame.size(), CV_16SC3);
                    // Draws from OpenCV's own default generator, not from rng, so the noise
                    // depends on what was drawn before in the same thread.
                    cv::randn(noise, 0, opt.noiseSigma);
                    cv::Mat wide;
                    frame.convertTo(wide, CV_16SC3);
                    wide += noise;
                    wide.convertTo(frame, CV_8UC3);
                }
                ++g.frames;
                // The clock starts after rendering and stops before any diagnostic output, so the
                // time covers detection plus, when the marker was found, the pose.
                const auto t0 = std::chrono::steady_clock::now();
                const MarkerDetection* list = nullptr;
                int count = 0;
                EXPECT_EQ(lib.tracker.detect(synth::view(frame), 100, &list, &count), 0);
                // Points into the list that detect handed out, so it must be used up before the
                // next detect call on this tracker.
                const MarkerDetection* best = nullptr;
                for (int i = 0; i < count; ++i) {
                    // Keeps the most confident detection with the right id. A weaker duplicate of
                    // that id falls through to the second test and fails it, so it is not counted
                    // as wrong; neither is an unknown square with id -1. Wrong ids count per
                    // detection, even in frames where the right one is found too.
                    if (list[i].id == which && (!best || list[i].cf > best->cf)) best = &list[i];
                    else if (list[i].id >= 0 && list[i].id != which) ++g.wrongId;
                }
                double trans[3][4];
                const double centre[2] = {0, 0};
                double rms = -1;
                // The width must equal m.widthMm and the centre must be the marker's origin, or
                // the translation would not be comparable with m.t. Without a detection, trans
                // stays unset, which is why the miss branch leaves the iteration before it is
                // read.
                if (best) rms = lib.tracker.pose(*best, centre, 80.0, trans);
                g.detectSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                if (!best) {
                    // Setting the variable to any value, even an empty one, turns the diagnostics
                    // on; the asserted figures are the same either way.
                    if (std::getenv("TRACKING_TEST_VERBOSE"))
                        std::printf(
                            "miss: distance %.0f tilt %.0f turn %.0f axis %.0f pos %.0f %.0f, %d detections%s\n",
                            distance, tilt, turn, axis, m.t[0], m.t[1], count,
                            count ? (list[0].id < 0 ? " (first unknown)" : "") : "");
                    // The name carries n, which restarts in each runGrid call, so a later grid
                    // overwrites an earlier grid's image with the same n.
                    if (std::getenv("TRACKING_TEST_VERBOSE"))
                        cv::imwrite("/tmp/tracking_miss_" + std::to_string(n) + ".png", frame);
                    continue;
                }
                ++g.found;
                g.minFoundCf = std::min(g.minFoundCf, best->cf);
                // Ground-truth corners UL, UR, LR, LL; UL must be vertex[(4 - dir) % 4].
                const double corners[4][2] = {{-40, 40}, {40, 40}, {40, -40}, {-40, -40}};
                double cornerSum = 0;
                bool dirOk = true;
                for (int c = 0; c < 4; ++c) {
                    const auto truth = renderer.project(m, corners[c][0], corners[c][1]);
                    // Undoes the marker's quarter turns so that corner c of the design meets its
                    // own vertex. With dir = 1, corners 0, 1, 2, 3 read vertices 3, 0, 1, 2.
                    const double* v = best->vertex[(4 - best->dir + c) % 4];
                    const double e = std::hypot(v[0] - truth[0], v[1] - truth[1]);
                    // A wrong dir pairs each corner with a neighbouring or opposite one, which is
                    // a side length away and far beyond 3 pixels at the sizes used here. One
                    // corner past the limit is enough.
                    if (e > 3) dirOk = false;
                    cornerSum += e;
                }
                if (!dirOk) {
                    // Such a frame stays in found but adds nothing to the corner, rms, rotation or
                    // translation figures, since its pose would be off by whole quarter turns.
                    ++g.wrongDir;
                    continue;
                }
                g.sumCornerPx += cornerSum / 4;
                g.maxCornerPx = std::max(g.maxCornerPx, cornerSum / 4);
                g.sumReprojPx += rms;
                double R[3][3];
                // The left 3x3 of trans is the rotation and its last column is the translation.
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) R[i][j] = trans[i][j];
                const double rot = synth::rotationErrorDeg(R, m.R);
                const double dt = std::sqrt(std::pow(trans[0][3] - m.t[0], 2) + std::pow(trans[1][3] - m.t[1], 2) +
                                            std::pow(trans[2][3] - m.t[2], 2));
                // Divides by the straight-line distance to the marker's centre, not by depth
                // alone. An error of 4 mm at 800 mm counts as 0.005.
                const double rel = dt / std::sqrt(m.t[0] * m.t[0] + m.t[1] * m.t[1] + m.t[2] * m.t[2]);
                // The 0.8 degree threshold lies below the 1.0 degree limit of the clean grid test,
                // so verbose runs also show frames that come close to failing.
                if (rot > 0.8 && std::getenv("TRACKING_TEST_VERBOSE")) {
                    for (int c = 0; c < 4; ++c) {
                        const auto truth = renderer.project(m, corners[c][0], corners[c][1]);
                        const double* v = best->vertex[(4 - best->dir + c) % 4];
                        std::printf("  corner %d: %.3f %.3f (truth %.3f %.3f) pattern %d\n", c, v[0], v[1], truth[0],
                                    truth[1], which);
                    }
                    cv::imwrite("/tmp/tracking_rot_" + std::to_string(n) + ".png", frame);
                }
                if (rot > 0.8 && std::getenv("TRACKING_TEST_VERBOSE"))
                    std::printf("rotation %.2f deg: distance %.0f tilt %.0f turn %.0f corner err %.3f rms %.3f\n", rot,
                                distance, tilt, turn, cornerSum / 4, rms);
                g.sumRotDeg += rot;
                g.maxRotDeg = std::max(g.maxRotDeg, rot);
                g.sumTransRel += rel;
                g.maxTransRel = std::max(g.maxTransRel, rel);
            }
    return g;
}

}  // namespace

// Undisturbed frames over the default grid carry the strict limits. With 384 frames, 0.99 asks for
// at least 381 finds, so three misses pass, but a single wrong id or direction fails.
TEST(Detection, PoseGridIsFoundWithTheRightIdAndAccuratePose)
{
    Library lib;
    const GridFigures g = runGrid(lib, GridOptions{});
    g.print("clean grid 300-1000 mm, tilt 0-50");
    EXPECT_GE(g.found, 0.99 * g.frames);
    EXPECT_EQ(g.wrongId, 0);
    EXPECT_EQ(g.wrongDir, 0);
    EXPECT_LE(g.maxTransRel, 0.01);
    EXPECT_LE(g.maxRotDeg, 1.0);
    EXPECT_LE(g.sumCornerPx / std::max(1, g.found), 0.3);
}

namespace {

// The translation is in millimetres in camera coordinates, with z as depth. The width is that of
// the black square, not of the whole texture with its margin.
synth::MarkerPlacement place(const cv::Mat& texture, double turn, double tilt, double axis, double x, double y,
                             double z, double width = 80)
{
    synth::MarkerPlacement m;
    m.texture = texture;
    m.widthMm = width;
    synth::markerRotation(turn, tilt, axis, m.R);
    m.t[0] = x;
    m.t[1] = y;
    m.t[2] = z;
    return m;
}

// Adds each comparison as 0 or 1; id -1 would count the unknown squares.
int countId(const std::vector<MarkerDetection>& list, int id)
{
    int n = 0;
    for (const auto& d : list) n += d.id == id;
    return n;
}

}  // namespace

// Squares may be reported in either part, but none may carry an id.
TEST(Detection, FramesWithoutAKnownMarkerGiveNoId)
{
    Library lib;
    synth::Renderer renderer(synth::testCamera());
    int detections = 0;
    double maxUnknownCf = 0;
    // Cluttered scenes (dark shapes, outlines, text) without markers.
    for (unsigned seed = 1; seed <= 10; ++seed) {
        const cv::Mat frame = renderer.render(renderer.background(170, seed), {});
        for (const auto& d : lib.tracker.detect(synth::view(frame), 100)) {
            // Only counted for the printed figures; how many squares the clutter yields is not
            // limited.
            ++detections;
            maxUnknownCf = std::max(maxUnknownCf, d.cf);
            EXPECT_EQ(d.id, -1) << "seed " << seed << " cf " << d.cf;
        }
    }
    // Markers of patterns that are not loaded.
    const std::vector<cv::Mat> unknown = {synth::glyphInner("Q", 256), synth::glyphInner("4", 256),
                                          synth::blockInner(99, 256), synth::blockInner(123, 256)};
    int unknownSeen = 0;
    for (std::size_t i = 0; i < unknown.size(); ++i)
        for (int turn = 0; turn < 360; turn += 90) {
            // Each of the four unknown patterns is shown in four turns, 10, 100, 190 and 280
            // degrees, which gives the 16 sightings expected below.
            const auto m = place(synth::markerWithMargin(unknown[i]), turn + 10, 20, 10.0 * turn, 10, 0, 500);
            const cv::Mat frame = renderer.render(renderer.background(190, 0), {m});
            const auto list = lib.tracker.detect(synth::view(frame), 100);
            for (const auto& d : list) {
                EXPECT_EQ(d.id, -1) << "unknown " << i << " turn " << turn << " cf " << d.cf;
                // Without a matching pattern there is no direction to report, so dir must be 0.
                EXPECT_EQ(d.dir, 0);
                maxUnknownCf = std::max(maxUnknownCf, d.cf);
            }
            unknownSeen += static_cast<int>(list.size());
        }
    std::printf(
        "[figures] no-marker clutter: %d squares reported (all id -1); unknown patterns: %d of 16 seen as id -1\n",
        detections, unknownSeen);
    std::printf("[figures] highest cf of an unknown square: %.3f\n", maxUnknownCf);
    EXPECT_EQ(unknownSeen, 16);  // the square is still reported, as unknown
    // An empty frame gives an empty list.
    const cv::Mat plain = renderer.render(renderer.background(200, 0), {});
    EXPECT_TRUE(lib.tracker.detect(synth::view(plain), 100).empty());
}

// The comparison is by bytes, so it asks for identical results, not merely close ones.
TEST(Detection, SameInputGivesTheSameOutput)
{
    Library lib;
    Library other;
    synth::Renderer renderer(synth::testCamera());
    const cv::Mat frame = renderer.render(
        renderer.background(180, 3),
        {place(lib.textures[0], 10, 30, 0, -60, 20, 600), place(lib.textures[2], 200, 10, 90, 80, -30, 700)});
    const auto first = lib.tracker.detect(synth::view(frame), 100);
    // These must hold first: they make the list non-empty, so the byte comparisons below have
    // known markers to work on.
    ASSERT_GE(countId(first, 0), 1);
    ASSERT_GE(countId(first, 2), 1);
    for (int round = 0; round < 3; ++round) {
        // Round 1 uses a second tracker set up the same way, and the other rounds repeat on the
        // first, so neither history nor the instance may influence the result.
        const auto again = (round == 1 ? other : lib).tracker.detect(synth::view(frame), 100);
        // Must stay an ASSERT, since the memcmp below reads first.size() elements from both lists.
        ASSERT_EQ(again.size(), first.size());
        EXPECT_EQ(std::memcmp(again.data(), first.data(), first.size() * sizeof(MarkerDetection)), 0);
    }
    const double centre[2] = {0, 0};
    double a[3][4], b[3][4];
    for (const auto& d : first)
        if (d.id >= 0) {
            // Both trackers get the same detection, so a difference could come only from the pose
            // step. Squares with id -1 are left out.
            lib.tracker.pose(d, centre, 80, a);
            other.tracker.pose(d, centre, 80, b);
            EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
        }
}

TEST(Detection, HardPlacementsBehaveSensibly)
{
    Library lib;
    synth::Renderer renderer(synth::testCamera());
    const cv::Mat bg = renderer.background(190, 0);
    // Two copies of one pattern: both found with its id.
    {
        const cv::Mat frame = renderer.render(
            bg, {place(lib.textures[1], 0, 10, 0, -90, 0, 600), place(lib.textures[1], 90, 25, 45, 90, 30, 600)});
        const auto list = lib.tracker.detect(synth::view(frame), 100);
        EXPECT_EQ(countId(list, 1), 2);
        EXPECT_EQ(countId(list, 0) + countId(list, 2) + countId(list, 3), 0);
    }
    // Partly outside the image: not reported (its square is not wholly seen), nothing wrong.
    for (double x : {-290.0, 290.0})
        for (double y : {-215.0, 0.0, 215.0}) {
            // At x = 290 and depth 600 the centre lies 290 * 640 / 600 = 309 pixels off the axis,
            // and the square reaches about 43 pixels further, past the image edge. y = 215 does
            // the same vertically with 229 pixels.
            const cv::Mat frame = renderer.render(bg, {place(lib.textures[2], 15, 10, 0, x, y, 600)});
            const auto list = lib.tracker.detect(synth::view(frame), 100);
            EXPECT_EQ(countId(list, 0) + countId(list, 1) + countId(list, 3), 0);
        }
    // From about 20 to 400 pixels wide (80 mm at f = 640: width = 51200 / distance).
    const struct {
        // The nearest placements use small turns because the square must fit. At 130 mm it is 394
        // pixels wide, and a turn of 30 degrees would need 394 * (cos 30 + sin 30) = 538 pixels of
        // height, more than the image has.
        double distance, tilt, turn;
    } sizes[] = {{2560, 0, 30}, {2000, 20, 30}, {1500, 30, 30}, {800, 40, 30},
                 {300, 30, 30}, {160, 20, 5},   {130, 0, 2}};
    for (const auto& s : sizes) {
        const cv::Mat frame = renderer.render(bg, {place(lib.textures[3], s.turn, s.tilt, 60, 0, 0, s.distance)});
        const auto list = lib.tracker.detect(synth::view(frame), 100);
        EXPECT_EQ(countId(list, 3), 1) << "distance " << s.distance << " (" << 51200 / s.distance << " px)";
    }
    // Tilted up to 70 degrees.
    for (double tilt : {55.0, 60.0, 65.0, 70.0}) {
        // At 400 mm the square is 128 pixels wide, and a tilt of 70 degrees shortens one direction
        // to roughly 128 * cos 70 = 44 pixels.
        const cv::Mat frame = renderer.render(bg, {place(lib.textures[0], 20, tilt, 0, 0, 0, 400)});
        const auto list = lib.tracker.detect(synth::view(frame), 100);
        EXPECT_EQ(countId(list, 0), 1) << "tilt " << tilt;
    }
    // Markers touching each other (no light gap between the borders): two 80 mm markers in
    // one texture. Nothing wrong may be reported.
    {
        const int n = 256;
        // A white canvas of 768 pixels whose middle 512 x 256 holds the two black squares side by
        // side, leaving a margin of 128 pixels left and right and 256 above and below.
        cv::Mat both(3 * n, 3 * n, CV_8UC3, cv::Scalar(255, 255, 255));
        const cv::Mat a = synth::markerWithMargin(synth::glyphInner("K", n / 2));
        const cv::Mat b = synth::markerWithMargin(synth::glyphInner("7", n / 2));
        // Each marker's black square is the middle two thirds of its texture; crop those.
        const int s = a.cols / 3;
        // Source and target rectangles must be the same size for copyTo to write into the canvas.
        // Here 2 * s = 256 = n, from a texture 384 pixels wide.
        a(cv::Rect(s / 2, s / 2, 2 * s, 2 * s)).copyTo(both(cv::Rect(n / 2, n, n, n)));
        b(cv::Rect(s / 2, s / 2, 2 * s, 2 * s)).copyTo(both(cv::Rect(3 * n / 2, n, n, n)));
        // The width again means two thirds of the texture: 512 of 768 pixels are 160 mm, which
        // makes each marker 80 mm.
        const auto pair = place(both, 5, 15, 0, 0, 0, 700, 160);
        const cv::Mat frame = renderer.render(bg, {pair});
        const auto list = lib.tracker.detect(synth::view(frame), 100);
        EXPECT_EQ(countId(list, 2) + countId(list, 3), 0);
        // Edge to edge, the pair is split at its middle: each marker found where it is.
        EXPECT_EQ(countId(list, 0), 1);
        EXPECT_EQ(countId(list, 1), 1);
        for (const auto& d : list) {
            if (d.id < 0) continue;
            // In the pair's coordinates K spans x from -80 to 0 and 7 from 0 to 80, and both have
            // their top at y = 40. Checking the corner shows that each id sits on its own half.
            const auto ul = renderer.project(pair, d.id == 0 ? -80 : 0, 40);
            const double* v = d.vertex[(4 - d.dir) % 4];
            EXPECT_LT(std::hypot(v[0] - ul[0], v[1] - ul[1]), 0.5) << "id " << d.id;
        }
        std::printf("[figures] touching markers: %d reported, K found %d, 7 found %d\n", static_cast<int>(list.size()),
                    countId(list, 0), countId(list, 1));
    }
}

// Harder conditions than the clean grid. Only ids and the share found are asserted; pose accuracy
// is printed for reading.
TEST(Detection, FiguresBeyondTheGridAndWithNoiseAndBlur)
{
    Library lib;
    GridOptions far;
    far.distances = {1100, 1300, 1500};
    far.tilts = {0, 30, 50};
    far.turnsPerCell = 4;
    const GridFigures gFar = runGrid(lib, far);
    gFar.print("beyond: 1100-1500 mm, tilt 0-50");
    EXPECT_EQ(gFar.wrongId, 0);
    // All 36 are found; the bound leaves room for one miss, and a detector that finds nothing fails.
    EXPECT_GE(gFar.found, 0.95 * gFar.frames);

    GridOptions steep;
    steep.distances = {300, 600, 1000};
    steep.tilts = {55, 60, 65, 70};
    steep.turnsPerCell = 4;
    const GridFigures gSteep = runGrid(lib, steep);
    gSteep.print("beyond: 300-1000 mm, tilt 55-70");
    EXPECT_EQ(gSteep.wrongId, 0);
    // 46 of the 48 are found (the two missed lie at 70 degrees, 600 and 1000 mm); the bound leaves
    // room for two more misses.
    EXPECT_GE(gSteep.found, 0.9 * gSteep.frames);

    GridOptions base;
    base.distances = {300, 500, 700, 1000};
    base.tilts = {0, 25, 50};
    base.turnsPerCell = 3;
    const struct {
        const char* name;
        double noise, blur;
        unsigned clutter;
    } cases[] = {{"noise sigma 3", 3, 0, 0},        {"noise sigma 8", 8, 0, 0},
                 {"blur sigma 0.8 px", 0, 0.8, 0},  {"blur sigma 1.5 px", 0, 1.5, 0},
                 {"blur 1.0 + noise 4", 4, 1.0, 0}, {"cluttered background", 0, 0, 17}};
    for (const auto& c : cases) {
        // A fresh copy of base per case keeps one case's noise, blur or clutter out of the next.
        // Each case renders 4 x 3 x 3 = 36 frames, so at least 33 must be found.
        GridOptions o = base;
        o.noiseSigma = c.noise;
        o.blurSigma = c.blur;
        o.clutter = c.clutter;
        const GridFigures g = runGrid(lib, o);
        g.print(c.name);
        EXPECT_EQ(g.wrongId, 0) << c.name;
        EXPECT_GE(g.found, 0.9 * g.frames) << c.name;
    }
}
