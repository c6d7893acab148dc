#pragma once

// A scene script made ready to render (images loaded, renderer built), frame output to a
// video file or image sequence, and the ground-truth file written beside it.

#include "toolkit/scene_render.h"
#include "toolkit/scene_script.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class Scene {
public:
    // Loads the script's pictures (paths relative to the script's folder). On failure
    // returns false and sets error to a line naming the file.
    bool load(const SceneScript& script, const std::string& scriptFolder, const CameraParam& camera, int supersample,
              std::string& error);

    int frameCount() const { return script_.frameCount(); }
    const SceneScript& script() const { return script_; }
    const SceneRenderer& renderer() const { return *renderer_; }

    // Renders frame number `frame`; truth tags are marker indices of the script.
    cv::Mat render(int frame, std::vector<MarkerTruth>* truth) const;

private:
    SceneScript script_;
    std::unique_ptr<SceneRenderer> renderer_;
    std::vector<RenderMarker> markers_;
    cv::Mat background_;
};

// Writes frames to image sequences ("frames/%04d.png", the rule of video/sequence_name.h),
// a single image (.png/.jpg/.bmp, one frame only) or a video file (.avi, .mkv, .mp4).
class FrameWriter {
public:
    FrameWriter();
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;
    // fourcc: empty for the default of the container (.avi MJPG, .mkv FFV1, .mp4 mp4v).
    bool open(const std::string& output, int width, int height, double fps, int frameCount, const std::string& fourcc,
              std::string& error);
    bool write(const cv::Mat& frame, int index, std::string& error);
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The ground-truth file: a header, then one line per drawn marker and frame:
//   frame name inside r00 r01 r02 t0 r10 r11 r12 t1 r20 r21 r22 t2  (pose, marker -> camera, mm)
//         ix0 iy0 ix1 iy1 ix2 iy2 ix3 iy3  (ideal corners: upper-left, upper-right, lower-right, lower-left)
//         ox0 oy0 ... ox3 oy3              (observed corners, same order)
// inside is 1 when all four corners are inside the image.
struct TruthRecord {
    int frame = 0;
    std::string name;
    bool inside = false;
    double pose[3][4] = {};
    double ideal[4][2] = {};
    double observed[4][2] = {};
};

std::string truthHeader(const std::string& camera, int width, int height);
std::string formatTruthLine(int frame, const std::string& name, const MarkerTruth& t);
// Reads a truth file's text; lines starting with '#' are skipped. False with a line-numbered error.
bool parseTruth(const std::string& text, std::vector<TruthRecord>& out, std::string& error);
bool loadTruth(const std::string& path, std::vector<TruthRecord>& out, std::string& error);

// Where the truth goes by default: beside the output ("frames/%04d.png" -> "frames/truth.txt",
// "clip.avi" -> "clip.truth.txt").
std::string defaultTruthPath(const std::string& output);
