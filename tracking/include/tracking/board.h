#pragma once

// Marker boards: several markers printed on one card, each at a known pose on it, act as one
// anchor. The board's pose comes from one fit over every corner of every member seen, so a
// board keeps its pose while any member is seen and is steadier the more are seen. A member
// whose corners do not fit the declared layout (turned, moved, the wrong card) makes the fit
// fail its error bound, and the board is refused rather than shown wrongly.
// Pure geometry on ideal pixel coordinates; no GL.

#include <array>
#include <vector>

#include "tracking/tracking.h"

// Where a member sits on its board: the marker -> board transform (rotation | translation in
// mm) from x, y, z (mm) and the turns rx, ry, rz (degrees) about the board's axes, applied
// x first, then y, then z: R = Rz * Ry * Rx.
void boardPoseFromXyzRpy(const double xyzRpy[6], double onBoard[3][4]);
void boardPoseToXyzRpy(const double onBoard[3][4], double xyzRpy[6]);

// One member seen in a frame.
struct BoardSighting {
    const MarkerDetection* detection = nullptr;  // its detection (corners, dir)
    double onBoard[3][4] = {};                   // marker -> board transform, mm
    double widthMm = 80;                         // marker side, mm
    bool hasPose = false;                        // pose below is the member's own pose this frame
    double pose[3][4] = {};                      // marker -> camera transform, mm (a start for the fit)
};

struct BoardFitResult {
    double rmsPx = -1;       // RMS corner error over every corner (ideal pixels); -1: no pose
    int worst = -1;          // index of the sighting whose corners fit worst
    double worstRmsPx = -1;  // its RMS corner error, pixels
};

// The board -> camera transform that best fits every corner of every sighting (K: the camera
// intrinsics, cameraIntrinsics), started from each sighting's own pose and, when given, from
// `previous` (the board's last pose). Returns false when no pose exists (no sighting, corners
// not finite, no start).
bool fitBoardPose(const double K[3][3], const std::vector<BoardSighting>& seen, const double previous[3][4],
                  double boardToCamera[3][4], BoardFitResult* result);

// How one member's layout was learned: the frames averaged, the frames left out as far off
// (a flipped planar solution, a misread marker) and how far the averaged ones lie from the
// result, so a user can tell whether to film more sides.
struct BoardLearnStats {
    int used = 0;          // frames averaged
    int dropped = 0;       // frames left out as far off
    double spreadMm = 0;   // weighted RMS distance of the averaged positions from the result, mm
    double spreadDeg = 0;  // weighted RMS angle of the averaged rotations from the result, degrees
};

// Learning a layout: the members' poses seen together in many frames, each expressed relative
// to the reference member and averaged robustly (translation by a trimmed mean around the
// median, rotation as a rotation: a quaternion mean around the median-nearest sample, far
// samples left out). A frame counts by how well it fixes the pair: a marker's pose error
// shrinks with its side in pixels, so a pair seen small or far off counts less.
class BoardLayoutLearner {
public:
    explicit BoardLayoutLearner(int members) : samples_(static_cast<std::size_t>(members)) {}
    // One frame: poses[m] is member m's marker -> camera transform or nullptr when not seen;
    // sidesPx[m] (optional) its apparent side in pixels, which weighs the frame (equal weights
    // when absent). Frames without the reference member (0) teach nothing.
    void addFrame(const std::vector<const double (*)[4]>& poses, const std::vector<double>& sidesPx = {});
    // Frames in which member m was seen with the reference.
    int samples(int member) const;
    // Member m's marker -> board transform (the board frame is the reference member's); false
    // when m was never seen with the reference. `stats` (optional) tells how it was learned.
    bool layout(int member, double onBoard[3][4], BoardLearnStats* stats = nullptr) const;
    // The widest angle (degrees) between two directions from which the reference member was
    // seen with another member: about 0 for one still view, 40 or more for a card filmed
    // tilted to both sides.
    double viewRangeDeg() const;

private:
    // quaternion x, y, z, w, position (mm) and weight
    std::vector<std::vector<std::array<double, 8>>> samples_;
    std::vector<std::array<double, 3>> viewDirections_;  // unit vector to the camera, reference frame
};
