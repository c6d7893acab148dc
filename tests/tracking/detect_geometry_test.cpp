// The geometry the detection stages share, on outlines and points whose answer is known by
// construction, and the tracking layer's expectations of its callers.

#include "common/expect.h"
#include "detect_geometry.h"
#include "tracking/tracking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace tracking::detail;

namespace {

// The closed outline through the given corners, one pixel a step along axis-aligned sides,
// and the outline index of each corner.
std::vector<PixelPoint> outlineThrough(const std::vector<PixelPoint>& corners, std::vector<int>& cornerIndex)
{
    std::vector<PixelPoint> outline;
    cornerIndex.clear();
    for (std::size_t k = 0; k < corners.size(); ++k) {
        const PixelPoint& a = corners[k];
        const PixelPoint& b = corners[(k + 1) % corners.size()];
        cornerIndex.push_back(static_cast<int>(outline.size()));
        const int dx = (b[0] > a[0]) - (b[0] < a[0]), dy = (b[1] > a[1]) - (b[1] < a[1]);
        for (PixelPoint p = a; p != b; p = {p[0] + dx, p[1] + dy}) outline.push_back(p);
    }
    return outline;
}

std::vector<int> sorted(std::vector<int> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(DetectGeometry, OutlinePolygonsKeepTheirCornersAndRefuseWhatNeedsTooMany)
{
    const struct {
        const char* name;
        std::vector<PixelPoint> corners;
        double diagonal;  // from the corner farthest from the first to the corner farthest from that
    } shapes[] = {
        {"square", {{10, 10}, {30, 10}, {30, 30}, {10, 30}}, std::hypot(20, 20)},
        {"oblong", {{5, 40}, {60, 40}, {60, 52}, {5, 52}}, std::hypot(55, 12)},
        // (10, 10) is farthest from (40, 20) and (20, 40) alike; the first, then (10, 40).
        {"L (one concave corner)", {{10, 10}, {40, 10}, {40, 20}, {20, 20}, {20, 40}, {10, 40}}, std::hypot(30, 20)},
    };
    for (const auto& shape : shapes) {
        std::vector<int> corners;
        const std::vector<PixelPoint> outline = outlineThrough(shape.corners, corners);
        OutlinePolygon polygon;
        ASSERT_TRUE(simplifyOutline(outline, {1.0, 0.035, 8}, polygon)) << shape.name;
        EXPECT_EQ(sorted(polygon.vertices), corners) << shape.name;
        EXPECT_DOUBLE_EQ(polygon.diagonal, shape.diagonal) << shape.name;
        EXPECT_DOUBLE_EQ(polygon.tolerance, std::max(1.0, 0.035 * shape.diagonal)) << shape.name;
        // Allowed fewer vertices than its corners, the outline is no polygon.
        EXPECT_FALSE(simplifyOutline(outline, {1.0, 0.035, shape.corners.size() - 1}, polygon)) << shape.name;
    }
    // A round outline needs more vertices than a quadrilateral's few.
    std::vector<PixelPoint> circle;
    for (int k = 0; k < 120; ++k) {
        const double angle = 2 * M_PI * k / 120;
        circle.push_back({static_cast<int>(std::lround(50 + 30 * std::cos(angle))),
                          static_cast<int>(std::lround(50 + 30 * std::sin(angle)))});
    }
    OutlinePolygon polygon;
    EXPECT_FALSE(simplifyOutline(circle, {1.0, 0.035, 8}, polygon));
    EXPECT_TRUE(simplifyOutline(circle, {1.0, 0.035, 32}, polygon));
    // An outline of one point has no chord.
    EXPECT_FALSE(simplifyOutline({{7, 7}, {7, 7}}, {1.0, 0.035, 8}, polygon));
}

TEST(DetectGeometry, TheWeakestVertexIsTheOneOnItsNeighboursLine)
{
    std::vector<int> corners;
    const std::vector<PixelPoint> outline = outlineThrough({{10, 10}, {30, 10}, {30, 30}, {10, 30}}, corners);
    // A vertex halfway along the bottom side (index 50: 40 to 60 runs from (30, 30) to (10, 30)).
    std::vector<int> vertices = {corners[0], corners[1], corners[2], 50, corners[3]};
    double distance = -1;
    EXPECT_EQ(weakestVertex(outline, vertices, distance), 3u);
    EXPECT_EQ(distance, 0.0);
    // Without it, every corner stands off its neighbours' diagonal by half the diagonal.
    vertices.erase(vertices.begin() + 3);
    EXPECT_EQ(weakestVertex(outline, vertices, distance), 0u);
    EXPECT_NEAR(distance, 20 / std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(pointLineDistance({3, 4}, {0, 0}, {0, 0}), 5.0, 1e-12);  // a chord of one point
}

TEST(DetectGeometry, QuadrilateralsThatCanBeMarkers)
{
    // Corners as x0 y0 x1 y1 x2 y2 x3 y3.
    const struct {
        bool plausible;
        double xy[8];
        const char* name;
    } cases[] = {
        {true, {0, 0, 10, 0, 10, 10, 0, 10}, "clockwise square"},
        {false, {0, 0, 0, 10, 10, 10, 10, 0}, "counter-clockwise square"},
        {false, {0, 0, 4, 0, 4, 4, 0, 4}, "side under 5 pixels"},
        {false, {0, 0, 100, 0, 100, 10, 0, 10}, "sliver (a side under 12 % of the longest)"},
        {true, {0, 0, 50, 0, 50, 6, 0, 6}, "just thick enough"},
        {false, {0, 0, 20, 0, 10, 5, 0, 20}, "concave"},
    };
    for (const auto& c : cases) {
        double quad[4][2];
        for (int k = 0; k < 8; ++k) quad[k / 2][k % 2] = c.xy[k];
        EXPECT_EQ(plausibleQuad(quad), c.plausible) << c.name;
    }
    const double square[4][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_DOUBLE_EQ(quadArea(square), 100.0);
    EXPECT_DOUBLE_EQ(sideLength(square, 3), 10.0);
    EXPECT_TRUE(insideQuad(square, 5, 5));
    EXPECT_TRUE(insideQuad(square, 10, 5));  // on a side
    EXPECT_FALSE(insideQuad(square, 11, 5));
}

TEST(DetectGeometry, SideLinesDropWhatStandsOffThemAndSayWhenTooFewStay)
{
    // Twenty points on y = 2 and one speck at y = 9.
    std::vector<EdgePoint> points;
    for (int i = 0; i < 20; ++i) points.push_back({static_cast<double>(i), 2.0});
    points.push_back({10.5, 9.0});
    std::vector<EdgePoint> trimmed = points;
    double line[3];
    EXPECT_EQ(fitSideLine(trimmed, 1, 3, line), SideFit::settled);
    EXPECT_EQ(trimmed.size(), 20u);
    EXPECT_NEAR(std::fabs(line[1]), 1.0, 1e-12);
    EXPECT_NEAR(line[2] / line[1], -2.0, 1e-9);
    // Asked to keep more than the line's own points, the trimming stops at the first fit.
    trimmed = points;
    EXPECT_EQ(fitSideLine(trimmed, 3, 21, line), SideFit::tooFew);
    double p[2];
    const double vertical[3] = {1, 0, -5}, horizontal[3] = {0, 1, -7};
    ASSERT_TRUE(intersectLines(vertical, horizontal, p));
    EXPECT_DOUBLE_EQ(p[0], 5.0);
    EXPECT_DOUBLE_EQ(p[1], 7.0);
    EXPECT_FALSE(intersectLines(vertical, vertical, p));
}

// How far outside the side from `from` to `to` of a clockwise outline (image rows downward) the
// scan puts its line on scan line `along`, pixels.
double scannedOffset(const SideScan& scan, double along, const double from[2], const double to[2])
{
    double x = 0, y = 0;
    scan.observed(scan.acrossAt(scan.tAt(along)), along, x, y);
    const double dx = to[0] - from[0], dy = to[1] - from[1];
    return ((x - from[0]) * dy - (y - from[1]) * dx) / std::hypot(dx, dy);
}

TEST(DetectGeometry, ASideIsScannedAcrossRowsWhenSteepAndColumnsWhenFlat)
{
    const double a[2] = {10, 10}, top[2] = {50, 12}, right[2] = {12, 50};
    SideScan scan;
    // Left to right along the top of a clockwise outline: outside is up, scanned down columns.
    ASSERT_TRUE(scanSide(a, top, 3, 640, 480, scan));
    EXPECT_FALSE(scan.rows);
    EXPECT_EQ(scan.outward, -1);
    EXPECT_EQ(scan.limitAcross, 480);
    EXPECT_NEAR(scan.acrossAt(0), 10 - 0.5 * std::fabs(scan.ny), 1e-12);
    // On every scan line the side is followed half a pixel outside the outline's pixel centres.
    for (const double column : {10.0, 30.0, 50.0}) EXPECT_NEAR(scannedOffset(scan, column, a, top), 0.5, 1e-9);
    // Downward, as the right side of a clockwise outline runs: outside is to the right, across rows.
    ASSERT_TRUE(scanSide(a, right, 3, 640, 480, scan));
    EXPECT_TRUE(scan.rows);
    EXPECT_EQ(scan.outward, 1);
    EXPECT_EQ(scan.limitAlong, 480);
    EXPECT_DOUBLE_EQ(scan.tAt(scan.along1), 1.0);
    for (const double row : {10.0, 30.0, 50.0}) EXPECT_NEAR(scannedOffset(scan, row, a, right), 0.5, 1e-9);
    EXPECT_FALSE(scanSide(a, a, 3, 640, 480, scan));
}

// A caller that gives the camera converters nowhere to put their answer has made a
// programming error, caught where expectations are checked.
TEST(TrackingExpectationDeathTest, ConvertersGivenNoPlaceForTheAnswerStopTheProgram)
{
    if (!kestrelExpectationsChecked()) GTEST_SKIP() << "expectations are compiled out of this build";
    CameraParam param;
    param.xsize = 640;
    param.ysize = 480;
    param.dist[3] = 1;
    double x = 0;
    EXPECT_DEATH(cameraObservedToIdeal(param, 1, 2, &x, nullptr),
                 "programming error: cameraObservedToIdeal was given no place for the ideal point");
    EXPECT_DEATH(cameraIdealToObserved(param, 1, 2, nullptr, &x),
                 "programming error: cameraIdealToObserved was given no place for the observed point");
    std::vector<int> twoVertices = {0, 1};
    double distance = 0;
    EXPECT_DEATH(weakestVertex({{0, 0}, {5, 0}}, twoVertices, distance),
                 "programming error: weakestVertex was given a polygon of fewer than three vertices");
}
