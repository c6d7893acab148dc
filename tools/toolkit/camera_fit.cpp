/*
 * Builds CameraParam values from plain intrinsics, from an OpenCV camera model or from chessboard
 * pictures. The centre is cameraFromOpenCv, which keeps the camera matrix and fits the four dist
 * values so that cameraIdealToObserved lands close to where OpenCV's distortion puts the same
 * pixels. calibrateFromChessboards lets OpenCV estimate the model and passes it through that fit.
 * readOpenCvCalibration only loads and checks a stored model, in the form the fit takes as input.
 */
#include "toolkit/camera_fit.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

// Coefficients are taken in OpenCV's order k1, k2, p1, p2, k3, and those absent count as zero, so
// an empty vector returns the input point up to rounding.
cv::Point2d opencvDistort(const cv::Matx33d& K, const std::vector<double>& d, cv::Point2d ideal)
{
    // Ideal pixel -> normalised (undo K) -> distort -> pixel.
    const cv::Vec3d n = K.inv() * cv::Vec3d(ideal.x, ideal.y, 1);
    const double x = n[0] / n[2], y = n[1] / n[2];
    const double k1 = d.size() > 0 ? d[0] : 0, k2 = d.size() > 1 ? d[1] : 0;
    const double p1 = d.size() > 2 ? d[2] : 0, p2 = d.size() > 3 ? d[3] : 0, k3 = d.size() > 4 ? d[4] : 0;
    const double r2 = x * x + y * y;
    const double radial = 1 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
    const double xd = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
    const double yd = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
    const cv::Vec3d p = K * cv::Vec3d(xd, yd, 1);
    return {p[0] / p[2], p[1] / p[2]};
}

// Tries the names in order and stops at the first that yields a non-empty matrix. A node that
// throws while being read counts as absent, so a later name can still match.
bool readMatrix(const cv::FileStorage& fs, std::initializer_list<const char*> names, cv::Mat& out)
{
    for (const char* n : names) {
        const cv::FileNode node = fs[n];
        if (node.empty()) continue;
        try {
            node >> out;
        } catch (const cv::Exception&) {
            continue;
        }
        if (!out.empty()) return true;
    }
    return false;
}

}  // namespace

// The distortion starts centred on the principal point with a zero third value and a fourth value
// of 1. Matrix entries not assigned here keep what CameraParam's own initialisation gives them.
CameraParam cameraFromIntrinsics(int width, int height, double fx, double fy, double cx, double cy)
{
    CameraParam c;
    c.xsize = width;
    c.ysize = height;
    c.mat[0][0] = fx;
    c.mat[0][2] = cx;
    c.mat[1][1] = fy;
    c.mat[1][2] = cy;
    c.mat[2][2] = 1;
    c.dist[0] = cx;
    c.dist[1] = cy;
    c.dist[2] = 0;
    c.dist[3] = 1;
    return c;
}

CameraParam cameraFromOpenCv(int width, int height, const cv::Matx33d& K, const std::vector<double>& dist,
                             DistortionFit* fit)
{
    CameraParam c = cameraFromIntrinsics(width, height, K(0, 0), K(1, 1), K(0, 2), K(1, 2));
    // The helper above takes no skew, so it is copied separately.
    c.mat[0][1] = K(0, 1);
    // Grid of ideal points and where the OpenCV model puts them.
    std::vector<cv::Point2d> ideal, target;
    // 24 steps give 25 x 25 = 625 points, including the image borders: at width 640, i = 12 is x =
    // 319.5 and i = 24 is x = 639. Multiplying by double(i) first avoids integer division.
    const int n = 24;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const cv::Point2d p((width - 1) * double(i) / n, (height - 1) * double(j) / n);
            ideal.push_back(p);
            target.push_back(opencvDistort(K, dist, p));
        }
    // Start: the same single radial term in pixels.
    const double k1 = dist.empty() ? 0 : dist[0];
    // The start value needs a single focal length, so the two are averaged. With k1 = -0.2 and
    // focal = 1000 the third parameter starts at 0.2 / 1e6 * 1e8 = 20.
    const double focal = 0.5 * (K(0, 0) + K(1, 1));
    double params[4] = {K(0, 2), K(1, 2), -k1 / (focal * focal) * 1e8, 1.0};
    // Writes x errors at even and y errors at odd indices, in pixels. It works on a copy of c, so
    // trial parameters do not reach the result.
    auto residuals = [&](const double* p, std::vector<double>& r) {
        CameraParam t = c;
        for (int k = 0; k < 4; ++k) t.dist[k] = p[k];
        r.resize(ideal.size() * 2);
        for (std::size_t i = 0; i < ideal.size(); ++i) {
            double ox = 0, oy = 0;
            cameraIdealToObserved(t, ideal[i].x, ideal[i].y, &ox, &oy);
            r[2 * i] = ox - target[i].x;
            r[2 * i + 1] = oy - target[i].y;
        }
    };
    // Levenberg-Marquardt with forward differences; steps scaled per parameter.
    const double step[4] = {1e-3, 1e-3, 1e-3, 1e-7};
    // r always belongs to the current params; r2 is scratch for shifted and trial parameters.
    std::vector<double> r, r2;
    residuals(params, r);
    auto cost = [](const std::vector<double>& v) {
        double s = 0;
        for (double x : v) s += x * x;
        return s;
    };
    double lambda = 1e-3;
    for (int it = 0; it < 100; ++it) {
        cv::Mat J(int(r.size()), 4, CV_64F);
        for (int k = 0; k < 4; ++k) {
            double p[4] = {params[0], params[1], params[2], params[3]};
            p[k] += step[k];
            residuals(p, r2);
            for (std::size_t i = 0; i < r.size(); ++i) J.at<double>(int(i), k) = (r2[i] - r[i]) / step[k];
        }
        // rv shares r's memory instead of copying it. That works because g is computed before an
        // accepted step overwrites r.
        const cv::Mat rv(int(r.size()), 1, CV_64F, r.data());
        cv::Mat A = J.t() * J, g = J.t() * rv;
        bool improved = false;
        for (int tries = 0; tries < 10 && !improved; ++tries) {
            cv::Mat Ad = A.clone();
            // Damping scales the diagonal, which suits parameters of very different size. A large
            // lambda gives short, cautious steps, a small one nearly the plain Gauss-Newton step.
            for (int k = 0; k < 4; ++k) Ad.at<double>(k, k) *= 1 + lambda;
            cv::Mat delta;
            // SVD also copes with a singular system, as when a parameter has no effect on the
            // residuals.
            if (!cv::solve(Ad, -g, delta, cv::DECOMP_SVD)) break;
            double p[4];
            for (int k = 0; k < 4; ++k) p[k] = params[k] + delta.at<double>(k);
            residuals(p, r2);
            // Only a strictly lower cost is accepted, so a NaN cost is rejected too. Success
            // divides lambda by 10, failure multiplies it by 10; ten failures from 1e-3 reach 1e7.
            if (cost(r2) < cost(r)) {
                std::copy(p, p + 4, params);
                r = r2;
                lambda = std::max(lambda / 10, 1e-12);
                improved = true;
            } else {
                lambda *= 10;
            }
        }
        // No trial step lowered the cost, so the current params are kept as the result.
        if (!improved) break;
    }
    for (int k = 0; k < 4; ++k) c.dist[k] = params[k];
    // Errors are distances per point, not per coordinate: a residual pair (3, 4) counts as 5. The
    // caller may pass null to skip this.
    if (fit) {
        double s = 0, m = 0;
        for (std::size_t i = 0; i < r.size(); i += 2) {
            const double e = std::hypot(r[i], r[i + 1]);
            s += e * e;
            m = std::max(m, e);
        }
        fit->rms = std::sqrt(s / double(r.size() / 2));
        fit->max = m;
    }
    return c;
}

// A positive width from the caller takes precedence over the size in the file. On false, error
// says why, but K, dist and the size may already have been changed.
bool readOpenCvCalibration(const std::string& path, int& width, int& height, cv::Matx33d& K, std::vector<double>& dist,
                           std::string& error)
{
    cv::FileStorage fs;
    try {
        if (!fs.open(path, cv::FileStorage::READ)) {
            error = path + ": cannot open as an OpenCV calibration file (YAML or XML)";
            return false;
        }
    } catch (const cv::Exception&) {
        error = path + ": not a readable OpenCV calibration file (YAML or XML)";
        return false;
    }
    cv::Mat k, d;
    if (!readMatrix(fs, {"camera_matrix", "cameraMatrix", "K", "intrinsic"}, k) || k.rows != 3 || k.cols != 3) {
        error = path + ": no 3x3 camera_matrix";
        return false;
    }
    // The conversion must come first, since ptr<double> reads the raw elements as doubles whatever
    // type the file stored.
    k.convertTo(k, CV_64F);
    K = cv::Matx33d(k.ptr<double>());
    dist.clear();
    // Distortion is optional; without it dist stays empty, which the fit treats as none. The
    // reshape turns a row or column into a single row, so 5x1 and 1x5 read alike.
    if (readMatrix(fs, {"distortion_coefficients", "dist_coeffs", "distCoeffs", "D", "distortion"}, d)) {
        d.convertTo(d, CV_64F);
        d = d.reshape(1, 1);
        for (int i = 0; i < d.cols; ++i) dist.push_back(d.at<double>(0, i));
    }
    if (width <= 0) {
        int w = 0, h = 0;
        if (!fs["image_width"].empty() && !fs["image_height"].empty()) {
            fs["image_width"] >> w;
            fs["image_height"] >> h;
        } else {
            // The size may be stored as a matrix or as a plain two-element sequence, width first
            // in both. If neither is found, w and h stay 0 and the range check below reports it.
            for (const char* n : {"imageSize", "image_size"}) {
                cv::Mat s;
                if (readMatrix(fs, {n}, s) && s.total() == 2) {
                    s.convertTo(s, CV_64F);
                    w = int(s.at<double>(0));
                    h = int(s.at<double>(1));
                    break;
                }
                const cv::FileNode node = fs[n];
                if (node.isSeq() && node.size() == 2) {
                    w = int(node[0]);
                    h = int(node[1]);
                    break;
                }
            }
        }
        width = w;
        height = h;
    }
    if (width < 1 || height < 1 || width > 16384 || height > 16384) {
        error = path + ": no image size (image_width/image_height or imageSize); give --size WxH";
        return false;
    }
    // Must precede the focal length check: NaN <= 0 is false, so a NaN would pass that test.
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(K.val[i])) {
            error = path + ": camera_matrix holds a value that is not a number";
            return false;
        }
    if (K(0, 0) <= 0 || K(1, 1) <= 0) {
        error = path + ": camera_matrix has a focal length that is not positive";
        return false;
    }
    for (double v : dist)
        if (!std::isfinite(v)) {
            error = path + ": distortion coefficient that is not a number";
            return false;
        }
    return true;
}

// cols and rows count inner corners, as findChessboardCorners expects. An unreadable picture or
// one of another size ends the whole run, while one without a detected board is only listed in
// missed. out is written only on success.
bool calibrateFromChessboards(const std::vector<std::string>& pictures, int cols, int rows, double squareMm,
                              CameraParam& out, ChessboardResult& result, std::string& error)
{
    std::vector<std::vector<cv::Point2f>> imagePoints;
    std::vector<std::vector<cv::Point3f>> objectPoints;
    std::vector<cv::Point3f> board;
    // Row by row, the order in which the detector returns corners. With 9 columns and 25 mm
    // squares, index 10 is (25, 25, 0).
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) board.emplace_back(float(c * squareMm), float(r * squareMm), 0.f);
    cv::Size size;
    result = ChessboardResult{};
    for (const auto& path : pictures) {
        cv::Mat img = cv::imread(path, cv::IMREAD_GRAYSCALE);
        if (img.empty()) {
            error = path + ": cannot read the picture";
            return false;
        }
        if (size.width == 0) size = img.size();
        if (img.size() != size) {
            error = path + ": size differs from the first picture's";
            return false;
        }
        std::vector<cv::Point2f> corners;
        if (!cv::findChessboardCorners(img, cv::Size(cols, rows), corners,
                                       cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
            result.missed.push_back(path);
            continue;
        }
        // Refines each corner within an 11 x 11 window (half size 5) and stops after 50 rounds or
        // once it moves less than 1e-4 pixels.
        cv::cornerSubPix(img, corners, cv::Size(5, 5), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 50, 1e-4));
        // Both lists grow together, so entry i of each describes the same picture.
        imagePoints.push_back(corners);
        objectPoints.push_back(board);
    }
    result.used = int(imagePoints.size());
    if (result.used < 3) {
        error = "the chessboard was found in " + std::to_string(result.used) + " picture(s); at least 3 are needed";
        return false;
    }
    cv::Mat K, D;
    std::vector<cv::Mat> rv, tv;
    // With these flags only k1 is estimated and the other coefficients stay zero, which matches
    // the single radial term the fit starts from.
    result.rms = cv::calibrateCamera(objectPoints, imagePoints, size, K, D, rv, tv,
                                     cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K2 | cv::CALIB_FIX_K3);
    std::vector<double> dist;
    for (int i = 0; i < int(D.total()); ++i) dist.push_back(D.at<double>(i));
    // No fit statistics are requested, so result.rms is calibrateCamera's reprojection error and
    // does not include the error of this conversion.
    out = cameraFromOpenCv(size.width, size.height, cv::Matx33d(K.ptr<double>()), dist, nullptr);
    return true;
}
