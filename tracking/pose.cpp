// Marker pose: both planar solutions of the square, found in closed form from its corners, each
// refined by Levenberg-Marquardt on the corner reprojection error; the better one wins.

#include "pose_internal.h"
#include "tracker_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using Pose = RigidPose;

struct Problem {
    double K[3][3];
    double X[4][2];    // marker points on its plane z = 0, mm (centred on the pattern centre)
    double obs[4][2];  // ideal pixels
    double ray[4][2];  // the same on the camera's plane z = 1
    double half;       // half the marker side, mm
};

double cost(const Problem& p, const Pose& pose, double residual[8])
{
    double sum = 0;
    for (int k = 0; k < 4; ++k) {
        double c[3];
        for (int i = 0; i < 3; ++i) c[i] = pose.R[i][0] * p.X[k][0] + pose.R[i][1] * p.X[k][1] + pose.t[i];
        if (c[2] <= 1e-9) return 1e300;
        const double iz = 1.0 / c[2];
        const double u = (p.K[0][0] * c[0] + p.K[0][1] * c[1]) * iz + p.K[0][2];
        const double v = (p.K[1][1] * c[1]) * iz + p.K[1][2];
        const double ru = u - p.obs[k][0], rv = v - p.obs[k][1];
        residual[2 * k] = ru;
        residual[2 * k + 1] = rv;
        sum += ru * ru + rv * rv;
    }
    return sum;
}

// Rotation exp([w]x) by Rodrigues' formula; the small angles of the last steps take the
// series, which is exact to rounding there and needs no trigonometry.
void expRotation(const double w[3], double R[3][3])
{
    const double theta2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    double a, b;  // sin(theta) / theta, (1 - cos(theta)) / theta^2
    if (theta2 < 1e-6) {
        a = 1 - theta2 / 6 * (1 - theta2 / 20);
        b = 0.5 - theta2 / 24 * (1 - theta2 / 30);
    } else {
        const double theta = std::sqrt(theta2);
        a = std::sin(theta) / theta;
        b = (1 - std::cos(theta)) / theta2;
    }
    R[0][0] = 1 - b * (w[1] * w[1] + w[2] * w[2]);
    R[1][1] = 1 - b * (w[0] * w[0] + w[2] * w[2]);
    R[2][2] = 1 - b * (w[0] * w[0] + w[1] * w[1]);
    R[0][1] = b * w[0] * w[1] - a * w[2];
    R[1][0] = b * w[0] * w[1] + a * w[2];
    R[0][2] = b * w[0] * w[2] + a * w[1];
    R[2][0] = b * w[0] * w[2] - a * w[1];
    R[1][2] = b * w[1] * w[2] - a * w[0];
    R[2][1] = b * w[1] * w[2] + a * w[0];
}

// Solves (A + lambda diag(A)) x = b for a symmetric positive semi-definite A (only its upper
// triangle is read) by Cholesky; false when the damped matrix is not numerically positive
// definite.
bool solveDamped(const double A[6][6], double lambda, const double b[6], double x[6])
{
    double L[6][6], inv[6];  // inv: reciprocals of L's diagonal
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < i; ++j) {
            double s = A[j][i];
            for (int k = 0; k < j; ++k) s -= L[i][k] * L[j][k];
            L[i][j] = s * inv[j];
        }
        double s = A[i][i] + lambda * (A[i][i] + 1e-12);
        for (int k = 0; k < i; ++k) s -= L[i][k] * L[i][k];
        if (!(s > 1e-300)) return false;
        inv[i] = 1 / std::sqrt(s);
    }
    double y[6];
    for (int i = 0; i < 6; ++i) {
        double s = b[i];
        for (int k = 0; k < i; ++k) s -= L[i][k] * y[k];
        y[i] = s * inv[i];
    }
    for (int i = 5; i >= 0; --i) {
        double s = y[i];
        for (int k = i + 1; k < 6; ++k) s -= L[k][i] * x[k];
        x[i] = s * inv[i];
    }
    return true;
}

// Refines the pose and returns its cost (squared pixels). A result only matters to the caller
// when it ends below `wanted`: once the decrease is plainly converging (each step gaining less
// than a quarter of the last) and even a thousand times the last gain would not get there, the
// refinement stops early and the cost returned is still above `wanted`.
double refine(const Problem& p, Pose& pose, double wanted = 1e300)
{
    double residual[8];
    double current = cost(p, pose, residual);
    if (current >= 1e300) return current;
    double lambda = 1e-3;
    double lastGain = 0;
    for (int iter = 0; iter < 30; ++iter) {
        double Jt[6][8];  // transposed Jacobian: one row per parameter, one column per residual
        for (int k = 0; k < 4; ++k) {
            double rx[3], c[3];
            for (int i = 0; i < 3; ++i) {
                rx[i] = pose.R[i][0] * p.X[k][0] + pose.R[i][1] * p.X[k][1];
                c[i] = rx[i] + pose.t[i];
            }
            const double iz = 1.0 / c[2];
            // d(u, v) / d(camera point)
            const double du[3] = {p.K[0][0] * iz, p.K[0][1] * iz, -(p.K[0][0] * c[0] + p.K[0][1] * c[1]) * iz * iz};
            const double dv[3] = {0, p.K[1][1] * iz, -p.K[1][1] * c[1] * iz * iz};
            // d(camera point) / d(w) = -[R X]x for the update R <- exp([w]x) R
            Jt[0][2 * k] = du[1] * -rx[2] + du[2] * rx[1];
            Jt[1][2 * k] = du[0] * rx[2] - du[2] * rx[0];
            Jt[2][2 * k] = -du[0] * rx[1] + du[1] * rx[0];
            Jt[0][2 * k + 1] = dv[1] * -rx[2] + dv[2] * rx[1];
            Jt[1][2 * k + 1] = -dv[2] * rx[0];
            Jt[2][2 * k + 1] = dv[1] * rx[0];
            for (int j = 0; j < 3; ++j) {
                Jt[3 + j][2 * k] = du[j];
                Jt[3 + j][2 * k + 1] = dv[j];
            }
        }
        // Written out: the loops over the eight residuals would cost more than the products.
        const auto dot8 = [](const double* a, const double* b) {
            return ((a[0] * b[0] + a[1] * b[1]) + (a[2] * b[2] + a[3] * b[3])) +
                   ((a[4] * b[4] + a[5] * b[5]) + (a[6] * b[6] + a[7] * b[7]));
        };
        double JtJ[6][6], Jtr[6];
        for (int i = 0; i < 6; ++i) {
            Jtr[i] = -dot8(Jt[i], residual);
            for (int j = i; j < 6; ++j) JtJ[i][j] = dot8(Jt[i], Jt[j]);
        }
        bool improved = false;
        for (int attempt = 0; attempt < 8 && !improved; ++attempt) {
            double delta[6];
            if (!solveDamped(JtJ, lambda, Jtr, delta)) {
                lambda *= 10;
                continue;
            }
            // Decrease the linearised cost promises (2 delta.Jtr - delta.JtJ delta, which the
            // damped system turns into delta.Jtr + lambda delta.D delta); below what the cost
            // can show, the pose has settled and further tries would only repeat it.
            double promised = 0;
            for (int i = 0; i < 6; ++i) promised += delta[i] * (Jtr[i] + lambda * (JtJ[i][i] + 1e-12) * delta[i]);
            if (!(promised > 1e-14 * (1 + current))) return current;
            Pose next;
            double dR[3][3];
            expRotation(delta, dR);
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j)
                    next.R[i][j] = dR[i][0] * pose.R[0][j] + dR[i][1] * pose.R[1][j] + dR[i][2] * pose.R[2][j];
                next.t[i] = pose.t[i] + delta[3 + i];
            }
            double nextResidual[8];
            const double nextCost = cost(p, next, nextResidual);
            if (nextCost < current) {
                const double gain = current - nextCost;
                pose = next;
                std::memcpy(residual, nextResidual, sizeof residual);
                current = nextCost;
                lambda = std::max(lambda * 0.1, 1e-9);
                improved = true;
                // Settled: nothing measurable is left, or the gains shrink so fast that the
                // next one would be.
                if (gain < 1e-14 * (1 + current) || (gain < 1e-10 * (1 + current) && gain < 1e-3 * lastGain))
                    return current;
                if (gain < 0.25 * lastGain && current - wanted > 1000 * gain) return current;
                lastGain = gain;
            } else {
                lambda *= 10;
            }
        }
        if (!improved) break;
    }
    return current;
}

bool makeProblem(const double K[3][3], const MarkerDetection& det, double width, Problem& p)
{
    if (!(width > 0) || !std::isfinite(width)) return false;
    std::memcpy(p.K, K, sizeof p.K);
    const double h = width / 2;
    const double X[4][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}};  // UL, UR, LR, LL
    std::memcpy(p.X, X, sizeof X);
    p.half = h;
    const int dir = ((det.dir % 4) + 4) % 4;
    for (int k = 0; k < 4; ++k) {
        const int v = (4 - dir + k) % 4;
        p.obs[k][0] = det.vertex[v][0];
        p.obs[k][1] = det.vertex[v][1];
        if (!std::isfinite(p.obs[k][0]) || !std::isfinite(p.obs[k][1])) return false;
        p.ray[k][1] = (p.obs[k][1] - K[1][2]) / K[1][1];
        p.ray[k][0] = (p.obs[k][0] - K[0][2] - K[0][1] * p.ray[k][1]) / K[0][0];
    }
    return true;
}

// How a square maps to the image, in the square's own coordinates (s, t) = (x, y) / half:
// image = (s a + t b + c) / (s g + t k + 1).
struct SquareMap {
    double a[2], b[2];
    double c[2];  // where the centre is seen
    double g, k;
};

bool squareMap(const double q[4][2], SquareMap& m)
{
    // The square's centre is where its diagonals cross, in the image as well; where it splits
    // each diagonal gives the projective weights w of the corners (w0 + w2 = w1 + w3 = 2).
    const double d02[2] = {q[2][0] - q[0][0], q[2][1] - q[0][1]};
    const double d13[2] = {q[3][0] - q[1][0], q[3][1] - q[1][1]};
    const double r[2] = {q[1][0] - q[0][0], q[1][1] - q[0][1]};
    const double den = d02[0] * d13[1] - d02[1] * d13[0];
    const double n02 = d02[0] * d02[0] + d02[1] * d02[1], n13 = d13[0] * d13[0] + d13[1] * d13[1];
    if (!(den * den > 1e-20 * n02 * n13))  // parallel or vanishing diagonals, or not finite
        return false;
    const double along02 = (r[0] * d13[1] - r[1] * d13[0]) / den;
    const double along13 = (r[0] * d02[1] - r[1] * d02[0]) / den;
    const double w0 = 2 * (1 - along02), w1 = 2 * (1 - along13), w2 = 2 * along02, w3 = 2 * along13;
    m.g = ((w1 - w3) + (w2 - w0)) / 4;
    m.k = ((w1 - w3) - (w2 - w0)) / 4;
    for (int i = 0; i < 2; ++i) {
        m.c[i] = q[0][i] + along02 * d02[i];
        m.a[i] = (q[1][i] * w1 + q[2][i] * w2) / 2 - m.c[i];
        m.b[i] = (q[1][i] * w1 - q[2][i] * w2) / 2;
    }
    return std::isfinite(m.g) && std::isfinite(m.k) && std::isfinite(m.a[0]) && std::isfinite(m.a[1]) &&
           std::isfinite(m.b[0]) && std::isfinite(m.b[1]);
}

void cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Translation that best fits the rays for a given rotation, in the algebraic (cross product)
// sense; false when it would put the marker behind the camera.
bool fitTranslation(const double ray[4][2], double half, const double R[3][3], double t[3])
{
    const double X[4][2] = {{-half, half}, {half, half}, {half, -half}, {-half, -half}};
    // Rows per corner: -t0 + x t2 = e0, -t1 + y t2 = e1 with e = (RX)_xy - ray (RX)_z.
    double sx = 0, sy = 0, sxx = 0, h0 = 0, h1 = 0, h2 = 0;
    for (int k = 0; k < 4; ++k) {
        const double x = ray[k][0], y = ray[k][1];
        double c[3];
        for (int i = 0; i < 3; ++i) c[i] = R[i][0] * X[k][0] + R[i][1] * X[k][1];
        const double e0 = c[0] - x * c[2], e1 = c[1] - y * c[2];
        sx += x;
        sy += y;
        sxx += x * x + y * y;
        h0 -= e0;
        h1 -= e1;
        h2 += x * e0 + y * e1;
    }
    const double spread = sxx - (sx * sx + sy * sy) / 4;
    if (!(spread > 0)) return false;
    t[2] = (h2 + (sx * h0 + sy * h1) / 4) / spread;
    t[0] = (h0 + sx * t[2]) / 4;
    t[1] = (h1 + sy * t[2]) / 4;
    return t[2] > 0 && std::isfinite(t[0]) && std::isfinite(t[1]) && std::isfinite(t[2]);
}

bool finitePose(const Pose& pose)
{
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            if (!std::isfinite(pose.R[i][j])) return false;
        if (!std::isfinite(pose.t[i])) return false;
    }
    return true;
}

// A start from the homography alone: its first two columns scaled and made orthonormal.
bool homographyPose(const Problem& p, Pose& out)
{
    SquareMap m;
    if (!squareMap(p.ray, m)) return false;
    const double h1[3] = {m.a[0] / p.half, m.a[1] / p.half, m.g / p.half};
    const double h2[3] = {m.b[0] / p.half, m.b[1] / p.half, m.k / p.half};
    const double h3[3] = {m.c[0], m.c[1], 1};
    const double scale = 0.5 * (std::sqrt(h1[0] * h1[0] + h1[1] * h1[1] + h1[2] * h1[2]) +
                                std::sqrt(h2[0] * h2[0] + h2[1] * h2[1] + h2[2] * h2[2]));
    if (!(scale > 0) || !std::isfinite(scale)) return false;
    double r1[3], r2[3];
    for (int i = 0; i < 3; ++i) {
        r1[i] = h1[i] / scale;
        r2[i] = h2[i] / scale;
    }
    // The nearest orthonormal pair is C (C^T C)^(-1/2) for C = [r1 r2]; the square root of a
    // 2x2 S is (S + sqrt(det S) I) / sqrt(trace S + 2 sqrt(det S)).
    const double s00 = r1[0] * r1[0] + r1[1] * r1[1] + r1[2] * r1[2];
    const double s01 = r1[0] * r2[0] + r1[1] * r2[1] + r1[2] * r2[2];
    const double s11 = r2[0] * r2[0] + r2[1] * r2[1] + r2[2] * r2[2];
    const double det = s00 * s11 - s01 * s01;
    double q1[3], q2[3], q3[3];
    if (det > 1e-12 * s00 * s11) {
        const double sd = std::sqrt(det), norm = std::sqrt(s00 + s11 + 2 * sd);
        // Inverse of the square root: its adjugate over its determinant sqrt(det S).
        const double i00 = (s11 + sd) / (norm * sd), i01 = -s01 / (norm * sd), i11 = (s00 + sd) / (norm * sd);
        for (int i = 0; i < 3; ++i) {
            q1[i] = r1[i] * i00 + r2[i] * i01;
            q2[i] = r1[i] * i01 + r2[i] * i11;
        }
    } else {
        // Corners that collapse the square onto a line (a triangle): keep the longer column and
        // complete it to some rotation, so the refinement still has a start.
        const bool firstLonger = s00 >= s11;
        const double* longer = firstLonger ? r1 : r2;
        const double len = std::sqrt(firstLonger ? s00 : s11);
        double along[3] = {longer[0] / len, longer[1] / len, longer[2] / len};
        const int least = std::fabs(along[0]) <= std::fabs(along[1]) && std::fabs(along[0]) <= std::fabs(along[2])
                              ? 0
                              : (std::fabs(along[1]) <= std::fabs(along[2]) ? 1 : 2);
        double axis[3] = {0, 0, 0}, across[3];
        axis[least] = 1;
        cross(along, axis, across);
        const double n = std::sqrt(across[0] * across[0] + across[1] * across[1] + across[2] * across[2]);
        for (int i = 0; i < 3; ++i) {
            (firstLonger ? q1 : q2)[i] = along[i];
            (firstLonger ? q2 : q1)[i] = (firstLonger ? 1.0 : -1.0) * across[i] / n;
        }
    }
    cross(q1, q2, q3);
    for (int i = 0; i < 3; ++i) {
        out.R[i][0] = q1[i];
        out.R[i][1] = q2[i];
        out.R[i][2] = q3[i];
        out.t[i] = h3[i] / scale;
    }
    return finitePose(out);
}

void storeTransform(const Pose& pose, const double centre[2], double trans[3][4])
{
    // The pattern centre c sits at marker point c: camera = R (q + c) + t' = R q + t.
    const double cx = centre ? centre[0] : 0.0, cy = centre ? centre[1] : 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) trans[i][j] = pose.R[i][j];
        trans[i][3] = pose.t[i] - pose.R[i][0] * cx - pose.R[i][1] * cy;
    }
}

}  // namespace

int squarePoses(const double ray[4][2], double half, RigidPose out[2])
{
    SquareMap m;
    if (!(half > 0) || !std::isfinite(half) || !squareMap(ray, m)) return 0;
    // Where the centre is seen, and how the image moves per mm on the marker there.
    const double u = m.c[0], v = m.c[1];
    const double J[2][2] = {{(m.a[0] - m.g * u) / half, (m.b[0] - m.k * u) / half},
                            {(m.a[1] - m.g * v) / half, (m.b[1] - m.k * v) / half}};
    // Rv turns the optical axis onto the centre's ray, about the axis square to both.
    const double n = std::sqrt(u * u + v * v + 1);
    const double g0 = u / n, g1 = v / n, g2 = 1 / n, f = 1 / (1 + g2);
    const double Rv[3][3] = {{1 - g0 * g0 * f, -g0 * g1 * f, g0}, {-g0 * g1 * f, 1 - g1 * g1 * f, g1}, {-g0, -g1, g2}};
    // Near the centre the image moves by (1 / tz) [I | -c] R. With R = Rv S the part along the
    // ray drops out, leaving (1 / tz) B S2 with S2 the top-left 2x2 of S.
    const double B[2][2] = {{Rv[0][0] - u * Rv[2][0], Rv[0][1] - u * Rv[2][1]},
                            {Rv[1][0] - v * Rv[2][0], Rv[1][1] - v * Rv[2][1]}};
    const double detB = B[0][0] * B[1][1] - B[0][1] * B[1][0];
    if (!(std::fabs(detB) > 0)) return 0;
    double M[2][2];  // S2 / tz
    for (int j = 0; j < 2; ++j) {
        M[0][j] = (B[1][1] * J[0][j] - B[0][1] * J[1][j]) / detB;
        M[1][j] = (-B[1][0] * J[0][j] + B[0][0] * J[1][j]) / detB;
    }
    // The top-left 2x2 of a rotation has 1 for its largest singular value: that fixes tz.
    const double p = M[0][0] * M[0][0] + M[1][0] * M[1][0];
    const double q = M[0][0] * M[0][1] + M[1][0] * M[1][1];
    const double r = M[0][1] * M[0][1] + M[1][1] * M[1][1];
    const double top = 0.5 * (p + r) + std::sqrt(0.25 * (p - r) * (p - r) + q * q);
    if (!(top > 0) || !std::isfinite(top)) return 0;
    const double tz = 1 / std::sqrt(top);
    // S's bottom row b completes the columns of S2: S2^T S2 + b b^T = I, a rank-one matrix
    // whose factor is known up to its sign. The two signs are the two solutions.
    const double d0 = std::max(0.0, 1 - p / top), d1 = std::max(0.0, 1 - r / top), off = -q / top;
    double b[2] = {0, 0};
    if (d0 >= d1 && d0 > 0) {
        b[0] = std::sqrt(d0);
        b[1] = off / b[0];
    } else if (d1 > d0) {
        b[1] = std::sqrt(d1);
        b[0] = off / b[1];
    }
    for (int s = 0; s < 2; ++s) {
        const double sign = s == 0 ? 1.0 : -1.0;
        double c0[3] = {M[0][0] * tz, M[1][0] * tz, sign * b[0]};
        double c1[3] = {M[0][1] * tz, M[1][1] * tz, sign * b[1]};
        double c2[3];
        cross(c0, c1, c2);
        Pose& pose = out[s];
        for (int i = 0; i < 3; ++i) {
            pose.R[i][0] = Rv[i][0] * c0[0] + Rv[i][1] * c0[1] + Rv[i][2] * c0[2];
            pose.R[i][1] = Rv[i][0] * c1[0] + Rv[i][1] * c1[1] + Rv[i][2] * c1[2];
            pose.R[i][2] = Rv[i][0] * c2[0] + Rv[i][1] * c2[1] + Rv[i][2] * c2[2];
        }
        if (!fitTranslation(ray, half, pose.R, pose.t)) {
            pose.t[0] = u * tz;
            pose.t[1] = v * tz;
            pose.t[2] = tz;
        }
        if (!finitePose(pose)) return 0;
    }
    return 2;
}

double MarkerTracker::Impl::poseFrom(const MarkerDetection& det, const double centre[2], double width,
                                     const double* start, double trans[3][4]) const
{
    if (!hasCamera) return -1;
    Problem p;
    if (!makeProblem(K, det, width, p)) return -1;

    Pose best{};
    double bestCost = 1e300;
    Pose starts[2];
    const int count = squarePoses(p.ray, p.half, starts);
    if (count == 2) {
        // The better start first: the other one then only has to show that it cannot win.
        double residual[8];
        const int first = cost(p, starts[1], residual) < cost(p, starts[0], residual) ? 1 : 0;
        for (const int s : {first, 1 - first}) {
            const double c = refine(p, starts[s], bestCost);
            if (c < bestCost) {
                bestCost = c;
                best = starts[s];
            }
        }
    }

    // The two planar solutions refined are the two branches of the ambiguity; when one of
    // them fits the corners well, a further start only lands on one of them again.
    constexpr double kSettledRms = 1.0;  // pixels
    const bool settled = count == 2 && bestCost < 1e300 && std::sqrt(bestCost / 4) <= kSettledRms;
    Pose cand;
    if (!settled && homographyPose(p, cand)) {
        const double c = refine(p, cand, bestCost);
        if (c < bestCost) {
            bestCost = c;
            best = cand;
        }
    }

    if (start) {
        // Continue from the previous pose (a 3x4 in row-major order, pattern centre applied).
        Pose prev;
        const double cx = centre ? centre[0] : 0.0, cy = centre ? centre[1] : 0.0;
        bool finite = true;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) prev.R[i][j] = start[i * 4 + j];
            prev.t[i] = start[i * 4 + 3] + prev.R[i][0] * cx + prev.R[i][1] * cy;
            for (int j = 0; j < 4; ++j) finite = finite && std::isfinite(start[i * 4 + j]);
        }
        if (finite) {
            // Keep the previous branch of the planar ambiguity unless it is clearly worse.
            const double rmsBest = std::sqrt(bestCost / 4);
            const double wanted = bestCost >= 1e300 ? 1e300 : 4 * (1.5 * rmsBest + 0.1) * (1.5 * rmsBest + 0.1);
            const double c = refine(p, prev, wanted);
            const double rmsPrev = std::sqrt(c / 4);
            if (c < 1e300 && (bestCost >= 1e300 || rmsPrev <= 1.5 * rmsBest + 0.1)) {
                best = prev;
                bestCost = c;
            }
        }
    }
    if (bestCost >= 1e300 || !std::isfinite(bestCost) || !finitePose(best)) return -1;
    storeTransform(best, centre, trans);
    return std::sqrt(bestCost / 4);
}

double MarkerTracker::pose(const MarkerDetection& detection, const double centre[2], double widthMm,
                           double trans[3][4]) const
{
    double result[3][4] = {};
    const double error = impl_->poseFrom(detection, centre, widthMm, nullptr, result);
    if (error >= 0) std::memcpy(trans, result, sizeof result);
    return error;
}

double MarkerTracker::poseContinue(const MarkerDetection& detection, const double previous[3][4],
                                   const double centre[2], double widthMm, double trans[3][4]) const
{
    return impl_->poseFrom(detection, centre, widthMm, previous ? &previous[0][0] : nullptr, trans);
}

int transformInverse(const double in[3][4], double out[3][4])
{
    const double a = in[0][0], b = in[0][1], c = in[0][2];
    const double d = in[1][0], e = in[1][1], f = in[1][2];
    const double g = in[2][0], h = in[2][1], i = in[2][2];
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return -1;
    const double inv[3][3] = {{A / det, -(b * i - c * h) / det, (b * f - c * e) / det},
                              {B / det, (a * i - c * g) / det, -(a * f - c * d) / det},
                              {C / det, -(a * h - b * g) / det, (a * e - b * d) / det}};
    double result[3][4];
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) result[r][k] = inv[r][k];
        result[r][3] = -(inv[r][0] * in[0][3] + inv[r][1] * in[1][3] + inv[r][2] * in[2][3]);
    }
    std::memcpy(out, result, sizeof result);
    return 0;
}

int transformToQuatPos(const double m[3][4], double quat[4], double pos[3])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(m[r][c])) return -1;
    // Quaternion of M = R transposed (M[i][j] = m[j][i]), from its largest component.
    auto M = [&](int i, int j) { return m[j][i]; };
    const double tr = M(0, 0) + M(1, 1) + M(2, 2);
    double x, y, z, w;
    if (tr > 0) {
        const double s = std::sqrt(tr + 1.0) * 2;
        w = 0.25 * s;
        x = (M(2, 1) - M(1, 2)) / s;
        y = (M(0, 2) - M(2, 0)) / s;
        z = (M(1, 0) - M(0, 1)) / s;
    } else if (M(0, 0) > M(1, 1) && M(0, 0) > M(2, 2)) {
        const double s = std::sqrt(std::max(1e-300, 1.0 + M(0, 0) - M(1, 1) - M(2, 2))) * 2;
        w = (M(2, 1) - M(1, 2)) / s;
        x = 0.25 * s;
        y = (M(0, 1) + M(1, 0)) / s;
        z = (M(0, 2) + M(2, 0)) / s;
    } else if (M(1, 1) > M(2, 2)) {
        const double s = std::sqrt(std::max(1e-300, 1.0 + M(1, 1) - M(0, 0) - M(2, 2))) * 2;
        w = (M(0, 2) - M(2, 0)) / s;
        x = (M(0, 1) + M(1, 0)) / s;
        y = 0.25 * s;
        z = (M(1, 2) + M(2, 1)) / s;
    } else {
        const double s = std::sqrt(std::max(1e-300, 1.0 + M(2, 2) - M(0, 0) - M(1, 1))) * 2;
        w = (M(1, 0) - M(0, 1)) / s;
        x = (M(0, 2) + M(2, 0)) / s;
        y = (M(1, 2) + M(2, 1)) / s;
        z = 0.25 * s;
    }
    const double n = std::sqrt(x * x + y * y + z * z + w * w);
    if (!(n > 0)) return -1;
    const double sign = w < 0 ? -1.0 : 1.0;
    quat[0] = sign * x / n;
    quat[1] = sign * y / n;
    quat[2] = sign * z / n;
    quat[3] = std::min(1.0, sign * w / n);
    for (int i = 0; i < 3; ++i) pos[i] = m[i][3];
    return 0;
}

void transformToGL(const double m[3][4], double gl[16])
{
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 3; ++r) gl[c * 4 + r] = m[r][c];
        gl[c * 4 + 3] = c == 3 ? 1.0 : 0.0;
    }
}
