#pragma once

// Steadying a marker's pose over time: a speed-adaptive low-pass filter for still markers that
// must not tremble and moving ones that must not lag; the choice between the two planar pose
// solutions that continues the previous pose; holding the last pose while a marker is covered.
// Pure logic on 3x4 marker->camera transforms (rotation | translation in mm); no GL.

#include <cstdint>

#include "tracking/tracking.h"

// Tuning of the filter. The cut-off frequency rises with the pose's speed: still, it is
// minCutoffHz (strong smoothing); moving, minCutoffHz + beta * speed^2 (little lag).
struct PoseFilterTuning {
    double minCutoffHz = 0.1;        // Hz: cut-off of a still pose
    double depthCutoffRatio = 0.5;   // the depth's cut-off while still, as a share of minCutoffHz
    double beta = 0.002;             // Hz per (mm/s)^2: how fast the cut-off rises with speed
    double derivCutoffHz = 10.0;     // Hz: cut-off of the velocity, the derivative of the filtered pose
    double predictionSpeed = 100.0;  // mm/s: a velocity well above this is followed without lag
    double scatterCutoffHz = 0.5;    // Hz: how fast the usual scatter of the measurement is learned
    double initialScatterMm = 0.3;   // mm: the scatter assumed until it is learned
    // A measurement further than this many times its scatter from the prediction opens the
    // filter: for the translation, and for the turn, whose scatter has longer tails (a marker
    // seen nearly head on has a poorly pinned tilt).
    double scatterMargin = 3.0;
    double turnMargin = 4.0;
    double leverMm = 200.0;         // mm: a turn's speed counts as the speed of a point this far from the centre
    double minStepSeconds = 0.001;  // s: shorter (or equal, or backward) steps count as this long
    double maxStepSeconds = 0.5;    // s: a longer gap (a paused video, a lost marker) seeds the filter anew
};

// One marker's filter. Rotation is filtered as a rotation (unit quaternion, shortest arc);
// translation as the direction of the marker's centre (x/z, y/z) and its depth z (mm), since
// the corners measure the depth far less precisely. The velocity is taken from the filtered
// signal, as the change of the filtered pose over the step, smoothed; the pose is carried along
// by it before it is pulled toward the measurement. Each part (across the view, depth, turn)
// opens with its own speed in mm/s: the velocity's, or the miss of the prediction over the step
// when that miss stands out of the part's learned scatter. After a seed or a move each part
// settles as a running mean of the poses since, until its cut-off takes over.
class PoseFilter {
public:
    PoseFilter() = default;
    explicit PoseFilter(const PoseFilterTuning& tuning) : tuning_(tuning) {}

    // Filters the pose measured at `seconds` (a clock that only needs to be consistent within
    // one filter) into `shown`. The first pose, or one after reset() or after a gap longer
    // than maxStepSeconds, is passed through and seeds the filter.
    void update(const double measured[3][4], double seconds, double shown[3][4]);
    // Forgets the past: the next pose seeds the filter.
    void reset() { seeded_ = false; }
    bool seeded() const { return seeded_; }
    const PoseFilterTuning& tuning() const { return tuning_; }

private:
    PoseFilterTuning tuning_;
    bool seeded_ = false;
    // One part of the pose, opened by its own speed: across the view, the depth, the turn.
    struct Channel {
        double scatter = 0;    // mean square miss of the prediction by the measurement, mm²
        double smoothing = 1;  // the last smoothing factor: settling starts from it
    };
    void seed(const double q[4], const double ray[2], double depth, double seconds);
    // The part's smoothing factor this step from its velocity's speed (mm/s) and the miss of
    // its prediction (mm); learns its scatter.
    double channelSmoothing(Channel& channel, double speed, double miss, double minCutoffHz, double margin, double dt);

    double lastSeconds_ = 0;   // s
    double quat_[4] = {};      // filtered rotation (x, y, z, w) of the marker->camera rotation
    double ray_[2] = {};       // filtered direction of the marker's centre, x/z and y/z
    double depth_ = 0;         // filtered depth of the marker's centre, mm
    double velocity_[6] = {};  // filtered velocity: direction (1/s), depth (mm/s), turn (rad/s)
    Channel channels_[3];      // across the view, depth, turn
};

// Quaternion (x, y, z, w) of a rotation matrix and back. The quaternion's sign is free.
void rotationToQuat(const double R[3][3], double q[4]);
void quatToRotation(const double q[4], double R[3][3]);
// Spherical interpolation from a to b by t in 0..1 along the shorter arc.
void quatSlerp(const double a[4], const double b[4], double t, double out[4]);
// Angle in degrees between the rotation parts of two transforms.
double rotationAngleDeg(const double a[3][4], const double b[3][4]);

// The angle (degrees) between a fresh pose and the previous one above which a fresh pose is
// taken for the other planar solution, when the continued one fits the corners as well.
constexpr double kPoseFlipAngleDeg = 20.0;

// The pose of a detection that continues `previous` (nullptr: none): the tracker's fresh pose,
// unless it turned by more than kPoseFlipAngleDeg from previous while the pose refined from
// previous fits the corners about as well (the two planar solutions swapped). Returns the RMS
// corner error (ideal pixels) or -1 when no pose exists; *flipped (may be nullptr) says whether
// the continued solution was taken in place of the fresh one.
double poseContinuingPrevious(const MarkerTracker& tracker, const MarkerDetection& detection,
                              const double previous[3][4], const double centre[2], double widthMm, double trans[3][4],
                              bool* flipped);

// What a marker shows when it is not seen: its last pose for holdMs, then fading over fadeMs.
struct HoldTiming {
    std::uint32_t holdMs = 0;  // ms the last pose stays after the marker is lost; 0: none
    std::uint32_t fadeMs = 0;  // ms of fading out after the hold
};

// One marker's steadying over a show: the filter, the last shown pose and when the marker was
// last seen. update() is called once per frame for every marker, seen or not.
class PoseSteadier {
public:
    PoseSteadier() = default;
    PoseSteadier(bool smooth, const PoseFilterTuning& tuning, const HoldTiming& hold)
        : smooth_(smooth), filter_(tuning), hold_(hold)
    {}

    // What to show this frame. `measured` is the frame's pose (nullptr: the marker is not
    // seen), nowMs the frame's tick (ms, wrapping 32-bit). Returns false when nothing is shown;
    // otherwise `shown` is the pose, *opacity 1 while seen or held and falling to 0 over the
    // fade, *held whether the pose is a held one.
    bool update(const double* measured34, std::uint32_t nowMs, double shown[3][4], double* opacity, bool* held);
    // The last pose shown, for continuing the planar solution; nullptr before the first.
    const double (*lastShown() const)[4] { return hasShown_ ? shown_ : nullptr; }
    // The last raw pose that was seen, for continuing the planar solution; nullptr when the
    // marker was not seen in the previous frame.
    const double (*lastMeasured() const)[4] { return seenLast_ ? measured_ : nullptr; }
    // This frame's measured pose as the steadier takes it: `pose` (the tracker's pose of
    // `detection`) stays, unless smoothing is on and it turned by more than kPoseFlipAngleDeg
    // from the last pose seen; then it becomes the planar solution that continues that pose
    // when that fits the corners about as well (poseContinuingPrevious).
    void continuePlanarSolution(const MarkerTracker& tracker, const MarkerDetection& detection, const double centre[2],
                                double widthMm, double pose[3][4]) const;
    bool smoothing() const { return smooth_; }
    // Whether the shown pose may differ from the measured one (filter or hold on).
    bool active() const { return smooth_ || hold_.holdMs > 0 || hold_.fadeMs > 0; }

private:
    bool smooth_ = false;
    PoseFilter filter_;
    HoldTiming hold_;
    bool hasShown_ = false;
    bool seenLast_ = false;         // seen in the previous update
    std::uint32_t lastSeenMs_ = 0;  // tick of the last frame the marker was seen
    std::uint32_t lastTickMs_ = 0;  // tick of the last filtered pose
    double clockSeconds_ = 0;       // s: the filter's clock, advanced by the tick's differences
    double shown_[3][4] = {};
    double measured_[3][4] = {};
};
