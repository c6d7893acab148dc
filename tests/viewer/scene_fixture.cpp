/*
 * Builds the synthetic scenes the viewer tests draw and predicts where they land in the image.
 * Designs from a seeded generator go both into pattern files and onto the markers that renderImage
 * renders, so a design number links the two sides. Box and sphere triangles become .mqo models
 * through writeMqo, while boxCorners feeds projectedHull, which calls project for each point and
 * yields the outline that signedDistance measures pixels against. Only readFrontBuffer talks to
 * GL, so it needs a current context and a frame already drawn.
 */
#include "scene_fixture.h"

#include "test_camera.h"

#include <GL/gl.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace scenefix {

CameraParam makeCamera()
{
    return makeTestCamera(640, 480, {{640, 0, 319.5, 0}, {0, 640, 239.5, 0}, {0, 0, 1, 0}}, {319.5, 239.5, 0.0, 1.0});
}

cv::Mat patternPicture(int k)
{
    // 4 x 4 blocks of cells keep the pattern readable at small sizes.
    std::mt19937 random(1234u + 77u * static_cast<unsigned>(k));
    // The seed depends only on k, and the standard fixes the sequence mt19937 yields, so design k
    // has the same cells in its pattern file and in a rendered image. Bit 7 of each draw decides
    // one block.
    bool dark[4][4];
    for (auto& row : dark)
        for (bool& cell : row) cell = (random() >> 7 & 1u) != 0;
    cv::Mat cells(16, 16, CV_8UC3);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            cells.at<cv::Vec3b>(r, c) = dark[r / 4][c / 4] ? cv::Vec3b(0, 0, 0) : cv::Vec3b(255, 255, 255);
    // An unmistakable corner so no design is symmetric under a quarter turn.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) cells.at<cv::Vec3b>(r, c) = cv::Vec3b(0, 0, 0);
    // With black at the top left and white at the top right and bottom right, each quarter turn
    // and the half turn puts black where white was or white where black was. The bottom left block
    // stays random.
    for (int r = 12; r < 16; ++r)
        for (int c = 12; c < 16; ++c) cells.at<cv::Vec3b>(r, c) = cv::Vec3b(255, 255, 255);
    for (int r = 0; r < 4; ++r)
        for (int c = 12; c < 16; ++c) cells.at<cv::Vec3b>(r, c) = cv::Vec3b(255, 255, 255);
    cv::Mat picture;
    // Nearest neighbour keeps the cells hard-edged: each one becomes exactly 4 x 4 pixels, which
    // writePatternFile relies on when it samples them.
    cv::resize(cells, picture, cv::Size(64, 64), 0, 0, cv::INTER_NEAREST);
    return picture;
}

bool writePatternFile(int k, const std::string& path)
{
    const cv::Mat picture = patternPicture(k);
    std::uint8_t bgr[16][16][3];
    // One pixel stands for each cell, taken one step in from its corner: cell 15 covers pixels 60
    // to 63 and is read at 61.
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            for (int ch = 0; ch < 3; ++ch) bgr[r][c][ch] = picture.at<cv::Vec3b>(r * 4 + 1, c * 4 + 1)[ch];
    return patternSave(path.c_str(), patternFromUpright(bgr)) == 0;
}

bool writeMqo(const std::string& path, const std::vector<Triangle>& triangles, const cv::Vec3d& centre,
              const cv::Vec3d& colour, double emission)
{
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(4);
    out << "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial 1 {\n";
    out << "\t\"mat1\" col(" << colour[0] << " " << colour[1] << " " << colour[2]
        << " 1.000) dif(0.800) amb(0.600) emi(" << emission << ") spc(0.000) power(5.00)\n}\n";
    out << "Object \"obj1\" {\n\tvisible 15\n\tlocking 0\n\tshading 1\n\tfacet 59.5\n";
    out << "\tvertex " << triangles.size() * 3 << " {\n";
    for (const Triangle& t : triangles) {
        // The normal points to the side from which a, b, c run counter-clockwise. If that side
        // faces away from the centre, b and c are swapped; so the centre must lie inside a convex
        // body for the test to hold.
        const cv::Vec3d n = (t.b - t.a).cross(t.c - t.a);
        const cv::Vec3d mid = (t.a + t.b + t.c) / 3.0;
        const bool outward = n.dot(mid - centre) > 0;  // counter-clockwise seen from outside
        const cv::Vec3d corners[3] = {t.a, outward ? t.c : t.b, outward ? t.b : t.c};
        for (const cv::Vec3d& p : corners) out << "\t\t" << p[0] << " " << p[1] << " " << p[2] << "\n";
    }
    out << "\t}\n\tface " << triangles.size() << " {\n";
    // Triangles share no vertices, so face i owns vertices 3i to 3i + 2: a box of 12 triangles has
    // 36 vertices, and face 2 uses 6, 7 and 8.
    for (std::size_t i = 0; i < triangles.size(); ++i)
        out << "\t\t3 V(" << 3 * i << " " << 3 * i + 1 << " " << 3 * i + 2 << ") M(0)\n";
    out << "\t}\n}\nEof\n";
    return writeText(path, out.str());
}

std::vector<cv::Vec3d> boxCorners(const cv::Vec3d& lo, const cv::Vec3d& hi)
{
    std::vector<cv::Vec3d> p;
    // Bit 0 of i picks x, bit 1 picks y and bit 2 picks z: corner 5 is (hi x, lo y, hi z). The
    // quads in boxTriangles depend on this numbering.
    for (int i = 0; i < 8; ++i) p.emplace_back(i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]);
    return p;
}

std::vector<Triangle> boxTriangles(const cv::Vec3d& lo, const cv::Vec3d& hi)
{
    const std::vector<cv::Vec3d> p = boxCorners(lo, hi);
    // Each quad walks round its side, neighbours differing in one bit, and is split along the
    // diagonal from its first to its third corner. The windings are mixed, which writeMqo evens
    // out.
    const int quads[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    std::vector<Triangle> t;
    for (const auto& q : quads) {
        t.push_back({p[q[0]], p[q[1]], p[q[2]]});
        t.push_back({p[q[0]], p[q[2]], p[q[3]]});
    }
    return t;
}

std::vector<Triangle> sphereTriangles(const cv::Vec3d& c, double r, int faces)
{
    // rings x segments quads, two triangles each: 2 * rings * segments ~ faces.
    const int segments = std::max(4, static_cast<int>(std::sqrt(faces)));
    const int rings = std::max(2, faces / (2 * segments));
    auto point = [&](int ring, int seg) {
        const double theta = CV_PI * ring / rings;
        const double phi = 2 * CV_PI * seg / segments;
        return c + cv::Vec3d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)) * r;
    };
    std::vector<Triangle> t;
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            // The column after the last one is at a full turn and meets the first, closing the
            // sphere. In the rows at the poles two of the four points coincide, so one triangle of
            // each quad there has no area.
            const cv::Vec3d a = point(i, j), b = point(i + 1, j), d = point(i, j + 1), e = point(i + 1, j + 1);
            t.push_back({a, b, e});
            t.push_back({a, e, d});
        }
    return t;
}

cv::Matx33d markerRotation(double rxDeg, double rzDeg)
{
    const double rx = rxDeg * CV_PI / 180.0, rz = rzDeg * CV_PI / 180.0;
    const cv::Matx33d flip(1, 0, 0, 0, -1, 0, 0, 0, -1);
    const cv::Matx33d Rx(1, 0, 0, 0, std::cos(rx), -std::sin(rx), 0, std::sin(rx), std::cos(rx));
    const cv::Matx33d Rz(std::cos(rz), -std::sin(rz), 0, std::sin(rz), std::cos(rz), 0, 0, 0, 1);
    // Read from the right: the point is turned about z, tilted about x, then flipped from y up, z
    // towards the viewer to the camera's y down, z forward. With both angles 0 the marker's z axis
    // maps to (0, 0, -1).
    return flip * Rx * Rz;
}

cv::Mat renderImage(const CameraParam& camera, const std::vector<Placement>& placements, int supersample,
                    const RenderEffects& effects)
{
    SceneRenderer renderer(camera, supersample);
    // Sized once and not grown later, because each placement keeps a pointer to its element until
    // render returns.
    std::vector<RenderMarker> markers(placements.size());
    std::vector<RenderPlacement> place;
    for (std::size_t i = 0; i < placements.size(); ++i) {
        markers[i].face = markerFaceFromPattern(patternPicture(placements[i].design));
        markers[i].width = placements[i].width;
        markers[i].margin = 0.25;
        RenderPlacement p;
        p.marker = &markers[i];
        p.rotation = placements[i].rotation;
        p.translation = placements[i].translation;
        p.tag = static_cast<int>(i);
        place.push_back(p);
    }
    return renderer.render(cv::Mat(), place, {}, effects, nullptr);
}

cv::Point2d project(const CameraParam& camera, const double T[3][4], const cv::Vec3d& p)
{
    double q[3];
    for (int r = 0; r < 3; ++r) q[r] = T[r][0] * p[0] + T[r][1] * p[1] + T[r][2] * p[2] + T[r][3];
    double h[3];
    for (int r = 0; r < 3; ++r)
        h[r] = camera.mat[r][0] * q[0] + camera.mat[r][1] * q[1] + camera.mat[r][2] * q[2] + camera.mat[r][3];
    // Dividing by the third coordinate gives pixels, so the point must not lie at depth 0. With
    // makeCamera, a point at x = 50, z = 500 lands at 640 * 50 / 500 + 319.5 = 383.5.
    return {h[0] / h[2], h[1] / h[2]};
}

std::vector<cv::Point2d> projectedHull(const CameraParam& camera, const double T[3][4],
                                       const std::vector<cv::Vec3d>& points)
{
    // OpenCV's hull and polygon test take float points, not double, hence the conversions here and
    // in signedDistance.
    std::vector<cv::Point2f> pts;
    for (const cv::Vec3d& p : points) {
        const cv::Point2d q = project(camera, T, p);
        pts.emplace_back(static_cast<float>(q.x), static_cast<float>(q.y));
    }
    std::vector<cv::Point2f> hull;
    cv::convexHull(pts, hull);
    return {hull.begin(), hull.end()};
}

double signedDistance(const std::vector<cv::Point2d>& polygon, double x, double y)
{
    std::vector<cv::Point2f> p(polygon.begin(), polygon.end());
    return cv::pointPolygonTest(p, cv::Point2f(static_cast<float>(x), static_cast<float>(y)), true);
}

cv::Mat readFrontBuffer(int width, int height)
{
    glFinish();
    cv::Mat flipped(height, width, CV_8UC3);
    // Rows are packed without padding, as in the Mat; GL's default alignment of 4 would pad rows
    // whose 3 * width is not a multiple of 4.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Mesa's software path copies the back buffer to the window on a swap and keeps it, while
    // the front buffer of a window on a virtual X server reads back as black.
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_BGR, GL_UNSIGNED_BYTE, flipped.data);
    cv::Mat image;
    cv::flip(flipped, image, 0);
    return image;
}

bool writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace scenefix
