#pragma once

// Marker tracking: camera parameters, pattern files, square-marker detection and pose,
// matrix helpers; the camera image record that video sources (video/video.h) fill and the
// window (display/display.h) draws.
//
// Conventions used throughout:
// - Images are 8-bit BGR, rows top first. Pixel coordinates are in pixels with the
//   centre of the top-left pixel at (0, 0), x to the right, y down.
// - "Observed" coordinates are where things appear in the camera image (with lens
//   distortion); "ideal" coordinates are the same point without distortion, which is
//   what the camera matrix predicts.
// - Marker frame: origin at the marker centre, x to the right and y up on the upright
//   pattern, z out of the marker face (toward the camera), millimetres.
// - Camera frame: x right, y down, z forward, millimetres. The GL eye space is this
//   frame; the GL projection of the camera maps it onto the window.
// - Functions returning int give 0 (or a non-negative id) on success, -1 on failure.
//   Bad input (files, configuration strings) prints one line to stderr beginning with
//   "tracking: " that says what was tried and why it failed; it never crashes. Video
//   sources report their failures the same way (tracking/failure.h).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/failure.h"

// The record of the last "tracking: " line printed on the calling thread: what failed, its
// name as written (a file, a video source; "" for neither) and the reason (the part after
// the name), all empty when none was printed yet. Programs word their own lines from it.
const Failure& trackingLastFailure();

// ---------------------------------------------------------------------------------
// Images (from a video source; detected here, drawn by the window)

struct VideoImage {
    const std::uint8_t* pixels = nullptr;  // BGR bytes; nullptr means "no image"
    int width = 0;                         // pixels
    int height = 0;                        // pixels
    int stride = 0;                        // bytes from one row to the next (>= 3 * width)
    double captureMs = 0;                  // when the camera took it, steady clock milliseconds; 0: not known
    explicit operator bool() const { return pixels != nullptr; }
};

// ---------------------------------------------------------------------------------
// Camera parameters (file: 136 bytes big-endian, see docs/ARCHITECTURE.md, "The tracking layer").

struct CameraParam {
    int xsize = 0;          // image width, pixels
    int ysize = 0;          // image height, pixels
    double mat[3][4] = {};  // projection matrix: ideal pixel (u,v,1) ~ mat * (X,Y,Z,1) camera mm
    double dist[4] = {};    // x0, y0 (pixels: distortion centre), f (distortion, 1e-8 / px^2), s (scale)
};

constexpr std::size_t kCameraParamFileSize = 136;  // bytes

// Reads a camera parameter file / buffer. Fails (with a line naming the file) when the
// file is missing, shorter than 136 bytes, or holds non-positive sizes or non-finite values.
int cameraParamLoad(const char* path, CameraParam* out);
int cameraParamParse(const std::uint8_t* bytes, std::size_t length, const char* name, CameraParam* out);
// Writes the 136-byte big-endian form.
void cameraParamSerialize(const CameraParam& param, std::uint8_t out[kCameraParamFileSize]);
int cameraParamSave(const char* path, const CameraParam& param);
// Scales to a new image size: k = xsize / param.xsize multiplies rows 0 and 1 of mat and
// x0, y0; f is divided by k^2; s unchanged.
int cameraParamChangeSize(const CameraParam& in, int xsize, int ysize, CameraParam* out);
// Prints size, distortion factors and matrix.
void cameraParamDisplay(const CameraParam& param, std::FILE* to = stdout);
// Distortion: ideal -> observed (closed form) and observed -> ideal (numerical inverse).
void cameraIdealToObserved(const CameraParam& param, double ix, double iy, double* ox, double* oy);
void cameraObservedToIdeal(const CameraParam& param, double ox, double oy, double* ix, double* iy);
// The intrinsic matrix K (3x3, K[2][2] = 1) of the projection matrix (RQ decomposition).
void cameraIntrinsics(const CameraParam& param, double K[3][3]);
// Column-major GL projection for the window of the camera size: maps camera-frame points
// (x right, y down, z forward, mm) to the window so a point lands on the pixel whose centre
// is its ideal projection; depth near..far (mm) -> -1..1.
void cameraProjectionGL(const CameraParam& param, double nearMm, double farMm, double gl[16]);

// ---------------------------------------------------------------------------------
// Pattern files (text: 4 orientations x 3 blocks B,G,R x 16 x 16 values 0..255).

struct Pattern {
    // brightness[orientation][channel B,G,R][row][column], 255 = white.
    // Orientation 0 is upright; each next is the previous turned 90 degrees
    // counter-clockwise: next[r][c] = previous[c][15 - r].
    std::uint8_t brightness[4][3][16][16] = {};
};

// Parses pattern text; on failure returns -1 with {"pattern", "", a reason with a line number}
// in failure (the caller knows the file's name).
int patternParse(const char* text, std::size_t length, Pattern* out, Failure& failure);
// Builds all four orientations from the upright 16x16 BGR image (bgr[row][column][channel]).
Pattern patternFromUpright(const std::uint8_t bgr[16][16][3]);
std::string patternFormat(const Pattern& pattern);  // the file text
int patternSave(const char* path, const Pattern& pattern);

constexpr int kMaxPatterns = 50;

// The threshold value that asks detect() to choose the threshold itself, region by region.
constexpr int kThresholdAuto = -1;

// Reads a threshold as users write it: a whole number 0..255, or "auto" in any case (gives
// kThresholdAuto). Blanks around it are allowed. Returns 0, or -1 (and *threshold untouched)
// for anything else.
int parseThresholdText(const char* text, int* threshold);

// ---------------------------------------------------------------------------------
// Detection records.

struct MarkerDetection {
    int id = -1;               // pattern id (0..49), -1 when no loaded pattern matches
    double cf = 0;             // confidence 0..1 (normalised correlation of the best match)
    int dir = 0;               // 0..3: the upright pattern's upper-left corner is vertex[(4 - dir) % 4]
    double vertex[4][2] = {};  // corners, ideal pixel coordinates, clockwise on screen (y down)
    double line[4][3] = {};    // edge i from vertex[i] to vertex[(i+1)%4]: a*x + b*y + c = 0 (ideal, a^2+b^2=1)
    double pos[2] = {};        // centre (intersection of the diagonals), ideal pixels
    int area = 0;              // pixels of the dark region (border) in the image
};

// ---------------------------------------------------------------------------------
// Marker tracker: camera, loaded patterns, detection and pose. One per viewer; not
// thread-safe (the main thread owns it).

class MarkerTracker {
public:
    MarkerTracker();
    ~MarkerTracker();
    MarkerTracker(const MarkerTracker&) = delete;
    MarkerTracker& operator=(const MarkerTracker&) = delete;

    // Sets the camera used by detect() and pose(); the image size must match it.
    int setCamera(const CameraParam& param);
    const CameraParam& camera() const;

    // Loads a pattern file; returns its id (0, 1, ... in load order) or -1 (missing file,
    // empty name, short or non-numeric data, 50 patterns already loaded).
    int loadPattern(const char* path);
    int loadPatternFromMemory(const char* text, std::size_t length, const char* name);
    int addPattern(const Pattern& pattern);  // id or -1 when 50 are loaded
    int patternCount() const;

    // Finds markers: pixels with (B+G+R)/3 < threshold are dark. With kThresholdAuto the
    // limit is chosen per region of the frame instead (the middle of the darkest and brightest
    // level around it), so a border is found wherever it is darker than its surroundings:
    // uneven light, shadows, hot spots, vignetting. The list is owned by the
    // tracker and valid until the next detect(). Squares whose dark region touches the image
    // edge are not reported; two markers printed edge to edge are split and both reported. Returns 0, or -1 (no camera set, image
    // size differs from the camera's, bad image).
    int detect(const VideoImage& image, int threshold, const MarkerDetection** list, int* count);
    std::vector<MarkerDetection> detect(const VideoImage& image, int threshold);

    // Pose of a detection: the 3x4 marker->camera transform (rotation | translation in mm)
    // for a marker of side widthMm whose pattern centre is at centre (mm, marker frame).
    // Iteratively refines the corner reprojection error; returns the RMS corner error in
    // ideal pixels (>= 0), or -1 when no pose exists (trans untouched). Depends only on its
    // inputs.
    double pose(const MarkerDetection& detection, const double centre[2], double widthMm, double trans[3][4]) const;
    // The same, starting from the previous frame's pose of the same marker (less jitter
    // when the marker is small and seen head-on).
    double poseContinue(const MarkerDetection& detection, const double previous[3][4], const double centre[2],
                        double widthMm, double trans[3][4]) const;

    // Samples the inner pattern (16x16 BGR, upright as given by dir) of a detection.
    int samplePattern(const VideoImage& image, const MarkerDetection& detection, std::uint8_t bgr[16][16][3]) const;

    // Minimum confidence for an id (below it the id is -1). Default 0.5.
    void setConfidenceFloor(double cf);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------------
// Matrix helpers for 3x4 rigid transforms [R | t].

// Inverse transform; -1 when the rotation part is singular.
int transformInverse(const double in[3][4], double out[3][4]);
// Quaternion (x, y, z, w), w >= 0, and position (t). Rotating by -2*acos(w) (as an angle)
// about (x, y, z) is the rotation part of m; i.e. q is the quaternion of R transposed.
int transformToQuatPos(const double m[3][4], double quat[4], double pos[3]);
// Column-major 4x4 GL matrix with fourth row 0, 0, 0, 1.
void transformToGL(const double m[3][4], double gl[16]);
