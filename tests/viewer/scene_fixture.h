#pragma once

// Scene fixtures for the viewer's tests and benchmarks: a synthetic camera, pattern files,
// box models written as .mqo files, camera images rendered with known marker poses, and the
// projection of marker-frame points into the image.

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "test_image_view.h"
#include "toolkit/scene_render.h"
#include "tracking/tracking.h"

namespace scenefix {

// 640 x 480, focal length 640 px, centre (319.5, 239.5), no lens distortion.
CameraParam makeCamera();

// A camera image over the pixels of a BGR picture (which must outlive it).
using ::videoImageOf;

// The inner pattern picture of marker design k (16 x 16 cells, 64 x 64 pixels, BGR).
cv::Mat patternPicture(int k);
// Writes the pattern file of design k; false on failure.
bool writePatternFile(int k, const std::string& path);

struct Triangle {
    cv::Vec3d a, b, c;
};

// An .mqo file with one object of the given triangles and one material of colour (r, g, b),
// emission `emission`. Triangles may come in any winding; they are written with their
// corners clockwise seen from outside `centre`.
bool writeMqo(const std::string& path, const std::vector<Triangle>& triangles, const cv::Vec3d& centre,
              const cv::Vec3d& colour, double emission);
// The 12 triangles of a box from (x0, y0, z0) to (x1, y1, z1), millimetres.
std::vector<Triangle> boxTriangles(const cv::Vec3d& lo, const cv::Vec3d& hi);
// The 8 corners of that box.
std::vector<cv::Vec3d> boxCorners(const cv::Vec3d& lo, const cv::Vec3d& hi);
// A closed sphere of about `faces` triangles (rings x segments grid), radius r, centred at c.
std::vector<Triangle> sphereTriangles(const cv::Vec3d& c, double r, int faces);

// A rotation marker -> camera: tilted by rxDeg about the marker's x axis (top away from the
// camera) and turned by rzDeg about its z axis; 0, 0 faces the camera upright.
cv::Matx33d markerRotation(double rxDeg, double rzDeg);

struct Placement {
    int design = 0;
    double width = 80;  // mm
    cv::Matx33d rotation;
    cv::Vec3d translation;  // mm, camera frame
};

// The camera image of the given markers on a plain grey 128 background.
// effects: light, blur and noise over the frame (none by default).
cv::Mat renderImage(const CameraParam& camera, const std::vector<Placement>& placements, int supersample = 3,
                    const RenderEffects& effects = RenderEffects{});

// Pixel position (ideal, pixel centres at integers) of marker-frame point p under pose T.
cv::Point2d project(const CameraParam& camera, const double T[3][4], const cv::Vec3d& p);

// Convex polygon (image pixels) of the convex hull of the projections of points.
std::vector<cv::Point2d> projectedHull(const CameraParam& camera, const double T[3][4],
                                       const std::vector<cv::Vec3d>& points);

// Signed distance (px) of pixel centre (x, y) to the convex polygon's edge: positive inside.
double signedDistance(const std::vector<cv::Point2d>& polygon, double x, double y);

// Reads what the last swap showed as a BGR image, rows top first.
cv::Mat readFrontBuffer(int width, int height);

// Writes text to a file; false on failure.
bool writeText(const std::string& path, const std::string& text);

}  // namespace scenefix
