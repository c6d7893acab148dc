// Square-marker detection: threshold into runs, 8-connected components by union-find,
// outer contour of each plausible component, quadrilateral fit, sub-pixel edge lines in
// ideal coordinates, then the inner pattern sampled 16x16 and matched.

#include "tracking/tracker_internal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <cstdio>

namespace {

constexpr int kDX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDY[8] = {0, 1, 1, 1, 0, -1, -1, -1};
// Direction index of the offset (dx, dy), indexed by (dx + 1) * 3 + (dy + 1).
constexpr int kDirOf[9] = {5, 4, 3, 6, -1, 2, 7, 0, 1};

int findRoot(std::vector<Run>& runs, int i)
{
    while (runs[i].parent != i) {
        runs[i].parent = runs[runs[i].parent].parent;
        i = runs[i].parent;
    }
    return i;
}

void unite(std::vector<Run>& runs, int a, int b)
{
    a = findRoot(runs, a);
    b = findRoot(runs, b);
    if (a == b)
        return;
    // The smaller index (earlier in raster order) stays the root, so the root is the
    // component's topmost, leftmost run.
    if (a < b)
        runs[b].parent = a;
    else
        runs[a].parent = b;
}

double pointLineDistance(const std::array<int, 2>& p, const std::array<int, 2>& a, const std::array<int, 2>& b)
{
    const double ex = b[0] - a[0], ey = b[1] - a[1];
    const double len = std::sqrt(ex * ex + ey * ey);
    const double px = p[0] - a[0], py = p[1] - a[1];
    if (len == 0.0)
        return std::sqrt(px * px + py * py);
    return std::fabs(px * ey - py * ex) / len;
}

// Finds vertices on the contour arc strictly between i0 and i1 (cyclic) whose distance
// from the chord exceeds thresh, recursively. Returns false when more than maxCount
// vertices would be needed.
bool splitArc(const std::vector<std::array<int, 2>>& pts, int i0, int i1, double thresh, std::vector<int>& out,
              std::size_t maxCount)
{
    const int n = static_cast<int>(pts.size());
    double best = -1;
    int bestIndex = -1;
    for (int i = (i0 + 1) % n; i != i1; i = (i + 1) % n) {
        const double d = pointLineDistance(pts[i], pts[i0], pts[i1]);
        if (d > best) {
            best = d;
            bestIndex = i;
        }
    }
    if (bestIndex < 0 || best <= thresh)
        return true;
    if (!splitArc(pts, i0, bestIndex, thresh, out, maxCount))
        return false;
    out.push_back(bestIndex);
    if (out.size() > maxCount)
        return false;
    return splitArc(pts, bestIndex, i1, thresh, out, maxCount);
}

void sampleBGR(const VideoImage& img, double x, double y, float out[3])
{
    x = std::clamp(x, 0.0, img.width - 1.0);
    y = std::clamp(y, 0.0, img.height - 1.0);
    const int x0 = std::min(static_cast<int>(x), img.width - 2 < 0 ? 0 : img.width - 2);
    const int y0 = std::min(static_cast<int>(y), img.height - 2 < 0 ? 0 : img.height - 2);
    const float fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
    const int x1 = std::min(x0 + 1, img.width - 1), y1 = std::min(y0 + 1, img.height - 1);
    const std::uint8_t* a = img.pixels + static_cast<std::size_t>(y0) * img.stride + 3 * x0;
    const std::uint8_t* b = img.pixels + static_cast<std::size_t>(y0) * img.stride + 3 * x1;
    const std::uint8_t* c = img.pixels + static_cast<std::size_t>(y1) * img.stride + 3 * x0;
    const std::uint8_t* d = img.pixels + static_cast<std::size_t>(y1) * img.stride + 3 * x1;
    for (int ch = 0; ch < 3; ++ch) {
        const float top = a[ch] + (b[ch] - a[ch]) * fx;
        const float bottom = c[ch] + (d[ch] - c[ch]) * fx;
        out[ch] = top + (bottom - top) * fy;
    }
}

struct Homography {
    double a, b, c, d, e, f, g, h;  // unit square (u, v) -> ideal pixels
    void map(double u, double v, double& x, double& y) const
    {
        const double w = g * u + h * v + 1.0;
        x = (a * u + b * v + c) / w;
        y = (d * u + e * v + f) / w;
    }
};

// Maps (0,0), (1,0), (1,1), (0,1) to the four corners in that order.
bool squareToQuad(const double q[4][2], Homography& H)
{
    const double x0 = q[0][0], y0 = q[0][1], x1 = q[1][0], y1 = q[1][1];
    const double x2 = q[2][0], y2 = q[2][1], x3 = q[3][0], y3 = q[3][1];
    const double dx1 = x1 - x2, dx2 = x3 - x2, dx3 = x0 - x1 + x2 - x3;
    const double dy1 = y1 - y2, dy2 = y3 - y2, dy3 = y0 - y1 + y2 - y3;
    const double den = dx1 * dy2 - dx2 * dy1;
    if (std::fabs(den) < 1e-12)
        return false;
    H.g = (dx3 * dy2 - dx2 * dy3) / den;
    H.h = (dx1 * dy3 - dx3 * dy1) / den;
    H.a = x1 - x0 + H.g * x1;
    H.b = x3 - x0 + H.h * x3;
    H.c = x0;
    H.d = y1 - y0 + H.g * y1;
    H.e = y3 - y0 + H.h * y3;
    H.f = y0;
    return true;
}

bool intersect(const double l1[3], const double l2[3], double p[2])
{
    const double det = l1[0] * l2[1] - l2[0] * l1[1];
    if (std::fabs(det) < 1e-9)
        return false;
    p[0] = (-l1[2] * l2[1] + l2[2] * l1[1]) / det;
    p[1] = (-l1[0] * l2[2] + l2[0] * l1[2]) / det;
    return true;
}

// Total least squares line through points: a*x + b*y + c = 0, a^2 + b^2 = 1.
bool fitLine(const std::vector<std::array<double, 2>>& pts, double line[3])
{
    const std::size_t n = pts.size();
    if (n < 2)
        return false;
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
    const double a = -std::sin(theta), b = std::cos(theta);
    line[0] = a;
    line[1] = b;
    line[2] = -(a * mx + b * my);
    return true;
}

// ThreadSanitizer runs too late for the clone resolver, which is called while the program loads.
#if defined(__SANITIZE_THREAD__)
#define ROW_CLONES
#elif defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ROW_CLONES __attribute__((target_clones("avx2", "default"), optimize("O3")))
#elif defined(__x86_64__) && defined(__clang__)
#define ROW_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ROW_CLONES
#endif

// The first index from x on whose mask byte (0 or 1) is not value, or width; eight bytes at a time.
int skipWhile(const std::uint8_t* mask, int x, int width, std::uint8_t value)
{
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t same = value ? 0x0101010101010101ull : 0;
        for (; x + 8 <= width; x += 8) {
            std::uint64_t word;
            std::memcpy(&word, mask + x, 8);
            word ^= same;
            if (word)
                return x + std::countr_zero(word) / 8;
        }
    }
    while (x < width && mask[x] == value)
        ++x;
    return x;
}

// Marks dark pixels (B + G + R < limit) of one row; returns how many there are. Cloned
// for AVX2 where the processor has it: the stride-3 loads vectorise there.
ROW_CLONES int thresholdRow(const std::uint8_t* row, std::uint8_t* mask, int width, int limit)
{
    int dark = 0;
    for (int x = 0; x < width; ++x) {
        const int sum = row[3 * x] + row[3 * x + 1] + row[3 * x + 2];
        const std::uint8_t d = sum < limit;
        mask[x] = d;
        dark += d;
    }
    return dark;
}

// Marks dark pixels (sums[x] < limits[x]) of one row; returns how many there are.
ROW_CLONES int thresholdSumsRow(const std::uint16_t* sums, std::uint8_t* mask, int width, const std::uint16_t* limits)
{
    int dark = 0;
    for (int x = 0; x < width; ++x) {
        const std::uint8_t d = sums[x] < limits[x];
        mask[x] = d;
        dark += d;
    }
    return dark;
}

// B + G + R of one row, also folded into running per-column extremes.
ROW_CLONES void rowSumsAndExtremes(const std::uint8_t* row, int width, std::uint16_t* sums, std::uint16_t* low,
                                   std::uint16_t* high)
{
    for (int x = 0; x < width; ++x) {
        const std::uint16_t sum = static_cast<std::uint16_t>(row[3 * x] + row[3 * x + 1] + row[3 * x + 2]);
        sums[x] = sum;
        low[x] = std::min(low[x], sum);
        high[x] = std::max(high[x], sum);
    }
}

// A level along a scan window as a straight line over the pixel index.
struct LevelLine {
    double mean, slope, centre;
    double at(int k) const { return mean + slope * (k - centre); }
};

// Least-squares line through window[first .. end - 1] (at least two pixels).
LevelLine fitLevel(const int* window, int first, int end)
{
    const int n = end - first;
    double mk = 0, mv = 0;
    for (int k = first; k < end; ++k) {
        mk += k;
        mv += window[k];
    }
    mk /= n;
    mv /= n;
    double skk = 0, skv = 0;
    for (int k = first; k < end; ++k) {
        skk += (k - mk) * (k - mk);
        skv += (k - mk) * (window[k] - mv);
    }
    return {mv, skk > 0 ? skv / skk : 0.0, mk};
}

}  // namespace

// Local thresholds for the automatic mode. The image is cut into tiles of kAutoTile pixels;
// each tile's darkest and brightest pixel are
// widened over its 3 x 3 neighbourhood, and where they differ by at least kAutoContrast the
// tile's limit lies between them: a border is dark wherever it is darker than the paper next
// to it, however the light falls. Flat tiles (inside a wide border, on blank paper) take the
// limit of a near tile that has one; with none in the whole image the fixed default holds.
// The pixel sums are kept for the threshold pass.
void MarkerTracker::Impl::autoLimits(const VideoImage& img)
{
    const int W = img.width, H = img.height;
    const int tw = (W + kAutoTile - 1) / kAutoTile, th = (H + kAutoTile - 1) / kAutoTile;
    const std::size_t tiles = static_cast<std::size_t>(tw) * th;
    tileLow.resize(tiles);
    tileHigh.resize(tiles);
    columnLow.resize(W);
    columnHigh.resize(W);
    pixelSums.resize(static_cast<std::size_t>(W) * H);
    for (int ty = 0; ty < th; ++ty) {
        std::fill(columnLow.begin(), columnLow.end(), 0xFFFF);
        std::fill(columnHigh.begin(), columnHigh.end(), 0);
        const int yEnd = std::min(H, (ty + 1) * kAutoTile);
        for (int y = ty * kAutoTile; y < yEnd; ++y)
            rowSumsAndExtremes(img.pixels + static_cast<std::size_t>(y) * img.stride, W,
                               pixelSums.data() + static_cast<std::size_t>(y) * W, columnLow.data(), columnHigh.data());
        for (int tx = 0; tx < tw; ++tx) {
            std::uint16_t lo = 0xFFFF, hi = 0;
            for (int x = tx * kAutoTile; x < std::min(W, (tx + 1) * kAutoTile); ++x) {
                lo = std::min(lo, columnLow[x]);
                hi = std::max(hi, columnHigh[x]);
            }
            tileLow[static_cast<std::size_t>(ty) * tw + tx] = lo;
            tileHigh[static_cast<std::size_t>(ty) * tw + tx] = hi;
        }
    }
    // Widen over the 3 x 3 neighbourhood: rows of tiles, then columns.
    tileLowWide.resize(tiles);
    tileHighWide.resize(tiles);
    for (int ty = 0; ty < th; ++ty) {
        const std::uint16_t* lo = tileLow.data() + static_cast<std::size_t>(ty) * tw;
        const std::uint16_t* hi = tileHigh.data() + static_cast<std::size_t>(ty) * tw;
        std::uint16_t* loW = tileLowWide.data() + static_cast<std::size_t>(ty) * tw;
        std::uint16_t* hiW = tileHighWide.data() + static_cast<std::size_t>(ty) * tw;
        for (int tx = 0; tx < tw; ++tx) {
            const int l = std::max(0, tx - 1), r = std::min(tw - 1, tx + 1);
            loW[tx] = std::min({lo[l], lo[tx], lo[r]});
            hiW[tx] = std::max({hi[l], hi[tx], hi[r]});
        }
    }
    tileLimit.assign(tiles, 0);
    bool anyLimit = false;
    for (int ty = 0; ty < th; ++ty) {
        const std::size_t up = static_cast<std::size_t>(std::max(0, ty - 1)) * tw;
        const std::size_t here = static_cast<std::size_t>(ty) * tw;
        const std::size_t down = static_cast<std::size_t>(std::min(th - 1, ty + 1)) * tw;
        for (int tx = 0; tx < tw; ++tx) {
            const int lo = std::min({tileLowWide[up + tx], tileLowWide[here + tx], tileLowWide[down + tx]});
            const int hi = std::max({tileHighWide[up + tx], tileHighWide[here + tx], tileHighWide[down + tx]});
            if (hi - lo >= kAutoContrast) {
                tileLimit[here + tx] = static_cast<std::uint16_t>(lo + (hi - lo) * kAutoLevelPercent / 100 + 1);
                anyLimit = true;
            }
        }
    }
    if (!anyLimit) {
        std::fill(tileLimit.begin(), tileLimit.end(), static_cast<std::uint16_t>(3 * kDefaultThreshold));
        return;
    }
    // Flat tiles copy the nearest tile with a limit in their row, and rows without any copy
    // the nearest such row.
    int lastRow = -1;
    for (int ty = 0; ty < th; ++ty) {
        std::uint16_t* row = tileLimit.data() + static_cast<std::size_t>(ty) * tw;
        int last = -1;
        for (int tx = 0; tx < tw; ++tx) {
            if (row[tx] == 0)
                continue;
            // Fill the gap since the previous set tile: each half from its nearer end.
            for (int k = last + 1; k < tx; ++k)
                row[k] = (last < 0 || k - last > tx - k) ? row[tx] : row[last];
            last = tx;
        }
        if (last < 0)
            continue;
        for (int k = last + 1; k < tw; ++k)
            row[k] = row[last];
        // Rows before this one that had nothing: the nearer of this row and the last full one.
        for (int k = lastRow + 1; k < ty; ++k) {
            const int from = (lastRow < 0 || k - lastRow > ty - k) ? ty : lastRow;
            std::copy_n(tileLimit.data() + static_cast<std::size_t>(from) * tw, tw,
                        tileLimit.data() + static_cast<std::size_t>(k) * tw);
        }
        lastRow = ty;
    }
    for (int k = lastRow + 1; k < th; ++k)
        std::copy_n(tileLimit.data() + static_cast<std::size_t>(lastRow) * tw, tw,
                    tileLimit.data() + static_cast<std::size_t>(k) * tw);
}

double sampleSum(const VideoImage& image, double x, double y)
{
    float bgr[3];
    sampleBGR(image, x, y, bgr);
    return static_cast<double>(bgr[0]) + bgr[1] + bgr[2];
}

bool MarkerTracker::Impl::fitQuad(const std::vector<std::array<int, 2>>& pts, int corners[4]) const
{
    const int n = static_cast<int>(pts.size());
    if (n < 8)
        return false;
    auto dist2 = [&](int i, int j) {
        const double dx = pts[i][0] - pts[j][0], dy = pts[i][1] - pts[j][1];
        return dx * dx + dy * dy;
    };
    int a = 0;
    for (int i = 1; i < n; ++i)
        if (dist2(i, 0) > dist2(a, 0))
            a = i;
    int b = a;
    for (int i = 0; i < n; ++i)
        if (dist2(i, a) > dist2(b, a))
            b = i;
    if (a == b)
        return false;
    const double diag = std::sqrt(dist2(a, b));
    const double thresh = std::max(1.0, 0.035 * diag);
    std::vector<int> vertices;
    vertices.reserve(12);
    vertices.push_back(a);
    constexpr std::size_t kMaxVertices = 8;
    if (!splitArc(pts, a, b, thresh, vertices, kMaxVertices))
        return false;
    vertices.push_back(b);
    if (vertices.size() > kMaxVertices || !splitArc(pts, b, a, thresh, vertices, kMaxVertices))
        return false;
    // A chord parallel to an edge can pick a point of that edge just before the corner as
    // a vertex of its own; drop vertices that lie on the line of their neighbours.
    while (vertices.size() > 4) {
        const std::size_t m = vertices.size();
        double weakest = 1e300;
        std::size_t weakestAt = 0;
        for (std::size_t i = 0; i < m; ++i) {
            const double d =
                pointLineDistance(pts[vertices[i]], pts[vertices[(i + m - 1) % m]], pts[vertices[(i + 1) % m]]);
            if (d < weakest) {
                weakest = d;
                weakestAt = i;
            }
        }
        if (weakest > thresh)
            return false;
        vertices.erase(vertices.begin() + static_cast<std::ptrdiff_t>(weakestAt));
    }
    if (vertices.size() != 4)
        return false;
    // Put the vertices in contour order (clockwise on screen).
    std::vector<int> ordered = vertices;
    std::sort(ordered.begin(), ordered.end());
    for (int i = 0; i < 4; ++i)
        corners[i] = ordered[i];
    return true;
}

bool MarkerTracker::Impl::refineEdges(const VideoImage& image, const double rough[4][2], MarkerDetection& out)
{
    double side = 0;
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        side += std::hypot(rough[j][0] - rough[i][0], rough[j][1] - rough[i][1]);
    }
    side /= 4;
    // The border is a quarter of the side; search the edge within a part of it.
    const double radius = std::clamp(side / 10.0, 1.5, 4.0);
    int window[24];

    for (int e = 0; e < 4; ++e) {
        const double* A = rough[e];
        const double* B = rough[(e + 1) % 4];
        const double ex = B[0] - A[0], ey = B[1] - A[1];
        const double len = std::hypot(ex, ey);
        if (len < 3)
            return false;
        const double ux = ex / len, uy = ey / len;
        const double nx = uy, ny = -ux;  // outward normal for a clockwise contour (y down)
        const double margin = std::max(0.12, (radius + 1.0) / len);
        if (margin >= 0.45)
            return false;
        // The edge is measured across pixel rows (a steep edge) or columns (a flat one): in
        // each, the dark amount between the dark and light levels is exactly where the edge
        // crosses the row's centre line for area-sampled pixels, sharp or blurred.
        const bool rows = std::fabs(nx) >= std::fabs(ny);
        const double across = rows ? std::fabs(nx) : std::fabs(ny);      // cos of normal vs scan axis
        const int outward = (rows ? nx : ny) > 0 ? 1 : -1;               // scan axis step to the outside
        const int half = std::min(10, static_cast<int>(std::ceil(radius / across)) + 1);
        const int length = 2 * half + 1;
        // The contour runs through the centres of the outermost dark pixels: the edge is
        // about half a pixel further out.
        const double ax = A[0] + 0.5 * nx, ay = A[1] + 0.5 * ny;
        const double along0 = rows ? ay : ax, along1 = rows ? B[1] + 0.5 * ny : B[0] + 0.5 * nx;
        const double lo = std::min(along0, along1), hi = std::max(along0, along1);
        const double span = hi - lo;
        const int first = static_cast<int>(std::ceil(lo + margin * span));
        const int last = static_cast<int>(std::floor(hi - margin * span));
        const int stride = std::max(1, (last - first + 1) / 40);
        const int limitAcross = rows ? image.width : image.height;
        const int limitAlong = rows ? image.height : image.width;
        edgePoints.clear();
        for (int a = first; a <= last; a += stride) {
            if (a < 0 || a >= limitAlong)
                continue;
            // Position on the rough edge at this row (or column).
            const double t = (a - along0) / (along1 - along0);
            const double c0 = rows ? ax + t * (B[0] + 0.5 * nx - ax) : ay + t * (B[1] + 0.5 * ny - ay);
            auto at = [&](int c) {
                c = std::clamp(c, 0, limitAcross - 1);
                const std::uint8_t* p = rows ? image.pixels + static_cast<std::size_t>(a) * image.stride + 3 * c
                                             : image.pixels + static_cast<std::size_t>(c) * image.stride + 3 * a;
                return p[0] + p[1] + p[2];
            };
            // Pass 1: the level crossing nearest the rough edge, to centre the window on.
            int centre = static_cast<int>(std::lround(c0));
            int minV = 1 << 20, maxV = -1;
            for (int k = 0; k < length; ++k) {
                window[k] = at(centre + outward * (k - half));
                minV = std::min(minV, window[k]);
                maxV = std::max(maxV, window[k]);
            }
            if (maxV - minV < 45)
                continue;
            const int level2 = minV + maxV;  // twice the mid level
            int bestK = -1;
            for (int k = 0; k + 1 < length; ++k)
                if (2 * window[k] < level2 && 2 * window[k + 1] >= level2 &&
                    (bestK < 0 || std::abs(k - half) < std::abs(bestK - half)))
                    bestK = k;
            if (bestK < 0)
                continue;
            centre += outward * (bestK - half);
            // Pass 2: integrate the darkness across a window centred on the crossing.
            for (int k = 0; k < length; ++k)
                window[k] = at(centre + outward * (k - half));
            const double dark = 0.5 * (window[0] + window[1]);
            const double light = 0.5 * (window[length - 1] + window[length - 2]);
            if (light - dark < 45.0)
                continue;
            double darkAmount = 0;
            // The edge's own pixels: those between the two levels.
            int rampFirst = length, rampLast = -1;
            for (int k = 0; k < length; ++k)
                if (window[k] > dark + 0.15 * (light - dark) && window[k] < light - 0.15 * (light - dark)) {
                    rampFirst = std::min(rampFirst, k);
                    rampLast = k;
                }
            if (rampLast < 0)
                rampFirst = rampLast = half;
            if (levelTrends && rampFirst >= 2 && length - 1 - rampLast >= 2) {
                // Light that changes across the window (a shadow's edge, a hot spot, a lamp's
                // falloff) would shift the integral: take each side's level as a straight line
                // through its own pixels, clear of the edge.
                const LevelLine darkLine = fitLevel(window, 0, rampFirst);
                const LevelLine lightLine = fitLevel(window, rampLast + 1, length);
                for (int k = 0; k < length; ++k) {
                    const double lo = darkLine.at(k), hi = lightLine.at(k);
                    if (hi - lo < 45.0) {
                        darkAmount = -1e9;
                        break;
                    }
                    darkAmount += (hi - window[k]) / (hi - lo);
                }
            } else {
                for (int k = 0; k < length; ++k)
                    darkAmount += (light - window[k]) / (light - dark);
            }
            // Pixel k covers [k - 0.5, k + 0.5] along the outward scan from the window start.
            const double edgeOffset = -half - 0.5 + darkAmount;  // from the centre pixel, outward
            if (std::fabs(edgeOffset) > 1.5)
                continue;
            const double edgeAcross = centre + outward * edgeOffset;
            const double ox = rows ? edgeAcross : a, oy = rows ? a : edgeAcross;
            double ix, iy;
            cameraObservedToIdeal(camera, ox, oy, &ix, &iy);
            edgePoints.push_back({ix, iy});
        }
        if (edgePoints.size() < 3)
            return false;
        double line[3];
        if (!fitLine(edgePoints, line))
            return false;
        // One round of outlier removal (specks, a neighbour's edge).
        double sum2 = 0;
        for (const auto& p : edgePoints) {
            const double r = line[0] * p[0] + line[1] * p[1] + line[2];
            sum2 += r * r;
        }
        const double rms = std::sqrt(sum2 / edgePoints.size());
        const double cut = std::max(0.3, 2.5 * rms);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < edgePoints.size(); ++i) {
            const auto& p = edgePoints[i];
            if (std::fabs(line[0] * p[0] + line[1] * p[1] + line[2]) <= cut)
                edgePoints[kept++] = p;
        }
        if (kept < edgePoints.size() && kept >= 3) {
            edgePoints.resize(kept);
            fitLine(edgePoints, line);
        }
        for (int i = 0; i < 3; ++i)
            out.line[e][i] = line[i];
    }
    for (int i = 0; i < 4; ++i) {
        if (!intersect(out.line[(i + 3) % 4], out.line[i], out.vertex[i]))
            return false;
        double ix, iy;
        cameraObservedToIdeal(camera, rough[i][0], rough[i][1], &ix, &iy);
        if (std::hypot(out.vertex[i][0] - ix, out.vertex[i][1] - iy) > radius + 4.0)
            return false;
    }
    // Centre: intersection of the diagonals.
    const double d1[3] = {out.vertex[2][1] - out.vertex[0][1], out.vertex[0][0] - out.vertex[2][0],
                          out.vertex[2][0] * out.vertex[0][1] - out.vertex[0][0] * out.vertex[2][1]};
    const double d2[3] = {out.vertex[3][1] - out.vertex[1][1], out.vertex[1][0] - out.vertex[3][0],
                          out.vertex[3][0] * out.vertex[1][1] - out.vertex[1][0] * out.vertex[3][1]};
    if (!intersect(d1, d2, out.pos))
        return false;
    return true;
}

void MarkerTracker::Impl::sampleInner(const VideoImage& image, const MarkerDetection& det, float sample[768]) const
{
    Homography H;
    if (!squareToQuad(det.vertex, H)) {
        std::fill(sample, sample + 768, 0.0f);
        return;
    }
    double side = 0;
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        side = std::max(side, std::hypot(det.vertex[j][0] - det.vertex[i][0], det.vertex[j][1] - det.vertex[i][1]));
    }
    // Sub-samples per cell and axis, about two pixels apart.
    const int k = std::clamp(static_cast<int>(side / 64.0 + 0.5), 1, 4);
    const float norm = 1.0f / (k * k);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            float acc[3] = {0, 0, 0};
            for (int sy = 0; sy < k; ++sy)
                for (int sx = 0; sx < k; ++sx) {
                    const double u = 0.25 + 0.5 * (c + (sx + 0.5) / k) / 16.0;
                    const double v = 0.25 + 0.5 * (r + (sy + 0.5) / k) / 16.0;
                    double ix, iy, ox, oy;
                    H.map(u, v, ix, iy);
                    cameraIdealToObserved(camera, ix, iy, &ox, &oy);
                    float bgr[3];
                    sampleBGR(image, ox, oy, bgr);
                    acc[0] += bgr[0];
                    acc[1] += bgr[1];
                    acc[2] += bgr[2];
                }
            for (int ch = 0; ch < 3; ++ch)
                sample[ch * 256 + r * 16 + c] = acc[ch] * norm;
        }
}

void MarkerTracker::Impl::identify(const VideoImage& image, MarkerDetection& det) const
{
    det.id = -1;
    det.dir = 0;
    det.cf = 0;
    if (patterns.empty())
        return;
    float sample[768];
    sampleInner(image, det, sample);
    double mean = 0;
    for (float v : sample)
        mean += v;
    mean /= 768;
    double norm2 = 0;
    for (float& v : sample) {
        v = static_cast<float>(v - mean);
        norm2 += double(v) * v;
    }
    if (norm2 < 768.0 * 4.0)  // flat inside (standard deviation under 2 levels): no pattern
        return;
    const float inv = static_cast<float>(1.0 / std::sqrt(norm2));
    for (float& v : sample)
        v *= inv;
    double sampleRest = 0;
    for (int i = kCorrelationSplit; i < 768; ++i)
        sampleRest += double(sample[i]) * sample[i];
    sampleRest = std::sqrt(sampleRest);
    // First halves of every template's correlation; then the templates in order of what they
    // could still reach (first half plus the Cauchy-Schwarz bound of the second), finished
    // until none can pass the best. Each finished correlation is summed exactly as a full one,
    // and ties go to the earlier template, so the answer is that of trying every template.
    const int templates = static_cast<int>(patterns.size()) * 4;
    struct Partial {
        float part[8];
        double reach;
        int index;
    };
    std::array<Partial, kMaxPatterns * 4> partials;
    for (int j = 0; j < templates; ++j) {
        Partial& q = partials[j];
        const float* t = patterns[j / 4].vector[j % 4].data();
        // Eight partial sums, so the products vectorise without reassociating floats.
        float part[8] = {};
        for (int i = 0; i < kCorrelationSplit; i += 8)
            for (int k = 0; k < 8; ++k)
                part[k] += sample[i + k] * t[i + k];
        double first = 0;
        for (int k = 0; k < 8; ++k) {
            q.part[k] = part[k];
            first += part[k];
        }
        q.reach = first + sampleRest * patterns[j / 4].restNorm[j % 4];
        q.index = j;
    }
    std::sort(partials.begin(), partials.begin() + templates,
              [](const Partial& x, const Partial& y) { return x.reach > y.reach; });
    double best = -2;
    int bestIndex = -1;
    for (int n = 0; n < templates; ++n) {
        const Partial& q = partials[n];
        // The margin covers the rounding of the bound.
        if (bestIndex >= 0 && q.reach + 1e-4 < best)
            break;
        const float* t = patterns[q.index / 4].vector[q.index % 4].data();
        float part[8];
        std::copy(q.part, q.part + 8, part);
        for (int i = kCorrelationSplit; i < 768; i += 8)
            for (int k = 0; k < 8; ++k)
                part[k] += sample[i + k] * t[i + k];
        const float dot = ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
        if (dot > best || (dot == best && q.index < bestIndex)) {
            best = dot;
            bestIndex = q.index;
        }
    }
    const int bestId = bestIndex / 4, bestDir = bestIndex % 4;
    det.cf = std::clamp(best, 0.0, 1.0);
    if (best >= confidenceFloor) {
        det.id = bestId;
        det.dir = bestDir;
    }
}

// Two markers printed edge to edge share one dark region whose outline is a 2:1 rectangle.
// When such an unknown candidate splits at its projective middle into two known squares,
// both halves replace it. Returns true when it did.
bool MarkerTracker::Impl::splitPair(const VideoImage& image, const MarkerDetection& merged)
{
    auto length = [&](int a, int b) {
        return std::hypot(merged.vertex[b][0] - merged.vertex[a][0], merged.vertex[b][1] - merged.vertex[a][1]);
    };
    const double along = length(0, 1) + length(3, 2), across = length(1, 2) + length(0, 3);
    const double ratio = along / across;
    bool alongIsLong;
    if (ratio > 1.6 && ratio < 2.5)
        alongIsLong = true;
    else if (ratio < 1 / 1.6 && ratio > 1 / 2.5)
        alongIsLong = false;
    else
        return false;
    Homography H;
    if (!squareToQuad(merged.vertex, H))
        return false;
    // Unit-square corners of the two halves, each listed clockwise from its own top-left.
    const double halves[2][4][2] = {
        {{0, 0}, {0.5, 0}, {0.5, 1}, {0, 1}},
        {{0.5, 0}, {1, 0}, {1, 1}, {0.5, 1}},
    };
    const double halvesAcross[2][4][2] = {
        {{0, 0}, {1, 0}, {1, 0.5}, {0, 0.5}},
        {{0, 0.5}, {1, 0.5}, {1, 1}, {0, 1}},
    };
    MarkerDetection parts[2];
    int known = 0;
    for (int h = 0; h < 2; ++h) {
        MarkerDetection& part = parts[h];
        for (int k = 0; k < 4; ++k) {
            const double* uv = alongIsLong ? halves[h][k] : halvesAcross[h][k];
            H.map(uv[0], uv[1], part.vertex[k][0], part.vertex[k][1]);
        }
        for (int e = 0; e < 4; ++e) {
            const double* a = part.vertex[e];
            const double* b = part.vertex[(e + 1) % 4];
            const double nx = b[1] - a[1], ny = a[0] - b[0];
            const double n = std::hypot(nx, ny);
            if (n <= 0)
                return false;
            part.line[e][0] = nx / n;
            part.line[e][1] = ny / n;
            part.line[e][2] = -(part.line[e][0] * a[0] + part.line[e][1] * a[1]);
        }
        double centre[2];
        H.map(alongIsLong ? 0.25 + 0.5 * h : 0.5, alongIsLong ? 0.5 : 0.25 + 0.5 * h, centre[0], centre[1]);
        part.pos[0] = centre[0];
        part.pos[1] = centre[1];
        part.area = merged.area / 2;
        identify(image, part);
        known += part.id >= 0;
    }
    if (known == 0)
        return false;
    detections.push_back(parts[0]);
    detections.push_back(parts[1]);
    return true;
}

int MarkerTracker::Impl::detectInto(const VideoImage& img, int threshold)
{
    detections.clear();
    const int W = img.width, H = img.height;
    mask.resize(static_cast<std::size_t>(W) * H);
    runs.clear();
    rowStart.resize(H + 1);
    const bool automatic = threshold == kThresholdAuto;
    levelTrends = automatic;
    const int limit = 3 * threshold;
    if (automatic) {
        autoLimits(img);
        rowLimits.resize(W);
    }
    const int tw = (W + kAutoTile - 1) / kAutoTile;

    for (int y = 0; y < H; ++y) {
        const std::uint8_t* row = img.pixels + static_cast<std::size_t>(y) * img.stride;
        std::uint8_t* m = mask.data() + static_cast<std::size_t>(y) * W;
        rowStart[y] = static_cast<int>(runs.size());
        if (automatic && y % kAutoTile == 0) {
            const std::uint16_t* limits = tileLimit.data() + static_cast<std::size_t>(y / kAutoTile) * tw;
            for (int x = 0; x < W; ++x)
                rowLimits[x] = limits[x / kAutoTile];
        }
        const int dark = automatic ? thresholdSumsRow(pixelSums.data() + static_cast<std::size_t>(y) * W, m, W,
                                                      rowLimits.data())
                                   : thresholdRow(row, m, W, limit);
        if (dark == 0)
            continue;
        int x = skipWhile(m, 0, W, 0);
        while (x < W) {
            const int start = x;
            x = skipWhile(m, x, W, 1);
            const int index = static_cast<int>(runs.size());
            runs.push_back({start, x - 1, y, index});
            x = skipWhile(m, x, W, 0);
        }
    }
    rowStart[H] = static_cast<int>(runs.size());

    for (int y = 1; y < H; ++y) {
        int i = rowStart[y - 1];
        const int iEnd = rowStart[y];
        for (int j = rowStart[y]; j < rowStart[y + 1]; ++j) {
            while (i < iEnd && runs[i].x1 + 1 < runs[j].x0)
                ++i;
            for (int k = i; k < iEnd && runs[k].x0 <= runs[j].x1 + 1; ++k)
                unite(runs, k, j);
        }
    }

    components.clear();
    rootToComponent.assign(runs.size(), -1);
    for (int r = 0; r < static_cast<int>(runs.size()); ++r) {
        const int root = findRoot(runs, r);
        int c = rootToComponent[root];
        const Run& run = runs[r];
        if (c < 0) {
            c = static_cast<int>(components.size());
            rootToComponent[root] = c;
            Component comp;
            comp.minX = run.x0;
            comp.maxX = run.x1;
            comp.minY = comp.maxY = run.y;
            comp.firstRun = root;
            components.push_back(comp);
        }
        Component& comp = components[c];
        comp.area += run.x1 - run.x0 + 1;
        comp.minX = std::min(comp.minX, run.x0);
        comp.maxX = std::max(comp.maxX, run.x1);
        comp.maxY = std::max(comp.maxY, run.y);
    }

    candidates.clear();

    for (const Component& comp : components) {
        const int bw = comp.maxX - comp.minX + 1, bh = comp.maxY - comp.minY + 1;
        if (bw < 8 || bh < 8 || comp.area < 40)
            continue;
        if (comp.minX <= 0 || comp.minY <= 0 || comp.maxX >= W - 1 || comp.maxY >= H - 1)
            continue;  // touches the image edge: the square is not wholly seen
        if (comp.area * 10 < bw * bh)
            continue;  // far too thin to be a marker border seen at up to 70 degrees... or a line

        // Outer contour, clockwise on screen, through the centres of boundary pixels.
        contour.clear();
        const int sx = runs[comp.firstRun].x0, sy = runs[comp.firstRun].y;
        int px = sx, py = sy, back = 4;
        int firstX = -1, firstY = -1;
        const std::size_t cap = static_cast<std::size_t>(4) * (bw + bh) + 16;
        contour.push_back({sx, sy});
        bool closed = false;
        while (contour.size() <= cap) {
            int found = -1;
            for (int k = 1; k <= 8; ++k) {
                const int d = (back + k) & 7;
                if (mask[static_cast<std::size_t>(py + kDY[d]) * W + px + kDX[d]]) {
                    found = d;
                    break;
                }
            }
            if (found < 0)
                break;
            const int prev = (found + 7) & 7;
            const int nx = px + kDX[found], ny = py + kDY[found];
            if (firstX < 0) {
                firstX = nx;
                firstY = ny;
            } else if (px == sx && py == sy && nx == firstX && ny == firstY) {
                contour.pop_back();
                closed = true;
                break;
            }
            const int bx = px + kDX[prev], by = py + kDY[prev];
            back = kDirOf[(bx - nx + 1) * 3 + (by - ny + 1)];
            px = nx;
            py = ny;
            contour.push_back({px, py});
        }
        if (!closed)
            continue;
        // A long, wiggly outline is not a square: its perimeter is far above the bounding box's.
        if (contour.size() > static_cast<std::size_t>(3 * (bw + bh)))
            continue;

        int corner[4];
        if (!fitQuad(contour, corner)) {
            splitOutline(contour, comp.area, W);
            continue;
        }
        Candidate cand;
        for (int i = 0; i < 4; ++i) {
            cand.rough[i][0] = contour[corner[i]][0];
            cand.rough[i][1] = contour[corner[i]][1];
        }
        // Convex, clockwise on screen, no degenerate side.
        bool ok = true;
        double minSide = 1e9, maxSide = 0, area2 = 0;
        for (int i = 0; i < 4; ++i) {
            const double* a = cand.rough[i];
            const double* b = cand.rough[(i + 1) % 4];
            const double* c = cand.rough[(i + 2) % 4];
            const double cross = (b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0]);
            if (cross <= 0)
                ok = false;
            const double s = std::hypot(b[0] - a[0], b[1] - a[1]);
            minSide = std::min(minSide, s);
            maxSide = std::max(maxSide, s);
            area2 += a[0] * b[1] - b[0] * a[1];
        }
        if (!ok || minSide < 5 || minSide < 0.12 * maxSide)
            continue;
        cand.quadArea = 0.5 * std::fabs(area2);
        // The border alone covers three quarters of the square.
        if (comp.area < 0.45 * cand.quadArea || comp.area > 1.3 * cand.quadArea + 4 * maxSide)
            continue;
        cand.area = comp.area;
        candidates.push_back(cand);
    }

    // Drop candidates lying inside a larger one (dark parts of a pattern).
    inside.assign(candidates.size(), 0);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        double cx = 0, cy = 0;
        for (auto& v : candidates[i].rough) {
            cx += v[0] / 4;
            cy += v[1] / 4;
        }
        for (std::size_t j = 0; j < candidates.size() && !inside[i]; ++j) {
            if (j == i || candidates[j].quadArea <= candidates[i].quadArea)
                continue;
            bool in = true;
            for (int k = 0; k < 4 && in; ++k) {
                const double* a = candidates[j].rough[k];
                const double* b = candidates[j].rough[(k + 1) % 4];
                if ((b[0] - a[0]) * (cy - a[1]) - (b[1] - a[1]) * (cx - a[0]) < 0)
                    in = false;
            }
            if (in)
                inside[i] = 1;
        }
    }

    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (inside[i])
            continue;
        MarkerDetection det;
        if (candidates[i].fromSplit ? !refineNarrow(img, candidates[i].rough, det)
                                    : !refineEdges(img, candidates[i].rough, det))
            continue;
        det.area = candidates[i].area;
        identify(img, det);
        if (det.id < 0 && splitPair(img, det))
            continue;
        if (candidates[i].fromSplit && !surelyKnown(det))
            continue;
        if (det.id < 0)
            remeasureSmall(img, candidates[i].rough, det);
        detections.push_back(det);
    }
    return 0;
}
