/*
 * Checks pattern files from text to detection: parsing and formatting, refusal of bad input, and
 * whether patterns that were saved and loaded give the right id and direction in rendered frames.
 * Most of it rests on one synthetic design, whose values come from a formula and whose four
 * orientations are turned by OpenCV, so the library's own turning is compared with an independent
 * result. Files go to temporary paths, pass through the tracker's loader and are then detected in
 * frames with known poses. The last test is numeric and checks, on random vectors, the bound that
 * lets matching skip templates.
 */
#include "synth.h"
#include "tracker_internal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// The process id in the name keeps test runs going on at the same time from overwriting each
// other's files.
std::string tempPath(const std::string& name)
{
    return std::string(::testing::TempDir()) + "tracking_" + std::to_string(::getpid()) + "_" + name;
}

// Binary mode keeps the CR LF pairs as given. The temporary stream closes at the end of the
// statement, so the file is complete before anyone loads it.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Differs by row, column and channel, so a swapped index or a wrong turn shows up as a wrong
// value. For ch = 1, r = 15, c = 15 the sum is 355, which wraps to 99.
std::uint8_t designValue(int ch, int r, int c) { return static_cast<std::uint8_t>((r * 16 + c * 3 + ch * 70) % 256); }

// Pattern text as another program writes it: every value right-aligned in 4 columns, CR LF
// line ends, a blank line after each orientation; orientations turned counter-clockwise by
// cv::rotate, independently of the library.
std::string handWrittenText()
{
    cv::Mat planes[3];
    for (int ch = 0; ch < 3; ++ch) {
        planes[ch].create(16, 16, CV_8U);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) planes[ch].at<std::uint8_t>(r, c) = designValue(ch, r, c);
    }
    std::string text;
    char cell[8];
    // Writes 4 orientations x 3 channels x 16 rows of 16 values, 3072 numbers in all.
    for (int o = 0; o < 4; ++o) {
        for (int ch = 0; ch < 3; ++ch) {
            for (int r = 0; r < 16; ++r) {
                for (int c = 0; c < 16; ++c) {
                    // Values reach at most 255, so a cell is four characters plus the terminator
                    // and fits the buffer; 99 becomes two blanks and 99.
                    std::snprintf(cell, sizeof cell, "%4d", planes[ch].at<std::uint8_t>(r, c));
                    text += cell;
                }
                text += "\r\n";
            }
            // Turns the channel only after it has been written, so the next pass over o finds it
            // one quarter turn further. The planes are square, so turning in place keeps their
            // size.
            cv::rotate(planes[ch], planes[ch], cv::ROTATE_90_COUNTERCLOCKWISE);
        }
        text += "\r\n";
    }
    return text;
}

}  // namespace

TEST(Pattern, HandWrittenFileLoadsWithItsValues)
{
    const std::string text = handWrittenText();
    Pattern p;
    Failure failure;
    ASSERT_EQ(patternParse(text.data(), text.size(), &p, failure), 0) << failure.reason;
    for (int ch = 0; ch < 3; ++ch)
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) {
                // Indexed by orientation, channel, row and column. Orientation 1 starts with the
                // upright design's upper-right value, designValue(ch, 0, 15), and orientation 3
                // with its lower-left one, designValue(ch, 15, 0).
                ASSERT_EQ(p.brightness[0][ch][r][c], designValue(ch, r, c));
                // Orientation 1 is orientation 0 turned 90 degrees counter-clockwise.
                ASSERT_EQ(p.brightness[1][ch][r][c], designValue(ch, c, 15 - r));
                ASSERT_EQ(p.brightness[2][ch][r][c], designValue(ch, 15 - r, 15 - c));
                ASSERT_EQ(p.brightness[3][ch][r][c], designValue(ch, 15 - c, r));
            }
    const std::string path = tempPath("hand.patt");
    writeText(path, text);
    MarkerTracker tracker;
    // The same text must also pass the route through a file, and the first pattern of a fresh
    // tracker gets id 0.
    EXPECT_EQ(tracker.loadPattern(path.c_str()), 0);
    std::remove(path.c_str());
}

TEST(Pattern, OrientationsFromUprightAreCounterClockwiseTurns)
{
    std::uint8_t upright[16][16][3];
    // The upright array has the channel as its last index, while Pattern has it before row and
    // column, so this also covers the reordering.
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            for (int ch = 0; ch < 3; ++ch) upright[r][c][ch] = designValue(ch, r, c);
    const Pattern p = patternFromUpright(upright);
    // Every orientation matches the hand-written file made with cv::rotate.
    const std::string text = handWrittenText();
    Pattern q;
    Failure failure;
    ASSERT_EQ(patternParse(text.data(), text.size(), &q, failure), 0);
    // Compares the whole struct, so anything Pattern holds beside the brightness values must agree
    // as well.
    EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0);
    // Our writer's text reads back the same.
    const std::string ours = patternFormat(p);
    Pattern back;
    ASSERT_EQ(patternParse(ours.data(), ours.size(), &back, failure), 0);
    EXPECT_EQ(std::memcmp(&p, &back, sizeof p), 0);
}

TEST(Pattern, BadTextIsRefusedWithALineNumber)
{
    const std::string good = handWrittenText();
    const struct {
        std::string text;
        const char* why;
    } cases[] = {
        {"", "data ends after 0"},
        {good.substr(0, good.size() / 2), "data ends"},
        {"12 abc", "line 1: not a number"},
        {"1 2\n3 -4", "line 2: not a number"},
        {"1 2\n\n 300", "line 3: value above 255"},
        {"12x 4", "not a number"},
    };
    for (const auto& c : cases) {
        Pattern p;
        Failure failure;
        EXPECT_EQ(patternParse(c.text.data(), c.text.size(), &p, failure), -1) << c.text;
        EXPECT_NE(failure.reason.find(c.why), std::string::npos) << failure.reason;
        // The parser knows no file, so its record says only "pattern"; loading from a path reports
        // "pattern file" instead.
        EXPECT_EQ(failure.what, "pattern");
    }
}

TEST(Pattern, LoadFailuresPrintTheLayersLineNamingTheFile)
{
    const std::string good = tempPath("good.patt");
    writeText(good, handWrittenText());
    const std::string shortFile = tempPath("short.patt");
    writeText(shortFile, "255 255 255\n");
    const std::string words = tempPath("words.patt");
    writeText(words, "this is not a pattern\n");
    const std::string missing = tempPath("missing.patt");
    const std::string fifo = tempPath("fifo.patt");
    ::unlink(fifo.c_str());
    // Opening a FIFO for reading normally waits for a writer, and none exists here, so a loader
    // that simply opened the path would hang the test. Removing an old entry first lets mkfifo
    // succeed.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    MarkerTracker tracker;
    // Covers paths that cannot be opened, paths that are no regular file, an empty name, and
    // readable files with bad content. /dev/zero never ends, so it has to be refused before
    // reading.
    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {missing, "cannot open"},
        {fifo, "is a FIFO, not a regular file"},
        {"/dev/zero", "is a device, not a regular file"},
        {"", "empty file name"},
        {shortFile, "data ends"},
        {words, "not a number"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(tracker.loadPattern(c.path.c_str()), -1);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("tracking: pattern file \"" + c.path + "\""), std::string::npos) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        // The kept record holds the parts of that line.
        const Failure& kept = trackingLastFailure();
        // The record is read right after the failing load, before the next case can replace it.
        EXPECT_EQ(kept.what, "pattern file");
        EXPECT_EQ(kept.name, c.path);
        // Requires equality, so the failure may print this one line and nothing else.
        EXPECT_EQ(err, "tracking: pattern file \"" + c.path + "\": " + kept.reason + "\n");
    }
    // A failed load must not use up an id, or the numbering below would not start at 0.
    EXPECT_EQ(tracker.patternCount(), 0);
    // Ids 0..49 in load order; the 51st fails.
    for (int i = 0; i < kMaxPatterns; ++i) ASSERT_EQ(tracker.loadPattern(good.c_str()), i);
    ::testing::internal::CaptureStderr();
    // The same file was accepted 50 times under separate ids, so this refusal comes from the limit
    // and not from a repeated pattern.
    EXPECT_EQ(tracker.loadPattern(good.c_str()), -1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(good), std::string::npos) << err;
    EXPECT_NE(err.find("50 patterns"), std::string::npos) << err;
    for (const std::string& f : {good, shortFile, words}) std::remove(f.c_str());
}

TEST(Pattern, WrittenFilesDetectWithTheRightIdAndDirInEveryTurn)
{
    const std::vector<cv::Mat> inners = {synth::glyphInner("F", 256), synth::glyphInner("G", 256),
                                         synth::blockInner(11, 256)};
    MarkerTracker tracker;
    ASSERT_EQ(tracker.setCamera(synth::testCamera()), 0);
    std::vector<cv::Mat> textures;
    for (std::size_t i = 0; i < inners.size(); ++i) {
        const std::string path = tempPath("written" + std::to_string(i) + ".patt");
        ASSERT_EQ(patternSave(path.c_str(), synth::patternOf(inners[i])), 0);
        ASSERT_EQ(tracker.loadPattern(path.c_str()), static_cast<int>(i));
        // Deleting the file straight after loading shows that detection works from the tracker's
        // own data.
        std::remove(path.c_str());
        textures.push_back(synth::markerWithMargin(inners[i]));
    }
    // The hand-written design, made elsewhere, also detects (its marker drawn from its values).
    {
        const std::string text = handWrittenText();
        // Id 3 follows the three patterns loaded from files and matches the index its texture gets
        // in textures.
        ASSERT_EQ(tracker.loadPatternFromMemory(text.data(), text.size(), "hand"), 3);
        cv::Mat inner(16, 16, CV_8UC3);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c)
                for (int ch = 0; ch < 3; ++ch) inner.at<cv::Vec3b>(r, c)[ch] = designValue(ch, r, c);
        // Nearest-neighbour scaling turns each of the 16 x 16 values into a flat block of 16 x 16
        // pixels; interpolation would mix neighbouring values.
        cv::resize(inner, inner, cv::Size(256, 256), 0, 0, cv::INTER_NEAREST);
        textures.push_back(synth::markerWithMargin(inner));
    }
    synth::Renderer renderer(synth::testCamera());
    const cv::Mat bg = renderer.background(200);
    int dirsSeen[4] = {};
    for (std::size_t id = 0; id < textures.size(); ++id)
        for (int turn = 0; turn < 360; turn += 90) {
            synth::MarkerPlacement m;
            m.texture = textures[id];
            m.widthMm = 80;
            // Turns of 5, 95, 185 and 275 degrees should bring out each of the four directions
            // once per marker.
            synth::markerRotation(turn + 5, 15, 30, m.R);
            m.t[0] = 20;
            m.t[1] = -10;
            m.t[2] = 500;
            const cv::Mat frame = renderer.render(bg, {m});
            const auto found = tracker.detect(synth::view(frame), 100);
            // Exactly one detection is needed, since found[0] is used without a search from here
            // on.
            ASSERT_EQ(found.size(), 1u) << "id " << id << " turn " << turn;
            EXPECT_EQ(found[0].id, static_cast<int>(id)) << "turn " << turn;
            EXPECT_GT(found[0].cf, 0.9);
            // The pattern's upper-left corner is vertex[(4 - dir) % 4].
            const auto ul = renderer.project(m, -40, 40);
            // Checks dir against geometry: with dir = 3 the upper-left corner must be vertex 1.
            const double* v = found[0].vertex[(4 - found[0].dir) % 4];
            EXPECT_LT(std::hypot(v[0] - ul[0], v[1] - ul[1]), 0.5) << "id " << id << " turn " << turn;
            ++dirsSeen[found[0].dir];
            // Sampling the detection gives back the upright design.
            std::uint8_t sampled[16][16][3];
            // Sampling has to undo the detected direction. If it returned the design as seen in
            // the image, a tracker loaded with it would report dir 0 for each turn, and the
            // comparison of directions below would fail.
            ASSERT_EQ(tracker.samplePattern(synth::view(frame), found[0], sampled), 0);
            const Pattern again = patternFromUpright(sampled);
            MarkerTracker single;
            single.setCamera(synth::testCamera());
            single.addPattern(again);
            const auto redetected = single.detect(synth::view(frame), 100);
            ASSERT_EQ(redetected.size(), 1u);
            EXPECT_EQ(redetected[0].dir, found[0].dir);
        }
    // Each direction must turn up once per texture, four times in all, so a dir stuck at one value
    // fails.
    for (int d = 0; d < 4; ++d) EXPECT_EQ(dirsSeen[d], static_cast<int>(textures.size())) << "dir " << d;
}

// Matching skips a template when its coarse correlation plus the product of the fine parts'
// lengths cannot reach the best; that sum must never fall below the true correlation.
TEST(Pattern, CoarseBoundNeverFallsBelowTheCorrelation)
{
    using tracking::detail::coarseProjection;
    using tracking::detail::kCoarseBlocks;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> level(0, 255), cells(1, 8);
    // Returns 768 values with zero mean and unit length, so the dot product of two of them is
    // their correlation, between -1 and 1.
    auto randomVector = [&] {
        // Blocks of random size, like printed cells, plus pixel noise.
        std::array<float, 768> v{};
        // Block sides of 1 to 8 pixels vary how much of the vector survives in the coarse part,
        // from fine noise to large flat areas.
        const int block = cells(rng);
        for (int ch = 0; ch < 3; ++ch)
            for (int r = 0; r < 16; r += block)
                for (int c = 0; c < 16; c += block) {
                    const int value = level(rng);
                    for (int y = r; y < std::min(16, r + block); ++y)
                        for (int x = c; x < std::min(16, c + block); ++x)
                            v[ch * 256 + y * 16 + x] = float(value + level(rng) % 7);
                }
        double mean = 0, norm = 0;
        for (float x : v) mean += x;
        mean /= 768;
        for (float& x : v) {
            x = float(x - mean);
            norm += double(x) * x;
        }
        for (float& x : v) x = float(x / std::sqrt(norm));
        return v;
    };
    // Length of what the coarse part leaves out, by Pythagoras: the whole squared length minus the
    // coarse one. This holds only if the projection keeps lengths within the coarse space. The max
    // stops a tiny negative rounding result from becoming NaN under the root.
    auto fineLength = [](const std::array<float, 768>& v, const float* coarse) {
        double whole = 0, part = 0;
        for (float x : v) whole += double(x) * x;
        for (int i = 0; i < kCoarseBlocks; ++i) part += double(coarse[i]) * coarse[i];
        return std::sqrt(std::max(0.0, whole - part));
    };
    double tightest = 1;
    for (int trial = 0; trial < 2000; ++trial) {
        // Each third trial compares a vector with itself, the case where the bound should be met
        // exactly.
        const auto s = randomVector(), t = trial % 3 ? randomVector() : s;
        float cs[kCoarseBlocks], ct[kCoarseBlocks];
        coarseProjection(s.data(), cs);
        coarseProjection(t.data(), ct);
        double dot = 0, coarseDot = 0;
        for (int i = 0; i < 768; ++i) dot += double(s[i]) * t[i];
        for (int i = 0; i < kCoarseBlocks; ++i) coarseDot += double(cs[i]) * ct[i];
        // The correlation is the coarse dot product plus the fine one, and by Cauchy-Schwarz the
        // fine one cannot exceed the product of the fine lengths.
        const double reach = coarseDot + fineLength(s, cs) * fineLength(t, ct);
        // The small allowance covers rounding of the float vectors and projections.
        ASSERT_GE(reach, dot - 1e-6) << "trial " << trial;
        // Tracks the smallest gap, so that a bound which is valid but needlessly loose also fails.
        // For equal vectors, coarse and fine squared lengths add up to 1 and the gap should
        // vanish.
        tightest = std::min(tightest, reach - dot);
    }
    // A vector against itself reaches exactly its correlation of 1.
    EXPECT_LT(tightest, 1e-5);
}
