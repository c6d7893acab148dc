// Marker boards: one damped Gauss-Newton fit of the board pose over every corner seen, and the
// robust averaging that learns a layout from single-marker poses.

#include "tracking/board.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tracking/pose_filter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLearnFloorMm = 1.0;   // a layout sample this near the median is never far off, mm
constexpr double kLearnFloorDeg = 0.5;  // the same for rotations, degrees

// Ties one known board point to the pixel where it was seen. The sighting index points back into
// the caller's vector, so cost() can charge each error to the marker it came from.
struct Corner {
    double X[3];    // board point, mm
    double obs[2];  // ideal pixels
    int sighting;
};

// Treats both matrices as rigid transforms with an implied last row 0 0 0 1, so the result applies
// b first and then a. The output is written while the inputs are still being read, so out must not
// be the same array as a or b.
void compose(const double a[3][4], const double b[3][4], double out[3][4])
{
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            double s = j == 3 ? a[i][3] : 0.0;
            for (int k = 0; k < 3; ++k) s += a[i][k] * b[k][j];
            out[i][j] = s;
        }
    }
}

bool finite34(const double m[3][4])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            if (!std::isfinite(m[i][j])) return false;
    return true;
}

// The member's corners in the order of the single-marker pose: upper-left, upper-right,
// lower-right, lower-left of the upright pattern.
bool collectCorners(const std::vector<BoardSighting>& seen, std::vector<Corner>& corners)
{
    corners.clear();
    for (std::size_t s = 0; s < seen.size(); ++s) {
        const BoardSighting& b = seen[s];
        // One unusable sighting rejects the whole set instead of being skipped. The width test is
        // negated so that NaN fails it as well as zero and negative widths.
        if (b.detection == nullptr || !(b.widthMm > 0) || !finite34(b.onBoard)) return false;
        const double h = b.widthMm / 2;
        // The marker lies in its own z = 0 plane with y up, which is why the third column of
        // onBoard plays no part in the board point below.
        const double X[4][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}};
        // The second modulo brings a negative direction into 0..3: -1 stays -1 after the first,
        // becomes 3 after adding 4, and remains 3.
        const int dir = ((b.detection->dir % 4) + 4) % 4;
        for (int k = 0; k < 4; ++k) {
            // Undoes the quarter turns of the detected pattern so that k counts corners of the
            // upright one. With dir = 1, k = 0, 1, 2, 3 picks vertices 3, 0, 1, 2.
            const int v = (4 - dir + k) % 4;
            Corner c;
            for (int i = 0; i < 3; ++i)
                c.X[i] = b.onBoard[i][0] * X[k][0] + b.onBoard[i][1] * X[k][1] + b.onBoard[i][3];
            c.obs[0] = b.detection->vertex[v][0];
            c.obs[1] = b.detection->vertex[v][1];
            if (!std::isfinite(c.obs[0]) || !std::isfinite(c.obs[1])) return false;
            c.sighting = static_cast<int>(s);
            corners.push_back(c);
        }
    }
    return !corners.empty();
}

// Sum of squared corner errors (pixels^2); 1e300 when a corner lies behind the camera.
double cost(const double K[3][3], const std::vector<Corner>& corners, const double T[3][4], double* perSighting)
{
    double sum = 0;
    for (const Corner& c : corners) {
        double p[3];
        for (int i = 0; i < 3; ++i) p[i] = T[i][0] * c.X[0] + T[i][1] * c.X[1] + T[i][2] * c.X[2] + T[i][3];
        // The negated comparison also catches a NaN depth. This early return leaves perSighting
        // partly filled, so its contents mean something only when the result is below 1e300.
        if (!(p[2] > 1e-9)) return 1e300;
        const double u = (K[0][0] * p[0] + K[0][1] * p[1]) / p[2] + K[0][2];
        const double v = K[1][1] * p[1] / p[2] + K[1][2];
        const double e = (u - c.obs[0]) * (u - c.obs[0]) + (v - c.obs[1]) * (v - c.obs[1]);
        sum += e;
        // Adds to what is already there, so the caller must hand in zeros, one entry per sighting.
        if (perSighting) perSighting[c.sighting] += e;
    }
    // An overflowing or NaN sum becomes the same 1e300 as a corner behind the camera, so callers
    // have a single failure value to test.
    return std::isfinite(sum) ? sum : 1e300;
}

// Rodrigues' formula, R = I + a W + b W^2, with the angle as the length of w in radians. Below
// 1e-9 the factors take their limits 1 and 0.5, which avoids 0/0. For w = (0, 0, pi/2), a W[1][0]
// is 1 and b W2[0][0] is -1, so R[0][0] is 0 and R[1][0] is 1: a quarter turn about z.
void rotationOf(const double w[3], double R[3][3])
{
    const double theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    const double a = theta < 1e-9 ? 1.0 : std::sin(theta) / theta;
    const double b = theta < 1e-9 ? 0.5 : (1 - std::cos(theta)) / (theta * theta);
    const double W[3][3] = {{0, -w[2], w[1]}, {w[2], 0, -w[0]}, {-w[1], w[0], 0}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double W2 = 0;
            for (int k = 0; k < 3; ++k) W2 += W[i][k] * W[k][j];
            R[i][j] = (i == j ? 1.0 : 0.0) + a * W[i][j] + b * W2;
        }
    }
}

// Solves A x = b (6x6) by elimination with partial pivoting; false when singular.
bool solve6(double A[6][6], double b[6], double x[6])
{
    for (int c = 0; c < 6; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 6; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[pivot][c])) pivot = r;
        // Also false for a NaN pivot. A and b have been partly eliminated by then, so a caller
        // that wants to retry must pass fresh copies.
        if (!(std::fabs(A[pivot][c]) > 1e-300)) return false;
        if (pivot != c) {
            for (int k = 0; k < 6; ++k) std::swap(A[c][k], A[pivot][k]);
            std::swap(b[c], b[pivot]);
        }
        for (int r = c + 1; r < 6; ++r) {
            const double f = A[r][c] / A[c][c];
            for (int k = c; k < 6; ++k) A[r][k] -= f * A[c][k];
            b[r] -= f * b[c];
        }
    }
    // Back substitution from the last row up; each row needs only the unknowns already solved
    // below it.
    for (int r = 5; r >= 0; --r) {
        double s = b[r];
        for (int k = r + 1; k < 6; ++k) s -= A[r][k] * x[k];
        x[r] = s / A[r][r];
    }
    return true;
}

// Levenberg-Marquardt on the corner errors, the rotation updated on the left (R <- exp(w) R).
double refine(const double K[3][3], const std::vector<Corner>& corners, double T[3][4])
{
    double current = cost(K, corners, T, nullptr);
    // Without a valid start there is no gradient to follow, so T is left as it came.
    if (current >= 1e300) return current;
    double lambda = 1e-3;
    for (int iter = 0; iter < 20; ++iter) {
        double JtJ[6][6] = {}, Jtr[6] = {};
        for (const Corner& c : corners) {
            double rx[3], p[3];
            for (int i = 0; i < 3; ++i) {
                rx[i] = T[i][0] * c.X[0] + T[i][1] * c.X[1] + T[i][2] * c.X[2];
                p[i] = rx[i] + T[i][3];
            }
            // Needs no depth check: T is only ever a pose whose cost was below 1e300, and cost()
            // gives that only when every corner is deeper than 1e-9.
            const double iz = 1.0 / p[2];
            const double u = (K[0][0] * p[0] + K[0][1] * p[1]) * iz + K[0][2];
            const double v = K[1][1] * p[1] * iz + K[1][2];
            const double r[2] = {u - c.obs[0], v - c.obs[1]};
            // Derivatives of u and v with respect to the camera-space point; the last column comes
            // from the division by depth.
            const double d[2][3] = {{K[0][0] * iz, K[0][1] * iz, -(K[0][0] * p[0] + K[0][1] * p[1]) * iz * iz},
                                    {0, K[1][1] * iz, -K[1][1] * p[1] * iz * iz}};
            for (int row = 0; row < 2; ++row) {
                const double* g = d[row];
                // d/dw of g.(w x rx + ...) is rx x g.
                const double J[6] = {rx[1] * g[2] - rx[2] * g[1],
                                     rx[2] * g[0] - rx[0] * g[2],
                                     rx[0] * g[1] - rx[1] * g[0],
                                     g[0],
                                     g[1],
                                     g[2]};
                for (int i = 0; i < 6; ++i) {
                    // Jtr gathers the negative gradient, so the solution of the damped system is
                    // the step itself and is added, not subtracted.
                    Jtr[i] -= J[i] * r[row];
                    for (int j = 0; j < 6; ++j) JtJ[i][j] += J[i] * J[j];
                }
            }
        }
        bool improved = false;
        // The attempts share one linearisation and differ only in damping. Each failure raises
        // lambda tenfold, which shortens the step and turns it towards plain gradient descent.
        for (int attempt = 0; attempt < 8 && !improved; ++attempt) {
            double A[6][6], b[6], delta[6];
            std::memcpy(A, JtJ, sizeof A);
            std::memcpy(b, Jtr, sizeof b);
            // Damping in proportion to the diagonal suits unknowns of different units, radians and
            // millimetres. The 1e-12 keeps some damping on an unknown that no corner constrains.
            for (int i = 0; i < 6; ++i) A[i][i] += lambda * (JtJ[i][i] + 1e-12);
            if (!solve6(A, b, delta)) {
                lambda *= 10;
                continue;
            }
            double dR[3][3], next[3][4];
            rotationOf(delta, dR);
            for (int i = 0; i < 3; ++i) {
                // Only the rotation is multiplied by dR, while the translation is added to on its
                // own. This matches the Jacobian, which uses the rotated point rx without the
                // translation; rotating T's last column as well would make the two disagree.
                for (int j = 0; j < 3; ++j) next[i][j] = dR[i][0] * T[0][j] + dR[i][1] * T[1][j] + dR[i][2] * T[2][j];
                next[i][3] = T[i][3] + delta[3 + i];
            }
            const double nextCost = cost(K, corners, next, nullptr);
            // Only a strictly lower cost is accepted, so the returned pose is never worse than the
            // start. A step that puts a corner behind the camera costs 1e300 and is refused here
            // too.
            if (nextCost < current) {
                const double gain = current - nextCost;
                std::memcpy(T, next, sizeof next);
                current = nextCost;
                lambda = std::max(lambda * 0.1, 1e-9);
                improved = true;
                // Stops once a step gains next to nothing. The 1 in the sum keeps the threshold
                // above zero when the cost itself nears zero.
                if (gain < 1e-10 * (1 + current)) return current;
            } else {
                lambda *= 10;
            }
        }
        if (!improved) break;
    }
    return current;
}

void rotationMatrixOf(const double m[3][4], double R[3][3])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[i][j] = m[i][j];
}

// The absolute value makes q and -q the same rotation, and the clamp keeps rounding just above 1
// from turning acos into NaN. The result is a true angle only for unit quaternions.
double quatAngleDeg(const double a[4], const double b[4])
{
    const double d = std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
    return 2 * std::acos(std::min(1.0, d)) * 180 / kPi;
}

// Takes its argument by value so that sorting leaves the caller's order alone. Needs at least one
// element; an even count gives the mean of the middle two, so {1, 2, 10, 20} gives 6.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

// Builds R = Rz Ry Rx, so the turn about x is applied first and the one about z last, all about
// fixed axes. With rz = 90 and the others 0, the marker's x axis points along the board's y axis.
// boardPoseToXyzRpy must keep to the same order.
void boardPoseFromXyzRpy(const double xyzRpy[6], double onBoard[3][4])
{
    const double rx = xyzRpy[3] * kPi / 180, ry = xyzRpy[4] * kPi / 180, rz = xyzRpy[5] * kPi / 180;
    const double cx = std::cos(rx), sx = std::sin(rx), cy = std::cos(ry), sy = std::sin(ry);
    const double cz = std::cos(rz), sz = std::sin(rz);
    const double R[3][3] = {{cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx},
                            {sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx},
                            {-sy, cy * sx, cy * cx}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) onBoard[i][j] = R[i][j];
        onBoard[i][3] = xyzRpy[i];
    }
}

void boardPoseToXyzRpy(const double onBoard[3][4], double xyzRpy[6])
{
    for (int i = 0; i < 3; ++i) xyzRpy[i] = onBoard[i][3];
    const double sy = -onBoard[2][0];
    // Rounding can push the matrix entry slightly past 1, where asin would give NaN.
    const double ry = std::asin(std::max(-1.0, std::min(1.0, sy)));
    double rx, rz;
    if (std::fabs(sy) < 0.999999) {
        rx = std::atan2(onBoard[2][1], onBoard[2][2]);
        rz = std::atan2(onBoard[1][0], onBoard[0][0]);
    } else {  // turned a quarter about y: only rz - rx (or their sum) is defined; rx = 0
        rx = 0;
        // With rx = 0 these entries are -sin(rz) and cos(rz). The matrix survives the round trip
        // but the angles need not: rx = 30, ry = 90, rz = 50 comes back as 0, 90, 20.
        rz = std::atan2(-onBoard[0][1], onBoard[1][1]);
    }
    xyzRpy[3] = rx * 180 / kPi;
    xyzRpy[4] = ry * 180 / kPi;
    xyzRpy[5] = rz * 180 / kPi;
}

bool fitBoardPose(const double K[3][3], const std::vector<BoardSighting>& seen, const double previous[3][4],
                  double boardToCamera[3][4], BoardFitResult* result)
{
    BoardFitResult fit;
    // Resets the caller's result first, so every failure below leaves default values there.
    // boardToCamera is written only on success.
    if (result) *result = fit;
    std::vector<Corner> corners;
    corners.reserve(seen.size() * 4);
    if (!collectCorners(seen, corners)) return false;

    // The start that fits every corner best: each member's own pose carried to the board.
    double best[3][4] = {};
    double bestCost = 1e300;
    const auto tryStart = [&](const double T[3][4]) {
        if (!finite34(T)) return;
        const double c = cost(K, corners, T, nullptr);
        if (c < bestCost) {
            bestCost = c;
            std::memcpy(best, T, sizeof best);
        }
    };
    for (const BoardSighting& b : seen) {
        if (!b.hasPose) continue;
        double boardToMarker[3][4], T[3][4];
        // A sighting without a usable pose or inverse offers no start, yet its corners still count
        // in the fit.
        if (transformInverse(b.onBoard, boardToMarker) != 0) continue;
        // Board to marker, then marker to camera, gives board to camera.
        compose(b.pose, boardToMarker, T);
        tryStart(T);
    }
    // The earlier pose competes on the same cost as the others, and it is the only start when no
    // sighting has a pose of its own.
    if (previous) tryStart(previous);
    if (bestCost >= 1e300) return false;
    const double total = refine(K, corners, best);
    if (!(total < 1e300) || !finite34(best)) return false;

    std::vector<double> perSighting(seen.size(), 0.0);
    // Run again at the final pose to split the error by sighting, which refine() does not keep.
    cost(K, corners, best, perSighting.data());
    // The mean is over corners, not coordinates, so it is a distance in pixels. If one marker's
    // corners are each 1 pixel off and another's 3, this gives sqrt(40 / 8) = 2.24, while the
    // per-marker values below are 1 and 3.
    fit.rmsPx = std::sqrt(total / static_cast<double>(corners.size()));
    for (std::size_t s = 0; s < seen.size(); ++s) {
        // collectCorners adds exactly four corners for each sighting.
        const double rms = std::sqrt(perSighting[s] / 4);
        if (rms > fit.worstRmsPx) {
            fit.worstRmsPx = rms;
            fit.worst = static_cast<int>(s);
        }
    }
    std::memcpy(boardToCamera, best, sizeof best);
    if (result) *result = fit;
    return true;
}

void BoardLayoutLearner::addFrame(const std::vector<const double (*)[4]>& poses, const std::vector<double>& sidesPx)
{
    // Member 0 is the reference for the whole layout, so a frame in which it has no pose teaches
    // nothing. A null entry stands for a member without a pose.
    if (poses.empty() || poses[0] == nullptr) return;
    double cameraToReference[3][4];
    if (transformInverse(poses[0], cameraToReference) != 0) return;
    const auto sideOf = [&](std::size_t m) {
        return m < sidesPx.size() && std::isfinite(sidesPx[m]) && sidesPx[m] > 0 ? sidesPx[m] : 0.0;
    };
    bool withOther = false;
    for (std::size_t m = 0; m < poses.size() && m < samples_.size(); ++m) {
        if (poses[m] == nullptr || !finite34(poses[m])) continue;
        double rel[3][4], R[3][3];
        compose(cameraToReference, poses[m], rel);
        rotationMatrixOf(rel, R);
        // Sample layout: 0..3 the quaternion, 4..6 the translation in mm, 7 the weight. layout()
        // reads it by these positions.
        std::array<double, 8> s{};
        rotationToQuat(R, s.data());
        for (int i = 0; i < 3; ++i) s[4 + i] = rel[i][3];
        // The pair's relative pose carries both markers' errors, each of a variance that
        // falls with the square of the marker's side in pixels.
        const double a = sideOf(0), b = sideOf(m);
        // Sides of 100 and 50 pixels give 1 / (0.0001 + 0.0004) = 2000, and two of 100 give 5000,
        // so the smaller marker dominates. When either side is unknown the weight is 1.
        s[7] = a > 0 && b > 0 ? 1.0 / (1.0 / (a * a) + 1.0 / (b * b)) : 1.0;
        samples_[m].push_back(s);
        withOther = withOther || m > 0;
    }
    // The translation of the inverse is the camera's position in the reference marker's frame;
    // divided by its length it becomes the viewing direction that viewRangeDeg() compares. Frames
    // showing the reference alone are not counted.
    const double d = std::hypot(cameraToReference[0][3], cameraToReference[1][3], cameraToReference[2][3]);
    if (withOther && d > 0)
        viewDirections_.push_back(
            {cameraToReference[0][3] / d, cameraToReference[1][3] / d, cameraToReference[2][3] / d});
}

int BoardLayoutLearner::samples(int member) const
{
    if (member < 0 || member >= static_cast<int>(samples_.size())) return 0;
    return static_cast<int>(samples_[static_cast<std::size_t>(member)].size());
}

bool BoardLayoutLearner::layout(int member, double onBoard[3][4], BoardLearnStats* stats) const
{
    if (stats) *stats = BoardLearnStats{};
    // Also rejects a member out of range, for which samples() returns 0, and guarantees the
    // medians below a non-empty list.
    if (samples(member) == 0) return false;
    const std::vector<std::array<double, 8>>& all = samples_[static_cast<std::size_t>(member)];
    // Position: the median per axis, then the mean of the samples near it.
    double mid[3];
    for (int i = 0; i < 3; ++i) {
        std::vector<double> v;
        for (const auto& s : all) v.push_back(s[4 + i]);
        mid[i] = median(v);
    }
    std::vector<double> dist;
    for (const auto& s : all) dist.push_back(std::hypot(s[4] - mid[0], s[5] - mid[1], s[6] - mid[2]));
    // Views from several sides differ by a few tenths (the detector's bias changes with the
    // view); the floors keep those in and still leave out a flipped solution or a misread
    // marker, which lie degrees or millimetres away.
    const double distLimit = std::max(3 * median(dist), kLearnFloorMm);
    // Rotation: the sample nearest the others' per-axis median, then the mean of the
    // quaternions near it (signs aligned, so q and -q count as one rotation).
    double qMid[4];
    for (int i = 0; i < 4; ++i) {
        std::vector<double> v;
        for (const auto& s : all) {
            // Every sample is flipped to the side of the first one; otherwise a mix of q and -q
            // would pull the per-component medians towards zero.
            const double dot = s[0] * all[0][0] + s[1] * all[0][1] + s[2] * all[0][2] + s[3] * all[0][3];
            v.push_back(dot < 0 ? -s[i] : s[i]);
        }
        qMid[i] = median(v);
    }
    const double* anchor = all[0].data();
    double anchorAngle = 1e300;
    for (const auto& s : all) {
        // qMid need not have unit length, so this angle serves only to rank the samples. The
        // limits below are measured from the chosen sample itself.
        const double a = quatAngleDeg(s.data(), qMid);
        if (a < anchorAngle) {
            anchorAngle = a;
            anchor = s.data();
        }
    }
    std::vector<double> angles;
    for (const auto& s : all) angles.push_back(quatAngleDeg(s.data(), anchor));
    const double angleLimit = std::max(3 * median(angles), kLearnFloorDeg);

    // A far-off frame is left out of both means: a flipped solution is wrong in both.
    double q[4] = {}, t[3] = {}, weights = 0;
    std::vector<std::size_t> kept;
    for (std::size_t k = 0; k < all.size(); ++k) {
        const auto& s = all[k];
        if (angles[k] > angleLimit || dist[k] > distLimit) continue;
        const double dot = s[0] * anchor[0] + s[1] * anchor[1] + s[2] * anchor[2] + s[3] * anchor[3];
        // The sign goes into the quaternion's weight only; the translation is the same for q and
        // -q and keeps the plain weight.
        const double w = dot < 0 ? -s[7] : s[7];
        for (int i = 0; i < 4; ++i) q[i] += w * s[i];
        for (int i = 0; i < 3; ++i) t[i] += s[7] * s[4 + i];
        weights += s[7];
        kept.push_back(k);
    }
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // onBoard has not been touched at this point, so a failure leaves the caller's matrix as it
    // was.
    if (kept.empty() || !(weights > 0) || !(norm > 0)) return false;
    for (double& c : q) c /= norm;
    for (double& c : t) c /= weights;
    double R[3][3];
    quatToRotation(q, R);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) onBoard[i][j] = R[i][j];
        onBoard[i][3] = t[i];
    }
    if (stats) {
        double mm2 = 0, deg2 = 0;
        for (const std::size_t k : kept) {
            const auto& s = all[k];
            const double a = quatAngleDeg(s.data(), q);
            // Spreads are weighted root mean squares over the kept samples, measured from the
            // final means, so the dropped frames do not show in them.
            mm2 +=
                s[7] * ((s[4] - t[0]) * (s[4] - t[0]) + (s[5] - t[1]) * (s[5] - t[1]) + (s[6] - t[2]) * (s[6] - t[2]));
            deg2 += s[7] * a * a;
        }
        stats->used = static_cast<int>(kept.size());
        stats->dropped = static_cast<int>(all.size() - kept.size());
        stats->spreadMm = std::sqrt(mm2 / weights);
        stats->spreadDeg = std::sqrt(deg2 / weights);
    }
    return true;
}

double BoardLayoutLearner::viewRangeDeg() const
{
    // Every pair, on at most a few thousand views spread over the whole sequence.
    const std::size_t n = viewDirections_.size();
    // Rounds up so that no more than 2000 views remain, which bounds the pair loop: 2000 views
    // give step 1, and 4500 give step 3 and 1500 views.
    const std::size_t step = n > 2000 ? (n + 1999) / 2000 : 1;
    double smallestDot = 1;
    for (std::size_t a = 0; a < n; a += step)
        for (std::size_t b = a + step; b < n; b += step) {
            const auto& u = viewDirections_[a];
            const auto& v = viewDirections_[b];
            smallestDot = std::min(smallestDot, u[0] * v[0] + u[1] * v[1] + u[2] * v[2]);
        }
    // The widest angle between two views has the smallest dot product. Starting from 1 gives 0
    // degrees for fewer than two views and makes an upper clamp unnecessary.
    return std::acos(std::max(-1.0, smallestDot)) * 180 / kPi;
}
