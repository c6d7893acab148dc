#pragma once

// Plane geometry the detection stages share (detect.cpp, detect_split.cpp): outlines of dark
// regions and their polygons, rough quadrilaterals, edge lines, and the scan of a side that
// both edge measurers walk. The small helpers are inline: the stages call them per scan line
// or per pixel.

#include "common/expect.h"
#include "tracking/tracking.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tracking::detail {

using PixelPoint = std::array<int, 2>;    // a pixel centre on an outline, pixels
using EdgePoint = std::array<double, 2>;  // a measured edge position, ideal pixels

// Distance from p to the line through a and b (to a when they coincide), pixels.
inline double pointLineDistance(const PixelPoint& p, const PixelPoint& a, const PixelPoint& b)
{
    const double ex = b[0] - a[0], ey = b[1] - a[1];
    const double len = std::sqrt(ex * ex + ey * ey);
    const double px = p[0] - a[0], py = p[1] - a[1];
    if (len == 0.0) return std::sqrt(px * px + py * py);
    return std::fabs(px * ey - py * ex) / len;
}

// Distance of the polygon's vertex i (taken round) from the line through its two neighbours.
inline double vertexOffLine(const std::vector<PixelPoint>& outline, const std::vector<int>& vertices, std::size_t i)
{
    const std::size_t m = vertices.size();
    return pointLineDistance(outline[vertices[i % m]], outline[vertices[(i + m - 1) % m]],
                             outline[vertices[(i + 1) % m]]);
}

// ---------------------------------------------------------------------------------
// Polygons of a closed outline

// How closely a polygon follows its outline: no outline point stands off its polygon side by
// more than max(least, relative * the outline's diagonal), the diagonal being the chord from
// the point farthest from the outline's first point to the point farthest from that one (the
// longest chord, or near it).
struct PolygonTolerance {
    double least = 1;             // pixels
    double relative = 0;          // share of the longest chord
    std::size_t maxVertices = 8;  // more and the outline is no polygon worth having
};

struct OutlinePolygon {
    // Outline indices, in outline order starting at one end of the diagonal (not the lowest
    // index: callers that need index order sort them).
    std::vector<int> vertices;
    double diagonal = 0;   // pixels
    double tolerance = 0;  // pixels: what the polygon was held to
};

// Splits the outline at its diagonal, then each arc at its point farthest from the arc's
// chord while that point stands off it by more than the tolerance. False when the outline has
// no two distinct points or the polygon needs more than tolerance.maxVertices vertices.
bool simplifyOutline(const std::vector<PixelPoint>& outline, const PolygonTolerance& tolerance,
                     OutlinePolygon& polygon);

// The polygon vertex nearest the line through its two neighbours (the first of equals), and
// that distance (pixels) in distance. vertices holds at least three outline indices.
std::size_t weakestVertex(const std::vector<PixelPoint>& outline, const std::vector<int>& vertices, double& distance);

// ---------------------------------------------------------------------------------
// Quadrilaterals: corners clockwise on screen (y down), pixels

// Length of the side from corner `side` to the next.
inline double sideLength(const double quad[4][2], int side)
{
    const double* a = quad[side];
    const double* b = quad[(side + 1) % 4];
    return std::hypot(b[0] - a[0], b[1] - a[1]);
}

// Convex, clockwise on screen, and no side shorter than 5 pixels or than 12 % of the longest:
// what a marker's outline can look like.
bool plausibleQuad(const double quad[4][2]);
double quadArea(const double quad[4][2]);  // square pixels
// On the inner side of every side (or on it).
inline bool insideQuad(const double q[4][2], double x, double y)
{
    for (int k = 0; k < 4; ++k) {
        const double* a = q[k];
        const double* b = q[(k + 1) % 4];
        if (!((b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]) >= 0)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------
// Lines a*x + b*y + c = 0 with a^2 + b^2 = 1

// Total least squares line through points; false for fewer than two.
bool fitEdgeLine(const std::vector<EdgePoint>& points, double line[3]);
// Where two lines meet; false when they are (nearly) parallel.
bool intersectLines(const double l1[3], const double l2[3], double p[2]);

// The line through a side's measured points, refitted after dropping the points that stand
// off it by more than 2.5 times the RMS distance (at least 0.3 pixels), up to `rounds` times.
// A round that would keep fewer than minKept points ends the trimming: the last line stands
// and tooFew is the answer. Needs at least two points.
enum class SideFit { settled, tooFew };
SideFit fitSideLine(std::vector<EdgePoint>& points, int rounds, std::size_t minKept, double line[3]);

// ---------------------------------------------------------------------------------
// The scan of one side of a rough quadrilateral, as both edge measurers walk it

// A side is measured across pixel rows (a steep side) or columns (a flat one): each scan line
// is one row (or column) `along` the side, read `across` it.
struct SideScan {
    double length = 0;              // pixels: of the rough side
    double nx = 0, ny = 0;          // outward unit normal (observed pixels)
    bool rows = false;              // scan lines are image rows
    double across = 0;              // |cos| of the normal against the scan axis
    int outward = 1;                // step along the scan axis toward the outside (+1 or -1)
    double ax = 0, ay = 0;          // the side's ends half a pixel out (the outline runs through
    double bx = 0, by = 0;          // the centres of the outermost dark pixels), observed pixels
    double along0 = 0, along1 = 0;  // the ends' scan lines (row or column coordinate)
    int limitAcross = 0;            // pixels across the scan (the image's width for rows)
    int limitAlong = 0;             // scan lines in the image

    // Where the side runs, across the scan, at t (0 at the first end, 1 at the second).
    double acrossAt(double t) const { return rows ? ax + t * (bx - ax) : ay + t * (by - ay); }
    // t of scan line `along`.
    double tAt(double along) const { return (along - along0) / (along1 - along0); }
    // The observed position of an edge found `across` on scan line `along`.
    void observed(double acrossPos, double along, double& ox, double& oy) const
    {
        ox = rows ? acrossPos : along;
        oy = rows ? along : acrossPos;
    }
};

// The scan of the side from a to b of a clockwise outline in an image of the given size; false
// when the side is shorter than minLength pixels.
bool scanSide(const double a[2], const double b[2], double minLength, int width, int height, SideScan& scan);

// B + G + R of `length` pixels along row `line` (rows) or column `line` from `first` on,
// stepping by `step` (+1 or -1) across it; positions off the image are clamped to its edge.
// `limit` is the image's extent across the scan.
inline void readSums(const VideoImage& image, bool rows, int line, int first, int step, int length, int limit, int* out)
{
    KESTREL_EXPECT(line >= 0 && line < (rows ? image.height : image.width),
                   "readSums was asked for a scan line outside the image");
    KESTREL_EXPECT(length > 0 && limit > 0, "readSums was asked for an empty window");
    const std::ptrdiff_t pitch = rows ? 3 : image.stride;
    const std::uint8_t* base = rows ? image.pixels + static_cast<std::size_t>(line) * image.stride
                                    : image.pixels + 3 * static_cast<std::size_t>(line);
    const int lastIndex = first + step * (length - 1);
    if (std::min(first, lastIndex) >= 0 && std::max(first, lastIndex) < limit) {
        const std::uint8_t* p = base + first * pitch;
        const std::ptrdiff_t move = step * pitch;
        for (int k = 0; k < length; ++k, p += move) out[k] = p[0] + p[1] + p[2];
        return;
    }
    for (int k = 0; k < length; ++k) {
        const int c = std::clamp(first + step * k, 0, limit - 1);
        const std::uint8_t* p = base + c * pitch;
        out[k] = p[0] + p[1] + p[2];
    }
}

}  // namespace tracking::detail
