#include "tracking/pose_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;
// mm: a pose whose centre is not this far in front of the camera cannot be filtered by its
// direction and depth; it is passed through and seeds the filter.
constexpr double kMinDepthMm = 1e-3;

// Smoothing factor of a first-order low-pass with cut-off `hz` over a step of `dt` seconds.
double smoothingFactor(double hz, double dt)
{
    const double tau = 1.0 / (2.0 * kPi * hz);
    return 1.0 / (1.0 + tau / dt);
}

double quatDot(const double a[4], const double b[4]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

// Rotation vector (axis times angle, radians) of the turn from a to b, along the shorter arc.
void rotationVectorBetween(const double a[4], const double b[4], double out[3])
{
    // d = b * conj(a)
    const double ax = -a[0], ay = -a[1], az = -a[2], aw = a[3];
    double d[4] = {b[3] * ax + b[0] * aw + b[1] * az - b[2] * ay, b[3] * ay - b[0] * az + b[1] * aw + b[2] * ax,
                   b[3] * az + b[0] * ay - b[1] * ax + b[2] * aw, b[3] * aw - b[0] * ax - b[1] * ay - b[2] * az};
    if (d[3] < 0)
        for (double& v : d) v = -v;
    const double sine = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double angle = 2.0 * std::atan2(sine, d[3]);
    const double scale = sine > 1e-12 ? angle / sine : 2.0;
    for (int i = 0; i < 3; ++i) out[i] = d[i] * scale;
}

void copyTransform(const double from[3][4], double to[3][4]) { std::memcpy(to, from, sizeof(double) * 12); }

// out = a * b (the turn b, then a).
void quatMultiply(const double a[4], const double b[4], double out[4])
{
    out[0] = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
    out[1] = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
    out[2] = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
    out[3] = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
}

// Unit quaternion of a rotation vector (axis times angle, radians).
void quatFromRotationVector(const double v[3], double q[4])
{
    const double angle = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double s = angle > 1e-12 ? std::sin(angle / 2) / angle : 0.5;
    for (int i = 0; i < 3; ++i) q[i] = v[i] * s;
    q[3] = std::cos(angle / 2);
}

bool finiteTransform(const double m[3][4])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(m[r][c])) return false;
    return true;
}

}  // namespace

void rotationToQuat(const double R[3][3], double q[4])
{
    // Shepperd's method: the largest of the four candidates keeps the division well conditioned.
    const double trace = R[0][0] + R[1][1] + R[2][2];
    if (trace > 0) {
        const double s = 2.0 * std::sqrt(trace + 1.0);
        q[3] = 0.25 * s;
        q[0] = (R[2][1] - R[1][2]) / s;
        q[1] = (R[0][2] - R[2][0]) / s;
        q[2] = (R[1][0] - R[0][1]) / s;
    } else if (R[0][0] > R[1][1] && R[0][0] > R[2][2]) {
        const double s = 2.0 * std::sqrt(1.0 + R[0][0] - R[1][1] - R[2][2]);
        q[3] = (R[2][1] - R[1][2]) / s;
        q[0] = 0.25 * s;
        q[1] = (R[0][1] + R[1][0]) / s;
        q[2] = (R[0][2] + R[2][0]) / s;
    } else if (R[1][1] > R[2][2]) {
        const double s = 2.0 * std::sqrt(1.0 + R[1][1] - R[0][0] - R[2][2]);
        q[3] = (R[0][2] - R[2][0]) / s;
        q[0] = (R[0][1] + R[1][0]) / s;
        q[1] = 0.25 * s;
        q[2] = (R[1][2] + R[2][1]) / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 + R[2][2] - R[0][0] - R[1][1]);
        q[3] = (R[1][0] - R[0][1]) / s;
        q[0] = (R[0][2] + R[2][0]) / s;
        q[1] = (R[1][2] + R[2][1]) / s;
        q[2] = 0.25 * s;
    }
    const double n = std::sqrt(quatDot(q, q));
    for (int i = 0; i < 4; ++i) q[i] /= n;
}

void quatToRotation(const double q[4], double R[3][3])
{
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    R[0][0] = 1 - 2 * (y * y + z * z);
    R[0][1] = 2 * (x * y - z * w);
    R[0][2] = 2 * (x * z + y * w);
    R[1][0] = 2 * (x * y + z * w);
    R[1][1] = 1 - 2 * (x * x + z * z);
    R[1][2] = 2 * (y * z - x * w);
    R[2][0] = 2 * (x * z - y * w);
    R[2][1] = 2 * (y * z + x * w);
    R[2][2] = 1 - 2 * (x * x + y * y);
}

void quatSlerp(const double a[4], const double b[4], double t, double out[4])
{
    double target[4] = {b[0], b[1], b[2], b[3]};
    double d = quatDot(a, b);
    if (d < 0) {  // the shorter arc
        for (double& v : target) v = -v;
        d = -d;
    }
    double wa = 1.0 - t, wb = t;
    if (d < 0.9995) {
        const double theta = std::acos(d);
        const double s = std::sin(theta);
        wa = std::sin((1.0 - t) * theta) / s;
        wb = std::sin(t * theta) / s;
    }
    for (int i = 0; i < 4; ++i) out[i] = wa * a[i] + wb * target[i];
    const double n = std::sqrt(quatDot(out, out));
    for (int i = 0; i < 4; ++i) out[i] /= n;
}

double rotationAngleDeg(const double a[3][4], const double b[3][4])
{
    // trace(Ra^T Rb) = 1 + 2 cos(angle)
    double trace = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) trace += a[r][c] * b[r][c];
    const double cosine = std::clamp((trace - 1.0) / 2.0, -1.0, 1.0);
    return std::acos(cosine) * 180.0 / kPi;
}

void PoseFilter::seed(const double q[4], const double ray[2], double depth, double seconds)
{
    std::memcpy(quat_, q, sizeof quat_);
    std::memcpy(ray_, ray, sizeof ray_);
    depth_ = depth;
    std::fill(std::begin(velocity_), std::end(velocity_), 0.0);
    for (Channel& c : channels_) {
        c.scatter = tuning_.initialScatterMm * tuning_.initialScatterMm;
        c.smoothing = 1.0;
    }
    lastSeconds_ = seconds;
}

double PoseFilter::channelSmoothing(Channel& channel, double speed, double miss, double minCutoffHz, double margin,
                                    double dt)
{
    // Only a slow part's misses within the margin teach the scatter: a start, a stop or a
    // reversal, and a moving part's velocity lagging behind, must not widen it, or the next
    // start would go unnoticed.
    const double floor2 = tuning_.predictionSpeed * tuning_.predictionSpeed;
    const double margin2 = margin * margin;
    const double scatter = std::sqrt(channel.scatter);
    if (speed * speed < floor2)
        channel.scatter += smoothingFactor(tuning_.scatterCutoffHz, dt) *
                           (std::min(miss * miss, margin2 * channel.scatter) - channel.scatter);
    // How far the measurement leaves the prediction beyond its usual scatter, as a speed: a
    // start, a stop or a reversal leaves the prediction at once, long before the filtered
    // velocity notices; noise stays within the scatter and does not open the filter.
    if (miss > margin * scatter) speed = std::max(speed, miss / dt);
    double alpha = smoothingFactor(minCutoffHz + tuning_.beta * speed * speed, dt);
    // Settling: after a seed or a move the part averages the poses since, as a running mean
    // (a factor of at least 1/2, 1/3, 1/4, ...), until its cut-off takes over. A still marker
    // then settles on the mean of what was seen instead of lingering for seconds near the first
    // noisy pose.
    alpha = std::max(alpha, channel.smoothing / (1.0 + channel.smoothing));
    channel.smoothing = alpha;
    return alpha;
}

void PoseFilter::update(const double measured[3][4], double seconds, double shown[3][4])
{
    double R[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R[r][c] = measured[r][c];
    double q[4];
    rotationToQuat(R, q);
    // Translation as the direction of the marker's centre (x/z, y/z) and its depth z (mm): the
    // corners pin the direction down far better than the distance along it, and a marker moving
    // across the view keeps its depth, so each is filtered with its own speed and scatter.
    const double depth = measured[2][3];
    const double ray[2] = {measured[0][3] / depth, measured[1][3] / depth};

    const double step = seconds - lastSeconds_;
    if (!seeded_ || !(step <= tuning_.maxStepSeconds) || !finiteTransform(measured) || !(depth > kMinDepthMm)) {
        seed(q, ray, depth, seconds);
        seeded_ = finiteTransform(measured) && depth > kMinDepthMm;
        copyTransform(measured, shown);
        return;
    }
    // A step shorter than minStepSeconds (a repeated or backward tick) still filters, but says
    // nothing about the speed: a velocity taken over it would be noise divided by almost nothing.
    const bool timedStep = step >= tuning_.minStepSeconds;
    const double dt = std::max(step, tuning_.minStepSeconds);
    lastSeconds_ = seconds;

    // Speeds of the filtered velocity, mm/s: across the view at the marker's depth, along the
    // depth, and a turn as the speed of a point at the lever.
    const double speedL = depth_ * std::hypot(velocity_[0], velocity_[1]);
    const double speedD = std::fabs(velocity_[2]);
    const double speedR =
        std::sqrt(velocity_[3] * velocity_[3] + velocity_[4] * velocity_[4] + velocity_[5] * velocity_[5]) *
        tuning_.leverMm;
    // Where the pose would be now if it kept its filtered velocity, so a steadily moving marker
    // is followed without lag. The velocity counts only as far as it stands out of the noise
    // (weight speed² / (speed² + predictionSpeed²)): fed back while still, the noise in it would
    // undo much of the smoothing.
    const double floor2 = tuning_.predictionSpeed * tuning_.predictionSpeed + 1e-12;
    const double weightL = speedL * speedL / (speedL * speedL + floor2);
    const double weightD = speedD * speedD / (speedD * speedD + floor2);
    const double weightR = speedR * speedR / (speedR * speedR + floor2);
    const double predictedRay[2] = {ray_[0] + weightL * velocity_[0] * dt, ray_[1] + weightL * velocity_[1] * dt};
    const double predictedDepth = depth_ + weightD * velocity_[2] * dt;
    double spin[3];
    for (int i = 0; i < 3; ++i) spin[i] = weightR * velocity_[3 + i] * dt;
    double turnQuat[4], predictedQuat[4];
    quatFromRotationVector(spin, turnQuat);
    quatMultiply(turnQuat, quat_, predictedQuat);

    // The misses of the prediction, mm.
    const double missL = predictedDepth * std::hypot(ray[0] - predictedRay[0], ray[1] - predictedRay[1]);
    const double missD = std::fabs(depth - predictedDepth);
    double missedTurn[3];
    rotationVectorBetween(predictedQuat, q, missedTurn);
    const double missR =
        std::sqrt(missedTurn[0] * missedTurn[0] + missedTurn[1] * missedTurn[1] + missedTurn[2] * missedTurn[2]) *
        tuning_.leverMm;

    // Each part opens with its own speed: a marker sliding across the view keeps its depth and
    // orientation steady, and the other way round. The depth, the noisiest part, has the lower
    // cut-off while still.
    const double alphaL = channelSmoothing(channels_[0], speedL, missL, tuning_.minCutoffHz, tuning_.scatterMargin, dt);
    const double alphaD = channelSmoothing(channels_[1], speedD, missD, tuning_.minCutoffHz * tuning_.depthCutoffRatio,
                                           tuning_.scatterMargin, dt);
    const double alphaR = channelSmoothing(channels_[2], speedR, missR, tuning_.minCutoffHz, tuning_.turnMargin, dt);
    double nextRay[2], nextQuat[4];
    for (int i = 0; i < 2; ++i) nextRay[i] = predictedRay[i] + alphaL * (ray[i] - predictedRay[i]);
    const double nextDepth = predictedDepth + alphaD * (depth - predictedDepth);
    quatSlerp(predictedQuat, q, alphaR, nextQuat);

    // The velocity is the derivative of the filtered pose, itself low-passed.
    if (timedStep) {
        const double derivAlpha = smoothingFactor(tuning_.derivCutoffHz, dt);
        double turned[3];
        rotationVectorBetween(quat_, nextQuat, turned);
        const double change[6] = {
            nextRay[0] - ray_[0], nextRay[1] - ray_[1], nextDepth - depth_, turned[0], turned[1], turned[2]};
        for (int i = 0; i < 6; ++i) velocity_[i] += derivAlpha * (change[i] / dt - velocity_[i]);
    }
    std::memcpy(ray_, nextRay, sizeof ray_);
    depth_ = nextDepth;
    std::memcpy(quat_, nextQuat, sizeof quat_);

    double Rs[3][3];
    quatToRotation(quat_, Rs);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) shown[r][c] = Rs[r][c];
    shown[0][3] = ray_[0] * depth_;
    shown[1][3] = ray_[1] * depth_;
    shown[2][3] = depth_;
}

double poseContinuingPrevious(const MarkerTracker& tracker, const MarkerDetection& detection,
                              const double previous[3][4], const double centre[2], double widthMm, double trans[3][4],
                              bool* flipped)
{
    if (flipped != nullptr) *flipped = false;
    double fresh[3][4];
    const double freshError = tracker.pose(detection, centre, widthMm, fresh);
    if (freshError < 0) return -1;
    copyTransform(fresh, trans);
    if (previous == nullptr || rotationAngleDeg(fresh, previous) <= kPoseFlipAngleDeg) return freshError;

    double continued[3][4];
    const double continuedError = tracker.poseContinue(detection, previous, centre, widthMm, continued);
    // The continued solution must fit the corners about as well and really be the other one
    // (closer to the previous pose); a marker that truly turned fast keeps its fresh pose.
    if (continuedError < 0 || continuedError > freshError * 1.5 + 0.1) return freshError;
    if (rotationAngleDeg(continued, previous) >= rotationAngleDeg(fresh, previous)) return freshError;
    copyTransform(continued, trans);
    if (flipped != nullptr) *flipped = true;
    return continuedError;
}

void PoseSteadier::continuePlanarSolution(const MarkerTracker& tracker, const MarkerDetection& detection,
                                          const double centre[2], double widthMm, double pose[3][4]) const
{
    const auto previous = lastMeasured();
    if (!smooth_ || previous == nullptr || rotationAngleDeg(pose, previous) <= kPoseFlipAngleDeg) return;
    double continued[3][4];
    if (poseContinuingPrevious(tracker, detection, previous, centre, widthMm, continued, nullptr) >= 0.0)
        copyTransform(continued, pose);
}

bool PoseSteadier::update(const double* measured34, std::uint32_t nowMs, double shown[3][4], double* opacity,
                          bool* held)
{
    *opacity = 1.0;
    *held = false;
    if (measured34 != nullptr) {
        const auto measured = reinterpret_cast<const double(*)[4]>(measured34);
        if (smooth_) {
            // A marker seen again starts afresh where it is, not sliding in from the old pose.
            if (!seenLast_) filter_.reset();
            // The tick wraps; its difference does not.
            clockSeconds_ += filter_.seeded() ? static_cast<std::uint32_t>(nowMs - lastTickMs_) / 1000.0 : 0.0;
            lastTickMs_ = nowMs;
            filter_.update(measured, clockSeconds_, shown);
        } else {
            copyTransform(measured, shown);
        }
        copyTransform(measured, measured_);
        copyTransform(shown, shown_);
        hasShown_ = true;
        seenLast_ = true;
        lastSeenMs_ = nowMs;
        return true;
    }

    seenLast_ = false;
    if (!hasShown_ || (hold_.holdMs == 0 && hold_.fadeMs == 0)) return false;
    const std::uint32_t lost = nowMs - lastSeenMs_;  // ms
    if (lost >= hold_.holdMs + hold_.fadeMs) {
        hasShown_ = false;
        return false;
    }
    copyTransform(shown_, shown);
    *held = true;
    if (lost > hold_.holdMs && hold_.fadeMs > 0)
        *opacity = 1.0 - static_cast<double>(lost - hold_.holdMs) / static_cast<double>(hold_.fadeMs);
    return true;
}
