// Square-marker detection: threshold into runs, 8-connected components by union-find,
// outer contour of each plausible component, quadrilateral fit, sub-pixel edge lines in
// ideal coordinates, then the inner pattern sampled 16x16 and matched.

#include "common/expect.h"
#include "detect_geometry.h"
#include "tracker_internal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace tracking::detail;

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
    if (a == b) return;
    // The smaller index (earlier in raster order) stays the root, so the root is the
    // component's topmost, leftmost run.
    if (a < b) runs[b].parent = a;
    else runs[a].parent = b;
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
    if (std::fabs(den) < 1e-12) return false;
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

// One mask row (bytes 0 or 1) as bits, pixel x at bit x % 64 of word x / 64; the bits past
// the width are 0.
void packRow(const std::uint8_t* mask, int width, std::uint64_t* bits)
{
    const int words = (width + 63) / 64;
    std::fill(bits, bits + words, 0);
    int x = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: each byte's low bit moved to its top bit, then gathered.
    for (; x + 16 <= width; x += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + x));
        const auto sixteen = static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_slli_epi16(bytes, 7)));
        bits[x / 64] |= sixteen << (x % 64);
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        // The multiplication gathers the low bit of each of eight bytes into the top byte.
        for (; x + 8 <= width; x += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, mask + x, 8);
            bits[x / 64] |= ((eight * 0x0102040810204080ull) >> 56) << (x % 64);
        }
    }
    for (; x < width; ++x) bits[x / 64] |= static_cast<std::uint64_t>(mask[x] & 1) << (x % 64);
}

// The first pixel from x on whose bit is Set, or width; words is the row's word count.
template <bool Set>
inline int nextBit(const std::uint64_t* bits, int x, int width, int words)
{
    int w = x / 64;
    if (w >= words) return width;
    std::uint64_t word = (Set ? bits[w] : ~bits[w]) & (~0ull << (x % 64));
    while (word == 0) {
        if (++w >= words) return width;
        word = Set ? bits[w] : ~bits[w];
    }
    return std::min(width, w * 64 + std::countr_zero(word));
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

// std::floor to int without a library call where the processor has no rounding instruction.
inline int floorToInt(double x)
{
    const int i = static_cast<int>(x);
    return i - (x < i);
}

#if defined(__SSE2__)
// The four bytes at p as floats, one a lane (B, G, R and the next pixel's B).
inline __m128 pixelLanes(const std::uint8_t* p)
{
    std::int32_t word;
    std::memcpy(&word, p, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_cvtsi32_si128(word);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
}
#endif

// A level along a scan window as a straight line over the pixel index.
struct LevelLine {
    double mean, slope, centre;
    double at(int k) const { return mean + slope * (k - centre); }
};

// Least-squares line through window[first .. end - 1] (at least two pixels).
LevelLine fitLevel(const int* window, int first, int end)
{
    // Over consecutive indices the sums of k and of (k - mean k)^2 have closed forms, and
    // sum (k - mk)(v - mv) = sum k v - mk sum v, all in whole numbers but the last step.
    const int n = end - first;
    int sumV = 0, sumKV = 0;
    for (int k = first; k < end; ++k) {
        sumV += window[k];
        sumKV += k * window[k];
    }
    const double mk = first + 0.5 * (n - 1);
    const double skk = n * (double(n) * n - 1) / 12.0;
    const double skv = sumKV - mk * sumV;
    return {double(sumV) / n, skk > 0 ? skv / skk : 0.0, mk};
}

// The dark amount across a scan window whose two levels are straight lines rather than
// constants, each fitted through its own side's pixels, clear of the edge. Pixels before the
// edge count fully dark, the edge's own pixels by where they lie between the two lines there
// (so a steep light side, as beside a shadow's soft edge, is not extrapolated far across the
// window). -1e9 when the lines come closer than the least contrast at the edge.
double darkAcrossTrends(const int* window, int length, int rampFirst, int rampLast)
{
    const LevelLine darkLine = fitLevel(window, 0, rampFirst);
    const LevelLine lightLine = fitLevel(window, rampLast + 1, length);
    double amount = rampFirst;
    for (int k = rampFirst; k <= rampLast; ++k) {
        const double lo = darkLine.at(k), hi = lightLine.at(k);
        if (hi - lo < 45.0) return -1e9;
        amount += (hi - window[k]) / (hi - lo);
    }
    return amount;
}

// A scan row across an edge whose light side is clipped at white: the paper's true level
// there is unknown, so the dark amount cannot be read from the row alone. What is known is
// where the row's pixels leave the dark level and how much light those still below white
// hold.
struct ClippedRow {
    int along;              // row (or column) of the scan
    int partial;            // pixels between the dark level and white (-1: no dark side to read)
    double before;          // edge position, outward scan units, if those pixels were all dark
    double light;           // light they hold above the dark level, B + G + R
    double dark;            // the dark level at the edge, B + G + R
    bool fallback;          // fallbackAcross is a usable edge
    double fallbackAcross;  // the row's edge read as if white were the paper's level
};

constexpr int kClippedSum = 3 * 253;  // B + G + R from which a pixel counts as clipped at white
constexpr int kMaxClippedRows = 96;   // rows per edge (the scan takes about forty)

bool clippedWindow(const int* window, int length)
{
    return window[length - 1] >= kClippedSum && window[length - 2] >= kClippedSum;
}

// Reads a clipped row's window (dark side first): where it leaves the dark level and the
// light above that level held by the pixels that are not yet white.
void readClippedRow(const int* window, int length, ClippedRow& row)
{
    const double dark0 = 0.5 * (window[0] + window[1]);
    const double rise = std::max(12.0, 0.03 * (3 * 255 - dark0));
    int k0 = 0;
    while (k0 < length && window[k0] <= dark0 + rise) ++k0;
    row.partial = -1;
    row.before = row.light = row.dark = 0;
    if (k0 < 2 || k0 >= length) return;
    const LevelLine darkLine = fitLevel(window, 0, k0);
    int k = k0;
    double light = 0;
    while (k < length && window[k] < kClippedSum) {
        light += window[k] - darkLine.at(k);
        ++k;
    }
    row.partial = k - k0;
    row.before = k - 0.5;
    row.dark = darkLine.at(k0);
    row.light = light;
}

// Solves the n x n system m x = v in place (Gaussian elimination, partial pivoting); false
// when it is nearly singular.
template <int n>
bool solveSmall(double (&m)[n][n], double (&v)[n])
{
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
        if (std::fabs(m[pivot][c]) < 1e-9) return false;
        std::swap(m[c], m[pivot]);
        std::swap(v[c], v[pivot]);
        for (int r = c + 1; r < n; ++r) {
            const double f = m[r][c] / m[c][c];
            for (int k = c; k < n; ++k) m[r][k] -= f * m[c][k];
            v[r] -= f * v[c];
        }
    }
    for (int c = n - 1; c >= 0; --c) {
        for (int k = c + 1; k < n; ++k) v[c] -= m[c][k] * v[k];
        v[c] /= m[c][c];
    }
    return true;
}

// The rows of one straight edge where the paper is clipped, each giving: edge = before -
// light / K, K the unknown contrast from the dark level to the paper's true level. Along
// a straight edge, before = c + s * along + light / K, so c, s and 1 / K (from twenty rows
// on, taken as changing linearly along the edge, as a hot spot's light does) follow by least
// squares from rows whose edge pixels fall at different places inside their pixels. Sets
// perLight to 1 / K at every row; false when the rows do not determine it, or tell a paper
// not clearly brighter than white (10 %) or implausibly bright (five times).
bool fitClippedEdge(const ClippedRow* rows, int count, double* perLight)
{
    int used = 0, partials = 0;
    double mid = 0;
    for (int i = 0; i < count; ++i)
        if (rows[i].partial > 0) {
            ++used;
            partials += rows[i].partial;
            mid += rows[i].along;
        }
    // A sharp edge has at most two pixels of its own in a row; a blurred one more, and some
    // of those hidden in the white.
    if (used < 5 || partials > 1.6 * used) return false;
    mid /= used;
    constexpr double kLightScale = 1.0 / 765, kAlongScale = 1.0 / 32;
    double m[4][4] = {}, v[4] = {};
    for (int i = 0; i < count; ++i) {
        if (rows[i].partial <= 0) continue;
        const double t = (rows[i].along - mid) * kAlongScale, w = rows[i].light * kLightScale;
        const double x[4] = {1, t, w, t * w};
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) m[r][c] += x[r] * x[c];
            v[r] += x[r] * rows[i].before;
        }
    }
    double q0 = 0, q1 = 0, c0 = 0, c1 = 0;
    if (used >= 20) {
        if (!solveSmall<4>(m, v)) return false;
        c0 = v[0], c1 = v[1], q0 = v[2], q1 = v[3];
    } else {
        double m3[3][3], v3[3];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) m3[r][c] = m[r][c];
            v3[r] = v[r];
        }
        if (!solveSmall<3>(m3, v3)) return false;
        c0 = v3[0], c1 = v3[1], q0 = v3[2];
    }
    double sum2 = 0;
    for (int i = 0; i < count; ++i) {
        const double t = (rows[i].along - mid) * kAlongScale;
        const double q = (q0 + q1 * t) * kLightScale;
        perLight[i] = q;
        if (rows[i].partial <= 0) continue;
        // The pixels below white hold less light than the paper would: K above their light.
        if (q <= 0 || q * rows[i].light > rows[i].partial + 0.05 || q * (3 * 255 - rows[i].dark) > 1 / 1.1 ||
            q * (3 * 255 - rows[i].dark) < 1 / 5.0)
            return false;
        const double r = rows[i].before - (c0 + c1 * t + q * rows[i].light);
        sum2 += r * r;
    }
    return sum2 / used <= 0.15 * 0.15;
}

}  // namespace

// Local thresholds for the automatic mode. The image is cut into tiles of kAutoTile pixels;
// each tile's darkest and brightest pixel are
// widened over its 3 x 3 neighbourhood, and where they differ by at least kAutoContrast and
// the darkest is at most two thirds of the brightest the tile's limit lies between them: a
// border is dark wherever it is darker than the paper next to it, however the light falls,
// while light grey beside white paper (no border) stays light. Flat tiles (inside a wide
// border, on blank paper) take the limit of a near tile that has one; with none in the whole
// image the fixed default holds. The pixel sums are kept for the threshold pass.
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
            const int x0 = tx * kAutoTile, x1 = std::min(W, x0 + kAutoTile);
            std::uint16_t lo = 0xFFFF, hi = 0;
            for (int x = x0; x < x1; ++x) {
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
            loW[tx] = std::min(std::min(lo[l], lo[tx]), lo[r]);
            hiW[tx] = std::max(std::max(hi[l], hi[tx]), hi[r]);
        }
    }
    tileLimit.assign(tiles, 0);
    bool anyLimit = false;
    for (int ty = 0; ty < th; ++ty) {
        const std::size_t up = static_cast<std::size_t>(std::max(0, ty - 1)) * tw;
        const std::size_t here = static_cast<std::size_t>(ty) * tw;
        const std::size_t down = static_cast<std::size_t>(std::min(th - 1, ty + 1)) * tw;
        for (int tx = 0; tx < tw; ++tx) {
            const int lo = std::min(std::min(tileLowWide[up + tx], tileLowWide[here + tx]), tileLowWide[down + tx]);
            const int hi = std::max(std::max(tileHighWide[up + tx], tileHighWide[here + tx]), tileHighWide[down + tx]);
            if (hi - lo >= kAutoContrast && 3 * (hi - lo) >= hi) {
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
            if (row[tx] == 0) continue;
            // Fill the gap since the previous set tile: each half from its nearer end.
            for (int k = last + 1; k < tx; ++k) row[k] = (last < 0 || k - last > tx - k) ? row[tx] : row[last];
            last = tx;
        }
        if (last < 0) continue;
        for (int k = last + 1; k < tw; ++k) row[k] = row[last];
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

namespace tracking::detail {

void coarseProjection(const float vector[768], float coarse[kCoarseBlocks])
{
    const float scale = static_cast<float>(1.0 / std::sqrt(12.0));
    for (int by = 0; by < 8; ++by)
        for (int bx = 0; bx < 8; ++bx) {
            float sum = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const float* row = vector + ch * 256 + 32 * by + 2 * bx;
                sum += (row[0] + row[1]) + (row[16] + row[17]);
            }
            coarse[8 * by + bx] = sum * scale;
        }
}

}  // namespace tracking::detail

namespace {

// A side at most this share of both its neighbours is a corner cut off.
constexpr double kBluntCornerShare = 0.25;

// Finds a side of the outline's polygon much shorter than both its neighbours (a corner cut
// off) and sets drop to the one of its two ends that lies nearer the line of its own
// neighbours. False when there is none.
bool bluntCorner(const std::vector<PixelPoint>& pts, const std::vector<int>& vertices, std::size_t& drop)
{
    const std::size_t m = vertices.size();
    auto side = [&](std::size_t i) {
        const auto& a = pts[vertices[i % m]];
        const auto& b = pts[vertices[(i + 1) % m]];
        return std::hypot(double(b[0] - a[0]), double(b[1] - a[1]));
    };
    std::size_t at = 0;
    for (std::size_t i = 1; i < m; ++i)
        if (side(i) < side(at)) at = i;
    if (side(at) > kBluntCornerShare * std::min(side(at + m - 1), side(at + 1))) return false;
    drop = vertexOffLine(pts, vertices, at) <= vertexOffLine(pts, vertices, at + 1) ? at : (at + 1) % m;
    return true;
}

}  // namespace

bool MarkerTracker::Impl::fitQuad(const std::vector<PixelPoint>& pts, bool levelTrends, int corners[4])
{
    if (pts.size() < 8) return false;
    if (!simplifyOutline(pts, {1.0, 0.035, 8}, polygon)) return false;
    std::vector<int>& vertices = polygon.vertices;
    // A chord parallel to an edge can pick a point of that edge just before the corner as
    // a vertex of its own; drop vertices that lie on the line of their neighbours.
    while (vertices.size() > 4) {
        double weakest = 0;
        std::size_t weakestAt = weakestVertex(pts, vertices, weakest);
        // Blur rounds a corner off into a short side of its own, and the automatic threshold,
        // nearer the dark level, cuts it deeper: such a side goes back into its corner.
        if (weakest > polygon.tolerance && !(levelTrends && bluntCorner(pts, vertices, weakestAt))) return false;
        vertices.erase(vertices.begin() + static_cast<std::ptrdiff_t>(weakestAt));
    }
    if (vertices.size() != 4) return false;
    // Put the vertices in contour order (clockwise on screen).
    std::sort(vertices.begin(), vertices.end());
    for (int i = 0; i < 4; ++i) corners[i] = vertices[i];
    return true;
}

bool MarkerTracker::Impl::refineEdges(const VideoImage& image, const double rough[4][2], bool levelTrends,
                                      MarkerDetection& out)
{
    double side = 0;
    for (int i = 0; i < 4; ++i) side += sideLength(rough, i);
    side /= 4;
    // The border is a quarter of the side; search the edge within a part of it.
    const double radius = std::clamp(side / 10.0, 1.5, 4.0);
    int window[24];
    const Distortion lens(camera);

    for (int e = 0; e < 4; ++e) {
        // In each scan line, the dark amount between the dark and light levels is exactly
        // where the edge crosses the line's centre for area-sampled pixels, sharp or blurred.
        SideScan scan;
        if (!scanSide(rough[e], rough[(e + 1) % 4], 3, image.width, image.height, scan)) return false;
        const double margin = std::max(0.12, (radius + 1.0) / scan.length);
        if (margin >= 0.45) return false;
        const bool rows = scan.rows;
        const int outward = scan.outward;
        const int limitAcross = scan.limitAcross;
        const int half = std::min(10, static_cast<int>(std::ceil(radius / scan.across)) + 1);
        const int length = 2 * half + 1;
        const double lo = std::min(scan.along0, scan.along1), hi = std::max(scan.along0, scan.along1);
        const double span = hi - lo;
        const int first = static_cast<int>(std::ceil(lo + margin * span));
        const int last = static_cast<int>(std::floor(hi - margin * span));
        const int stride = std::max(1, (last - first + 1) / 40);
        edgePoints.clear();
        ClippedRow clippedRows[kMaxClippedRows];  // filled only as far as clippedCount
        int clippedCount = 0;
        for (int a = first; a <= last; a += stride) {
            if (a < 0 || a >= scan.limitAlong) continue;
            // Position on the rough edge at this row (or column).
            const double c0 = scan.acrossAt(scan.tAt(a));
            // Pass 1: the level crossing nearest the rough edge, to centre the window on.
            int centre = floorToInt(c0 + 0.5);
            readSums(image, rows, a, centre - outward * half, outward, length, limitAcross, window);
            int minV = 1 << 20, maxV = -1;
            for (int k = 0; k < length; ++k) {
                minV = std::min(minV, window[k]);
                maxV = std::max(maxV, window[k]);
            }
            if (maxV - minV < 45) continue;
            const int level2 = minV + maxV;  // twice the mid level
            // Outward from the middle, the nearer (then the earlier) crossing first.
            auto crossesAt = [&](int k) { return 2 * window[k] < level2 && 2 * window[k + 1] >= level2; };
            int bestK = -1;
            for (int d = 0; d <= half && bestK < 0; ++d) {
                if (half - d >= 0 && crossesAt(half - d)) bestK = half - d;
                else if (d > 0 && half + d + 1 < length && crossesAt(half + d)) bestK = half + d;
            }
            if (bestK < 0) continue;
            // Pass 2: integrate the darkness across a window centred on the crossing.
            if (bestK != half) {
                centre += outward * (bestK - half);
                readSums(image, rows, a, centre - outward * half, outward, length, limitAcross, window);
            }
            const double dark = 0.5 * (window[0] + window[1]);
            const double light = 0.5 * (window[length - 1] + window[length - 2]);
            if (light - dark < 45.0) continue;
            double darkAmount = 0;
            // The edge's own pixels: those between the two levels.
            int rampFirst = length, rampLast = -1;
            // For whole sums, v > c is v > floor(c) and v < c is v < ceil(c).
            const int rampLow = floorToInt(dark + 0.15 * (light - dark));
            const int rampHigh = -floorToInt(-(light - 0.15 * (light - dark)));
            for (int k = 0; k < length; ++k)
                if (window[k] > rampLow && window[k] < rampHigh) {
                    rampFirst = std::min(rampFirst, k);
                    rampLast = k;
                }
            if (rampLast < 0) rampFirst = rampLast = half;
            if (levelTrends && rampFirst >= 2 && length - 1 - rampLast >= 2) {
                // Light that changes across the window (a shadow's edge, a hot spot, a lamp's
                // falloff) would shift the integral: take each side's level as a straight line
                // through its own pixels, clear of the edge.
                darkAmount = darkAcrossTrends(window, length, rampFirst, rampLast);
            } else {
                int sum = 0;
                for (int k = 0; k < length; ++k) sum += window[k];
                darkAmount = (length * light - sum) / (light - dark);
            }
            // Pixel k covers [k - 0.5, k + 0.5] along the outward scan from the window start.
            const double edgeOffset = -half - 0.5 + darkAmount;  // from the centre pixel, outward
            if (levelTrends && clippedCount < kMaxClippedRows && clippedWindow(window, length)) {
                // Paper clipped at white: read later with the edge's other clipped rows.
                ClippedRow& row = clippedRows[clippedCount++];
                readClippedRow(window, length, row);
                row.along = a;
                row.before += outward * centre - half;
                row.fallback = std::fabs(edgeOffset) <= 1.5;
                row.fallbackAcross = centre + outward * edgeOffset;
                continue;
            }
            if (std::fabs(edgeOffset) > 1.5) continue;
            edgePoints.push_back(idealEdgePoint(scan, lens, centre + outward * edgeOffset, a));
        }
        if (clippedCount > 0) {
            // Where the rows together tell the paper's true level, each row's edge follows
            // from the light its unclipped edge pixels hold; rows whose edge pixel is itself
            // white tell only that the edge is in it, and are left out. Otherwise the rows
            // are read as if the white were the paper's level.
            double perLight[kMaxClippedRows];
            const bool model = fitClippedEdge(clippedRows, clippedCount, perLight);
            for (int i = 0; i < clippedCount; ++i) {
                const ClippedRow& row = clippedRows[i];
                double across;
                if (model && row.partial > 0) across = outward * (row.before - perLight[i] * row.light);
                else if ((!model || row.partial < 0) && row.fallback) across = row.fallbackAcross;
                else continue;
                edgePoints.push_back(idealEdgePoint(scan, lens, across, row.along));
            }
        }
        if (edgePoints.size() < 3) return false;
        // One round of outlier removal (specks, a neighbour's edge); too few left keeps all.
        double line[3];
        fitSideLine(edgePoints, 1, 3, line);
        for (int i = 0; i < 3; ++i) out.line[e][i] = line[i];
    }
    return cornersFromLines(rough, radius + 4.0, out);
}

bool MarkerTracker::Impl::cornersFromLines(const double rough[4][2], double maxShift, MarkerDetection& out) const
{
    for (int i = 0; i < 4; ++i) {
        if (!intersectLines(out.line[(i + 3) % 4], out.line[i], out.vertex[i])) return false;
        double ix, iy;
        cameraObservedToIdeal(camera, rough[i][0], rough[i][1], &ix, &iy);
        if (std::hypot(out.vertex[i][0] - ix, out.vertex[i][1] - iy) > maxShift) return false;
    }
    // Centre: intersection of the diagonals.
    const double d1[3] = {out.vertex[2][1] - out.vertex[0][1], out.vertex[0][0] - out.vertex[2][0],
                          out.vertex[2][0] * out.vertex[0][1] - out.vertex[0][0] * out.vertex[2][1]};
    const double d2[3] = {out.vertex[3][1] - out.vertex[1][1], out.vertex[1][0] - out.vertex[3][0],
                          out.vertex[3][0] * out.vertex[1][1] - out.vertex[1][0] * out.vertex[3][1]};
    return intersectLines(d1, d2, out.pos);
}

void MarkerTracker::Impl::sampleInner(const VideoImage& image, const MarkerDetection& det, float sample[768]) const
{
    Homography H;
    if (!squareToQuad(det.vertex, H)) {
        std::fill(sample, sample + 768, 0.0f);
        return;
    }
    double side = 0;
    for (int i = 0; i < 4; ++i) side = std::max(side, sideLength(det.vertex, i));
    // Sub-samples per cell and axis, about two pixels apart.
    const int k = std::clamp(static_cast<int>(side / 64.0 + 0.5), 1, 4);
    const float norm = 1.0f / (k * k);
    const int n = 16 * k;
    // Sub-sample j of a row or column lies at 0.25 + 0.5 * (cell + (sub + 0.5) / k) / 16.
    double at[64];
    for (int j = 0; j < n; ++j) at[j] = 0.25 + 0.5 * (j / k + (j % k + 0.5) / k) / 16.0;
    std::fill(sample, sample + 768, 0.0f);
    const Distortion lens(camera);
    double ox[64], oy[64];
    for (int sr = 0; sr < n; ++sr) {
        const double v = at[sr];
        // Along a row of sub-samples the homography's terms in v are fixed; the positions
        // are found first, in a loop without branches, then read.
        const double xv = H.b * v + H.c, yv = H.e * v + H.f, wv = H.h * v + 1.0;
        for (int sc = 0; sc < n; ++sc) {
            const double u = at[sc];
            const double w = 1.0 / (H.g * u + wv);
            lens.idealToObserved((H.a * u + xv) * w, (H.d * u + yv) * w, ox[sc], oy[sc]);
        }
        float* cells = sample + (sr / k) * 16;
        for (int sc = 0; sc < n; ++sc) {
            float bgr[3];
#if defined(__SSE2__)
            if (ox[sc] >= 0 && oy[sc] >= 0 && ox[sc] < image.width - 2.0 && oy[sc] < image.height - 1.0) {
                // Inside the image: sampleBGR's operations without its clamping, the three channels
                // side by side in one register (four bytes are read per pixel: the pixel right of
                // the pair is still inside).
                const int x0 = static_cast<int>(ox[sc]), y0 = static_cast<int>(oy[sc]);
                const __m128 fx = _mm_set1_ps(static_cast<float>(ox[sc] - x0));
                const __m128 fy = _mm_set1_ps(static_cast<float>(oy[sc] - y0));
                const std::uint8_t* a = image.pixels + static_cast<std::size_t>(y0) * image.stride + 3 * x0;
                const std::uint8_t* c = a + image.stride;
                const __m128 a0 = pixelLanes(a), a1 = pixelLanes(a + 3), c0 = pixelLanes(c), c1 = pixelLanes(c + 3);
                const __m128 top = _mm_add_ps(a0, _mm_mul_ps(_mm_sub_ps(a1, a0), fx));
                const __m128 bottom = _mm_add_ps(c0, _mm_mul_ps(_mm_sub_ps(c1, c0), fx));
                float lanes[4];
                _mm_storeu_ps(lanes, _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), fy)));
                bgr[0] = lanes[0];
                bgr[1] = lanes[1];
                bgr[2] = lanes[2];
            } else
#endif
            {
                sampleBGR(image, ox[sc], oy[sc], bgr);
            }
            float* cell = cells + sc / k;
            cell[0] += bgr[0];
            cell[256] += bgr[1];
            cell[512] += bgr[2];
        }
    }
    for (int i = 0; i < 768; ++i) sample[i] *= norm;
}

void MarkerTracker::Impl::identify(const VideoImage& image, MarkerDetection& det) const
{
    det.id = -1;
    det.dir = 0;
    det.cf = 0;
    if (patterns.empty()) return;
    float sample[768];
    sampleInner(image, det, sample);
    // Sum and sum of squares in four lanes each, so the loop vectorises.
    double sum[4] = {}, squares[4] = {};
    for (int i = 0; i < 768; i += 4)
        for (int k = 0; k < 4; ++k) {
            sum[k] += sample[i + k];
            squares[k] += double(sample[i + k]) * sample[i + k];
        }
    const double mean = ((sum[0] + sum[1]) + (sum[2] + sum[3])) / 768;
    const double norm2 = ((squares[0] + squares[1]) + (squares[2] + squares[3])) - 768 * mean * mean;
    if (norm2 < 768.0 * 4.0)  // flat inside (standard deviation under 2 levels): no pattern
        return;
    const float inv = static_cast<float>(1.0 / std::sqrt(norm2));
    const float offset = static_cast<float>(mean);
    for (float& v : sample) v = (v - offset) * inv;
    float coarse[kCoarseBlocks];
    coarseProjection(sample, coarse);
    double coarse2 = 0;
    for (float x : coarse) coarse2 += double(x) * x;
    // The sample is of unit length up to the rounding of its elements; the bound allows for it.
    const double sampleFine = std::sqrt(std::max(0.0, 1.0 + 1e-6 - coarse2));
    // What each template could reach: its coarse correlation plus the bound of the fine parts.
    // The one that could reach most is finished first; then every other that could still
    // pass the best. Finished correlations are summed in one fixed order and ties go to the
    // earlier template, so the answer is that of trying every template in full.
    const int templates = static_cast<int>(patterns.size()) * 4;
    std::array<double, kMaxPatterns * 4> reach;
    int mostHopeful = 0;
    for (int j = 0; j < templates; ++j) {
        const float* t = patterns[j / 4].coarse[j % 4].data();
        float part[8] = {};
        for (int i = 0; i < kCoarseBlocks; i += 8)
            for (int k = 0; k < 8; ++k) part[k] += coarse[i + k] * t[i + k];
        double dot = 0;
        for (float p : part) dot += p;
        reach[j] = dot + sampleFine * patterns[j / 4].fineNorm[j % 4];
        if (reach[j] > reach[mostHopeful]) mostHopeful = j;
    }
    auto correlation = [&](int j) {
        const float* t = patterns[j / 4].vector[j % 4].data();
        // Eight partial sums, so the products vectorise without reassociating floats.
        float part[8] = {};
        for (int i = 0; i < 768; i += 8)
            for (int k = 0; k < 8; ++k) part[k] += sample[i + k] * t[i + k];
        return double(((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7])));
    };
    double best = correlation(mostHopeful);
    int bestIndex = mostHopeful;
    for (int j = 0; j < templates; ++j) {
        // The margin covers the rounding of the bound and of the sums.
        if (j == mostHopeful || reach[j] + 1e-4 < best) continue;
        const double dot = correlation(j);
        if (dot > best || (dot == best && j < bestIndex)) {
            best = dot;
            bestIndex = j;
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
    const double along = sideLength(merged.vertex, 0) + sideLength(merged.vertex, 2);
    const double across = sideLength(merged.vertex, 1) + sideLength(merged.vertex, 3);
    const double ratio = along / across;
    bool alongIsLong;
    if (ratio > 1.6 && ratio < 2.5) alongIsLong = true;
    else if (ratio < 1 / 1.6 && ratio > 1 / 2.5) alongIsLong = false;
    else return false;
    Homography H;
    if (!squareToQuad(merged.vertex, H)) return false;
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
            if (n <= 0) return false;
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
    if (known == 0) return false;
    detections.push_back(parts[0]);
    detections.push_back(parts[1]);
    return true;
}

namespace {

// Thresholds the image row by row into dark.mask and collects each row's runs of dark pixels.
void binarise(const VideoImage& img, const DarkLimits& limits, DarkPixels& dark)
{
    KESTREL_EXPECT(!limits.automatic || (limits.pixelSums && limits.tileLimit),
                   "binarise was given the automatic threshold without its pixel sums and tile limits (autoLimits "
                   "makes them)");
    const int W = img.width, H = img.height;
    dark.width = W;
    dark.height = H;
    dark.mask.resize(static_cast<std::size_t>(W) * H);
    dark.runs.clear();
    dark.rowStart.resize(H + 1);
    if (limits.automatic) dark.rowLimits.resize(W);
    const int tw = (W + kAutoTile - 1) / kAutoTile;
    const int words = (W + 63) / 64;
    dark.rowBits.resize(static_cast<std::size_t>(words));

    for (int y = 0; y < H; ++y) {
        const std::uint8_t* row = img.pixels + static_cast<std::size_t>(y) * img.stride;
        std::uint8_t* m = dark.mask.data() + static_cast<std::size_t>(y) * W;
        dark.rowStart[y] = static_cast<int>(dark.runs.size());
        if (limits.automatic && y % kAutoTile == 0) {
            const std::uint16_t* tiles = limits.tileLimit + static_cast<std::size_t>(y / kAutoTile) * tw;
            for (int tx = 0; tx < tw; ++tx)
                std::fill_n(dark.rowLimits.data() + tx * kAutoTile, std::min(kAutoTile, W - tx * kAutoTile), tiles[tx]);
        }
        const int darkCount = limits.automatic ? thresholdSumsRow(limits.pixelSums + static_cast<std::size_t>(y) * W, m,
                                                                  W, dark.rowLimits.data())
                                               : thresholdRow(row, m, W, limits.limit);
        if (darkCount == 0) continue;
        const std::uint64_t* bits = dark.rowBits.data();
        packRow(m, W, dark.rowBits.data());
        for (int x = nextBit<true>(bits, 0, W, words); x < W;) {
            const int end = nextBit<false>(bits, x, W, words);
            const int index = static_cast<int>(dark.runs.size());
            dark.runs.push_back({x, end - 1, y, index});
            x = nextBit<true>(bits, end, W, words);
        }
    }
    dark.rowStart[H] = static_cast<int>(dark.runs.size());
}

// Joins the runs that touch (8-connected) and gathers each region's extent and area.
void labelRegions(DarkPixels& dark, DarkRegions& regions)
{
    std::vector<Run>& runs = dark.runs;
    const std::vector<int>& rowStart = dark.rowStart;
    for (int y = 1; y < dark.height; ++y) {
        int i = rowStart[y - 1];
        const int iEnd = rowStart[y];
        for (int j = rowStart[y]; j < rowStart[y + 1]; ++j) {
            while (i < iEnd && runs[i].x1 + 1 < runs[j].x0) ++i;
            for (int k = i; k < iEnd && runs[k].x0 <= runs[j].x1 + 1; ++k) unite(runs, k, j);
        }
    }

    std::vector<Component>& components = regions.components;
    components.clear();
    regions.rootToComponent.assign(runs.size(), -1);
    for (int r = 0; r < static_cast<int>(runs.size()); ++r) {
        const int root = findRoot(runs, r);
        int c = regions.rootToComponent[root];
        const Run& run = runs[r];
        if (c < 0) {
            c = static_cast<int>(components.size());
            regions.rootToComponent[root] = c;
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
}

// Large and solid enough to be a marker's border, and wholly inside the image.
bool plausibleRegion(const Component& comp, int W, int H)
{
    const int bw = comp.maxX - comp.minX + 1, bh = comp.maxY - comp.minY + 1;
    if (bw < 8 || bh < 8 || comp.area < 40) return false;
    if (comp.minX <= 0 || comp.minY <= 0 || comp.maxX >= W - 1 || comp.maxY >= H - 1)
        return false;  // touches the image edge: the square is not wholly seen
    if (comp.area * 10 < bw * bh)
        return false;  // far too thin to be a marker border seen at up to 70 degrees... or a line
    return true;
}

// The region's outer contour, clockwise on screen, through the centres of boundary pixels.
// False when it does not close, or is long and wiggly (a perimeter far above the bounding
// box's): no square.
bool traceOutline(const DarkPixels& dark, const Component& comp, std::vector<PixelPoint>& contour)
{
    const int W = dark.width;
    const std::vector<Run>& runs = dark.runs;
    const int bw = comp.maxX - comp.minX + 1, bh = comp.maxY - comp.minY + 1;
    // The trace reads the eight neighbours of every outline pixel unchecked.
    KESTREL_EXPECT(comp.minX > 0 && comp.minY > 0 && comp.maxX < W - 1 && comp.maxY < dark.height - 1,
                   "traceOutline was given a region touching the image edge (plausibleRegion keeps those out)");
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
            if (dark.mask[static_cast<std::size_t>(py + kDY[d]) * W + px + kDX[d]]) {
                found = d;
                break;
            }
        }
        if (found < 0) break;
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
    return closed && contour.size() <= static_cast<std::size_t>(3 * (bw + bh));
}

// The quadrilateral through the contour's four corners as a candidate: false unless it is
// convex, clockwise on screen, without a degenerate side, and the region's dark area fits it.
bool quadCandidate(const std::vector<PixelPoint>& contour, const int corner[4], int darkArea, Candidate& cand)
{
    for (int i = 0; i < 4; ++i) {
        cand.rough[i][0] = contour[corner[i]][0];
        cand.rough[i][1] = contour[corner[i]][1];
    }
    if (!plausibleQuad(cand.rough)) return false;
    double maxSide = 0;
    for (int i = 0; i < 4; ++i) maxSide = std::max(maxSide, sideLength(cand.rough, i));
    cand.quadArea = quadArea(cand.rough);
    // The border alone covers three quarters of the square.
    if (darkArea < 0.45 * cand.quadArea || darkArea > 1.3 * cand.quadArea + 4 * maxSide) return false;
    cand.area = darkArea;
    return true;
}

// Marks the candidates whose centre lies inside a larger one (dark parts of a pattern).
void markNested(const std::vector<Candidate>& candidates, std::vector<char>& inside)
{
    inside.assign(candidates.size(), 0);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        double cx = 0, cy = 0;
        for (auto& v : candidates[i].rough) {
            cx += v[0] / 4;
            cy += v[1] / 4;
        }
        for (std::size_t j = 0; j < candidates.size() && !inside[i]; ++j) {
            if (j == i || candidates[j].quadArea <= candidates[i].quadArea) continue;
            if (insideQuad(candidates[j].rough, cx, cy)) inside[i] = 1;
        }
    }
}

}  // namespace

void MarkerTracker::Impl::findCandidates(int width, int height, bool levelTrends)
{
    candidates.clear();
    for (const Component& comp : regions.components) {
        if (!plausibleRegion(comp, width, height) || !traceOutline(dark, comp, contour)) continue;
        int corner[4];
        if (!fitQuad(contour, levelTrends, corner)) {
            splitOutline(contour, comp.area, width);
            continue;
        }
        Candidate cand;
        if (quadCandidate(contour, corner, comp.area, cand)) candidates.push_back(cand);
    }
}

bool MarkerTracker::Impl::measureCandidate(const VideoImage& img, const Candidate& candidate, bool levelTrends,
                                           MarkerDetection& det)
{
    if (candidate.fromSplit ? !refineNarrow(img, candidate.rough, det)
                            : !refineEdges(img, candidate.rough, levelTrends, det))
        return false;
    det.area = candidate.area;
    identify(img, det);
    if (det.id < 0 && splitPair(img, det)) return false;
    if (candidate.fromSplit && !surelyKnown(det)) return false;
    if (det.id < 0) remeasureSmall(img, candidate.rough, det);
    return true;
}

void MarkerTracker::Impl::measureCandidates(const VideoImage& img, bool levelTrends)
{
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (inside[i]) continue;
        MarkerDetection det;
        if (measureCandidate(img, candidates[i], levelTrends, det)) detections.push_back(det);
    }
}

int MarkerTracker::Impl::detectInto(const VideoImage& img, int threshold)
{
    KESTREL_EXPECT(hasCamera, "detectInto was called before a camera was set (detect() checks that)");
    KESTREL_EXPECT(img.pixels && img.width >= 3 && img.height >= 3 && img.stride >= 3 * img.width,
                   "detectInto was given no image or an image of a broken layout (detect() checks that)");
    KESTREL_EXPECT(img.width == camera.xsize && img.height == camera.ysize,
                   "detectInto was given an image of another size than the camera's (detect() checks that)");
    KESTREL_EXPECT(threshold == kThresholdAuto || (threshold >= 0 && threshold <= 256),
                   "detectInto was given a threshold outside 0..256 (detect() clamps it)");
    detections.clear();
    DarkLimits limits;
    limits.automatic = threshold == kThresholdAuto;
    if (limits.automatic) {
        autoLimits(img);
        limits.pixelSums = pixelSums.data();
        limits.tileLimit = tileLimit.data();
    } else {
        limits.limit = 3 * threshold;
    }
    binarise(img, limits, dark);
    labelRegions(dark, regions);
    findCandidates(img.width, img.height, limits.automatic);
    markNested(candidates, inside);
    measureCandidates(img, limits.automatic);
    return 0;
}
