/*
 * These tests feed short scene scripts, held as strings, to the parser and check the SceneScript
 * it fills or the message it gives on failure. Parsed scripts then go to scriptPoseAt, which turns
 * a marker's keys into a rotation and translation for one frame. The rotation helpers underneath
 * are also checked alone, against matrices and properties that can be worked out by hand. Nothing
 * is read from disk, and each test builds its own script, so they can run in any order.
 */
#include "toolkit/scene_script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// The name "scene.txt" stands in for a file name and appears at the start of error messages, so
// the expectations in BadLinesNameTheLine depend on it.
bool parse(const std::string& text, SceneScript& s, std::string& error)
{
    return parseSceneScript(text.data(), text.size(), "scene.txt", s, error);
}

// Takes the largest gap over the nine elements, so one bound on the result limits every element.
double maxDiff(const cv::Matx33d& a, const cv::Matx33d& b)
{
    double m = 0;
    for (int i = 0; i < 9; ++i) m = std::max(m, std::abs(a.val[i] - b.val[i]));
    return m;
}

TEST(SceneScript, ReadsEveryCommand)
{
    // The layout is varied on purpose: a CRLF line end, a comment after a value, and keys out of
    // frame order, with pose 59 ahead of pose 0 and the hide of tag ahead of its first pose.
    const std::string text =
        "# a scene\r\n"
        "frames 60\n"
        "fps 25\n"
        "background checker 40\n"
        "noise 2.5   # grey levels\n"
        "blur 0.7\n"
        "gradient 0.3 90\n"
        "shadow 0.6 320 240 30 40\n"
        "shadow 0.5 10 20 -15 25 8\n"
        "hotspot 100 120 60 1.5 110\n"
        "vignette 0.65\n"
        "motion 5 45\n"
        "seed 7\n"
        "marker kestrel pattern kestrel.png 80\n"
        "marker tag face tag.png 60 margin 0.5\n"
        "pose 59 kestrel 0 0 900 40 0 90\n"
        "pose 0 kestrel -60 0 500 0 0 0\n"
        "hide 30 tag\n"
        "pose 0 tag 90 40 600 0 30 0\n"
        "occlude 10 20 1 2 3 4\n"
        "occlude-marker 5 6 tag -10 -10 10 10 200\n";
    SceneScript s;
    std::string error;
    ASSERT_TRUE(parse(text, s, error)) << error;
    EXPECT_EQ(s.frameCount(), 60);
    EXPECT_DOUBLE_EQ(s.fps, 25);
    EXPECT_EQ(s.backgroundChecker, 40);
    EXPECT_DOUBLE_EQ(s.noise, 2.5);
    EXPECT_DOUBLE_EQ(s.blur, 0.7);
    EXPECT_DOUBLE_EQ(s.gradient, 0.3);
    EXPECT_DOUBLE_EQ(s.gradientAngle, 90);
    EXPECT_EQ(s.seed, 7u);
    ASSERT_EQ(s.shadows.size(), 2u);
    EXPECT_DOUBLE_EQ(s.shadows[0].amount, 0.6);
    EXPECT_DOUBLE_EQ(s.shadows[0].angle, 30);
    EXPECT_DOUBLE_EQ(s.shadows[0].width, 40);
    EXPECT_DOUBLE_EQ(s.shadows[0].soft, 20);  // default
    EXPECT_DOUBLE_EQ(s.shadows[1].soft, 8);
    ASSERT_EQ(s.hotSpots.size(), 1u);
    EXPECT_DOUBLE_EQ(s.hotSpots[0].x, 100);
    EXPECT_DOUBLE_EQ(s.hotSpots[0].radius, 60);
    EXPECT_DOUBLE_EQ(s.hotSpots[0].gain, 1.5);
    EXPECT_DOUBLE_EQ(s.hotSpots[0].add, 110);
    EXPECT_DOUBLE_EQ(s.vignette, 0.65);
    EXPECT_DOUBLE_EQ(s.motionBlur, 5);
    EXPECT_DOUBLE_EQ(s.motionAngle, 45);
    ASSERT_EQ(s.markers.size(), 2u);
    EXPECT_EQ(s.markers[0].kind, MarkerImageKind::Pattern);
    EXPECT_EQ(s.markers[1].kind, MarkerImageKind::Face);
    EXPECT_DOUBLE_EQ(s.markers[1].width, 60);
    EXPECT_DOUBLE_EQ(s.markers[1].margin, 0.5);
    // The hide line is stored as a key too: three poses and one hide make four.
    ASSERT_EQ(s.keys.size(), 4u);
    // Sorted by marker, then frame, whatever the order in the file.
    EXPECT_EQ(s.keys[0].frame, 0);
    EXPECT_EQ(s.keys[1].frame, 59);
    ASSERT_EQ(s.occluders.size(), 2u);
    // An occluder holds an index into markers: -1 for plain occlude, which names no marker, and 1
    // for tag, the second one defined.
    EXPECT_EQ(s.occluders[0].marker, -1);
    EXPECT_EQ(s.occluders[1].marker, 1);
    EXPECT_DOUBLE_EQ(s.occluders[1].grey, 200);
}

TEST(SceneScript, FrameCountDefaultsToOnePastTheLastKey)
{
    SceneScript s;
    std::string error;
    // Frames count from 0, so a last key at 14 needs frames 0 to 14, which is 15.
    ASSERT_TRUE(parse("marker a pattern a.png 80\npose 0 a 0 0 500 0 0 0\npose 14 a 0 0 600 0 0 0\n", s, error));
    EXPECT_EQ(s.frameCount(), 15);
}

TEST(SceneScript, BadLinesNameTheLine)
{
    struct Case {
        const char* text;
        const char* expect;  // part of the message
    };
    const Case cases[] = {
        {"frames 0\n", "scene.txt:1:"},
        {"\nfps -3\n", "scene.txt:2:"},
        {"jump 3\n", "unknown command \"jump\""},
        {"pose 0 ghost 0 0 500 0 0 0\n", "unknown marker \"ghost\""},
        {"marker a pattern a.png 80\npose 0 a 0 0 -5 0 0 0\n", "scene.txt:2: the marker must be in front"},
        {"marker a pattern a.png 80\npose 0 a 0 0 500 0 0\n", "scene.txt:2:"},
        {"marker a pattern a.png eighty\n", "width"},
        {"marker a tile a.png 80\n", "kind"},
        {"marker a pattern a.png 80\nmarker a pattern b.png 80\n", "defined twice"},
        {"marker a pattern a.png 80\npose 3 a 0 0 500 0 0 0\npose 3 a 0 0 600 0 0 0\n", "two keys for frame 3"},
        {"noise 1e999\n", "scene.txt:1:"},
        {"occlude 9 2 0 0 1 1\n", "frame range"},
        {"gradient 2\n", "gradient"},
        {"background grey 300\n", "background"},
        {"pose 1.5 a 0 0 1 0 0 0\n", "bad frame"},
        {"shadow 1.5 0 0 0 40\n", "shadow"},
        {"shadow 0.5 0 0 0\n", "shadow"},
        {"shadow 0.5 0 0 0 0\n", "shadow"},
        {"hotspot 1 2 0 1\n", "hotspot"},
        {"hotspot 1 2 30 1 300\n", "hotspot"},
        {"vignette -0.1\n", "vignette"},
        {"motion 500\n", "motion"},
        {"motion nan\n", "motion"},
    };
    for (const Case& c : cases) {
        // A fresh script for each case keeps markers and keys of an earlier one from changing the
        // result.
        SceneScript s;
        std::string error;
        EXPECT_FALSE(parse(c.text, s, error)) << c.text;
        EXPECT_NE(error.find(c.expect), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(SceneScript, RotationConventions)
{
    // No turn: facing the camera upright (marker y up is camera -y, z toward the camera).
    EXPECT_LT(maxDiff(markerRotation({0, 0, 0}), cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1)), 1e-12);
    // rz = 90: the marker's x axis points up in the image (counter-clockwise as seen).
    const cv::Matx33d r = markerRotation({0, 0, 90});
    // Column 0 is the marker's x axis in camera coordinates; camera y points down, so -1 in row 1
    // means up.
    EXPECT_NEAR(r(0, 0), 0, 1e-12);
    EXPECT_NEAR(r(1, 0), -1, 1e-12);
    // rx = 30: the top edge (marker +y) comes toward the camera (smaller z).
    EXPECT_NEAR(markerRotation({30, 0, 0})(2, 1), -0.5, 1e-12);
    // ry = 30: the right edge (marker +x) goes away from the camera (larger z).
    EXPECT_NEAR(markerRotation({0, 30, 0})(2, 0), 0.5, 1e-12);
}

TEST(SceneScript, PosesInterpolateHoldAndHide)
{
    SceneScript s;
    std::string error;
    ASSERT_TRUE(
        parse("frames 40\nmarker a pattern a.png 80\n"
              "pose 10 a 0 0 500 0 0 0\npose 20 a 100 0 700 0 0 90\nhide 30 a\n",
              s, error))
        << error;
    cv::Matx33d r;
    cv::Vec3d t;
    EXPECT_FALSE(scriptPoseAt(s, 0, 9, r, t));  // before the first key
    // Frame 15 is halfway between the keys at 10 and 20: x goes 0 to 100 and gives 50, z goes 500
    // to 700 and gives 600.
    ASSERT_TRUE(scriptPoseAt(s, 0, 15, r, t));
    EXPECT_NEAR(t[0], 50, 1e-9);
    EXPECT_NEAR(t[2], 600, 1e-9);
    EXPECT_LT(maxDiff(r, markerRotation({0, 0, 45})), 1e-9);  // slerp halfway
    ASSERT_TRUE(scriptPoseAt(s, 0, 25, r, t));                // holds after the last pose key
    EXPECT_NEAR(t[0], 100, 1e-9);
    EXPECT_LT(maxDiff(r, markerRotation({0, 0, 90})), 1e-9);
    // The hide takes effect on its own frame and lasts to the final one, 39.
    EXPECT_FALSE(scriptPoseAt(s, 0, 30, r, t));
    EXPECT_FALSE(scriptPoseAt(s, 0, 39, r, t));
}

TEST(SceneScript, SlerpKeepsARotation)
{
    // The z angles 170 and -150 differ by 320 as numbers but by only 40 as turns, so the pair
    // crosses the wrap at 180.
    const cv::Matx33d a = markerRotation({10, -40, 170}), b = markerRotation({-60, 25, -150});
    for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        const cv::Matx33d r = slerpRotation(a, b, t);
        // A matrix times its transpose gives the identity for reflections as well, so the
        // determinant must also be +1.
        EXPECT_LT(maxDiff(r * r.t(), cv::Matx33d::eye()), 1e-12);
        EXPECT_NEAR(cv::determinant(r), 1.0, 1e-12);
    }
    EXPECT_LT(maxDiff(slerpRotation(a, b, 0), a), 1e-9);
    EXPECT_LT(maxDiff(slerpRotation(a, b, 1), b), 1e-9);
}

}  // namespace
