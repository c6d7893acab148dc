// Markers printed touching each other (corner to corner, or edge to edge with part of a side
// offset) share one dark region whose outline is no quadrilateral. The outline is cut at its
// concave corners, along chords that run through dark pixels only (the shared corner, the
// shared stretch of edge), until every part is a quadrilateral. A part's sides are measured in
// a narrow window (the neighbour hides part of a shared side and its own edges run close by),
// then matched as usual; a part is kept only when it matches a pattern with a margin.
// The narrow measurement also gives small squares seen steeply, which matched nothing with
// their first corners, a second chance.

#include "common/expect.h"
#include "detect_geometry.h"
#include "tracker_internal.h"

#include <algorithm>
#include <cmath>

using namespace tracking::detail;

namespace {

constexpr int kSplitMinArea = 400;       // dark pixels: below this, two touching markers are too small to find
constexpr int kSplitMinSide = 20;        // pixels: least width and height of the region's box
constexpr std::size_t kMaxPolygon = 32;  // vertices of the outline's polygon; more is clutter
constexpr std::size_t kMaxConcave = 6;   // three markers in a row make four; a field of touching shapes makes many
constexpr int kMaxCutsTried = 4;         // per outline
constexpr int kMaxPartsTried = 8;        // per region, over all its cuts: bounds the work on shapes that are no markers
constexpr int kMaxDepth = 3;             // cuts in a row: three markers take two
constexpr double kMaxDarkShare = 0.95;   // of the outline's area: above this the region is solid
constexpr double kMaxAreaRatio = 3;      // largest to smallest part of one region (perspective makes them differ)
constexpr double kConcaveTurn = 0.9;     // radians: least inward turn of a concave corner (about 50 degrees)

using Point = PixelPoint;

// The four corners of a part cut from an outline, in outline order. The cut may end a few
// pixels along the neighbour's side, which leaves a small jog: vertices that stand off the
// line of their neighbours by less than kJog of the part's size are dropped.
bool partQuad(const std::vector<Point>& part, int corners[4])
{
    constexpr double kJog = 0.08;
    OutlinePolygon polygon;
    if (!simplifyOutline(part, {1.5, 0.035, kMaxPolygon}, polygon)) return false;
    std::vector<int>& vertices = polygon.vertices;
    std::sort(vertices.begin(), vertices.end());
    if (vertices.size() < 4) return false;
    while (vertices.size() > 4) {
        double weakest = 0;
        const std::size_t at = weakestVertex(part, vertices, weakest);
        if (weakest > kJog * polygon.diagonal) return false;
        vertices.erase(vertices.begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::copy(vertices.begin(), vertices.end(), corners);
    return true;
}

}  // namespace

int MarkerTracker::Impl::darkInside(const double q[4][2], int width) const
{
    KESTREL_EXPECT(width == dark.width, "darkInside was given a width other than the dark mask's");
    const std::vector<std::uint8_t>& mask = dark.mask;
    const int height = static_cast<int>(mask.size()) / width;
    double x0 = q[0][0], x1 = q[0][0], y0 = q[0][1], y1 = q[0][1];
    for (int k = 1; k < 4; ++k) {
        x0 = std::min(x0, q[k][0]);
        x1 = std::max(x1, q[k][0]);
        y0 = std::min(y0, q[k][1]);
        y1 = std::max(y1, q[k][1]);
    }
    int dark = 0;
    for (int y = std::max(0, static_cast<int>(y0)); y <= std::min(height - 1, static_cast<int>(y1)); ++y)
        for (int x = std::max(0, static_cast<int>(x0)); x <= std::min(width - 1, static_cast<int>(x1)); ++x) {
            if (!mask[static_cast<std::size_t>(y) * width + x]) continue;
            dark += insideQuad(q, x, y);
        }
    return dark;
}

// A square whose inner half is dark all over in the mask (a solid dark square, a checker
// field) carries no pattern that could be matched: no need to measure and sample it.
bool MarkerTracker::Impl::solidInside(const double q[4][2], int width) const
{
    KESTREL_EXPECT(width == dark.width, "solidInside was given a width other than the dark mask's");
    const std::vector<std::uint8_t>& mask = dark.mask;
    constexpr int kGrid = 7;
    const int height = static_cast<int>(mask.size()) / width;
    for (int r = 0; r < kGrid; ++r)
        for (int c = 0; c < kGrid; ++c) {
            const double u = 0.25 + 0.5 * (c + 0.5) / kGrid, v = 0.25 + 0.5 * (r + 0.5) / kGrid;
            const double x = (1 - v) * ((1 - u) * q[0][0] + u * q[1][0]) + v * ((1 - u) * q[3][0] + u * q[2][0]);
            const double y = (1 - v) * ((1 - u) * q[0][1] + u * q[1][1]) + v * ((1 - u) * q[3][1] + u * q[2][1]);
            const int px = std::clamp(static_cast<int>(std::lround(x)), 0, width - 1);
            const int py = std::clamp(static_cast<int>(std::lround(y)), 0, height - 1);
            if (!mask[static_cast<std::size_t>(py) * width + px]) return false;
        }
    return true;
}

bool MarkerTracker::Impl::splitOutline(const std::vector<PixelPoint>& outline, int darkArea, int width, int depth)
{
    KESTREL_EXPECT(width == dark.width, "splitOutline was given a width other than the dark mask's");
    if (depth == 0) {
        if (darkArea < kSplitMinArea) return false;
        splitBudget = kMaxPartsTried;
    }
    const int n = static_cast<int>(outline.size());
    if (n < 32) return false;
    int minX = outline[0][0], maxX = minX, minY = outline[0][1], maxY = minY;
    for (const Point& p : outline) {
        minX = std::min(minX, p[0]);
        maxX = std::max(maxX, p[0]);
        minY = std::min(minY, p[1]);
        maxY = std::max(maxY, p[1]);
    }
    if (maxX - minX + 1 < kSplitMinSide || maxY - minY + 1 < kSplitMinSide) return false;
    if (depth == 0) {
        // A region dark all over (touching dark shapes, a checker field) holds no pattern to match.
        double area2 = 0;
        for (int k = 0; k < n; ++k) {
            const Point& p = outline[k];
            const Point& q = outline[(k + 1) % n];
            area2 += static_cast<double>(p[0]) * q[1] - static_cast<double>(q[0]) * p[1];
        }
        if (darkArea > kMaxDarkShare * 0.5 * std::fabs(area2)) return false;
    }
    OutlinePolygon shape;
    if (!simplifyOutline(outline, {1.5, 0.025, kMaxPolygon}, shape)) return false;
    std::vector<int>& polygon = shape.vertices;
    std::sort(polygon.begin(), polygon.end());
    const double diag = shape.diagonal;
    const std::size_t m = polygon.size();
    if (m < 5) return false;
    // Concave corners: the outline runs clockwise, so they turn counter-clockwise.
    std::vector<int> concave;
    for (std::size_t k = 0; k < m; ++k) {
        const Point& u = outline[polygon[(k + m - 1) % m]];
        const Point& v = outline[polygon[k]];
        const Point& w = outline[polygon[(k + 1) % m]];
        const double ax = v[0] - u[0], ay = v[1] - u[1], bx = w[0] - v[0], by = w[1] - v[1];
        if (std::atan2(ax * by - ay * bx, ax * bx + ay * by) < -kConcaveTurn) concave.push_back(polygon[k]);
    }
    if (concave.size() < 2 || concave.size() > kMaxConcave) return false;
    // Cuts between two concave corners along a chord through dark pixels, shortest first; each
    // side must keep enough outline for a marker's four sides.
    struct Cut {
        int from, to;
        double length;
    };
    std::vector<Cut> cuts;
    const int minArc = std::max(16, n / 8);
    for (std::size_t i = 0; i < concave.size(); ++i)
        for (std::size_t j = i + 1; j < concave.size(); ++j) {
            const int a = concave[i], b = concave[j];
            if (b - a < minArc || n - (b - a) < minArc) continue;
            const Point& p = outline[a];
            const Point& q = outline[b];
            const double length = std::hypot(q[0] - p[0], q[1] - p[1]);
            if (length > 0.5 * diag) continue;
            const int steps = static_cast<int>(std::ceil(length));
            int light = 0;
            for (int s = 1; s < steps; ++s) {
                const double t = static_cast<double>(s) / steps;
                const int x = static_cast<int>(std::lround(p[0] + t * (q[0] - p[0])));
                const int y = static_cast<int>(std::lround(p[1] + t * (q[1] - p[1])));
                light += !dark.mask[static_cast<std::size_t>(y) * width + x];
            }
            if (light > std::max(1, steps / 10)) continue;
            cuts.push_back({a, b, length});
        }
    std::sort(cuts.begin(), cuts.end(), [](const Cut& x, const Cut& y) { return x.length < y.length; });
    if (cuts.size() > static_cast<std::size_t>(kMaxCutsTried)) cuts.resize(kMaxCutsTried);

    std::vector<Point> parts[2];
    for (const Cut& cut : cuts) {
        if (splitBudget <= 0) break;
        splitBudget -= 2;
        parts[0].assign(outline.begin() + cut.from, outline.begin() + cut.to + 1);
        parts[1].assign(outline.begin() + cut.to, outline.end());
        parts[1].insert(parts[1].end(), outline.begin(), outline.begin() + cut.from + 1);
        const std::size_t before = candidates.size();
        bool bothGave = true;
        for (const std::vector<Point>& part : parts) {
            const std::size_t partBefore = candidates.size();
            int corner[4];
            if (partQuad(part, corner)) {
                Candidate cand;
                for (int k = 0; k < 4; ++k) {
                    cand.rough[k][0] = part[corner[k]][0];
                    cand.rough[k][1] = part[corner[k]][1];
                }
                if (plausibleQuad(cand.rough)) {
                    cand.quadArea = quadArea(cand.rough);
                    cand.area = darkInside(cand.rough, width);
                    // The border alone covers three quarters of the square.
                    if (cand.area >= 0.45 * cand.quadArea && !solidInside(cand.rough, width)) {
                        cand.fromSplit = true;
                        candidates.push_back(cand);
                        bothGave = bothGave && candidates.size() > partBefore;
                        continue;
                    }
                }
            }
            if (depth + 1 < kMaxDepth) splitOutline(part, darkArea, width, depth + 1);
            bothGave = bothGave && candidates.size() > partBefore;
        }
        // Markers printed together are of one size: every part a square, none far larger than another.
        double smallest = 1e300, largest = 0;
        for (std::size_t k = before; k < candidates.size(); ++k) {
            smallest = std::min(smallest, candidates[k].quadArea);
            largest = std::max(largest, candidates[k].quadArea);
        }
        if (bothGave && largest <= kMaxAreaRatio * smallest) return true;
        candidates.resize(before);
    }
    return false;
}

// Each side is measured across pixel rows (a steep side) or columns (a flat one): between the
// level inside and the level outside, the amount of the inside level in the window places the
// edge inside its pixel. A side shared with a neighbour is dark on both sides where they
// touch, so only the stretches seen against light count; the scan runs on past the part's own
// corners too, where the neighbour's side continues the same line (corner to corner, or the
// rest of a shared side offset along it), seen with either polarity. Points off the rough line
// (the neighbour's other sides) are left out. On a small square seen steeply the narrow window
// stays on the border, where a wide one reaches the inner pattern.
bool MarkerTracker::Impl::refineNarrow(const VideoImage& image, const double rough[4][2], MarkerDetection& out)
{
    constexpr int kHalf = 3;  // pixels each side of the rough edge
    constexpr double kGate =
        2.5;  // pixels: farthest a measured edge may lie from the rough line (its ends may be a pixel or two off)
    constexpr double kBeyondGate =
        4.0;  // pixels: the same past the corners, where a rough line a little askew strays further
    constexpr double kBeyond = 0.35;  // of the side: how far the scan runs past each corner
    constexpr int kMinContrast = 45;  // B+G+R between the inside and outside levels
    constexpr double kMinSpan = 0.3;  // of the side: least stretch the measured points must cover
    constexpr int kLength = 2 * kHalf + 1;
    int window[kLength];
    const Distortion lens(camera);
    for (int e = 0; e < 4; ++e) {
        SideScan scan;
        if (!scanSide(rough[e], rough[(e + 1) % 4], 8, image.width, image.height, scan)) return false;
        const int outward = scan.outward;
        const double step = scan.along1 - scan.along0;
        if (std::fabs(step) < 4) return false;
        // Clear of the corners themselves, where the neighbouring sides cross the window.
        const double clear = (kHalf + 1.5) / std::fabs(step);
        edgePoints.clear();
        int firstSeen = 1 << 30, lastSeen = -(1 << 30);
        const double from = std::min(scan.along0, scan.along1) - kBeyond * std::fabs(step);
        const double to = std::max(scan.along0, scan.along1) + kBeyond * std::fabs(step);
        for (int a = static_cast<int>(std::ceil(from)); a <= static_cast<int>(std::floor(to)); ++a) {
            if (a < 0 || a >= scan.limitAlong) continue;
            const double t = scan.tAt(a);
            if (std::fabs(t) < clear || std::fabs(t - 1) < clear) continue;
            const double c0 = scan.acrossAt(t);
            // Read the window, then once more centred on the level's crossing.
            int centre = static_cast<int>(std::lround(c0));
            double inner = 0, outer = 0;
            bool ok = false;
            for (int pass = 0; pass < 2; ++pass) {
                // The whole window inside the image, or no reading here.
                const int first = centre - outward * kHalf, last = centre + outward * kHalf;
                ok = std::min(first, last) >= 0 && std::max(first, last) < scan.limitAcross;
                if (!ok) break;
                readSums(image, scan.rows, a, first, outward, kLength, scan.limitAcross, window);
                inner = 0.5 * (window[0] + window[1]);
                outer = 0.5 * (window[2 * kHalf] + window[2 * kHalf - 1]);
                if (std::fabs(outer - inner) < kMinContrast) {
                    ok = false;
                    break;
                }
                // One edge in the window: the level crosses the middle once.
                const double mid = 0.5 * (inner + outer);
                int crossings = 0, at = 0;
                for (int k = 0; k < 2 * kHalf; ++k)
                    if ((window[k] < mid) != (window[k + 1] < mid)) {
                        ++crossings;
                        at = k;
                    }
                if (crossings != 1) {
                    ok = false;
                    break;
                }
                const double midFraction = (mid - window[at]) / static_cast<double>(window[at + 1] - window[at]);
                const int shift = static_cast<int>(std::lround(at + midFraction - kHalf));
                if (shift == 0 || pass == 1) break;
                centre += outward * shift;
            }
            if (!ok) continue;
            double innerAmount = 0;
            for (int k = 0; k <= 2 * kHalf; ++k) innerAmount += (outer - window[k]) / (outer - inner);
            // Pixel k covers [k - 0.5, k + 0.5] along the outward scan from the window start.
            const double edgeAcross = centre + outward * (-kHalf - 0.5 + innerAmount);
            if (std::fabs(edgeAcross - c0) * scan.across > (t >= 0 && t <= 1 ? kGate : kBeyondGate)) continue;
            edgePoints.push_back(idealEdgePoint(scan, lens, edgeAcross, a));
            firstSeen = std::min(firstSeen, a);
            lastSeen = std::max(lastSeen, a);
        }
        // Seen over too short a stretch, the side's direction is not known well enough.
        if (edgePoints.size() < 4 || lastSeen - firstSeen < kMinSpan * std::fabs(step)) return false;
        // The loose gate lets some of the neighbour's edge in: drop what stands off the fitted
        // line until nothing does.
        double line[3];
        if (fitSideLine(edgePoints, 3, 4, line) == SideFit::tooFew) return false;
        for (int i = 0; i < 3; ++i) out.line[e][i] = line[i];
    }
    return cornersFromLines(rough, 4.0, out);
}

bool MarkerTracker::Impl::remeasureSmall(const VideoImage& image, const double rough[4][2], MarkerDetection& det)
{
    constexpr double kSmallSide = 40;  // pixels: shortest rough side below which a square counts as small
    double shortest = 1e300;
    for (int k = 0; k < 4; ++k) shortest = std::min(shortest, sideLength(rough, k));
    if (shortest >= kSmallSide || solidInside(rough, static_cast<int>(image.width))) return false;
    MarkerDetection again;
    if (!refineNarrow(image, rough, again)) return false;
    again.area = det.area;
    identify(image, again);
    if (!surelyKnown(again)) return false;
    det = again;
    return true;
}
