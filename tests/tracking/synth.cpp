/*
 * Builds synthetic camera frames from flat marker designs. An inner design is drawn, framed by
 * markerWithMargin and placed by a rotation and translation; Renderer then warps it onto an
 * enlarged canvas and averages that down to camera size. The warp runs backwards: each canvas
 * sample is undistorted, projected onto the marker plane and looked up in the texture. The
 * constructor must fill K_ and idealMap_ first, since project and render read them, and a
 * background must have the enlarged canvas size.
 */
#include "synth.h"

#include "test_camera.h"
#include "test_image_view.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>

namespace synth {

namespace {
// Canvas, background and idealMap_ share this factor, so a 640x480 camera gives a 2560x1920
// canvas.
constexpr int kSuper = 4;  // supersamples per pixel and axis
}

CameraParam testCamera()
{
    return makeTestCamera(640, 480, {{640.0, 0.0, 318.6, 0.0}, {0.0, 642.0, 243.2, 0.0}, {0.0, 0.0, 1.0, 0.0}},
                          {321.5, 236.4, 20.0, 1.004});
}

cv::Mat glyphInner(const char* text, int side)
{
    cv::Mat img(side, side, CV_8UC3, cv::Scalar(255, 255, 255));
    const double scale = side / 32.0;
    const int thickness = std::max(1, side / 12);
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
    // putText takes the left end of the baseline, so half the text height is added to centre it.
    // The height excludes descenders, which hang below.
    const cv::Point org((side - size.width) / 2, (side + size.height) / 2);
    cv::putText(img, text, org, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0, 0, 0), thickness, cv::LINE_AA);
    return img;
}

cv::Mat blockInner(unsigned seed, int side)
{
    std::mt19937 rng(seed);
    cv::Mat cells(4, 4, CV_8UC3);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // One draw per cell in row order, even for the corners overwritten below, keeps a
            // seed's other cells independent of those corners.
            const std::uint8_t v = (rng() & 1) ? 255 : 0;
            cells.at<cv::Vec3b>(r, c) = cv::Vec3b(v, v, v);
        }
    // Fix one corner dark and its neighbours light so no turn of the design equals another.
    cells.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 0, 0);
    cells.at<cv::Vec3b>(0, 3) = cv::Vec3b(255, 255, 255);
    cells.at<cv::Vec3b>(3, 0) = cv::Vec3b(255, 255, 255);
    cells.at<cv::Vec3b>(3, 3) = cv::Vec3b(255, 255, 255);
    cv::Mat img;
    cv::resize(cells, img, cv::Size(side, side), 0, 0, cv::INTER_NEAREST);
    return img;
}

Pattern patternOf(const cv::Mat& inner)
{
    cv::Mat small;
    // Area averaging makes each output pixel a cell mean: at side 64 it covers 4x4 input pixels.
    cv::resize(inner, small, cv::Size(16, 16), 0, 0, cv::INTER_AREA);
    std::uint8_t bgr[16][16][3];
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            for (int ch = 0; ch < 3; ++ch) bgr[r][c][ch] = small.at<cv::Vec3b>(r, c)[ch];
    return patternFromUpright(bgr);
}

cv::Mat markerWithMargin(const cv::Mat& inner)
{
    const int n = inner.cols;
    cv::Mat img(3 * n, 3 * n, CV_8UC3, cv::Scalar(255, 255, 255));
    // For n = 64 the image is 192 wide, black covers 32 to 159 and the design 64 to 127. The
    // design must be square and CV_8UC3, because copyTo writes into this region only if size and
    // type match.
    img(cv::Rect(n / 2, n / 2, 2 * n, 2 * n)).setTo(cv::Scalar(0, 0, 0));
    inner.copyTo(img(cv::Rect(n, n, n, n)));
    return img;
}

void markerRotation(double turnDeg, double tiltDeg, double tiltAxisDeg, double R[3][3])
{
    const double d = M_PI / 180.0;
    // A half turn about x: marker y points up and z out of its face, while camera y points down
    // and z forward.
    const cv::Matx33d R0(1, 0, 0, 0, -1, 0, 0, 0, -1);
    const double ct = std::cos(turnDeg * d), st = std::sin(turnDeg * d);
    const cv::Matx33d Rz(ct, -st, 0, st, ct, 0, 0, 0, 1);
    const cv::Vec3d axis(std::cos(tiltAxisDeg * d), std::sin(tiltAxisDeg * d), 0);
    cv::Matx33d Rt;
    cv::Rodrigues(axis * (tiltDeg * d), Rt);
    // Applied right to left: turn in the plane, tilt, then face the camera. The tilt axis
    // therefore does not move with turnDeg.
    const cv::Matx33d M = R0 * Rt * Rz;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R[r][c] = M(r, c);
}

void makeTransform(double turnDeg, double tiltDeg, double tiltAxisDeg, double tx, double ty, double tz, double T[3][4])
{
    double R[3][3];
    markerRotation(turnDeg, tiltDeg, tiltAxisDeg, R);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) T[i][j] = R[i][j];
    }
    T[0][3] = tx;
    T[1][3] = ty;
    T[2][3] = tz;
}

Renderer::Renderer(const CameraParam& camera) : camera_(camera)
{
    cameraIntrinsics(camera_, K_);
    idealMap_.create(camera_.ysize * kSuper, camera_.xsize * kSuper, CV_32FC2);
    for (int sy = 0; sy < idealMap_.rows; ++sy)
        for (int sx = 0; sx < idealMap_.cols; ++sx) {
            // Pixel centres lie on whole numbers, so samples 0 to 3 land at -0.375, -0.125, 0.125
            // and 0.375, evenly around pixel 0.
            const double ox = (sx + 0.5) / kSuper - 0.5, oy = (sy + 0.5) / kSuper - 0.5;
            double ix, iy;
            cameraObservedToIdeal(camera_, ox, oy, &ix, &iy);
            idealMap_.at<cv::Vec2f>(sy, sx) = cv::Vec2f(static_cast<float>(ix), static_cast<float>(iy));
        }
}

cv::Mat Renderer::background(int grey, unsigned clutterSeed) const
{
    cv::Mat img(camera_.ysize * kSuper, camera_.xsize * kSuper, CV_8UC3, cv::Scalar(grey, grey, grey));
    // Seed 0 means a plain background, not a clutter seed.
    if (clutterSeed == 0) return img;
    std::mt19937 rng(clutterSeed);
    // All shapes draw from one generator, so adding or moving a draw changes everything after it
    // for the same seed.
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < 40; ++i) {
        const cv::Scalar colour(uni(0, 255), uni(0, 255), uni(0, 255));
        const int kind = uni(0, 4);
        const cv::Point a(uni(0, img.cols), uni(0, img.rows));
        // Sizes are in canvas samples: 400 is 100 camera pixels.
        const cv::Point b(a.x + uni(-400, 400), a.y + uni(-400, 400));
        switch (kind) {
            case 0: cv::rectangle(img, a, b, colour, cv::FILLED, cv::LINE_AA); break;
            case 1: cv::circle(img, a, uni(10, 200), colour, cv::FILLED, cv::LINE_AA); break;
            case 2: cv::line(img, a, b, colour, uni(3, 40), cv::LINE_AA); break;
            case 3:
                cv::rectangle(img, a, b, colour, uni(6, 50), cv::LINE_AA);  // dark square outlines
                break;
            default:
                cv::putText(img, "Kestrel 42", a, cv::FONT_HERSHEY_SIMPLEX, uni(2, 8), colour, uni(3, 20), cv::LINE_AA);
                break;
        }
    }
    return img;
}

std::array<double, 2> Renderer::project(const MarkerPlacement& m, double x, double y) const
{
    double c[3];
    // Marker points have z = 0, so the third column of R drops out. The point must not have zero
    // camera depth, as the next step divides by it.
    for (int i = 0; i < 3; ++i) c[i] = m.R[i][0] * x + m.R[i][1] * y + m.t[i];
    return {K_[0][0] * c[0] / c[2] + K_[0][1] * c[1] / c[2] + K_[0][2], K_[1][1] * c[1] / c[2] + K_[1][2]};
}

cv::Mat Renderer::render(const cv::Mat& background, const std::vector<MarkerPlacement>& markers) const
{
    cv::Mat canvas = background.clone();
    for (const MarkerPlacement& m : markers) {
        // Plane (x, y, 1) mm -> ideal pixels, and its inverse.
        const cv::Matx33d Rt(m.R[0][0], m.R[0][1], m.t[0], m.R[1][0], m.R[1][1], m.t[1], m.R[2][0], m.R[2][1], m.t[2]);
        const cv::Matx33d Km(K_[0][0], K_[0][1], K_[0][2], K_[1][0], K_[1][1], K_[1][2], K_[2][0], K_[2][1], K_[2][2]);
        const cv::Matx33d H = Km * Rt;
        const cv::Matx33d Hinv = H.inv();
        // A width of 80 gives half = 60: the texture spans 1.5 marker sides, matching
        // markerWithMargin's 3n image around a 2n marker.
        const double half = 0.75 * m.widthMm;  // textured square incl. quiet zone
        double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
        bool visible = true;
        for (int k = 0; k < 4; ++k) {
            const double x = (k == 0 || k == 3) ? -half : half, y = (k < 2) ? half : -half;
            const cv::Vec3d p = H * cv::Vec3d(x, y, 1);
            // A corner at or behind the camera plane makes the box meaningless, so the whole
            // marker is skipped.
            if (p[2] <= 0) visible = false;
            double ox, oy;
            cameraIdealToObserved(camera_, p[0] / p[2], p[1] / p[2], &ox, &oy);
            minX = std::min(minX, ox);
            maxX = std::max(maxX, ox);
            minY = std::min(minY, oy);
            maxY = std::max(maxY, oy);
        }
        if (!visible) continue;
        // Distortion can bow edges outward; pad the box.
        const int x0 = std::max(0, static_cast<int>((minX - 8) * kSuper));
        const int y0 = std::max(0, static_cast<int>((minY - 8) * kSuper));
        const int x1 = std::min(canvas.cols, static_cast<int>((maxX + 8) * kSuper));
        const int y1 = std::min(canvas.rows, static_cast<int>((maxY + 8) * kSuper));
        if (x1 <= x0 || y1 <= y0) continue;
        // Pick a texture level no finer than the supersamples, so black-white edges ramp smoothly.
        cv::Mat tex = m.texture;
        const double screen = std::max(maxX - minX, maxY - minY) * kSuper;
        // A 192 texture with screen = 100 is halved once to 96. Halving stops once the width is 32
        // or less.
        while (tex.cols > screen && tex.cols > 32) {
            cv::Mat smaller;
            cv::resize(tex, smaller, cv::Size(tex.cols / 2, tex.rows / 2), 0, 0, cv::INTER_AREA);
            tex = smaller;
        }
        const double T = tex.cols;
        cv::Mat mapX(y1 - y0, x1 - x0, CV_32F), mapY(y1 - y0, x1 - x0, CV_32F);
        for (int sy = y0; sy < y1; ++sy)
            for (int sx = x0; sx < x1; ++sx) {
                const cv::Vec2f ideal = idealMap_.at<cv::Vec2f>(sy, sx);
                const cv::Vec3d p = Hinv * cv::Vec3d(ideal[0], ideal[1], 1);
                float tx = -10, ty = -10;
                // Zero depth has no plane point; the sample stays at -10, outside the texture.
                if (p[2] > 0 || p[2] < 0) {
                    const double X = p[0] / p[2], Y = p[1] / p[2];
                    // X = -half maps to -0.5, the outer edge of texel 0, and X = half to T - 0.5.
                    // Y is flipped because rows run downwards.
                    tx = static_cast<float>((X + half) / (2 * half) * T - 0.5);
                    ty = static_cast<float>((half - Y) / (2 * half) * T - 0.5);
                }
                mapX.at<float>(sy - y0, sx - x0) = tx;
                mapY.at<float>(sy - y0, sx - x0) = ty;
            }
        cv::Mat roi = canvas(cv::Rect(x0, y0, x1 - x0, y1 - y0));
        // Samples outside the texture keep the canvas beneath. Markers are painted in list order
        // without a depth test, so later ones cover earlier ones.
        cv::remap(tex, roi, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    }
    cv::Mat out;
    cv::resize(canvas, out, cv::Size(camera_.xsize, camera_.ysize), 0, 0, cv::INTER_AREA);
    return out;
}

VideoImage view(const cv::Mat& bgr) { return videoImageOf(bgr); }

double rotationErrorDeg(const double A[3][3], const double B[3][3])
{
    double trace = 0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) trace += A[k][i] * B[k][i];
    // The sum is the trace of A transposed times B, which is 1 + 2 cos(angle): a trace of 2 gives
    // 60 degrees. Rounding can push equal rotations past 1, where acos would return NaN.
    const double c = std::clamp((trace - 1) / 2, -1.0, 1.0);
    return std::acos(c) * 180.0 / M_PI;
}

}  // namespace synth
