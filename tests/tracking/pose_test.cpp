// Pose from corners and the 3x4 matrix helpers, against poses built independently.

#include "synth.h"
#include "pose_internal.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// A detection whose corners are the exact ideal projections of a marker of the given width.
MarkerDetection exactDetection(const double K[3][3], const double T[3][4], double width, int dir,
                               const double centre[2] = nullptr)
{
    // With no centre given, the marker's middle lies at the origin of its own frame. With one, the
    // corners are laid out around that point, so T still maps the marker frame's origin, which is
    // then no longer the middle of the square.
    const double h = width / 2, cx = centre ? centre[0] : 0, cy = centre ? centre[1] : 0;
    const double corners[4][2] = {{cx - h, cy + h}, {cx + h, cy + h}, {cx + h, cy - h}, {cx - h, cy - h}};
    MarkerDetection d;
    d.id = 0;
    d.dir = dir;
    for (int k = 0; k < 4; ++k) {
        double c[3];
        for (int i = 0; i < 3; ++i) c[i] = T[i][0] * corners[k][0] + T[i][1] * corners[k][1] + T[i][3];
        // Corner k goes to slot (4 - dir + k) % 4, so slot j holds corner (j + dir) % 4. With dir
        // 1, corner 0 lands in vertex[3] and corner 1 in vertex[0]. The index stays in range for
        // dir 0 to 3, which is what the callers pass.
        double* v = d.vertex[(4 - dir + k) % 4];
        // A pinhole projection: divide by the depth c[2], then apply focal length, skew K[0][1]
        // and principal point. The marker must lie in front of the camera, since a corner at depth
        // 0 has no image.
        v[0] = K[0][0] * c[0] / c[2] + K[0][1] * c[1] / c[2] + K[0][2];
        v[1] = K[1][1] * c[1] / c[2] + K[1][2];
    }
    return d;
}

// The corners of a marker of the given width seen through a pose, on the camera's plane z = 1.
void exactRays(const double T[3][4], double width, double ray[4][2])
{
    // Same corner order as exactDetection with dir 0 and no centre, but without the intrinsics,
    // because squarePoses works on rays rather than pixels.
    const double h = width / 2;
    const double corners[4][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}};
    for (int k = 0; k < 4; ++k) {
        double c[3];
        for (int i = 0; i < 3; ++i) c[i] = T[i][0] * corners[k][0] + T[i][1] * corners[k][1] + T[i][3];
        ray[k][0] = c[0] / c[2];
        ray[k][1] = c[1] / c[2];
    }
}

// Needed beside the orthogonality check: a reflection also has orthonormal columns, and only the
// sign of the determinant (-1 instead of +1) tells it from a rotation.
double determinant(const double R[3][3])
{
    return R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) - R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
           R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
}

// The largest absolute difference between matching elements, so one bound on the result bounds all
// nine elements at once.
double largestDifference(const double A[3][3], const double B[3][3])
{
    double most = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) most = std::max(most, std::fabs(A[i][j] - B[i][j]));
    return most;
}

// Angle in degrees between the two markers' normals (third columns).
double normalAngleDeg(const double A[3][3], const double B[3][3])
{
    const double c = A[0][2] * B[0][2] + A[1][2] * B[1][2] + A[2][2] * B[2][2];
    // The dot product of two unit vectors can round to slightly more than 1, for which acos gives
    // NaN; the clamp turns that into an angle of 0.
    return std::acos(std::clamp(c, -1.0, 1.0)) * 180 / M_PI;
}

}  // namespace

// Builds rays from a known pose, asks for both solutions, and checks that each is a proper
// rotation in front of the camera, that one equals the truth, and that the other has the mirrored
// normal.
TEST(Pose, SquarePosesHoldTheTruthAndItsMirrorForEveryTiltAndTurn)
{
    // Angles are in degrees and positions in mm. The rows run from head-on, where both solutions
    // coincide, to a tilt of 85 degrees, and several lie well off the optical axis, where the
    // mirror ray differs from the camera's z axis.
    const struct {
        double turn, tilt, axis, x, y, z;
    } cases[] = {{0, 0, 0, 0, 0, 500},           {0, 1, 0, 0, 0, 800},           {45, 5, 30, 0, 0, 1000},
                 {120, 15, 200, 50, -40, 600},   {200, 30, 95, -150, 100, 900},  {300, 45, 10, 80, 60, 400},
                 {15, 60, 270, -30, -200, 1200}, {250, 75, 160, 200, 150, 1500}, {90, 85, 45, 0, 0, 700},
                 {33, 40, 0, 400, 300, 800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "turn " << c.turn << " tilt " << c.tilt << " axis " << c.axis);
        double T[3][4];
        synth::makeTransform(c.turn, c.tilt, c.axis, c.x, c.y, c.z, T);
        double truthR[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) truthR[i][j] = T[i][j];
        double ray[4][2];
        exactRays(T, 80, ray);
        RigidPose poses[2];
        // squarePoses takes half the width: the rays come from an 80 mm marker, so 40 is passed.
        // Passing 80 would double the translation.
        ASSERT_EQ(squarePoses(ray, 40, poses), 2);
        for (const RigidPose& pose : poses) {
            // Proper rotations, in front of the camera.
            EXPECT_NEAR(determinant(pose.R), 1.0, 1e-12);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    // Entry (i, j) of R transposed times R, which must be the identity: columns of
                    // length 1 at right angles to one another.
                    double dot = 0;
                    for (int k = 0; k < 3; ++k) dot += pose.R[k][i] * pose.R[k][j];
                    EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-12);
                }
            EXPECT_GT(pose.t[2], 0);
        }
        // The order of the two solutions is not part of what is tested here, so the one nearer the
        // truth is taken as the match and the remaining one as the mirror.
        const int match = largestDifference(poses[0].R, truthR) <= largestDifference(poses[1].R, truthR) ? 0 : 1;
        EXPECT_LT(largestDifference(poses[match].R, truthR), 1e-9);
        // The bound grows with depth, as the rounding error of a position does: 5e-7 mm at 500 mm,
        // 1.5e-6 mm at 1500 mm.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(poses[match].t[i], T[i][3], 1e-9 * c.z);
        // The other one is the truth's normal mirrored about the ray through the marker centre.
        const double len = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
        // Unit vector from the camera to the marker's centre, the axis of the mirroring below.
        const double g[3] = {c.x / len, c.y / len, c.z / len};
        const double n[3] = {T[0][2], T[1][2], T[2][2]};
        const double along = n[0] * g[0] + n[1] * g[1] + n[2] * g[2];
        const RigidPose& other = poses[1 - match];
        // 2(n.g)g - n keeps the part of the normal along the ray and reverses the part across it.
        // With g = (0, 0, 1), a normal (s, 0, c) becomes (-s, 0, c). Only the third column is
        // compared, so the mirror's turn in its own plane is left unchecked here.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(other.R[i][2], 2 * along * g[i] - n[i], 1e-9);
    }
}

TEST(Pose, SmallTiltGivesTwoCloseSolutionsAndTheExactOneIsChosen)
{
    // Tilted a few degrees about axes of either sign: the two planar solutions lie about twice
    // the tilt apart and both nearly fit, yet with exact corners the pose is the true one,
    // whichever of the two the closed form lists first.
    MarkerTracker tracker;
    ASSERT_EQ(tracker.setCamera(synth::testCamera()), 0);
    double K[3][3];
    cameraIntrinsics(synth::testCamera(), K);
    const double centre[2] = {0, 0};
    // Record in which place the true solution turned up. Both must be set by the end of the loops,
    // otherwise the test would not have shown that the choice is independent of the listing order.
    bool trueFirst = false, trueSecond = false;
    for (const double tilt : {2.0, 4.0})
        for (const double axis : {0.0, 30.0, 90.0, 180.0, 210.0, 270.0}) {
            SCOPED_TRACE(testing::Message() << "tilt " << tilt << " axis " << axis);
            double T[3][4];
            synth::makeTransform(25, tilt, axis, 0, 0, 1000, T);
            double truthR[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) truthR[i][j] = T[i][j];
            double ray[4][2];
            exactRays(T, 80, ray);
            RigidPose poses[2];
            ASSERT_EQ(squarePoses(ray, 40, poses), 2);
            // The marker sits on the optical axis, so the two normals lean equally far to either
            // side of the ray: a tilt of 2 degrees puts them 4 apart, a tilt of 4 puts them 8
            // apart.
            EXPECT_NEAR(normalAngleDeg(poses[0].R, poses[1].R), 2 * tilt, 1e-6);
            (largestDifference(poses[0].R, truthR) < 1e-9 ? trueFirst : trueSecond) = true;

            const MarkerDetection d = exactDetection(K, T, 80, 0);
            double got[3][4];
            // pose returns -1 when there is no pose and otherwise a non-negative error, so the
            // sign is asserted before the size: -1 would pass the upper bound as well.
            const double err = tracker.pose(d, centre, 80, got);
            ASSERT_GE(err, 0);
            EXPECT_LT(err, 1e-6);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 4; ++j) EXPECT_NEAR(got[i][j], T[i][j], j == 3 ? 1e-3 : 1e-6) << i << "," << j;
        }
    EXPECT_TRUE(trueFirst);
    EXPECT_TRUE(trueSecond);

    // Head-on the two coincide (to the square root of rounding: the tilt comes from a root).
    double T[3][4];
    synth::makeTransform(60, 0, 0, 0, 0, 700, T);
    double ray[4][2];
    exactRays(T, 80, ray);
    RigidPose poses[2];
    ASSERT_EQ(squarePoses(ray, 40, poses), 2);
    // A rounding error near 1e-16 becomes about 1e-8 under a square root, so the 1e-9 used for the
    // tilted cases would be too tight here.
    EXPECT_LT(largestDifference(poses[0].R, poses[1].R), 1e-6);
}

// Two outcomes are accepted for bad corners: a refusal with -1, or a pose whose error and elements
// are all finite. The first four rows must be refused.
TEST(Pose, CornersThatSpanNoSquareGiveNoPoseOrAFiniteOne)
{
    MarkerTracker tracker;
    ASSERT_EQ(tracker.setCamera(synth::testCamera()), 0);
    const double centre[2] = {0, 0};
    const struct {
        const char* what;
        double corners[4][2];
        bool refused;  // no pose at all; otherwise a pose may come, but finite
    } cases[] = {
        {"four on a row", {{100, 100}, {200, 100}, {300, 100}, {400, 100}}, true},
        {"four on a slant, out of order", {{100, 100}, {200, 200}, {300, 300}, {150, 150}}, true},
        {"two pairs on one spot", {{100, 100}, {100, 100}, {200, 200}, {200, 200}}, true},
        {"crossed with parallel diagonals", {{100, 100}, {200, 200}, {200, 100}, {100, 200}}, true},
        {"two corners on one spot", {{100, 100}, {200, 100}, {200, 100}, {100, 200}}, false},
        {"three on a row", {{100, 100}, {200, 100}, {300, 100}, {200, 200}}, false},
        {"concave", {{100, 100}, {300, 100}, {180, 150}, {100, 300}}, false},
        {"crossed", {{100, 100}, {300, 250}, {300, 100}, {120, 200}}, false},
        {"a thousandth of a pixel", {{100, 100}, {100.001, 100}, {100.001, 100.001}, {100, 100.001}}, false},
        {"far outside the frame", {{-1e9, -1e9}, {1e9, -1e9}, {1e9, 1e9}, {-1e9, 1e9}}, false},
    };
    // Each shape is tried with all four values of dir, which shift the corner numbering round, so
    // the outcome must not hinge on which corner counts as the first.
    for (const auto& c : cases)
        for (int dir = 0; dir < 4; ++dir) {
            SCOPED_TRACE(testing::Message() << c.what << " dir " << dir);
            MarkerDetection d;
            d.id = 0;
            d.dir = dir;
            std::memcpy(d.vertex, c.corners, sizeof d.vertex);
            double T[3][4];
            // Gives T defined contents, so that the finiteness checks below read set values even
            // if pose were to write nothing.
            for (auto& row : T)
                for (double& v : row) v = 12345;
            const double err = tracker.pose(d, centre, 80, T);
            if (c.refused) {
                EXPECT_EQ(err, -1);
                continue;
            }
            // NaN fails the comparison with 0 and infinity fails isfinite, so neither can pass as
            // an error value.
            EXPECT_TRUE(err == -1 || (err >= 0 && std::isfinite(err))) << err;
            if (err >= 0) {
                for (const auto& row : T)
                    for (const double v : row) EXPECT_TRUE(std::isfinite(v));
            }
        }
    // The closed form itself refuses corners on one line or on one spot.
    const double row[4][2] = {{0.1, 0.1}, {0.2, 0.1}, {0.3, 0.1}, {0.4, 0.1}};
    const double spot[4][2] = {{0.1, 0.1}, {0.1, 0.1}, {0.1, 0.1}, {0.1, 0.1}};
    const double notFinite[4][2] = {{0.1, 0.1}, {0.2, 0.1}, {0.2, std::nan("")}, {0.1, 0.2}};
    RigidPose poses[2];
    // The return value is the number of solutions found; 0 means that poses holds nothing to read.
    EXPECT_EQ(squarePoses(row, 40, poses), 0);
    EXPECT_EQ(squarePoses(spot, 40, poses), 0);
    EXPECT_EQ(squarePoses(notFinite, 40, poses), 0);
}

// Four poses times four dirs. The pose must come back the same whatever slot the corners start in
// and wherever the centre lies.
TEST(Pose, ExactCornersGiveTheTransformInEveryDirAndWithACentre)
{
    MarkerTracker tracker;
    ASSERT_EQ(tracker.setCamera(synth::testCamera()), 0);
    double K[3][3];
    cameraIntrinsics(synth::testCamera(), K);
    const struct {
        double turn, tilt, axis, x, y, z;
    } poses[] = {
        {0, 0, 0, 0, 0, 500}, {33, 45, 10, -80, 60, 700}, {170, 65, 200, 120, -90, 1200}, {275, 20, 95, 10, 10, 300}};
    for (const auto& p : poses)
        for (int dir = 0; dir < 4; ++dir) {
            double T[3][4];
            synth::makeTransform(p.turn, p.tilt, p.axis, p.x, p.y, p.z, T);
            // The centre changes together with dir, from the origin at dir 0 to (15, -9) at dir 3.
            // The same centre goes into the detection and into pose, so the result must be T
            // itself and not T shifted by the centre.
            const double centre[2] = {dir * 5.0, -dir * 3.0};
            const MarkerDetection d = exactDetection(K, T, 80, dir, centre);
            double got[3][4];
            const double err = tracker.pose(d, centre, 80, got);
            ASSERT_GE(err, 0);
            EXPECT_LT(err, 1e-6) << "pose " << p.turn << "/" << p.tilt << " dir " << dir;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 4; ++j)
                    EXPECT_NEAR(got[i][j], T[i][j], j == 3 ? 1e-3 : 1e-6) << i << "," << j << " dir " << dir;
        }
}

// The order of the steps matters: the first question must come before setCamera, and the bad
// widths are tried with a detection that is otherwise good, so that the width alone is the reason
// for the refusal.
TEST(Pose, DegenerateInputGivesNoPoseAndNoCrash)
{
    MarkerTracker tracker;
    MarkerDetection d;
    double T[3][4];
    const double centre[2] = {0, 0};
    EXPECT_EQ(tracker.pose(d, centre, 80, T), -1);  // no camera yet
    ASSERT_EQ(tracker.setCamera(synth::testCamera()), 0);
    EXPECT_EQ(tracker.pose(d, centre, 80, T), -1);  // all corners at one point
    d.vertex[1][0] = std::nan("");
    EXPECT_EQ(tracker.pose(d, centre, 80, T), -1);
    double K[3][3];
    cameraIntrinsics(synth::testCamera(), K);
    double truth[3][4];
    synth::makeTransform(0, 10, 0, 0, 0, 500, truth);
    const MarkerDetection good = exactDetection(K, truth, 80, 0);
    EXPECT_EQ(tracker.pose(good, centre, 0, T), -1);
    EXPECT_EQ(tracker.pose(good, centre, -5, T), -1);
    EXPECT_EQ(tracker.pose(good, centre, std::nan(""), T), -1);
    MarkerDetection oddDir = good;
    // 7 % 4 is 3. Renumbering the corners of a square leaves a square, merely turned in its plane,
    // so a pose must still be found; its value is not compared.
    oddDir.dir = 7;  // taken modulo 4
    EXPECT_GE(tracker.pose(oddDir, centre, 80, T), 0);
}

// Runs the same noisy corners through pose and poseContinue. Only the frame-to-frame change is
// asserted; the errors against the truth are printed for information.
TEST(Pose, ContinuingFromThePreviousPoseIsStableAndItsFiguresArePrinted)
{
    // A small marker seen head-on: the two planar solutions are close, so corner noise can
    // make the plain pose flip between them; continuing keeps one branch.
    MarkerTracker tracker;
    ASSERT_EQ(tracker.setCamera(synth::testCamera()), 0);
    double K[3][3];
    cameraIntrinsics(synth::testCamera(), K);
    double truth[3][4];
    synth::makeTransform(20, 3, 50, 30, -20, 1000, truth);
    const MarkerDetection exact = exactDetection(K, truth, 80, 0);
    // A fixed seed, so that repeated runs of the same build see the same noise and print the same
    // figures.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 0.1);
    const double centre[2] = {0, 0};
    double previous[3][4];
    // The first frame continues from the truth; every later one continues from the result of the
    // frame before.
    std::memcpy(previous, truth, sizeof previous);
    double sumPlain = 0, sumCont = 0, maxPlain = 0, maxCont = 0;
    double lastPlain[3][4], lastCont[3][4];
    std::memcpy(lastPlain, truth, sizeof lastPlain);
    std::memcpy(lastCont, truth, sizeof lastCont);
    double jitterPlain = 0, jitterCont = 0;
    const int frames = 300;
    for (int f = 0; f < frames; ++f) {
        MarkerDetection d = exact;
        for (auto& v : d.vertex) {
            v[0] += noise(rng);
            v[1] += noise(rng);
        }
        double plain[3][4], cont[3][4];
        ASSERT_GE(tracker.pose(d, centre, 80, plain), 0);
        ASSERT_GE(tracker.poseContinue(d, previous, centre, 80, cont), 0);
        // Feeds the result into the next frame. As previous is overwritten here, lastCont keeps
        // the older pose for the change measured further down.
        std::memcpy(previous, cont, sizeof previous);
        double Rp[3][3], Rc[3][3], Rt[3][3], Rl[3][3], Rlc[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                Rp[i][j] = plain[i][j];
                Rc[i][j] = cont[i][j];
                Rt[i][j] = truth[i][j];
                Rl[i][j] = lastPlain[i][j];
                Rlc[i][j] = lastCont[i][j];
            }
        const double ep = synth::rotationErrorDeg(Rp, Rt), ec = synth::rotationErrorDeg(Rc, Rt);
        sumPlain += ep;
        sumCont += ec;
        maxPlain = std::max(maxPlain, ep);
        maxCont = std::max(maxCont, ec);
        // On frame 0 the last poses are still the truth, so a difference there would be an error
        // rather than a change between frames. That leaves 299 changes, hence the division by
        // frames - 1.
        if (f > 0) {
            jitterPlain += synth::rotationErrorDeg(Rp, Rl);
            jitterCont += synth::rotationErrorDeg(Rc, Rlc);
        }
        std::memcpy(lastPlain, plain, sizeof plain);
        std::memcpy(lastCont, cont, sizeof cont);
    }
    std::printf(
        "[figures] 80 mm marker at 1000 mm, tilt 3 deg, corner noise 0.1 px: rotation error mean %.2f max %.2f "
        "deg plain, mean %.2f max %.2f deg continued; frame-to-frame change %.2f vs %.2f deg\n",
        sumPlain / frames, maxPlain, sumCont / frames, maxCont, jitterPlain / (frames - 1), jitterCont / (frames - 1));
    // Continuing may be at most 5 percent more restless than the plain pose: a mean change of 1.00
    // degree plain allows 1.05 continued.
    EXPECT_LE(jitterCont, jitterPlain * 1.05);
}

// Asks one tracker repeatedly and a second one once. The results must agree bit for bit, so
// neither earlier questions nor the instance may influence an answer.
TEST(Pose, SameInputGivesTheSameOutput)
{
    MarkerTracker a, b;
    ASSERT_EQ(a.setCamera(synth::testCamera()), 0);
    ASSERT_EQ(b.setCamera(synth::testCamera()), 0);
    double K[3][3];
    cameraIntrinsics(synth::testCamera(), K);
    double truth[3][4];
    synth::makeTransform(10, 2, 0, 0, 0, 900, truth);
    MarkerDetection d = exactDetection(K, truth, 80, 1);
    // Moves one corner off its exact place, so that the comparison covers corners with a remaining
    // error and not just a perfect fit.
    d.vertex[2][0] += 0.07;
    const double centre[2] = {0, 0};
    double first[3][4], again[3][4], other[3][4];
    const double e1 = a.pose(d, centre, 80, first);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a.pose(d, centre, 80, again), e1);
    b.pose(d, centre, 80, other);
    EXPECT_EQ(std::memcmp(first, again, sizeof first), 0);
    EXPECT_EQ(std::memcmp(first, other, sizeof first), 0);
}

// Multiplies T by its inverse as 3x4 matrices and expects the identity, then checks that a matrix
// without an inverse is refused.
TEST(Transform, InverseComposesToIdentity)
{
    double T[3][4];
    synth::makeTransform(40, 30, 70, 12, -34, 560, T);
    double inv[3][4];
    ASSERT_EQ(transformInverse(T, inv), 0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) {
            // The missing fourth row is (0, 0, 0, 1): it adds T[i][3] to the last column and
            // nothing to the others.
            double v = (j == 3) ? T[i][3] : 0;
            for (int k = 0; k < 3; ++k) v += T[i][k] * inv[k][j];
            EXPECT_NEAR(v, (i == j) ? 1.0 : 0.0, 1e-12) << i << "," << j;
        }
    // The second row is twice the first, so the determinant is 0 and there is no inverse.
    const double singular[3][4] = {{1, 2, 3, 0}, {2, 4, 6, 0}, {0, 0, 1, 0}};
    EXPECT_EQ(transformInverse(singular, inv), -1);
}

TEST(Transform, QuaternionRotatedBackwardsGivesTheRotation)
{
    // glRotated(-2 acos(w) in degrees, x, y, z) must equal m's rotation, for all kinds of turns.
    const struct {
        // The rows include no rotation, where the axis is undefined, and half turns, where w is
        // near 0 and its sign is easily lost.
        double turn, tilt, axis;
    } cases[] = {{0, 0, 0}, {90, 0, 0}, {180, 0, 0}, {179.9, 10, 5}, {30, 80, 45}, {200, 60, 300}, {0, 180, 0}};
    for (const auto& c : cases) {
        double T[3][4];
        synth::makeTransform(c.turn, c.tilt, c.axis, 1, 2, 3, T);
        double q[4], p[3];
        ASSERT_EQ(transformToQuatPos(T, q, p), 0);
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-12);
        // q and -q describe the same rotation; w >= 0 picks the one with the shorter turn. For 200
        // degrees the half angle's cosine is negative, so the sign flips and the turn becomes 160
        // degrees the other way.
        EXPECT_GE(q[3], 0);
        EXPECT_EQ(p[0], 1);
        EXPECT_EQ(p[1], 2);
        EXPECT_EQ(p[2], 3);
        // The minus sign means that q holds the opposite turn. For a rotation of +90 degrees about
        // z, q is (0, 0, -0.707, 0.707): the angle comes out as -90 about -z, which is +90 about z
        // again.
        const double angle = -2 * std::acos(q[3]);
        const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
        cv::Matx33d R = cv::Matx33d::eye();
        // Without a turn the vector part is zero and dividing by its length would give NaN; R then
        // stays the identity.
        if (n > 1e-12) {
            const cv::Vec3d axis(q[0] / n, q[1] / n, q[2] / n);
            // Rodrigues takes one vector whose direction is the axis and whose length is the angle
            // in radians.
            cv::Rodrigues(axis * angle, R);
        }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(R(i, j), T[i][j], 1e-9) << c.turn << "/" << c.tilt << " " << i << "," << j;
    }
    const double bad[3][4] = {{std::nan(""), 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    double q[4], p[3];
    EXPECT_EQ(transformToQuatPos(bad, q, p), -1);
}

TEST(Transform, GLMatrixIsColumnMajorWithAFourthRow)
{
    const double T[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    double gl[16];
    transformToGL(T, gl);
    // T[i][j] belongs at gl[4 * j + i]: the 5 from row 1, column 0 goes to index 1, and the
    // translation 4, 8, 12 to indices 12 to 14. As the twelve inputs all differ, any swap shows.
    const double want[16] = {1, 5, 9, 0, 2, 6, 10, 0, 3, 7, 11, 0, 4, 8, 12, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(gl[i], want[i]) << i;
}

TEST(Pose, RepeatedQuestionsAgreeWithFreshAnswersAndFollowTheCamera)
{
    MarkerTracker tracker;
    ASSERT_EQ(tracker.setCamera(synth::testCamera()), 0);
    double K[3][3];
    cameraIntrinsics(synth::testCamera(), K);
    const double centre[2] = {0, 0};
    // More distinct detections than the tracker remembers, asked in turn, twice.
    std::vector<MarkerDetection> dets;
    for (int i = 0; i < 12; ++i) {
        double T[3][4];
        synth::makeTransform(30.0 * i, 5.0 * i, 20.0 * i, 5.0 * i, -3.0 * i, 400 + 50 * i, T);
        dets.push_back(exactDetection(K, T, 80, i % 4));
    }
    for (int round = 0; round < 2; ++round)
        for (const auto& d : dets) {
            // A tracker that has answered nothing before, so its answer is computed from scratch
            // and serves as the reference for the one that may remember.
            MarkerTracker fresh;
            fresh.setCamera(synth::testCamera());
            double a[3][4], b[3][4];
            ASSERT_GE(tracker.pose(d, centre, 80, a), 0);
            ASSERT_GE(fresh.pose(d, centre, 80, b), 0);
            EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
            // Another width or centre is another question.
            const double shifted[2] = {10, 0};
            ASSERT_GE(tracker.pose(d, centre, 40, b), 0);
            // The same corners read as a marker of half the width fit at half the distance: for
            // the first detection 400 mm becomes 200 mm.
            EXPECT_NEAR(b[2][3], a[2][3] / 2, 1e-6);
            ASSERT_GE(tracker.pose(d, shifted, 80, b), 0);
            EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
        }
    // A new camera gives new answers for the same corners.
    double before[3][4], after[3][4];
    tracker.pose(dets[0], centre, 80, before);
    CameraParam other = synth::testCamera();
    // With twice the focal length the same pixels mean rays half as steep, so the marker must be
    // twice as far away: 400 mm becomes 800 mm. An answer remembered from the old camera would
    // still say 400.
    other.mat[0][0] *= 2;
    other.mat[1][1] *= 2;
    ASSERT_EQ(tracker.setCamera(other), 0);
    tracker.pose(dets[0], centre, 80, after);
    EXPECT_NEAR(after[2][3], 2 * before[2][3], 1e-3 * before[2][3]);
}
