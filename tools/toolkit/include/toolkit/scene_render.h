#pragma once

// Synthetic scene renderer: draws flat square markers at known poses into a camera image,
// through the camera's projection matrix and lens distortion exactly as the tracking layer
// defines them, so detections can be checked against the ground truth it reports.
//
// Pixel coordinates follow the tracking layer: the centre of the top-left pixel is (0, 0).
// Each output pixel is the mean of supersample x supersample point samples spread evenly
// over the pixel's square; each sample's observed position is turned into an ideal one by
// inverting the distortion (to about 1e-7 px), then onto the marker plane through the
// plane's homography. Marker faces are sampled nearest-neighbour, so their cells keep
// sharp edges at any magnification; the area averaging gives correctly anti-aliased edges.

#include "tracking/tracking.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// A marker's printed face: the square picture whose outer edge is the black square's
// outer edge, plus a white quiet zone around it.
struct RenderMarker {
    cv::Mat face;          // BGR 8UC3, square (any size)
    double width = 80;     // side of the face, mm
    double margin = 0.25;  // white quiet zone on each side, fraction of width
};

struct RenderPlacement {
    const RenderMarker* marker = nullptr;
    cv::Matx33d rotation = cv::Matx33d::eye();  // marker frame -> camera frame
    cv::Vec3d translation;                      // marker centre in the camera frame, mm
    int tag = 0;                                // caller's label, copied to the truth
};

struct RenderOccluder {
    std::vector<cv::Point2d> polygon;  // convex, observed pixel coordinates
    double grey = 60;                  // 0..255
};

// A soft shadow band: the light falls by `amount` inside a straight band through (x, y).
struct RenderShadow {
    double amount = 0.5;  // 0..1: fraction of the light taken away in the band's core
    double x = 0, y = 0;  // a point on the band's centre line, observed pixels
    double angle = 0;     // degrees: direction of the band (0 along x, 90 along y)
    double width = 60;    // pixels: full width of the band's core
    double soft = 20;     // pixels: width of each soft edge (light rises smoothly across it)
};

// A bright spot of light: each channel c becomes c * (1 + gain * g) + add * g with
// g = exp(-r^2 / (2 radius^2)), clipped at 255 (a blown-out highlight).
struct RenderHotSpot {
    double x = 0, y = 0;  // centre, observed pixels
    double radius = 80;   // pixels
    double gain = 1.0;    // extra light in proportion to the surface's own brightness
    double add = 100;     // grey levels of glare added at the centre
};

struct RenderEffects {
    double noise = 0;          // Gaussian noise sigma, grey levels
    double blur = 0;           // Gaussian blur sigma, pixels (applied before noise)
    double gradient = 0;       // 0..1: brightness falls by this fraction across the image
    double gradientAngle = 0;  // degrees: direction in which it gets darker (0 right, 90 down)
    std::vector<RenderShadow> shadows;
    std::vector<RenderHotSpot> hotSpots;
    double vignette = 0;     // 0..1: brightness lost in the image corners (falls with the squared radius)
    double motionBlur = 0;   // length of a straight motion smear, pixels (0: none)
    double motionAngle = 0;  // degrees: direction of the smear (0 right, 90 down)
    unsigned seed = 1;       // noise seed (same seed, same image)
};

// Ground truth of one drawn marker. Corners are the black square's outer corners in the
// order upper-left, upper-right, lower-right, lower-left of the upright face.
struct MarkerTruth {
    int tag = 0;
    cv::Matx34d pose;         // marker -> camera, mm
    cv::Point2d ideal[4];     // ideal pixel coordinates
    cv::Point2d observed[4];  // observed (distorted) pixel coordinates
    bool inside = false;      // all four corners inside the image
};

// The face of a marker made from its inner pattern picture: black border a quarter of the
// side on each edge, the pattern (stretched to a square) in the inner half.
cv::Mat markerFaceFromPattern(const cv::Mat& patternBgr);

class SceneRenderer {
public:
    // supersample: samples per pixel along each axis (1..16).
    explicit SceneRenderer(const CameraParam& camera, int supersample = 4);

    const CameraParam& camera() const { return camera_; }
    int width() const { return camera_.xsize; }
    int height() const { return camera_.ysize; }

    // Renders one frame. background: an image of the camera size (BGR), or empty for grey 128.
    // Placements behind the camera or crossing the plane z = 1 mm are skipped (no truth).
    cv::Mat render(const cv::Mat& background, const std::vector<RenderPlacement>& placements,
                   const std::vector<RenderOccluder>& occluders, const RenderEffects& effects,
                   std::vector<MarkerTruth>* truth) const;

    // Projection of a camera-frame point (mm): ideal and observed pixel coordinates.
    cv::Point2d projectIdeal(const cv::Vec3d& p) const;
    cv::Point2d projectObserved(const cv::Vec3d& p) const;
    // Observed -> ideal through the renderer's own inverse (exact to about 1e-7 px).
    cv::Point2d observedToIdeal(double ox, double oy) const;

private:
    CameraParam camera_;
    int supersample_;
    cv::Matx33d p3_;  // left 3x3 of the projection matrix
    cv::Vec3d p4_;    // its last column
    // Ideal coordinates of the pixel corners, (xsize + 1) x (ysize + 1), x = i - 0.5.
    std::vector<cv::Point2d> cornerIdeal_;
};

// Helpers for tests and benches.
cv::Mat makeBackground(int width, int height, double grey, int checker);
// The camera the scene tests and benches share: 640 x 480, focal length 640 px, centred, with
// a mild lens distortion.
CameraParam sceneTestCamera();
// A BGR inner pattern picture of 8 x 8 random black and white cells (64 x 64 pixels) whose
// top-left cell is black and other corner cells white, so every quarter turn is told apart.
cv::Mat randomCellPattern(unsigned seed);
