#pragma once

// Internals of MarkerTracker shared by its source files: the detection records and constants
// (in tracking::detail, beside the geometry of detect_geometry.h) and the tracker's Impl.

#include "detect_geometry.h"
#include "tracking/failure.h"
#include "tracking/tracking.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tracking::detail {

struct Run {
    int x0, x1;  // inclusive pixel range of dark pixels in one row
    int y;
    int parent;  // union-find link
};

struct Component {
    int area = 0;  // pixels
    int minX = 0, maxX = 0, minY = 0, maxY = 0;
    int firstRun = -1;  // topmost, then leftmost run
};

// Where a pixel counts as dark: its B+G+R below one limit, or with the automatic threshold
// below its tile's limit.
struct DarkLimits {
    int limit = 0;  // B+G+R (0..768), fixed threshold
    bool automatic = false;
    const std::uint16_t* pixelSums = nullptr;  // automatic: B+G+R of every pixel, row by row
    const std::uint16_t* tileLimit = nullptr;  // automatic: per kAutoTile x kAutoTile tile, row by row
};

// The dark pixels of a frame, as a mask and as runs row by row.
struct DarkPixels {
    int width = 0, height = 0;             // pixels
    std::vector<std::uint8_t> mask;        // 1 where dark
    std::vector<Run> runs;                 // row by row, left to right; parent links join regions
    std::vector<int> rowStart;             // first run index of each row (size height + 1)
    std::vector<std::uint64_t> rowBits;    // scratch: one mask row, 64 pixels a word
    std::vector<std::uint16_t> rowLimits;  // scratch: one row's limits (automatic threshold)
};

// The 8-connected dark regions of a frame.
struct DarkRegions {
    std::vector<Component> components;
    std::vector<int> rootToComponent;  // scratch: region of each root run
};

struct Candidate {
    double rough[4][2];      // corners on the contour, observed pixels, clockwise
    double quadArea;         // pixels
    int area;                // dark pixels of the region
    bool fromSplit = false;  // a part of a region shared by touching markers: kept only when matched
};

// The lens distortion of a camera, ideal to observed pixels, for callers that map many points.
struct Distortion {
    double x0, y0, k, scale;
    explicit Distortion(const CameraParam& param)
        : x0(param.dist[0]), y0(param.dist[1]), k(param.dist[2] / 1e8), scale(param.dist[3])
    {}
    void idealToObserved(double ix, double iy, double& ox, double& oy) const
    {
        const double x = (ix - x0) * scale;
        const double y = (iy - y0) * scale;
        const double d = 1.0 - k * (x * x + y * y);
        ox = x * d + x0;
        oy = y * d + y0;
    }
    void observedToIdeal(double ox, double oy, double& ix, double& iy) const
    {
        // Solve r_obs = r_s * (1 - k r_s^2) for the scaled ideal radius r_s along the same
        // direction (the distortion is radial), by Newton's method.
        const double dx = ox - x0, dy = oy - y0;
        const double ro = std::sqrt(dx * dx + dy * dy);
        if (ro == 0.0 || scale == 0.0) {
            ix = scale != 0.0 ? x0 : ox;
            iy = scale != 0.0 ? y0 : oy;
            return;
        }
        double r = ro;
        // Within the observable radius, start from the first terms of the inverse's series: every
        // term is positive, so the start lies below the root and Newton climbs to it in a step or
        // two instead of four or five.
        if (k > 0 && 27.0 * k * ro * ro <= 4.0) {
            const double q = k * ro * ro;
            r = ro * (1.0 + q + 3.0 * q * q);
        }
        for (int i = 0; i < 20; ++i) {
            const double g = r * (1.0 - k * r * r) - ro;
            const double dg = 1.0 - 3.0 * k * r * r;
            if (dg <= 1e-6) break;  // beyond the fold of the distortion: keep the last good estimate
            const double step = g / dg;
            r -= step;
            if (std::fabs(step) < 1e-12 * (1.0 + r)) break;
        }
        const double ratio = r / ro / scale;
        ix = x0 + dx * ratio;
        iy = y0 + dy * ratio;
    }
};

// The ideal position of an edge found at `across` on scan line `along` of a side.
inline EdgePoint idealEdgePoint(const SideScan& scan, const Distortion& lens, double across, double along)
{
    double ox, oy;
    scan.observed(across, along, ox, oy);
    EdgePoint ideal;
    lens.observedToIdeal(ox, oy, ideal[0], ideal[1]);
    return ideal;
}

// A 768-vector's coarse part: its projection on the 64 blocks of 2 x 2 cells over the three
// channels (each block's sum over its 12 elements, divided by sqrt(12), an orthonormal basis).
// The correlation of two unit vectors is their coarse parts' dot product plus that of their
// fine parts, which cannot exceed the product of the fine parts' lengths: a bound that lets
// matching skip every template that cannot win after 64 products instead of 768.
constexpr int kCoarseBlocks = 64;
void coarseProjection(const float vector[768], float coarse[kCoarseBlocks]);

struct PatternTemplate {
    // Zero-mean, unit-length 768-vectors (3 x 16 x 16) of each orientation.
    std::array<std::array<float, 768>, 4> vector;
    std::array<std::array<float, kCoarseBlocks>, 4> coarse;
    // Length of what each orientation's coarse part leaves out.
    std::array<float, 4> fineNorm{};
};

constexpr int kAutoTile = 8;           // pixels: side of a tile of the automatic threshold
constexpr int kAutoContrast = 3 * 30;  // B+G+R: least spread of a tile neighbourhood that sets its own limit
constexpr int kAutoLevelPercent =
    35;  // where between the darkest and brightest level a tile's limit lies (nearer the dark:
         // paper in a shadow beside lit paper stays light)
constexpr int kDefaultThreshold = 100;

}  // namespace tracking::detail

struct MarkerTracker::Impl {
    using PixelPoint = tracking::detail::PixelPoint;
    using Candidate = tracking::detail::Candidate;

    CameraParam camera;
    bool hasCamera = false;
    double K[3][3] = {};
    std::vector<tracking::detail::PatternTemplate> patterns;
    double confidenceFloor = 0.5;

    // Per-frame scratch, kept to avoid allocating in every frame.
    tracking::detail::DarkPixels dark;
    tracking::detail::DarkRegions regions;
    std::vector<PixelPoint> contour;
    std::vector<MarkerDetection> detections;
    std::vector<tracking::detail::EdgePoint> edgePoints;
    std::vector<Candidate> candidates;
    std::vector<char> inside;
    tracking::detail::OutlinePolygon polygon;  // fitQuad's
    // Automatic threshold: per tile darkest / brightest B+G+R, the tile's limit, and scratch.
    std::vector<std::uint16_t> tileLow, tileHigh, tileLowWide, tileHighWide, tileLimit;
    std::vector<std::uint16_t> columnLow, columnHigh, pixelSums;

    // Detection in stages, each output kept in the scratch above: binarise (dark), labelRegions
    // (regions), findCandidates (candidates), markNested (inside), measureCandidates (detections).
    // The automatic threshold follows light that changes across the frame, so the stages after
    // it are told to expect light that changes across an edge too (levelTrends): fitQuad puts
    // corners blunted by the threshold back into their corner, and refineEdges reads each edge
    // against sloping levels and paper clipped at white.
    int detectInto(const VideoImage& image, int threshold);
    // Quadrilaterals of the dark regions that may be markers, into candidates.
    void findCandidates(int width, int height, bool levelTrends);
    // The candidates' sides measured and their patterns matched, into detections.
    void measureCandidates(const VideoImage& image, bool levelTrends);
    // False when the candidate is no marker or was replaced by the markers it was split into.
    bool measureCandidate(const VideoImage& image, const Candidate& candidate, bool levelTrends, MarkerDetection& det);
    void autoLimits(const VideoImage& image);
    bool fitQuad(const std::vector<PixelPoint>& points, bool levelTrends, int corners[4]);
    bool refineEdges(const VideoImage& image, const double rough[4][2], bool levelTrends, MarkerDetection& out);
    // Corners where the fitted side lines meet (each within maxShift ideal pixels of its rough
    // corner) and the centre where the diagonals cross; false when lines are parallel.
    bool cornersFromLines(const double rough[4][2], double maxShift, MarkerDetection& out) const;
    void sampleInner(const VideoImage& image, const MarkerDetection& det, float sample[768]) const;
    void identify(const VideoImage& image, MarkerDetection& det) const;
    bool splitPair(const VideoImage& image, const MarkerDetection& merged);
    // Cuts the outline of a dark region that is no quadrilateral into the quadrilaterals of
    // touching markers and adds them as candidates (detect_split.cpp). Returns true when it did.
    bool splitOutline(const std::vector<PixelPoint>& outline, int darkArea, int width, int depth = 0);
    int splitBudget = 0;  // parts splitOutline may still try for the current region
    int darkInside(const double quad[4][2], int width) const;    // dark mask pixels in a clockwise quad
    bool solidInside(const double quad[4][2], int width) const;  // its inner half dark all over in the mask
    // Sub-pixel sides in a narrow window, only where a side is seen against light and near its
    // rough line: for parts of a split region (a neighbour hides part of a shared side) and for
    // small squares seen steeply (a wide window reaches the inner pattern).
    bool refineNarrow(const VideoImage& image, const double rough[4][2], MarkerDetection& out);
    // An unknown small square measured again with refineNarrow; det takes the new corners only
    // when they identify a pattern. Returns true when they did.
    bool remeasureSmall(const VideoImage& image, const double rough[4][2], MarkerDetection& det);
    // Known with a margin over the confidence floor: what a second way of finding a square
    // (a split region, a second measurement) must reach, so that trying more squares does not
    // let more chance matches through.
    bool surelyKnown(const MarkerDetection& det) const { return det.id >= 0 && det.cf >= confidenceFloor + 0.1; }
    double poseFrom(const MarkerDetection& det, const double centre[2], double width, const double* start,
                    double trans[3][4]) const;
};
