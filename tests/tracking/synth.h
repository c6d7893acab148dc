#pragma once

// Test-side frame synthesis: markers warped into camera frames through the camera model
// (ideal projection, then the lens distortion), supersampled 3x3 for realistic edges.

#include "tracking/tracking.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace synth {

// 640x480, focal length 640 px, with distortion.
CameraParam testCamera();

// A 16x16 upright pattern design of a character drawn large (the inner half of the marker),
// rendered at `side` pixels.
cv::Mat glyphInner(const char* text, int side);
// Random blocky design (4x4 cells of 4x4 pattern pixels), deterministic from seed.
cv::Mat blockInner(unsigned seed, int side);
// The pattern our pattern maker would write for an inner design: 16x16 cell averages.
Pattern patternOf(const cv::Mat& inner);
// The whole marker (black border of a quarter side around the inner design) with a white
// quiet zone of a quarter side around it: size = inner.cols * 3 (marker = 2 * inner).
cv::Mat markerWithMargin(const cv::Mat& inner);

struct MarkerPlacement {
    cv::Mat texture;      // markerWithMargin(...)
    double widthMm = 80;  // marker side (black square), mm
    double R[3][3];       // marker -> camera rotation
    double t[3];          // marker centre in the camera frame, mm
};

// Rotation of a marker facing the camera, tilted by tiltDeg about an axis in the marker
// plane at tiltAxisDeg from the marker x axis, turned in-plane by turnDeg.
void markerRotation(double turnDeg, double tiltDeg, double tiltAxisDeg, double R[3][3]);
// The marker -> camera transform of markerRotation(turnDeg, tiltDeg, tiltAxisDeg) with the
// marker centre at (tx, ty, tz) in the camera frame, mm.
void makeTransform(double turnDeg, double tiltDeg, double tiltAxisDeg, double tx, double ty, double tz, double T[3][4]);

class Renderer {
public:
    explicit Renderer(const CameraParam& camera);
    // Background of a uniform grey, or with clutter (dark shapes, lines, text).
    cv::Mat background(int grey, unsigned clutterSeed = 0) const;
    // Draws markers over a copy of the background; returns the 640x480 BGR frame.
    cv::Mat render(const cv::Mat& background, const std::vector<MarkerPlacement>& markers) const;
    // Ideal pixel of a marker-frame point (mm).
    std::array<double, 2> project(const MarkerPlacement& m, double x, double y) const;
    const CameraParam& camera() const { return camera_; }

private:
    CameraParam camera_;
    double K_[3][3];
    cv::Mat idealMap_;  // CV_32FC2: ideal position of each supersample
};

VideoImage view(const cv::Mat& bgr);

// Angle in degrees between two rotations.
double rotationErrorDeg(const double A[3][3], const double B[3][3]);

}  // namespace synth
