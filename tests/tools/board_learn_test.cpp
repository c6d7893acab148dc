// The layout learner's averaging on poses made up here: how frames are weighed, which are left
// out as far off, and what it reports about the views it was given.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tracking/board.h"

namespace {

struct Pose {
    double T[3][4];
};

// Marker -> camera: turned by xyzRpy's angles (degrees) and placed at its x, y, z (mm).
Pose poseOf(double x, double y, double z, double rx, double ry, double rz)
{
    const double v[6] = {x, y, z, rx, ry, rz};
    Pose p;
    boardPoseFromXyzRpy(v, p.T);
    return p;
}

// Member 1 placed by `onCard` relative to a reference seen at `reference`.
Pose memberPose(const Pose& reference, const Pose& onCard)
{
    Pose p;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = j == 3 ? reference.T[i][3] : 0.0;
            for (int k = 0; k < 3; ++k) s += reference.T[i][k] * onCard.T[k][j];
            p.T[i][j] = s;
        }
    return p;
}

void addPair(BoardLayoutLearner& learner, const Pose& reference, const Pose& onCard, double sidePx)
{
    const Pose member = memberPose(reference, onCard);
    learner.addFrame({reference.T, member.T}, {sidePx, sidePx});
}

TEST(BoardLayoutLearner, WeighsFramesBySizeLeavesOutFlipsAndReportsTheViews)
{
    BoardLayoutLearner learner(2);
    // Seen large: 0.3 mm too far along x; seen at half the size: 0.3 mm too near. Each pair's
    // weight goes with the square of its side, so the mean lies at 0.3 * (4 - 1) / (4 + 1).
    const Pose headOn = poseOf(0, 0, 600, 180, 0, 0);
    const Pose tilted = poseOf(0, 0, 600, 180 + 30, 0, 0);
    for (int k = 0; k < 5; ++k) {
        addPair(learner, headOn, poseOf(120.3, 0, 0, 0, 0, 0), 100);
        addPair(learner, tilted, poseOf(119.7, 0, 0, 0, 0, 0), 50);
    }
    // Two frames with the planar pose flipped: the member tilted 8 degrees off the card.
    for (int k = 0; k < 2; ++k) addPair(learner, headOn, poseOf(120, 0, 0, 8, 0, 0), 100);

    double onBoard[3][4];
    BoardLearnStats stats;
    ASSERT_TRUE(learner.layout(1, onBoard, &stats));
    EXPECT_NEAR(onBoard[0][3], 120 + 0.3 * 3 / 5, 1e-6);
    EXPECT_NEAR(onBoard[1][3], 0, 1e-6);
    EXPECT_NEAR(onBoard[2][1], 0, 1e-9) << "a flipped frame was averaged in";
    EXPECT_EQ(stats.used, 10);
    EXPECT_EQ(stats.dropped, 2);
    EXPECT_NEAR(stats.spreadMm, 0.24, 1e-6);  // 0.12 and 0.48 mm off, weighed 4 : 1
    EXPECT_NEAR(stats.spreadDeg, 0, 1e-4);
    EXPECT_NEAR(learner.viewRangeDeg(), 30, 1e-6);
    EXPECT_EQ(learner.samples(1), 12);

    // Without sizes every frame counts the same; one still view has no range of directions.
    BoardLayoutLearner still(2);
    const Pose a = poseOf(0, 0, 600, 180, 0, 0);
    const Pose member = memberPose(a, poseOf(120.2, 0, 0, 0, 0, 0));
    const Pose other = memberPose(a, poseOf(119.8, 0, 0, 0, 0, 0));
    still.addFrame({a.T, member.T});
    still.addFrame({a.T, other.T});
    ASSERT_TRUE(still.layout(1, onBoard, &stats));
    EXPECT_NEAR(onBoard[0][3], 120, 1e-6);
    EXPECT_NEAR(stats.spreadMm, 0.2, 1e-6);
    EXPECT_NEAR(still.viewRangeDeg(), 0, 1e-6);
    // Never seen with the reference: nothing learned, nothing reported.
    BoardLayoutLearner alone(3);
    alone.addFrame({a.T, nullptr, nullptr});
    EXPECT_FALSE(alone.layout(1, onBoard, &stats));
    EXPECT_EQ(stats.used, 0);
    EXPECT_EQ(alone.viewRangeDeg(), 0);
}

}  // namespace
