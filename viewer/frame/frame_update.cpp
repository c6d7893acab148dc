/*
 * Turns one frame's detections into the finished record that the drawing passes read.
 * computeMarkerPoses picks the best detection of each marker and measures its pose; updateFrame
 * then steadies those poses, alone or through boards, and adds matrices, playback frames and draw
 * orders. updateFrame reads state.markerPoses, so that list must already hold the poses measured
 * from the same detection list, in ascending marker order. Shared settings, playback and texts are
 * touched under SharedStateLock, while steadying and sorting run outside it. setupSteadiers and
 * setupBoards prepare the filters beforehand from what readSteadySettings returns.
 */
#include "frame_update.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "action_playback.h"
#include "common/setting_values.h"
#include "display/display_options.h"

namespace {

constexpr double kPatternCentre[2] = {0.0, 0.0};              // mm
constexpr float kGroundPlane[4] = {0.0f, 0.0f, 1.0f, 0.99f};  // z = -0.99 mm

// The current action's settings of marker i, or none (a marker without actions). Caller holds
// SharedStateLock.
const ActionSettings* currentSettings(const std::vector<MarkerEntry>& markers, const SharedState& shared, int i)
{
    // The two tables are sized apart, so the index must fit both before either is read.
    if (i < 0 || i >= static_cast<int>(markers.size()) || i >= static_cast<int>(shared.markerControls.size()))
        return nullptr;
    const MarkerEntry& m = markers[i];
    const std::vector<ActionSettings>& settings = shared.markerControls[i].settings;
    // A current action without settings gives null too; callers then use the bare pose and cast no
    // shadow.
    if (m.actionCount <= 0 || m.currentAction < 0 || m.currentAction >= static_cast<int>(settings.size()))
        return nullptr;
    return &settings[m.currentAction];
}

void copyTransform(const double from[3][4], double to[3][4]) { std::memcpy(to, from, sizeof(double) * 12); }

// A board's pose this frame, as shown: fitted over its members' corners and steadied.
struct BoardShown {
    bool shows = false;
    // The fit was refused this frame; members that were seen then show their own poses.
    bool refused = false;
    double transform[3][4] = {};  // board -> camera, mm
    double opacity = 1.0;
    bool held = false;
};

// Fits each board to its seen members and steadies the result, so that entry b belongs to
// state.boards[b]. Also fills boardOf, which maps a marker to its board and stays -1 for the rest;
// a marker listed in two boards ends up with the later one.
std::vector<BoardShown> steadyBoards(std::uint32_t now, const MarkerDetection* list, int count,
                                     const ViewerConfig& config, MainThreadState& state, std::vector<int>& boardOf)
{
    std::vector<BoardShown> shown(state.boards.size());
    if (state.boards.empty()) return shown;
    double K[3][3];
    cameraIntrinsics(state.tracker.camera(), K);
    for (std::size_t b = 0; b < state.boards.size(); ++b) {
        BoardTracking& tracking = state.boards[b];
        const std::vector<int>& members = tracking.board.members;
        // Both lists run parallel to members, null where a member was not seen. They point into
        // state.markerPoses and list, so neither may change before the fit is done.
        std::vector<const double(*)[4]> poses(members.size(), nullptr);
        std::vector<const MarkerDetection*> detections(members.size(), nullptr);
        for (std::size_t k = 0; k < members.size(); ++k) {
            if (members[k] < static_cast<int>(boardOf.size()))
                boardOf[static_cast<std::size_t>(members[k])] = static_cast<int>(b);
            for (const MarkerPose& p : state.markerPoses) {
                if (p.markerIndex != members[k] || p.detection < 0 || p.detection >= count) continue;
                poses[k] = p.markerTransform;
                detections[k] = &list[p.detection];
            }
        }
        const BoardFrame frame = fitBoard(K, config.patternWidths, poses, detections, tracking);
        if (frame.newRefusal) {
            std::printf("%s\n", refusalLine(tracking.board, frame).c_str());
            std::fflush(stdout);
        }
        BoardShown& s = shown[b];
        s.refused = frame.refused;
        // The steadier is updated even without a fit, with null for the pose, so that its hold and
        // fade can run on.
        s.shows =
            tracking.steadier.update(frame.fitted ? &frame.raw[0][0] : nullptr, now, s.transform, &s.opacity, &s.held);
    }
    return shown;
}

// Writes a after b, both taken with an implied last row 0 0 0 1, so a's own offset enters in
// column 3 alone. With a unrotated and shifted by 10 in x, and b's x offset 5, out[0][3] is 5 + 10
// = 15. out must be neither a nor b, as it is written while both are still read.
void compose(const double a[3][4], const double b[3][4], double out[3][4])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + (j == 3 ? a[i][3] : 0.0);
}

// Builds the shown list's poses: every marker seen this frame or still held; a board's members
// from the board's pose while the board shows, seen or not.
void steadyPoses(std::uint32_t now, const MarkerDetection* list, int count, const ViewerConfig& config,
                 MainThreadState& state)
{
    const int n = static_cast<int>(std::min(config.patternIds.size(), config.patternWidths.size()));
    // Grows but never shrinks, so the steadiers already there keep their history.
    if (static_cast<int>(state.steadiers.size()) < n) state.steadiers.resize(static_cast<std::size_t>(n));
    state.frame.markers.clear();
    std::vector<int> boardOf(static_cast<std::size_t>(n), -1);
    const std::vector<BoardShown> boards = steadyBoards(now, list, count, config, state, boardOf);
    // Markers and poses are both walked upwards by marker index, so one pass pairs them; a pose
    // out of order would be passed over and its marker taken as unseen.
    std::size_t next = 0;
    for (int i = 0; i < n; ++i) {
        while (next < state.markerPoses.size() && state.markerPoses[next].markerIndex < i) ++next;
        const MarkerPose* seen = next < state.markerPoses.size() && state.markerPoses[next].markerIndex == i
                                     ? &state.markerPoses[next]
                                     : nullptr;
        PoseSteadier& steadier = state.steadiers[static_cast<std::size_t>(i)];
        double own[3][4];  // the marker's own pose this frame, continuing its planar solution
        if (seen != nullptr) {
            copyTransform(seen->markerTransform, own);
            if (seen->detection >= 0 && seen->detection < count)
                steadier.continuePlanarSolution(state.tracker, list[seen->detection], kPatternCentre,
                                                config.patternWidths[i], own);
        }
        // Every marker's own steadier follows it, also while its board shows it: when the board
        // is refused, the member goes on from where it is, not sliding in from where it was.
        FrameMarker record;
        const bool ownShows = steadier.update(seen != nullptr ? &own[0][0] : nullptr, now, record.markerTransform,
                                              &record.opacity, &record.held);
        const int b = boardOf[static_cast<std::size_t>(i)];
        // A refused board leaves its seen members to their own poses: each is right by itself.
        if (b >= 0 && !(boards[b].refused && seen != nullptr)) {
            // An unseen member of a refused board comes here too, and follows the board's pose for
            // as long as the board still shows.
            const BoardShown& board = boards[static_cast<std::size_t>(b)];
            if (!board.shows) continue;
            const BoardTracking& tracking = state.boards[static_cast<std::size_t>(b)];
            const auto& members = tracking.board.members;
            // The search cannot miss: boardOf names this board because the marker is among its
            // members.
            const std::size_t k =
                static_cast<std::size_t>(std::find(members.begin(), members.end(), i) - members.begin());
            double onBoard[3][4];
            std::memcpy(onBoard, tracking.board.onBoard[k].data(), sizeof onBoard);
            // Replaces the pose that the marker's own steadier wrote above.
            compose(board.transform, onBoard, record.markerTransform);
            if (seen != nullptr) copyTransform(seen->markerTransform, record.rawTransform);
            record.opacity = board.opacity;
            record.held = board.held;
            record.markerIndex = i;
            record.detection = seen != nullptr ? seen->detection : -1;
            state.frame.markers.push_back(record);
            continue;
        }
        if (!ownShows) continue;
        // Taken from own, so the raw pose includes the planar solution continued above. A held
        // marker has no raw pose and gets detection -1.
        if (seen != nullptr) copyTransform(own, record.rawTransform);
        record.markerIndex = i;
        record.detection = seen != nullptr ? seen->detection : -1;
        state.frame.markers.push_back(record);
    }
}

// The action's rotation, then its offset, after `view`.
void placeAction(const ActionSettings& s, GlMatrix& view)
{
    view.rotate(s.rotateAngle, s.rotateAxis[0], s.rotateAxis[1], s.rotateAxis[2]);
    view.translate(s.translate[0], s.translate[1], s.translate[2]);
}

// The marker's text as the text pass will draw it; a new picture is taken over once and marked
// for this frame's upload.
void copyText(MarkerText& from, MarkerText& to)
{
    to.baseIndex = from.baseIndex;
    to.textureSize = from.textureSize;
    to.displaySize = from.displaySize;
    std::copy(from.position, from.position + 3, to.position);
    // Clearing the shared flag makes this a single copy, so the caller must hold SharedStateLock.
    // A marker that is not shown never gets here: its flag stays set, and the picture is copied in
    // the first frame that shows it.
    if (from.textureDirty == 1) {
        to.pixels = from.pixels;
        to.textureDirty = 1;
        from.textureDirty = 0;
    }
}

// The text square's matrix: the shown pose with its rotation taken back, so the square faces
// the camera, stood up, then moved by the text's offset.
GlMatrix textView(const double markerTransform[3][4], const MarkerText& text)
{
    GlMatrix view = GlMatrix::fromTransform(markerTransform);
    double inverse[3][4];
    double quat[4] = {0, 0, 0, 1};
    double pos[3];
    // If the inverse fails, quat stays 0 0 0 1 and the angle below comes out as 0.
    if (transformInverse(markerTransform, inverse) == 0) transformToQuatPos(inverse, quat, pos);
    // Rounding can push w just past 1, where acos gives NaN. The turn is twice acos(w), hence 360
    // and not 180 over pi: w = 0.7071 gives acos 0.7854, and so a turn of 90 degrees.
    const double w = std::clamp(quat[3], -1.0, 1.0);
    view.rotate(-std::acos(w) * 360.0 / 3.141592, quat[0], quat[1], quat[2]);
    view.rotate(90.0, 1.0, 0.0, 0.0);
    view.translate(static_cast<float>(text.position[0]), static_cast<float>(text.position[1]),
                   static_cast<float>(text.position[2]));
    return view;
}

// The draw orders and the text matrices, outside the lock.
void finishRecord(const ViewerConfig& config, FrameDrawData& frame)
{
    frame.modelOrder.clear();
    frame.textOrder.clear();
    for (int k = 0; k < static_cast<int>(frame.markers.size()); ++k) {
        FrameMarker& f = frame.markers[k];
        const auto i = static_cast<std::size_t>(f.markerIndex);
        f.groundView = GlMatrix::fromTransform(f.markerTransform);
        f.groundHalfSide = i < config.patternWidths.size() ? static_cast<float>(config.patternWidths[i]) : 0.0f;
        // k indexes frame.markers, so the markers must keep their order from here until they are
        // drawn.
        frame.modelOrder.push_back({k, f.modelView.originDistance()});
        if (!f.hasText) continue;
        // texts[i] exists here, as hasText is set only after updateFrame has sized the list and
        // copied the entry.
        f.textView = textView(f.markerTransform, frame.texts[i]);
        frame.textOrder.push_back({k, f.textView.originDistance()});
    }
    // std::sort works in place, so the frame allocates nothing here.
    std::sort(frame.modelOrder.begin(), frame.modelOrder.end(), compareMarkerDistance);
    std::sort(frame.textOrder.begin(), frame.textOrder.end(), compareMarkerDistance);
    frame.mirrored = windowMirrored();
}

}  // namespace

SteadySettings readSteadySettings(const SettingsFile& ini, int markerCount)
{
    SteadySettings s;
    // The plain SMOOTH switch is the default for the numbered ones. Those count markers from 1,
    // while s.smooth counts from 0, so marker 1 lands in smooth[0].
    const bool smoothAll = readCheckedSwitch(ini, "MARKER", "SMOOTH", false);
    for (int m = 1; m <= markerCount; ++m)
        s.smooth.push_back(readCheckedSwitch(ini, "MARKER", numberedName("SMOOTH", m), smoothAll));
    s.tuning.minCutoffHz = readCheckedDecimal(ini, "MARKER", "SMOOTH_MIN_CUTOFF", s.tuning.minCutoffHz, 0.01, 100.0);
    s.tuning.beta = readCheckedDecimal(ini, "MARKER", "SMOOTH_BETA", s.tuning.beta, 0.0, 100.0);
    s.hold.holdMs = static_cast<std::uint32_t>(readCheckedInt(ini, "MARKER", "HOLD_MS", 0, 0, 60000));
    s.hold.fadeMs = static_cast<std::uint32_t>(readCheckedInt(ini, "MARKER", "FADE_MS", 0, 0, 60000));
    return s;
}

void setupSteadiers(const SteadySettings& settings, MainThreadState& state)
{
    // Starts every filter afresh: poses being held or smoothed by the old steadiers are dropped.
    state.steadiers.clear();
    for (const bool smooth : settings.smooth) state.steadiers.emplace_back(smooth, settings.tuning, settings.hold);
}

void setupBoards(const std::vector<MarkerBoard>& boards, const SteadySettings& settings, MainThreadState& state)
{
    state.boards.clear();
    for (const MarkerBoard& board : boards) {
        // One smoothed member is enough to smooth the whole board: with members 0 and 2 and only
        // marker 2 smoothed, the board is smoothed. A member beyond the settings list counts as
        // not smoothed.
        bool smooth = false;
        for (const int m : board.members)
            smooth = smooth ||
                     (m < static_cast<int>(settings.smooth.size()) && settings.smooth[static_cast<std::size_t>(m)]);
        BoardTracking tracking;
        tracking.board = board;
        tracking.steadier = PoseSteadier(smooth, settings.tuning, settings.hold);
        state.boards.push_back(tracking);
    }
}

bool compareMarkerDistance(const SortedPose& a, const SortedPose& b)
{
    // A strict order (NaN last) keeps the sort well defined whatever the poses hold.
    if (std::isnan(a.distance)) return false;
    // 5 sorts before NaN and NaN never before 5; two NaNs are equal, since the test above answers
    // false both ways.
    if (std::isnan(b.distance)) return true;
    return a.distance < b.distance;
}

// Returns the index of the detection with the marker's pattern id and the highest cf, or -1. On a
// tie the earlier one stays: cf 0.6, 0.9, 0.9 gives index 1. Markers that share a pattern id get
// the same detection.
int findBestDetection(int markerIndex, const std::vector<std::int32_t>& patternIds, const MarkerDetection* list,
                      int count)
{
    if (markerIndex < 0 || markerIndex >= static_cast<int>(patternIds.size()) || list == nullptr) return -1;
    const int id = patternIds[markerIndex];
    int best = -1;
    for (int j = 0; j < count; ++j) {
        if (list[j].id != id) continue;
        if (best == -1 || list[j].cf > list[best].cf) best = j;
    }
    return best;
}

// The tracker's result is negative when no pose was found; the transform is to be used only when
// this returns true.
bool detectionPose(const MarkerTracker& tracker, double widthMm, const MarkerDetection& detection,
                   double transform[3][4])
{
    return tracker.pose(detection, kPatternCentre, widthMm, transform) >= 0.0;
}

// Rebuilds poses with at most one entry per marker, in ascending marker order, which steadyPoses
// relies on to pair them. Markers beyond the shorter of the two pattern lists are left out.
void computeMarkerPoses(const MarkerTracker& tracker, const ViewerConfig& config, const MarkerDetection* list,
                        int count, std::vector<MarkerPose>& poses)
{
    poses.clear();
    const int n = static_cast<int>(std::min(config.patternIds.size(), config.patternWidths.size()));
    for (int i = 0; i < n; ++i) {
        const int best = findBestDetection(i, config.patternIds, list, count);
        if (best == -1) continue;
        MarkerPose record;
        // Without a pose the marker counts as unseen, so its steadier may go on holding the last
        // one.
        if (!detectionPose(tracker, config.patternWidths[i], list[best], record.markerTransform)) continue;
        record.markerIndex = i;
        record.detection = best;
        poses.push_back(record);
    }
}

// Builds d * I - light * plane^T in column-major order, so a point p goes to d * p - (plane . p) *
// light, which lies on the plane. With plane (0, 0, 1, 0.99) and light (0, -1000, 30, 0), d is 30;
// the origin becomes (0, 990, -29.7, 30), which is (0, 33, -0.99) after the division by w. A
// directional light parallel to the plane gives d = 0 and leaves w at 0.
void shadowMatrix(const float plane[4], const float light[4], float out[16])
{
    const float d = plane[0] * light[0] + plane[1] * light[1] + plane[2] * light[2] + plane[3] * light[3];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[c * 4 + r] = (r == c ? d : 0.0f) - light[r] * plane[c];
}

// Fills state.frame for one tick. The detection indices in state.markerPoses must refer to this
// list. The caller must not hold SharedStateLock, as it is taken here and a std::mutex cannot be
// locked twice by one thread.
void updateFrame(std::uint32_t now, const MarkerDetection* list, int count, const ViewerConfig& config,
                 MainThreadState& state, SharedState& shared)
{
    steadyPoses(now, list, count, config, state);
    FrameDrawData& frame = state.frame;
    // Last frame's new pictures were uploaded before its passes.
    for (MarkerText& text : frame.texts) text.textureDirty = 0;
    {
        // Held over the whole marker loop, because advanceAction requires it and the settings
        // pointers used there point into the shared tables.
        std::lock_guard<std::mutex> lock(shared.SharedStateLock);
        for (int k = 0; k < 3; ++k) frame.light[k] = static_cast<float>(shared.lightPosition[k]);
        frame.light[3] = 0.0f;
        // The shadow is cast along the light with its y turned, as the ground plane lies in the
        // marker's frame whose y runs against the camera's.
        const float shadowLight[4] = {frame.light[0], -frame.light[1], frame.light[2], 0.0f};
        float flatten[16];
        shadowMatrix(kGroundPlane, shadowLight, flatten);
        const int markers = static_cast<int>(state.markers.size());
        const int controls = static_cast<int>(shared.markerControls.size());
        const int texts = static_cast<int>(std::min(shared.markerTexts.size(), state.markerTextures.size()));
        // Never shrunk, so pictures copied in earlier frames stay in place.
        if (frame.texts.size() < static_cast<std::size_t>(texts)) frame.texts.resize(texts);
        for (FrameMarker& f : frame.markers) {
            const int i = f.markerIndex;
            // The model: its transform reads the settings before the step, which may switch action.
            f.modelView = GlMatrix::fromTransform(f.markerTransform);
            if (const ActionSettings* s = currentSettings(state.markers, shared, i)) placeAction(*s, f.modelView);
            if (i < markers && i < controls) {
                const PlaybackStep step = advanceAction(state.markers[i], shared.markerControls[i], now);
                f.modelSequence = step.sequence;
                f.modelFrame = step.frame;
            }
            // The shadow: the second step of the frame, with the same tick.
            if (i < markers) {
                // Looked up again because the model's step may have switched action. If it went
                // from action 0 to 1, the model is still placed by the settings of 0 in this
                // frame, while the shadow already uses those of 1.
                const ActionSettings* s = currentSettings(state.markers, shared, i);
                f.shadowOn = s != nullptr && s->shadowOn != 0;
                if (f.shadowOn) {
                    f.shadowView = GlMatrix::fromTransform(f.markerTransform);
                    // The flattening stands between pose and action because the ground plane is
                    // given in the marker's frame: the action places the model there first, and
                    // the result is then pressed onto the plane.
                    f.shadowView.multiply(flatten);
                    placeAction(*s, f.shadowView);
                    // Taken only when a shadow is cast, so a marker without one advances once per
                    // frame.
                    const PlaybackStep step = advanceAction(state.markers[i], shared.markerControls[i], now);
                    f.shadowSequence = step.sequence;
                    f.shadowFrame = step.frame;
                }
                // The second step may switch action as well, so the pointer s no longer tells
                // whether the current action casts a shadow.
                const ActionSettings* after = currentSettings(state.markers, shared, i);
                f.shadowOnAfter = after != nullptr && after->shadowOn != 0;
            }
            // A baseIndex of -1 marks a marker without text.
            if (i < texts && shared.markerTexts[i].baseIndex != -1) {
                f.hasText = true;
                copyText(shared.markerTexts[i], frame.texts[i]);
            }
        }
    }
    // Needs no shared data any more, so the lock is released before the matrices and sorting.
    finishRecord(config, frame);
}
