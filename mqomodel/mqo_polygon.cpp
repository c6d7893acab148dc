// Faces of five or more corners: triangulated in their own plane by ear clipping.
#include "mqomodel_internal.h"

#include <cmath>

namespace {

struct Point2 {
    double x, y;
};

double cross(const Point2& a, const Point2& b, const Point2& c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Inside or on the edges of the triangle abc, which turns counter-clockwise.
bool inTriangle(const Point2& p, const Point2& a, const Point2& b, const Point2& c)
{
    return cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0;
}

bool same(const Point2& a, const Point2& b) { return a.x == b.x && a.y == b.y; }

void fan(int count, std::vector<int32_t>& triangles)
{
    for (int i = 1; i + 1 < count; ++i) triangles.insert(triangles.end(), {0, i, i + 1});
}

// Faces of more corners than this are fanned.
constexpr int maxClippedCorners = 128;

}  // namespace

void mqoTriangulatePolygon(const MqoVec3* points, int count, std::vector<int32_t>& triangles)
{
    if (count < 3) return;
    // The plane's normal by Newell's method: robust for concave and slightly bent faces.
    double nx = 0, ny = 0, nz = 0;
    for (int i = 0; i < count; ++i) {
        const MqoVec3& a = points[i];
        const MqoVec3& b = points[(i + 1) % count];
        nx += (static_cast<double>(a.y) - b.y) * (static_cast<double>(a.z) + b.z);
        ny += (static_cast<double>(a.z) - b.z) * (static_cast<double>(a.x) + b.x);
        nz += (static_cast<double>(a.x) - b.x) * (static_cast<double>(a.y) + b.y);
    }
    const double ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
    // Very large faces are fanned: clipping ears costs the square of the corners or more.
    if (!(ax + ay + az > 0) || !std::isfinite(ax + ay + az) || count > maxClippedCorners) {
        fan(count, triangles);
        return;
    }
    // Project onto the axis plane the face is most parallel to, turned so the corners run
    // counter-clockwise there.
    std::vector<Point2> p(count);
    for (int i = 0; i < count; ++i) {
        const MqoVec3& v = points[i];
        if (az >= ax && az >= ay) p[i] = nz > 0 ? Point2{v.x, v.y} : Point2{v.y, v.x};
        else if (ax >= ay) p[i] = nx > 0 ? Point2{v.y, v.z} : Point2{v.z, v.y};
        else p[i] = ny > 0 ? Point2{v.z, v.x} : Point2{v.x, v.z};
    }
    std::vector<int> ring(count);
    for (int i = 0; i < count; ++i) ring[i] = i;
    int misses = 0;
    int at = 0;
    // Corner tests allowed before the rest is fanned: a face drawn to defeat the search (or a
    // hostile file) cannot make loading slow.
    long budget = 8L * count * count;
    while (ring.size() > 3) {
        if (budget <= 0) {
            for (size_t k = 1; k + 1 < ring.size(); ++k)
                triangles.insert(triangles.end(), {ring[0], ring[k], ring[k + 1]});
            return;
        }
        budget -= static_cast<long>(ring.size());
        const int n = static_cast<int>(ring.size());
        const int i0 = ring[(at + n - 1) % n], i1 = ring[at % n], i2 = ring[(at + 1) % n];
        bool ear = cross(p[i0], p[i1], p[i2]) > 0;
        for (int k = 0; ear && k < n; ++k) {
            const int j = ring[k];
            if (j == i0 || j == i1 || j == i2) continue;
            if (same(p[j], p[i0]) || same(p[j], p[i1]) || same(p[j], p[i2])) continue;
            if (inTriangle(p[j], p[i0], p[i1], p[i2])) ear = false;
        }
        // A face that bends over itself has no ear left: cut the corner anyway so every face of n
        // corners still gives n - 2 triangles.
        if (ear || misses >= n) {
            triangles.insert(triangles.end(), {i0, i1, i2});
            ring.erase(ring.begin() + (at % n));
            at = at % n;
            if (at >= static_cast<int>(ring.size())) at = 0;
            misses = 0;
        } else {
            at = (at + 1) % n;
            ++misses;
        }
    }
    triangles.insert(triangles.end(), {ring[0], ring[1], ring[2]});
}
