/*
 * Draws flat markers into a camera picture by working backwards from the picture. For sample
 * points inside each pixel, SceneRenderer undoes the lens distortion with a table of pixel corners
 * built in the constructor, maps the resulting ideal point onto the marker's plane with an
 * inverted homography, and picks the colour of the face there. After that, render paints the
 * occluders and applies light, motion blur, Gaussian blur and noise, in that order. The exact
 * corner positions can be returned as truth, computed from the pose and not from the pixels. Free
 * functions supply marker faces, backgrounds, a test camera and random patterns.
 */
#include "toolkit/scene_render.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <random>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Markers with a quiet zone corner closer than this are not drawn, which keeps the divisions by
// depth away from zero.
constexpr double kNearMm = 1.0;

// Ideal to observed pixel. The inversion below and the projection of corners share this one
// function, so truth and picture follow the same distortion.
cv::Point2d forward(const CameraParam& c, cv::Point2d ideal)
{
    cv::Point2d o;
    cameraIdealToObserved(c, ideal.x, ideal.y, &o.x, &o.y);
    return o;
}

// Newton on the closed-form distortion with a central-difference Jacobian.
cv::Point2d invertAccurately(const CameraParam& c, double ox, double oy, cv::Point2d guess)
{
    cv::Point2d g = guess;
    // Seeks the ideal point that forward maps to (ox, oy). With a good starting guess, Newton's
    // error shrinks roughly quadratically, so four rounds are the limit.
    for (int it = 0; it < 4; ++it) {
        const cv::Point2d r = cv::Point2d(ox, oy) - forward(c, g);
        if (std::abs(r.x) + std::abs(r.y) < 1e-11) break;
        const double h = 1e-3;
        // dx holds how both observed coordinates change with ideal x, and dy the same for ideal y;
        // together they are the columns of the Jacobian.
        const cv::Point2d dx = (forward(c, g + cv::Point2d(h, 0)) - forward(c, g - cv::Point2d(h, 0))) / (2 * h);
        const cv::Point2d dy = (forward(c, g + cv::Point2d(0, h)) - forward(c, g - cv::Point2d(0, h))) / (2 * h);
        const double det = dx.x * dy.y - dy.x * dx.y;
        // A nearly singular Jacobian would make the step explode, so the best point so far is
        // returned.
        if (std::abs(det) < 1e-12) break;
        g.x += (dy.y * r.x - dy.x * r.y) / det;
        g.y += (-dx.y * r.x + dx.x * r.y) / det;
    }
    return g;
}

// What the sampling loop needs for one marker, worked out once per render. The placement pointer
// refers to the caller's vector and holds for the duration of the call.
struct PreparedMarker {
    const RenderPlacement* placement;
    cv::Matx33d toPlane;  // ideal pixel (x, y, 1) -> marker plane (u, v, w), mm
    double sign;          // sign of w in front of the camera
    double half;          // half the face side, mm
    double outer;         // half the side with the quiet zone, mm
    cv::Rect box;         // pixels that may be touched
};

// Light falling on the scene: gradient, shadow bands, hot spots and vignetting, as one gain
// and one glare term per pixel, clipped at 255.
void applyLight(cv::Mat& out, const RenderEffects& effects)
{
    // These conditions mirror the effects handled in the loop. A new light effect must be added
    // here too, or it stays without result when used alone.
    if (effects.gradient <= 0 && effects.shadows.empty() && effects.hotSpots.empty() && effects.vignette <= 0) return;
    const int W = out.cols, H = out.rows;
    const double ga = effects.gradientAngle * kPi / 180;
    const double gdx = std::cos(ga), gdy = std::sin(ga);
    // The length of the picture seen along the gradient's direction, so t runs from about 0 to
    // about 1 across it. With W = 640 and angle 0, x = 0 gives t = 0.0008 and x = 639 gives
    // 0.9992; a gradient of 0.5 then dims the right edge to about half.
    const double extent = std::abs(W * gdx) + std::abs(H * gdy);
    // Squared distance from the centre to a corner pixel, which makes r2 equal 1 in the corners
    // for the vignette.
    const double cornerR2 = ((W - 1) / 2.0) * ((W - 1) / 2.0) + ((H - 1) / 2.0) * ((H - 1) / 2.0);
    for (int y = 0; y < H; ++y) {
        cv::Vec3b* row = out.ptr<cv::Vec3b>(y);
        for (int x = 0; x < W; ++x) {
            double gain = 1, glare = 0;
            if (effects.gradient > 0) {
                const double t =
                    std::clamp(((x - (W - 1) / 2.0) * gdx + (y - (H - 1) / 2.0) * gdy) / extent + 0.5, 0.0, 1.0);
                gain *= 1 - effects.gradient * t;
            }
            for (const RenderShadow& s : effects.shadows) {
                const double a = s.angle * kPi / 180;
                // Distance from the band's centre line.
                const double d = std::abs(-(x - s.x) * std::sin(a) + (y - s.y) * std::cos(a));
                const double edge = d - s.width / 2;
                double inside = 1;
                if (edge > 0) {
                    // Zero softness means a hard edge and must not reach the division. For width
                    // 40, soft 10 and a distance of 25, edge is 5, u is 0.5 and inside is 0.5, so
                    // an amount of 0.6 multiplies the gain by 0.7.
                    const double u = s.soft > 0 ? std::clamp(edge / s.soft, 0.0, 1.0) : 1.0;
                    inside = 1 - u * u * (3 - 2 * u);  // smoothstep
                }
                gain *= 1 - s.amount * inside;
            }
            for (const RenderHotSpot& h : effects.hotSpots) {
                const double r2 = (x - h.x) * (x - h.x) + (y - h.y) * (y - h.y);
                // The radius acts as the standard deviation of a Gaussian, not as a rim: at that
                // distance the spot still has about 61 percent of its strength.
                const double g = std::exp(-r2 / (2 * h.radius * h.radius));
                gain *= 1 + h.gain * g;
                glare += h.add * g;
            }
            if (effects.vignette > 0) {
                const double r2 =
                    ((x - (W - 1) / 2.0) * (x - (W - 1) / 2.0) + (y - (H - 1) / 2.0) * (y - (H - 1) / 2.0)) / cornerR2;
                // Falls with the square of the distance, so the corners keep 1 - vignette of their
                // light.
                gain *= 1 - effects.vignette * r2;
            }
            // The effects are gathered in gain and glare first, so the pixel is rounded and
            // clipped once and not after each effect.
            for (int c = 0; c < 3; ++c) row[x][c] = cv::saturate_cast<uchar>(row[x][c] * gain + glare);
        }
    }
}

}  // namespace

// Puts the pattern in the middle half of a black square, leaving a border a quarter of the side
// wide. A pattern of 8 pixels gives a 16 pixel face with the pattern at 4 to 11. Pictures that are
// not square are stretched to their longer side first.
cv::Mat markerFaceFromPattern(const cv::Mat& patternBgr)
{
    assert(!patternBgr.empty() && patternBgr.type() == CV_8UC3 && "pattern picture must be BGR 8-bit");
    const int n = std::max(patternBgr.cols, patternBgr.rows);
    cv::Mat inner;
    if (patternBgr.cols == n && patternBgr.rows == n) inner = patternBgr;
    else cv::resize(patternBgr, inner, cv::Size(n, n), 0, 0, cv::INTER_NEAREST);
    cv::Mat face(2 * n, 2 * n, CV_8UC3, cv::Scalar(0, 0, 0));
    inner.copyTo(face(cv::Rect(n / 2, n / 2, n, n)));
    // With n = 7 the border would be 3.5 pixels. Doubling gives a 28 pixel face with a 14 pixel
    // pattern starting at 7.
    if (n % 2 != 0) {
        // Odd sizes: double everything so the border stays exactly a quarter.
        cv::Mat big(4 * n, 4 * n, CV_8UC3, cv::Scalar(0, 0, 0));
        cv::Mat inner2;
        cv::resize(inner, inner2, cv::Size(2 * n, 2 * n), 0, 0, cv::INTER_NEAREST);
        inner2.copyTo(big(cv::Rect(n, n, 2 * n, 2 * n)));
        return big;
    }
    return face;
}

cv::Mat makeBackground(int width, int height, double grey, int checker)
{
    cv::Mat bg(height, width, CV_8UC3, cv::Scalar::all(grey));
    // A checker size above zero replaces the plain grey entirely. The square at the top left is
    // the dark one, and a size of zero must not reach the divisions.
    if (checker > 0) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (((x / checker) + (y / checker)) % 2) bg.at<cv::Vec3b>(y, x) = cv::Vec3b(200, 200, 200);
                else bg.at<cv::Vec3b>(y, x) = cv::Vec3b(90, 90, 90);
    }
    return bg;
}

CameraParam sceneTestCamera()
{
    CameraParam c;
    c.xsize = 640;
    c.ysize = 480;
    // A focal length of 640 pixels, with the principal point in the middle of the pixel grid: 639
    // / 2 = 319.5 and 479 / 2 = 239.5.
    c.mat[0][0] = c.mat[1][1] = 640;
    c.mat[0][2] = 319.5;
    c.mat[1][2] = 239.5;
    c.mat[2][2] = 1;
    c.dist[0] = 322;
    c.dist[1] = 236.5;
    c.dist[2] = 26.2;
    c.dist[3] = 1.0127;
    return c;
}

cv::Mat randomCellPattern(unsigned seed)
{
    // The raw output of mt19937 is fixed by the C++ standard, so a seed yields the same cells on
    // different platforms.
    std::mt19937 rng(seed * 7919u + 17u);
    cv::Mat cells(8, 8, CV_8UC1);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) cells.at<uchar>(r, c) = (rng() % 2) ? 255 : 0;
    // One black and three white corners rule out rotational symmetry: after a quarter or half turn
    // the black corner is somewhere else, so the orientation can be told.
    cells.at<uchar>(0, 0) = 0;
    cells.at<uchar>(0, 7) = cells.at<uchar>(7, 0) = cells.at<uchar>(7, 7) = 255;
    cv::Mat big, bgr;
    // Eight pixels per cell; nearest neighbour keeps the cell edges hard.
    cv::resize(cells, big, cv::Size(64, 64), 0, 0, cv::INTER_NEAREST);
    cv::cvtColor(big, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

// Supersampling is held to 1 to 16 per axis, so a pixel takes at most 256 samples. The costly
// inversion of the distortion is done here once, for the pixel corners.
SceneRenderer::SceneRenderer(const CameraParam& camera, int supersample)
    : camera_(camera), supersample_(std::clamp(supersample, 1, 16))
{
    assert(camera.xsize > 0 && camera.ysize > 0 && "camera parameters must have a size");
    // Splits the 3x4 camera matrix into its left 3x3 part and last column, so that a point
    // projects as p3_ * p + p4_.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) p3_(r, c) = camera.mat[r][c];
        p4_[r] = camera.mat[r][3];
    }
    // There is one more corner than pixels in each direction, and rows are gw apart;
    // observedToIdeal must use the same stride.
    const int gw = camera.xsize + 1, gh = camera.ysize + 1;
    cornerIdeal_.resize(std::size_t(gw) * gh);
    for (int j = 0; j < gh; ++j) {
        for (int i = 0; i < gw; ++i) {
            // Pixel centres sit at whole numbers, so corners sit at halves: a width of 640 spans
            // -0.5 to 639.5.
            const double ox = i - 0.5, oy = j - 0.5;
            cv::Point2d g;
            // The library's inverse provides the starting guess, which the Newton steps then
            // refine.
            cameraObservedToIdeal(camera, ox, oy, &g.x, &g.y);
            cornerIdeal_[std::size_t(j) * gw + i] = invertAccurately(camera, ox, oy, g);
        }
    }
}

cv::Point2d SceneRenderer::projectIdeal(const cv::Vec3d& p) const
{
    const cv::Vec3d q = p3_ * p + p4_;
    // Divides by depth, so the point must not lie in the camera's plane. For markers, render
    // checks the near limit before it projects corners.
    return {q[0] / q[2], q[1] / q[2]};
}

cv::Point2d SceneRenderer::projectObserved(const cv::Vec3d& p) const { return forward(camera_, projectIdeal(p)); }

cv::Point2d SceneRenderer::observedToIdeal(double ox, double oy) const
{
    const int gw = camera_.xsize + 1;
    // The tiny margin keeps i + 1 inside the table. At ox = 639.5 with a width of 640, gx would be
    // 640; clamped just below, i is 639 and i + 1 is 640, the last column.
    const double gx = std::clamp(ox + 0.5, 0.0, double(camera_.xsize) - 1e-9);
    const double gy = std::clamp(oy + 0.5, 0.0, double(camera_.ysize) - 1e-9);
    const int i = int(gx), j = int(gy);
    const double fx = gx - i, fy = gy - j;
    const cv::Point2d& a = cornerIdeal_[std::size_t(j) * gw + i];
    const cv::Point2d& b = cornerIdeal_[std::size_t(j) * gw + i + 1];
    const cv::Point2d& c = cornerIdeal_[std::size_t(j + 1) * gw + i];
    const cv::Point2d& d = cornerIdeal_[std::size_t(j + 1) * gw + i + 1];
    // Bilinear mix of the four corners, which serves as the starting point for the correction.
    cv::Point2d g = a * ((1 - fx) * (1 - fy)) + b * (fx * (1 - fy)) + c * ((1 - fx) * fy) + d * (fx * fy);
    // The grid cell's slopes approximate the inverse's Jacobian; one quasi-Newton step on
    // the exact forward distortion removes the interpolation error (about 1e-4 px) almost wholly.
    const cv::Point2d jx = ((b - a) + (d - c)) * 0.5;  // d ideal / d ox
    const cv::Point2d jy = ((c - a) + (d - b)) * 0.5;  // d ideal / d oy
    // Both rounds reuse the slopes of the cell, and the second works on the residual the first one
    // left. The target is the given (ox, oy), not the clamped position.
    for (int it = 0; it < 2; ++it) {
        const cv::Point2d r = cv::Point2d(ox, oy) - forward(camera_, g);
        g += jx * r.x + jy * r.y;
    }
    return g;
}

// Truth entries come in the order of the placements and cover markers in front of the camera,
// including those outside the picture or hidden by an occluder. They are recorded before the depth
// sort.
cv::Mat SceneRenderer::render(const cv::Mat& background, const std::vector<RenderPlacement>& placements,
                              const std::vector<RenderOccluder>& occluders, const RenderEffects& effects,
                              std::vector<MarkerTruth>* truth) const
{
    const int W = camera_.xsize, H = camera_.ysize;
    cv::Mat out;
    if (background.empty()) {
        out = cv::Mat(H, W, CV_8UC3, cv::Scalar::all(128));
    } else if (background.cols != W || background.rows != H) {
        cv::resize(background, out, cv::Size(W, H), 0, 0, cv::INTER_AREA);
    } else {
        // A copy, because drawing happens in place and the caller uses its background again for
        // the next frame.
        out = background.clone();
    }
    assert(out.type() == CV_8UC3 && "background must be BGR 8-bit");
    if (truth) truth->clear();

    std::vector<PreparedMarker> prepared;
    for (const RenderPlacement& pl : placements) {
        assert(pl.marker && !pl.marker->face.empty() && pl.marker->face.type() == CV_8UC3 &&
               "a placement needs a marker with a BGR face");
        const double half = pl.marker->width / 2;
        // The margin is a fraction of the full width. For width 80 and margin 0.25, half is 40 and
        // outer is 60, a white zone of 20 mm on each side.
        const double outer = half * (1 + 2 * pl.marker->margin);
        // The first two columns of the rotation are the marker's x and y axes in camera
        // coordinates.
        const cv::Vec3d ex(pl.rotation(0, 0), pl.rotation(1, 0), pl.rotation(2, 0));
        const cv::Vec3d ey(pl.rotation(0, 1), pl.rotation(1, 1), pl.rotation(2, 1));
        bool front = true;
        for (int k = 0; k < 4; ++k) {
            const double su = (k == 1 || k == 2) ? 1 : -1, sv = (k < 2) ? 1 : -1;
            const cv::Vec3d p = pl.translation + ex * (su * outer) + ey * (sv * outer);
            // Depth is linear over a flat square, so when the four corners are far enough away, so
            // is everything between them.
            if (p[2] < kNearMm) front = false;
        }
        if (!front) continue;

        if (truth) {
            MarkerTruth t;
            t.tag = pl.tag;
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) t.pose(r, c) = pl.rotation(r, c);
                t.pose(r, 3) = pl.translation[r];
            }
            t.inside = true;
            // The order is upper left, upper right, lower right, lower left, with v pointing up on
            // the marker. The truth file's header promises this order.
            const double su[4] = {-1, 1, 1, -1}, sv[4] = {1, 1, -1, -1};
            for (int k = 0; k < 4; ++k) {
                // Uses half and not outer: truth describes the corners of the face, without the
                // quiet zone.
                const cv::Vec3d p = pl.translation + ex * (su[k] * half) + ey * (sv[k] * half);
                t.ideal[k] = projectIdeal(p);
                t.observed[k] = forward(camera_, t.ideal[k]);
                if (t.observed[k].x < 0 || t.observed[k].y < 0 || t.observed[k].x > W - 1 || t.observed[k].y > H - 1)
                    t.inside = false;
            }
            truth->push_back(t);
        }

        PreparedMarker pm;
        pm.placement = &pl;
        pm.half = half;
        pm.outer = outer;
        // Homography from marker plane to ideal pixels: its columns are the projected x axis, y
        // axis and origin, so h * (u, v, 1) is the pixel times its depth.
        cv::Matx33d h;
        const cv::Vec3d c0 = p3_ * ex, c1 = p3_ * ey, c2 = p3_ * pl.translation + p4_;
        for (int r = 0; r < 3; ++r) {
            h(r, 0) = c0[r];
            h(r, 1) = c1[r];
            h(r, 2) = c2[r];
        }
        pm.toPlane = h.inv();
        const cv::Vec3d centre = pm.toPlane * cv::Vec3d(c2[0] / c2[2], c2[1] / c2[2], 1.0);
        // The inverse turns a pixel into (u, v, 1) / depth, so w changes sign where the plane
        // passes behind the camera. The marker's centre is known to be in front and supplies the
        // sign to expect.
        pm.sign = centre[2] >= 0 ? 1 : -1;
        // Bounding box of the outline (edges are curved by the distortion, so sample them).
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        const int steps = 32;
        for (int e = 0; e < 4; ++e) {
            for (int s = 0; s <= steps; ++s) {
                const double t = -1 + 2.0 * s / steps;
                double u = 0, v = 0;
                if (e == 0) {
                    u = t;
                    v = 1;
                } else if (e == 1) {
                    u = 1;
                    v = t;
                } else if (e == 2) {
                    u = t;
                    v = -1;
                } else {
                    u = -1;
                    v = t;
                }
                const cv::Point2d o = projectObserved(pl.translation + ex * (u * outer) + ey * (v * outer));
                x0 = std::min(x0, o.x);
                y0 = std::min(y0, o.y);
                x1 = std::max(x1, o.x);
                y1 = std::max(y1, o.y);
            }
        }
        // Clamped before the conversion to int, which is undefined for values out of range. For
        // 640 by 480 the limit is 4480, well outside the picture.
        const double lim = 4.0 * (W + H);
        x0 = std::clamp(x0, -lim, lim);
        x1 = std::clamp(x1, -lim, lim);
        y0 = std::clamp(y0, -lim, lim);
        y1 = std::clamp(y1, -lim, lim);
        // The two spare pixels allow for the curve between the sampled points and for the half
        // pixel that a pixel extends from its centre.
        const int bx0 = std::max(0, int(std::floor(x0)) - 2), by0 = std::max(0, int(std::floor(y0)) - 2);
        const int bx1 = std::min(W - 1, int(std::ceil(x1)) + 2), by1 = std::min(H - 1, int(std::ceil(y1)) + 2);
        if (bx1 < bx0 || by1 < by0) continue;
        pm.box = cv::Rect(bx0, by0, bx1 - bx0 + 1, by1 - by0 + 1);
        prepared.push_back(pm);
    }
    // Nearest first, by the depth of the centre. The sampling loop relies on this, as it stops at
    // the first marker it hits; equal depths keep the order of the placements.
    std::stable_sort(prepared.begin(), prepared.end(), [](const PreparedMarker& a, const PreparedMarker& b) {
        return a.placement->translation[2] < b.placement->translation[2];
    });

    const int ss = supersample_;
    const double inv = 1.0 / ss;
    std::vector<const PreparedMarker*> here;
    if (!prepared.empty()) {
        cv::Rect all = prepared[0].box;
        for (const auto& pm : prepared) all |= pm.box;
        for (int y = all.y; y < all.y + all.height; ++y) {
            cv::Vec3b* row = out.ptr<cv::Vec3b>(y);
            for (int x = all.x; x < all.x + all.width; ++x) {
                here.clear();
                // Walks prepared in order, so here is sorted nearest first as well.
                for (const auto& pm : prepared)
                    if (pm.box.contains(cv::Point(x, y))) here.push_back(&pm);
                if (here.empty()) continue;
                // Kept from before the pixel is overwritten. Samples that miss the markers take
                // this colour, which smooths the outline into the background.
                const cv::Vec3b bg = row[x];
                int sum[3] = {0, 0, 0};
                for (int sy = 0; sy < ss; ++sy) {
                    for (int sx = 0; sx < ss; ++sx) {
                        // Samples sit in the centres of ss by ss sub-cells: for x = 10 and ss = 2
                        // they fall at 9.75 and 10.25.
                        const double ox = x - 0.5 + (sx + 0.5) * inv, oy = y - 0.5 + (sy + 0.5) * inv;
                        const cv::Point2d id = observedToIdeal(ox, oy);
                        cv::Vec3b colour = bg;
                        for (const PreparedMarker* pm : here) {
                            const cv::Vec3d m = pm->toPlane * cv::Vec3d(id.x, id.y, 1.0);
                            if (m[2] * pm->sign <= 0) continue;
                            const double u = m[0] / m[2], v = m[1] / m[2];
                            if (std::abs(u) > pm->outer || std::abs(v) > pm->outer) continue;
                            // Between half and outer lies the quiet zone. It is opaque white and
                            // hides markers further back.
                            if (std::abs(u) >= pm->half || std::abs(v) >= pm->half) {
                                colour = cv::Vec3b(255, 255, 255);
                            } else {
                                const cv::Mat& f = pm->placement->marker->face;
                                const int n = f.cols;
                                // Columns grow with u, but rows grow downwards while v points up,
                                // hence half - v. With half 40 and a 16 pixel face, u = -30 and v
                                // = 30 both give index 2. The clamp catches rounding at the very
                                // edge.
                                const int col = std::clamp(int((u + pm->half) / (2 * pm->half) * n), 0, n - 1);
                                const int rw = std::clamp(int((pm->half - v) / (2 * pm->half) * f.rows), 0, f.rows - 1);
                                colour = f.at<cv::Vec3b>(rw, col);
                            }
                            break;
                        }
                        sum[0] += colour[0];
                        sum[1] += colour[1];
                        sum[2] += colour[2];
                    }
                }
                const int n = ss * ss;
                // Adding n / 2 rounds to nearest: with ss = 2, a sum of 510 gives 512 / 4 = 128.
                row[x] =
                    cv::Vec3b(uchar((sum[0] + n / 2) / n), uchar((sum[1] + n / 2) / n), uchar((sum[2] + n / 2) / n));
            }
        }
    }

    // Occluders are painted in list order over the finished markers, so a later one covers an
    // earlier one.
    for (const RenderOccluder& oc : occluders) {
        if (oc.polygon.size() < 3) continue;
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        for (const auto& p : oc.polygon) {
            x0 = std::min(x0, p.x);
            y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x);
            y1 = std::max(y1, p.y);
        }
        const int bx0 = std::max(0, int(std::floor(x0)) - 1), by0 = std::max(0, int(std::floor(y0)) - 1);
        const int bx1 = std::min(W - 1, int(std::ceil(x1)) + 1), by1 = std::min(H - 1, int(std::ceil(y1)) + 1);
        // Orientation of the polygon, so the inside test works for either winding.
        double area = 0;
        for (std::size_t i = 0; i < oc.polygon.size(); ++i) {
            const auto& a = oc.polygon[i];
            const auto& b = oc.polygon[(i + 1) % oc.polygon.size()];
            area += a.x * b.y - b.x * a.y;
        }
        const double orient = area >= 0 ? 1 : -1;
        for (int y = by0; y <= by1; ++y) {
            for (int x = bx0; x <= bx1; ++x) {
                int hits = 0;
                for (int sy = 0; sy < ss; ++sy) {
                    for (int sx = 0; sx < ss; ++sx) {
                        const double px = x - 0.5 + (sx + 0.5) * inv, py = y - 0.5 + (sy + 0.5) * inv;
                        bool in = true;
                        for (std::size_t i = 0; i < oc.polygon.size() && in; ++i) {
                            const auto& a = oc.polygon[i];
                            const auto& b = oc.polygon[(i + 1) % oc.polygon.size()];
                            // The cross product tells on which side of an edge the sample lies.
                            // One edge with the sample outside settles it, which is correct for
                            // convex polygons only.
                            if (orient * ((b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x)) < 0) in = false;
                        }
                        hits += in;
                    }
                }
                if (!hits) continue;
                // The covered share of the pixel is its opacity. With ss = 4 and 4 hits, a is
                // 0.25, and a pixel of 200 under grey 40 becomes 150 + 10 = 160.
                const double a = double(hits) / (ss * ss);
                cv::Vec3b& p = out.at<cv::Vec3b>(y, x);
                for (int c = 0; c < 3; ++c) p[c] = cv::saturate_cast<uchar>(p[c] * (1 - a) + oc.grey * a);
            }
        }
    }

    // The order matters: light falls on occluders as well, the blurs act on the lit scene, and
    // noise comes last so that no blur smooths it away.
    applyLight(out, effects);
    if (effects.motionBlur > 0) {
        // A straight smear: the mean of the image shifted along the direction of motion.
        const int n = std::max(2, int(std::ceil(effects.motionBlur * 4)));
        // Rounds the length up and makes it odd, so the kernel has a centre cell. The extra two
        // cells leave room for the 2x2 splats at the ends: length 4 gives size 5, a 7x7 kernel and
        // positions from 1.125 to 4.875 at angle 0.
        const int size = int(std::ceil(effects.motionBlur)) | 1;
        cv::Mat kernel = cv::Mat::zeros(size + 2, size + 2, CV_32F);
        const double a = effects.motionAngle * kPi / 180;
        const double c = (size + 1) / 2.0;
        for (int i = 0; i < n; ++i) {
            // Runs symmetrically around zero, so the smear does not shift the picture.
            const double t = (i + 0.5) / n - 0.5;
            const double px = c + t * effects.motionBlur * std::cos(a), py = c + t * effects.motionBlur * std::sin(a);
            // Bilinear splat, so the smear has its exact length.
            const int x0 = int(std::floor(px)), y0 = int(std::floor(py));
            const float fx = float(px - x0), fy = float(py - y0);
            kernel.at<float>(y0, x0) += (1 - fx) * (1 - fy);
            kernel.at<float>(y0, x0 + 1) += fx * (1 - fy);
            kernel.at<float>(y0 + 1, x0) += (1 - fx) * fy;
            kernel.at<float>(y0 + 1, x0 + 1) += fx * fy;
        }
        // A kernel sum of 1 keeps the brightness unchanged.
        kernel /= cv::sum(kernel)[0];
        cv::filter2D(out, out, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    }
    if (effects.blur > 0) cv::GaussianBlur(out, out, cv::Size(0, 0), effects.blur);
    if (effects.noise > 0) {
        // Seed 0 is replaced by 1, so both give the same noise.
        cv::RNG rng(effects.seed ? effects.seed : 1);
        cv::Mat n(out.size(), CV_32FC3);
        rng.fill(n, cv::RNG::NORMAL, 0.0, effects.noise);
        cv::Mat f;
        out.convertTo(f, CV_32FC3);
        // Noise is added in floating point, with its own value per channel; the conversion back
        // rounds and clips to 0..255.
        f += n;
        f.convertTo(out, CV_8UC3);
    }
    return out;
}
