/*
 * Reduces a closed pixel outline to a polygon, checks and measures rough quadrilaterals, and fits
 * straight lines to measured edge points. simplifyOutline cuts the outline at two far-apart points
 * and lets splitArc refine both arcs; its result is indices into the outline, the form
 * weakestVertex takes. fitSideLine refits with fitEdgeLine on a shrinking set of points, and
 * intersectLines takes two such lines to their common point. Nothing is kept between calls:
 * results leave through reference and array parameters, some of them written even when the answer
 * is false.
 */
#include "detect_geometry.h"

#include "common/expect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tracking::detail {

namespace {

// Finds the outline points strictly between i0 and i1 (cyclic) that stand off the chord by more
// than thresh, recursively, appending them in outline order. False when the polygon would need
// more than maxCount vertices.
bool splitArc(const std::vector<PixelPoint>& pts, int i0, int i1, double thresh, std::vector<int>& out,
              std::size_t maxCount)
{
    const int n = static_cast<int>(pts.size());
    // Distances from the chord compared as |cross product| = distance * chord length.
    const int ax = pts[i0][0], ay = pts[i0][1];
    const double ex = pts[i1][0] - ax, ey = pts[i1][1] - ay;
    const double len = std::sqrt(ex * ex + ey * ey);
    double best = -1;
    int bestIndex = -1;
    auto scan = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const double px = pts[i][0] - ax, py = pts[i][1] - ay;
            const double d = len == 0.0 ? px * px + py * py : std::fabs(px * ey - py * ex);
            if (d > best) {
                best = d;
                bestIndex = i;
            }
        }
    };
    // The arc runs forward from i0 and may wrap past the end of the outline.
    if (i0 < i1) {
        scan(i0 + 1, i1);
    } else {
        // With ten points, i0 = 7 and i1 = 2 this reads 8 and 9, then 0 and 1.
        scan(i0 + 1, n);
        scan(0, i1);
    }
    // Undoes the scaling of the scan. For a chord from (0,0) to (10,0) and a point (4,3) the cross
    // product is 30, so the distance is 3. An arc without inner points leaves best at -1, which is
    // why bestIndex is tested first below.
    best = len == 0.0 ? std::sqrt(best) : best / len;
    if (bestIndex < 0 || best <= thresh) return true;
    // First half, split point, second half: this order alone keeps out in outline order without
    // sorting.
    if (!splitArc(pts, i0, bestIndex, thresh, out, maxCount)) return false;
    out.push_back(bestIndex);
    if (out.size() > maxCount) return false;
    return splitArc(pts, bestIndex, i1, thresh, out, maxCount);
}

// The first outline point farthest from point `from` (squared distances of pixel positions
// are exact in integers).
int farthestFrom(const std::vector<PixelPoint>& pts, int from, std::int64_t& distance2)
{
    auto dist2 = [&](int i) {
        const std::int64_t dx = pts[i][0] - pts[from][0], dy = pts[i][1] - pts[from][1];
        return dx * dx + dy * dy;
    };
    int far = 0;
    distance2 = dist2(0);
    for (int i = 1; i < static_cast<int>(pts.size()); ++i) {
        const std::int64_t d = dist2(i);
        if (d > distance2) {
            far = i;
            distance2 = d;
        }
    }
    return far;
}

}  // namespace

bool simplifyOutline(const std::vector<PixelPoint>& outline, const PolygonTolerance& tolerance, OutlinePolygon& polygon)
{
    KESTREL_EXPECT(!outline.empty(), "simplifyOutline was given an empty outline");
    KESTREL_EXPECT(tolerance.maxVertices >= 2, "simplifyOutline was allowed fewer than two vertices");
    polygon.vertices.clear();
    std::int64_t unused = 0, diagonal2 = 0;
    const int a = farthestFrom(outline, 0, unused);
    const int b = farthestFrom(outline, a, diagonal2);
    polygon.diagonal = std::sqrt(static_cast<double>(diagonal2));
    polygon.tolerance = std::max(tolerance.least, tolerance.relative * polygon.diagonal);
    // The two ends agree only when all points coincide; otherwise a differs from the first point,
    // so something lies at a distance from a.
    if (a == b) return false;
    std::vector<int>& vertices = polygon.vertices;
    // splitArc appends only points strictly inside an arc, so both ends are pushed here, each
    // ahead of the arc it starts. Both calls fill the same vector, so the limit covers the whole
    // polygon.
    vertices.push_back(a);
    if (!splitArc(outline, a, b, polygon.tolerance, vertices, tolerance.maxVertices)) return false;
    vertices.push_back(b);
    // splitArc checks the count only after its own push. If the first arc fills the limit exactly,
    // b exceeds it, and a second arc with nothing to add would not notice.
    return vertices.size() <= tolerance.maxVertices &&
           splitArc(outline, b, a, polygon.tolerance, vertices, tolerance.maxVertices);
}

std::size_t weakestVertex(const std::vector<PixelPoint>& outline, const std::vector<int>& vertices, double& distance)
{
    KESTREL_EXPECT(vertices.size() >= 3, "weakestVertex was given a polygon of fewer than three vertices");
    const std::size_t m = vertices.size();
    distance = 1e300;
    std::size_t at = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const double d = vertexOffLine(outline, vertices, i);
        if (d < distance) {
            distance = d;
            at = i;
        }
    }
    return at;
}

bool plausibleQuad(const double q[4][2])
{
    double minSide = 1e9, maxSide = 0;
    for (int i = 0; i < 4; ++i) {
        const double* a = q[i];
        const double* b = q[(i + 1) % 4];
        const double* c = q[(i + 2) % 4];
        // Cross product of two successive sides, positive for a clockwise turn with y down: (0,0),
        // (10,0), (10,10) gives 100. Zero, from collinear or repeated corners, is refused too.
        // Four turns of the same sign make the quadrilateral convex.
        if ((b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0]) <= 0) return false;
        const double s = sideLength(q, i);
        minSide = std::min(minSide, s);
        maxSide = std::max(maxSide, s);
    }
    // The fixed floor decides for small shapes: a longest side of 30 asks only 3.6 by ratio, but
    // 100 asks 12.
    return minSide >= 5 && minSide >= 0.12 * maxSide;
}

double quadArea(const double q[4][2])
{
    double area2 = 0;
    // Shoelace sum, twice the signed area; a 10 by 10 square sums to 200. The absolute value below
    // makes the corner direction irrelevant.
    for (int k = 0; k < 4; ++k) area2 += q[k][0] * q[(k + 1) % 4][1] - q[(k + 1) % 4][0] * q[k][1];
    return 0.5 * std::fabs(area2);
}

bool fitEdgeLine(const std::vector<EdgePoint>& pts, double line[3])
{
    const std::size_t n = pts.size();
    if (n < 2) return false;
    double mx = 0, my = 0;
    for (const auto& p : pts) {
        mx += p[0];
        my += p[1];
    }
    mx /= n;
    my /= n;
    double sxx = 0, sxy = 0, syy = 0;
    for (const auto& p : pts) {
        const double dx = p[0] - mx, dy = p[1] - my;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    // The normal is the eigenvector of the smaller eigenvalue of the scatter matrix.
    const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy);  // direction of the line
    // The direction turned by a quarter. Sine and cosine give a unit normal, so a*x + b*y + c is
    // directly a signed distance, which fitSideLine relies on.
    const double a = -std::sin(theta), b = std::cos(theta);
    line[0] = a;
    line[1] = b;
    line[2] = -(a * mx + b * my);
    return true;
}

bool intersectLines(const double l1[3], const double l2[3], double p[2])
{
    const double det = l1[0] * l2[1] - l2[0] * l1[1];
    // For unit normals det is the sine of the angle between the lines. p is left untouched on
    // failure.
    if (std::fabs(det) < 1e-9) return false;
    p[0] = (-l1[2] * l2[1] + l2[2] * l1[1]) / det;
    p[1] = (-l1[0] * l2[2] + l2[0] * l1[2]) / det;
    return true;
}

SideFit fitSideLine(std::vector<EdgePoint>& points, int rounds, std::size_t minKept, double line[3])
{
    KESTREL_EXPECT(points.size() >= 2, "fitSideLine was given fewer than two points");
    fitEdgeLine(points, line);
    for (int round = 0; round < rounds; ++round) {
        double sum2 = 0;
        for (const auto& p : points) {
            const double r = line[0] * p[0] + line[1] * p[1] + line[2];
            sum2 += r * r;
        }
        // An RMS of 0.4 cuts at 1.0; an RMS of 0.05 would cut at 0.125, so 0.3 applies and a
        // nearly exact fit does not lose points over tiny deviations.
        const double cut = std::max(0.3, 2.5 * std::sqrt(sum2 / static_cast<double>(points.size())));
        std::size_t kept = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const EdgePoint p = points[i];
            // Compacts in place: kept never passes i, so no unread point is overwritten.
            if (std::fabs(line[0] * p[0] + line[1] * p[1] + line[2]) <= cut) points[kept++] = p;
        }
        // Tested before the resize, so on this return points still has its old size, with the kept
        // points copied over its front. Too small a set is also caught here when nothing was
        // dropped.
        if (kept < minKept) return SideFit::tooFew;
        if (kept == points.size()) break;
        points.resize(kept);
        fitEdgeLine(points, line);
    }
    return SideFit::settled;
}

bool scanSide(const double a[2], const double b[2], double minLength, int width, int height, SideScan& scan)
{
    const double ex = b[0] - a[0], ey = b[1] - a[1];
    scan.length = std::hypot(ex, ey);
    // A positive minLength also keeps the divisions below from a zero length.
    if (scan.length < minLength) return false;
    // A top side running right, (0,0) to (10,0), gets the normal (0,-1), which points up and out.
    scan.nx = ey / scan.length;  // outward for a clockwise outline (y down)
    scan.ny = -ex / scan.length;
    // Choosing the larger component keeps across at about 0.707 or more, and makes along0 and
    // along1 differ, so tAt never divides by zero.
    scan.rows = std::fabs(scan.nx) >= std::fabs(scan.ny);
    scan.across = scan.rows ? std::fabs(scan.nx) : std::fabs(scan.ny);
    scan.outward = (scan.rows ? scan.nx : scan.ny) > 0 ? 1 : -1;
    scan.ax = a[0] + 0.5 * scan.nx;
    scan.ay = a[1] + 0.5 * scan.ny;
    scan.bx = b[0] + 0.5 * scan.nx;
    scan.by = b[1] + 0.5 * scan.ny;
    scan.along0 = scan.rows ? scan.ay : scan.ax;
    scan.along1 = scan.rows ? scan.by : scan.bx;
    scan.limitAcross = scan.rows ? width : height;
    scan.limitAlong = scan.rows ? height : width;
    return true;
}

}  // namespace tracking::detail
