#pragma once

// The scene script: a small text file that tells the synthetic scene renderer which markers
// exist, where each one is in every frame, and what the camera image suffers from (noise,
// blur, motion blur, lighting: gradient, shadow bands, hot spots, vignetting; occluders). tools/scenerender/README.md documents the format.
//
// Units: lengths in millimetres, angles in degrees, image positions in pixels (observed
// image coordinates, pixel centres at integers), grey levels 0..255.

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>
#include <vector>

// How the marker's picture is given.
enum class MarkerImageKind {
    Pattern,  // the inner pattern only; the renderer adds the black border (a quarter of the side each edge)
    Face,     // the whole square face, black border included, used as it is
};

struct ScriptMarker {
    std::string name;
    MarkerImageKind kind = MarkerImageKind::Pattern;
    std::string imagePath;  // as written, resolved against the script's folder
    double width = 80.0;    // side of the black square, mm
    double margin = 0.25;   // white quiet zone on each side, fraction of width
    int line = 0;
};

// One pose key: from this frame on (until the next key of the marker) the marker is at this
// pose; between two keys the pose is interpolated (translation linearly, rotation by slerp).
struct ScriptPoseKey {
    int frame = 0;
    int marker = 0;         // index into SceneScript::markers
    bool hidden = false;    // a "hide" key: the marker is not drawn from this frame until its next key
    cv::Vec3d translation;  // mm, camera frame (x right, y down, z forward)
    cv::Vec3d angles;       // degrees: rx, ry, rz about the marker's own axes; 0,0,0 faces the camera upright
};

struct ScriptOccluder {
    int firstFrame = 0;
    int lastFrame = 0;
    int marker = -1;  // -1: rectangle in image pixels; else rectangle on that marker's plane, mm from its centre
    cv::Vec4d rect;   // x0, y0, x1, y1
    double grey = 60.0;
};

// A soft shadow band over the whole clip (see RenderShadow): positions in observed pixels.
struct ScriptShadow {
    double amount = 0.5;  // 0..1
    double x = 0, y = 0;  // a point on the band's centre line, pixels
    double angle = 0;     // degrees
    double width = 60;    // pixels
    double soft = 20;     // pixels
};

// A bright spot over the whole clip (see RenderHotSpot).
struct ScriptHotSpot {
    double x = 0, y = 0;  // centre, pixels
    double radius = 80;   // pixels
    double gain = 1.0;    // extra light relative to the surface's brightness
    double add = 100;     // grey levels of glare at the centre
};

struct SceneScript {
    int frames = 0;  // 0: one more than the last key's frame
    double fps = 30.0;
    std::string backgroundPath;  // empty: plain grey or checker
    double backgroundGrey = 128.0;
    int backgroundChecker = 0;            // square size in pixels, 0 for plain
    double noise = 0.0;                   // Gaussian noise sigma, grey levels
    double blur = 0.0;                    // Gaussian blur sigma, pixels
    double gradient = 0.0;                // brightness loss across the image, 0..1
    double gradientAngle = 0.0;           // direction in which it gets darker, degrees (0: to the right, 90: down)
    std::vector<ScriptShadow> shadows;    // soft shadow bands
    std::vector<ScriptHotSpot> hotSpots;  // bright spots, clipped at white
    double vignette = 0.0;                // brightness lost in the image corners, 0..1
    double motionBlur = 0.0;              // length of a straight motion smear, pixels
    double motionAngle = 0.0;             // its direction, degrees (0: along x, 90: along y)
    unsigned seed = 1;
    std::vector<ScriptMarker> markers;
    std::vector<ScriptPoseKey> keys;  // sorted by marker, then frame
    std::vector<ScriptOccluder> occluders;

    int frameCount() const;
};

// Parses a script from bytes. On failure returns false and sets error to
// "<sourceName>:<line>: <what is wrong>".
bool parseSceneScript(const char* data, std::size_t length, const std::string& sourceName, SceneScript& script,
                      std::string& error);
bool loadSceneScript(const std::string& path, SceneScript& script, std::string& error);

// Rotation of a marker (marker frame -> camera frame) for the script's angles:
// R = diag(1, -1, -1) * Rx(rx) * Ry(ry) * Rz(rz).
cv::Matx33d markerRotation(const cv::Vec3d& anglesDeg);

// The pose of marker index m in the given frame; false when it is not shown then.
bool scriptPoseAt(const SceneScript& script, int marker, int frame, cv::Matx33d& rotation, cv::Vec3d& translation);

// Rotation interpolation: slerp between two rotations, t in 0..1.
cv::Matx33d slerpRotation(const cv::Matx33d& a, const cv::Matx33d& b, double t);
