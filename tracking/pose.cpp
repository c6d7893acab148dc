// Marker pose: an initial planar solution (both of the square's IPPE solutions), each
// refined by Levenberg-Marquardt on the corner reprojection error; the better one wins.

#include "tracking/tracker_internal.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct Pose {
    double R[3][3];
    double t[3];
};

struct Problem {
    double K[3][3];
    double X[4][3];    // marker points, mm (centred on the pattern centre)
    double obs[4][2];  // ideal pixels
};

double cost(const Problem& p, const Pose& pose, double residual[8])
{
    double sum = 0;
    for (int k = 0; k < 4; ++k) {
        double c[3];
        for (int i = 0; i < 3; ++i)
            c[i] = pose.R[i][0] * p.X[k][0] + pose.R[i][1] * p.X[k][1] + pose.R[i][2] * p.X[k][2] + pose.t[i];
        if (c[2] <= 1e-9)
            return 1e300;
        const double u = (p.K[0][0] * c[0] + p.K[0][1] * c[1]) / c[2] + p.K[0][2];
        const double v = (p.K[1][1] * c[1]) / c[2] + p.K[1][2];
        const double ru = u - p.obs[k][0], rv = v - p.obs[k][1];
        if (residual) {
            residual[2 * k] = ru;
            residual[2 * k + 1] = rv;
        }
        sum += ru * ru + rv * rv;
    }
    return sum;
}

// Rotation exp([w]x) by Rodrigues' formula.
void expRotation(const double w[3], double R[3][3])
{
    const double theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (theta < 1e-15) {
        const double I[3][3] = {{1, -w[2], w[1]}, {w[2], 1, -w[0]}, {-w[1], w[0], 1}};
        std::memcpy(R, I, sizeof I);
        return;
    }
    const double k[3] = {w[0] / theta, w[1] / theta, w[2] / theta};
    const double c = std::cos(theta), s = std::sin(theta), v = 1 - c;
    R[0][0] = k[0] * k[0] * v + c;
    R[0][1] = k[0] * k[1] * v - k[2] * s;
    R[0][2] = k[0] * k[2] * v + k[1] * s;
    R[1][0] = k[1] * k[0] * v + k[2] * s;
    R[1][1] = k[1] * k[1] * v + c;
    R[1][2] = k[1] * k[2] * v - k[0] * s;
    R[2][0] = k[2] * k[0] * v - k[1] * s;
    R[2][1] = k[2] * k[1] * v + k[0] * s;
    R[2][2] = k[2] * k[2] * v + c;
}

bool solve6(double A[6][6], double b[6], double x[6])
{
    // Gaussian elimination with partial pivoting (A is small and well scaled by the damping).
    double M[6][7];
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j)
            M[i][j] = A[i][j];
        M[i][6] = b[i];
    }
    for (int col = 0; col < 6; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 6; ++r)
            if (std::fabs(M[r][col]) > std::fabs(M[pivot][col]))
                pivot = r;
        if (std::fabs(M[pivot][col]) < 1e-300)
            return false;
        if (pivot != col)
            for (int j = 0; j < 7; ++j)
                std::swap(M[col][j], M[pivot][j]);
        for (int r = col + 1; r < 6; ++r) {
            const double f = M[r][col] / M[col][col];
            for (int j = col; j < 7; ++j)
                M[r][j] -= f * M[col][j];
        }
    }
    for (int i = 5; i >= 0; --i) {
        double s = M[i][6];
        for (int j = i + 1; j < 6; ++j)
            s -= M[i][j] * x[j];
        x[i] = s / M[i][i];
    }
    return true;
}

double refine(const Problem& p, Pose& pose)
{
    double residual[8];
    double current = cost(p, pose, residual);
    if (current >= 1e300)
        return current;
    double lambda = 1e-3;
    for (int iter = 0; iter < 30; ++iter) {
        double J[8][6];
        for (int k = 0; k < 4; ++k) {
            double rx[3], c[3];
            for (int i = 0; i < 3; ++i) {
                rx[i] = pose.R[i][0] * p.X[k][0] + pose.R[i][1] * p.X[k][1] + pose.R[i][2] * p.X[k][2];
                c[i] = rx[i] + pose.t[i];
            }
            const double iz = 1.0 / c[2];
            // d(u, v) / d(camera point)
            const double du[3] = {p.K[0][0] * iz, p.K[0][1] * iz, -(p.K[0][0] * c[0] + p.K[0][1] * c[1]) * iz * iz};
            const double dv[3] = {0, p.K[1][1] * iz, -p.K[1][1] * c[1] * iz * iz};
            // d(camera point) / d(w) = -[R X]x for the update R <- exp([w]x) R
            const double dw[3][3] = {{0, rx[2], -rx[1]}, {-rx[2], 0, rx[0]}, {rx[1], -rx[0], 0}};
            for (int j = 0; j < 3; ++j) {
                J[2 * k][j] = du[0] * dw[0][j] + du[1] * dw[1][j] + du[2] * dw[2][j];
                J[2 * k + 1][j] = dv[0] * dw[0][j] + dv[1] * dw[1][j] + dv[2] * dw[2][j];
                J[2 * k][3 + j] = du[j];
                J[2 * k + 1][3 + j] = dv[j];
            }
        }
        double JtJ[6][6] = {}, Jtr[6] = {};
        for (int r = 0; r < 8; ++r)
            for (int i = 0; i < 6; ++i) {
                Jtr[i] -= J[r][i] * residual[r];
                for (int j = 0; j < 6; ++j)
                    JtJ[i][j] += J[r][i] * J[r][j];
            }
        bool improved = false;
        for (int attempt = 0; attempt < 8 && !improved; ++attempt) {
            double A[6][6];
            std::memcpy(A, JtJ, sizeof A);
            for (int i = 0; i < 6; ++i)
                A[i][i] += lambda * (JtJ[i][i] + 1e-12);
            double b[6], delta[6];
            std::memcpy(b, Jtr, sizeof b);
            if (!solve6(A, b, delta)) {
                lambda *= 10;
                continue;
            }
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
                if (gain < 1e-14 * (1 + current))
                    return current;
            } else {
                lambda *= 10;
            }
        }
        if (!improved)
            break;
    }
    return current;
}

bool makeProblem(const double K[3][3], const MarkerDetection& det, double width, Problem& p)
{
    if (!(width > 0) || !std::isfinite(width))
        return false;
    std::memcpy(p.K, K, sizeof p.K);
    const double h = width / 2;
    const double X[4][3] = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};  // UL, UR, LR, LL
    std::memcpy(p.X, X, sizeof X);
    const int dir = ((det.dir % 4) + 4) % 4;
    for (int k = 0; k < 4; ++k) {
        const int v = (4 - dir + k) % 4;
        p.obs[k][0] = det.vertex[v][0];
        p.obs[k][1] = det.vertex[v][1];
        if (!std::isfinite(p.obs[k][0]) || !std::isfinite(p.obs[k][1]))
            return false;
    }
    return true;
}

void storeTransform(const Pose& pose, const double centre[2], double trans[3][4])
{
    // The pattern centre c sits at marker point c: camera = R (q + c) + t' = R q + t.
    const double cx = centre ? centre[0] : 0.0, cy = centre ? centre[1] : 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            trans[i][j] = pose.R[i][j];
        trans[i][3] = pose.t[i] - pose.R[i][0] * cx - pose.R[i][1] * cy;
    }
}

}  // namespace

double MarkerTracker::Impl::poseFrom(const MarkerDetection& det, const double centre[2], double width,
                                     const double* start, double trans[3][4]) const
{
    if (!hasCamera)
        return -1;
    Problem p;
    if (!makeProblem(K, det, width, p))
        return -1;

    Pose best{};
    double bestCost = 1e300;

    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
    for (int k = 0; k < 4; ++k) {
        object.emplace_back(p.X[k][0], p.X[k][1], p.X[k][2]);
        image.emplace_back(p.obs[k][0], p.obs[k][1]);
    }
    const cv::Matx33d cameraMatrix(K[0][0], K[0][1], K[0][2], K[1][0], K[1][1], K[1][2], K[2][0], K[2][1], K[2][2]);
    std::vector<cv::Mat> rvecs, tvecs;
    try {
        cv::solvePnPGeneric(object, image, cameraMatrix, cv::noArray(), rvecs, tvecs, false,
                            cv::SOLVEPNP_IPPE_SQUARE);
    } catch (const cv::Exception&) {
        rvecs.clear();
    }
    for (std::size_t s = 0; s < rvecs.size() && s < tvecs.size(); ++s) {
        cv::Matx33d Rm;
        cv::Rodrigues(rvecs[s], Rm);
        Pose cand;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                cand.R[i][j] = Rm(i, j);
            cand.t[i] = tvecs[s].at<double>(static_cast<int>(i));
        }
        const double c = refine(p, cand);
        if (c < bestCost) {
            bestCost = c;
            best = cand;
        }
    }

    // Both IPPE solutions refined are the two branches of the planar ambiguity; when one of
    // them fits the corners well, a further start only lands on one of them again.
    constexpr double kSettledRms = 1.0;  // pixels
    const bool settled = rvecs.size() >= 2 && bestCost < 1e300 && std::sqrt(bestCost / 4) <= kSettledRms;
    if (!settled) {
        // A second start from the plane-to-image homography: IPPE can fail on a square seen
        // exactly head-on.
        std::vector<cv::Point2f> src, dst;
        for (int k = 0; k < 4; ++k) {
            src.emplace_back(static_cast<float>(p.X[k][0]), static_cast<float>(p.X[k][1]));
            dst.emplace_back(static_cast<float>(p.obs[k][0]), static_cast<float>(p.obs[k][1]));
        }
        cv::Matx33d H;
        try {
            H = cv::Matx33d(cv::getPerspectiveTransform(src, dst));
        } catch (const cv::Exception&) {
            H = cv::Matx33d::zeros();
        }
        const cv::Matx33d M = cameraMatrix.inv() * H;
        const cv::Vec3d h1(M(0, 0), M(1, 0), M(2, 0)), h2(M(0, 1), M(1, 1), M(2, 1)), h3(M(0, 2), M(1, 2), M(2, 2));
        double scale = 0.5 * (cv::norm(h1) + cv::norm(h2));
        if (scale > 0 && std::isfinite(scale)) {
            if (h3[2] < 0)
                scale = -scale;
            const cv::Vec3d r1 = h1 / scale, r2 = h2 / scale, r3 = r1.cross(r2);
            cv::Matx33d Rm(r1[0], r2[0], r3[0], r1[1], r2[1], r3[1], r1[2], r2[2], r3[2]);
            cv::SVD svd(Rm);
            cv::Mat Rn = svd.u * svd.vt;
            if (cv::determinant(Rn) > 0) {
                Pose cand;
                for (int i = 0; i < 3; ++i) {
                    for (int j = 0; j < 3; ++j)
                        cand.R[i][j] = Rn.at<double>(i, j);
                    cand.t[i] = h3[i] / scale;
                }
                const double c = refine(p, cand);
                if (c < bestCost) {
                    bestCost = c;
                    best = cand;
                }
            }
        }
    }

    if (start) {
        // Continue from the previous pose (a 3x4 in row-major order, pattern centre applied).
        Pose prev;
        const double cx = centre ? centre[0] : 0.0, cy = centre ? centre[1] : 0.0;
        bool finite = true;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                prev.R[i][j] = start[i * 4 + j];
            prev.t[i] = start[i * 4 + 3] + prev.R[i][0] * cx + prev.R[i][1] * cy;
            for (int j = 0; j < 4; ++j)
                finite = finite && std::isfinite(start[i * 4 + j]);
        }
        if (finite) {
            const double c = refine(p, prev);
            // Keep the previous branch of the planar ambiguity unless it is clearly worse.
            const double rmsPrev = std::sqrt(c / 4), rmsBest = std::sqrt(bestCost / 4);
            if (c < 1e300 && (bestCost >= 1e300 || rmsPrev <= 1.5 * rmsBest + 0.1)) {
                best = prev;
                bestCost = c;
            }
        }
    }
    if (bestCost >= 1e300)
        return -1;
    storeTransform(best, centre, trans);
    return std::sqrt(bestCost / 4);
}

double MarkerTracker::pose(const MarkerDetection& detection, const double centre[2], double widthMm,
                           double trans[3][4]) const
{
    // The result depends only on these inputs, so a repeated question is answered from memory.
    const double c[2] = {centre ? centre[0] : 0.0, centre ? centre[1] : 0.0};
    const int dir = ((detection.dir % 4) + 4) % 4;
    for (const PoseMemo& m : impl_->poseMemo)
        if (m.used && m.dir == dir && m.width == widthMm && m.centre[0] == c[0] && m.centre[1] == c[1] &&
            std::memcmp(m.vertex, detection.vertex, sizeof m.vertex) == 0) {
            if (m.error >= 0)
                std::memcpy(trans, m.trans, sizeof m.trans);
            return m.error;
        }
    PoseMemo& m = impl_->poseMemo[impl_->poseMemoNext];
    impl_->poseMemoNext = (impl_->poseMemoNext + 1) % static_cast<int>(impl_->poseMemo.size());
    double result[3][4] = {};
    m.error = impl_->poseFrom(detection, centre, widthMm, nullptr, result);
    if (m.error >= 0)
        std::memcpy(trans, result, sizeof result);
    std::memcpy(m.vertex, detection.vertex, sizeof m.vertex);
    std::memcpy(m.trans, result, sizeof result);
    m.dir = dir;
    m.centre[0] = c[0];
    m.centre[1] = c[1];
    m.width = widthMm;
    m.used = true;
    return m.error;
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
    if (!std::isfinite(det) || std::fabs(det) < 1e-12)
        return -1;
    const double inv[3][3] = {{A / det, -(b * i - c * h) / det, (b * f - c * e) / det},
                              {B / det, (a * i - c * g) / det, -(a * f - c * d) / det},
                              {C / det, -(a * h - b * g) / det, (a * e - b * d) / det}};
    double result[3][4];
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k)
            result[r][k] = inv[r][k];
        result[r][3] = -(inv[r][0] * in[0][3] + inv[r][1] * in[1][3] + inv[r][2] * in[2][3]);
    }
    std::memcpy(out, result, sizeof result);
    return 0;
}

int transformToQuatPos(const double m[3][4], double quat[4], double pos[3])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(m[r][c]))
                return -1;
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
    if (!(n > 0))
        return -1;
    const double sign = w < 0 ? -1.0 : 1.0;
    quat[0] = sign * x / n;
    quat[1] = sign * y / n;
    quat[2] = sign * z / n;
    quat[3] = std::min(1.0, sign * w / n);
    for (int i = 0; i < 3; ++i)
        pos[i] = m[i][3];
    return 0;
}

void transformToGL(const double m[3][4], double gl[16])
{
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 3; ++r)
            gl[c * 4 + r] = m[r][c];
        gl[c * 4 + 3] = c == 3 ? 1.0 : 0.0;
    }
}
