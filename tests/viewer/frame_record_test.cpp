// The frame's record, built by the update step without a window: the shown markers' matrices
// for every pass, the draw orders, the light and the texts, checked against the geometry each
// matrix stands for, computed here in double precision.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "frame_update.h"
#include "viewer_state.h"

namespace {

using Point = std::array<double, 3>;

// The point p (marker frame, mm) through a record's matrix, divided by its w.
Point apply(const GlMatrix& matrix, const Point& p)
{
    const float* m = matrix.m;
    double out[4];
    for (int r = 0; r < 4; ++r) out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
    return {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
}

void expectNear(const Point& got, const Point& expected, const char* what)
{
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], expected[k], 1e-3) << what << ", coordinate " << k;
}

// Two markers facing the camera straight on: marker 0 at depth 800 mm, marker 1 at 400 mm.
class FrameRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        ViewerConfig& config = viewer.config;
        config.markerCount = 2;
        config.patternIds = {0, 1};
        config.patternWidths = {40.0, 60.0};
        viewer.main.markers.assign(2, MarkerEntry{});
        viewer.shared.markerControls.assign(2, MarkerControl{});
        viewer.shared.markerTexts.assign(2, MarkerText{});
        viewer.main.markerTextures.assign(2, 0);
        for (int i = 0; i < 2; ++i) {
            MarkerEntry& m = viewer.main.markers[i];
            m.actionCount = 1;
            m.actions.assign(1, ActionEntry{});
            m.activeAction = &m.actions[0];
            viewer.shared.markerControls[i].settings.assign(1, ActionSettings{});
        }
        for (int i = 0; i < 2; ++i) {
            MarkerPose& p = viewer.main.markerPoses.emplace_back();
            p.markerIndex = i;
            p.markerTransform[0][0] = p.markerTransform[1][1] = p.markerTransform[2][2] = 1.0;
            p.markerTransform[0][3] = i == 0 ? 30.0 : -20.0;
            p.markerTransform[2][3] = i == 0 ? 800.0 : 400.0;
        }
    }

    void update() { updateFrame(1000, nullptr, 0, viewer.config, viewer.main, viewer.shared); }

    ViewerState viewer;
};

TEST_F(FrameRecord, MatricesPlaceTheModelShadowGroundAndText)
{
    ActionSettings& turned = viewer.shared.markerControls[0].settings[0];
    turned.rotateAngle = 90.0;  // about z: the offset along x goes along y
    turned.rotateAxis[2] = 1.0;
    turned.translate[0] = 10.0;
    turned.translate[1] = turned.translate[2] = 0.0;
    viewer.shared.lightPosition[0] = 300.0;
    viewer.shared.lightPosition[1] = 1000.0;
    viewer.shared.lightPosition[2] = 1000.0;
    viewer.shared.markerTexts[0].baseIndex = 0;
    viewer.shared.markerTexts[0].position[2] = 25.0;
    update();

    const FrameDrawData& frame = viewer.main.frame;
    ASSERT_EQ(frame.markers.size(), 2u);
    const FrameMarker& far = frame.markers[0];
    const FrameMarker& near = frame.markers[1];
    EXPECT_EQ(far.markerIndex, 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(frame.light[k], static_cast<float>(viewer.shared.lightPosition[k]));

    // Model: pose, then the rotation, then the offset; the untouched action's offset is (1, 1, 1).
    expectNear(apply(far.modelView, {0, 0, 0}), {30, 10, 800}, "turned model's origin");
    expectNear(apply(far.modelView, {1, 0, 0}), {30, 11, 800}, "turned model's x axis");
    expectNear(apply(near.modelView, {0, 0, 0}), {-19, 1, 401}, "plain model's origin");

    // Shadow: a point above the marker lands on the ground plane z = -0.99 along the light,
    // whose y runs the other way in the marker's frame.
    const Point light = {300.0, -1000.0, 1000.0};
    const Point above = {0.0, 0.0, 50.0};  // model frame of marker 1: offset (1, 1, 1) added
    const Point lifted = {1.0, 1.0, 51.0};
    const double t = (lifted[2] + 0.99) / light[2];
    const Point onGround = {lifted[0] - light[0] * t, lifted[1] - light[1] * t, -0.99};
    expectNear(apply(near.shadowView, above), {onGround[0] - 20.0, onGround[1], onGround[2] + 400.0}, "shadow");
    EXPECT_TRUE(near.shadowOn);
    EXPECT_TRUE(near.shadowOnAfter);

    // Ground squares: the pose, and the marker's side.
    expectNear(apply(far.groundView, {40, 40, 0}), {70, 40, 800}, "ground square corner");
    EXPECT_EQ(far.groundHalfSide, 40.0f);
    EXPECT_EQ(near.groundHalfSide, 60.0f);

    // Text: facing the camera (the pose has no rotation to take back), stood up about x, then
    // moved by its offset, which now runs along the camera's -y.
    EXPECT_TRUE(far.hasText);
    EXPECT_FALSE(near.hasText);
    expectNear(apply(far.textView, {0, 0, 0}), {30, -25, 800}, "text square's centre");
}

TEST_F(FrameRecord, OrdersAreNearestFirstAndListOnlyShownTexts)
{
    viewer.shared.markerTexts[1].baseIndex = 0;
    update();
    const FrameDrawData& frame = viewer.main.frame;
    ASSERT_EQ(frame.modelOrder.size(), 2u);
    EXPECT_EQ(frame.markers[frame.modelOrder[0].pose].markerIndex, 1) << "the near marker first";
    EXPECT_LT(frame.modelOrder[0].distance, frame.modelOrder[1].distance);
    ASSERT_EQ(frame.textOrder.size(), 1u);
    EXPECT_EQ(frame.markers[frame.textOrder[0].pose].markerIndex, 1);

    // A marker no longer seen leaves both orders.
    viewer.main.markerPoses.pop_back();
    update();
    ASSERT_EQ(frame.modelOrder.size(), 1u);
    EXPECT_TRUE(frame.textOrder.empty());
}

TEST_F(FrameRecord, ANewTextPictureIsMarkedForOneFrame)
{
    MarkerText& shared = viewer.shared.markerTexts[0];
    shared.baseIndex = 0;
    shared.textureSize = 2;
    shared.pixels.assign(16, 7);
    shared.textureDirty = 1;
    update();
    const MarkerText& copy = viewer.main.frame.texts[0];
    EXPECT_EQ(copy.textureDirty, 1) << "to be uploaded before this frame's passes";
    EXPECT_EQ(copy.pixels, shared.pixels);
    EXPECT_EQ(shared.textureDirty, 0) << "taken over once";
    update();
    EXPECT_EQ(copy.textureDirty, 0) << "uploaded by the last frame";
    EXPECT_EQ(copy.pixels.size(), 16u) << "the picture stays for the next upload's comparison";
}

TEST_F(FrameRecord, AShadowTurnedOffLeavesNoShadowAndNoDarkening)
{
    viewer.shared.markerControls[1].settings[0].shadowOn = 0;
    update();
    const FrameMarker& near = viewer.main.frame.markers[1];
    EXPECT_FALSE(near.shadowOn);
    EXPECT_FALSE(near.shadowOnAfter);
    EXPECT_EQ(near.shadowFrame, -1);
}

}  // namespace
