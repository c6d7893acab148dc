/*
 * Reads the line-based scene script into a SceneScript and works out marker poses between its
 * keys. parseSceneScript goes through the text one command per line, checks ranges before storing,
 * and stops at the first error with the source name and line. At the end it sorts the pose keys by
 * marker and frame, and scriptPoseAt depends on that order when it looks for the keys around a
 * frame. Between two keys the translation is blended linearly and the rotation along the shortest
 * arc, using quaternions.
 */
#include "toolkit/scene_script.h"
#include "toolkit/cli.h"

#include "common/file_read.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

constexpr int kMaxFrames = 1000000;
constexpr double kPi = 3.14159265358979323846;

std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) {
        // A '#' starts a comment only at the beginning of a word, so "a#b" is still one word.
        // Since words are split at whitespace, names and file paths in a script cannot contain
        // spaces.
        if (w[0] == '#') break;
        words.push_back(w);
    }
    return words;
}

// Accepts whole numbers from 0 to kMaxFrames - 1 and leaves value alone otherwise. The range is
// checked before the cast, and a NaN is refused because it differs from its own floor.
bool toFrame(const std::string& word, int& value)
{
    double v = 0;
    if (!parseNumber(word, v) || v != std::floor(v) || v < 0 || v >= kMaxFrames) return false;
    value = static_cast<int>(v);
    return true;
}

cv::Vec4d quaternionOf(const cv::Matx33d& r)
{
    // (w, x, y, z), Shepperd's method for stability.
    const double tr = r(0, 0) + r(1, 1) + r(2, 2);
    cv::Vec4d q;
    // Each branch divides by four times the component it picked as large, so s stays well away
    // from zero. A half turn about x has trace -1 and takes the second branch: s = 4 and q = (0,
    // 1, 0, 0).
    if (tr > 0) {
        const double s = std::sqrt(tr + 1.0) * 2;
        q = {0.25 * s, (r(2, 1) - r(1, 2)) / s, (r(0, 2) - r(2, 0)) / s, (r(1, 0) - r(0, 1)) / s};
    } else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
        const double s = std::sqrt(1.0 + r(0, 0) - r(1, 1) - r(2, 2)) * 2;
        q = {(r(2, 1) - r(1, 2)) / s, 0.25 * s, (r(0, 1) + r(1, 0)) / s, (r(0, 2) + r(2, 0)) / s};
    } else if (r(1, 1) > r(2, 2)) {
        const double s = std::sqrt(1.0 + r(1, 1) - r(0, 0) - r(2, 2)) * 2;
        q = {(r(0, 2) - r(2, 0)) / s, (r(0, 1) + r(1, 0)) / s, 0.25 * s, (r(1, 2) + r(2, 1)) / s};
    } else {
        const double s = std::sqrt(1.0 + r(2, 2) - r(0, 0) - r(1, 1)) * 2;
        q = {(r(1, 0) - r(0, 1)) / s, (r(0, 2) + r(2, 0)) / s, (r(1, 2) + r(2, 1)) / s, 0.25 * s};
    }
    return q / cv::norm(q);
}

// Expects a unit quaternion. The terms are products of two components, so q and -q give the same
// matrix, which slerpRotation relies on.
cv::Matx33d rotationOf(const cv::Vec4d& q)
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
            2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
            2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
}

}  // namespace

// An explicit "frames" wins. Otherwise the count reaches up to the last key, and as frames start
// at 0, keys at 0 and 30 make 31 frames; an empty script makes one.
int SceneScript::frameCount() const
{
    if (frames > 0) return frames;
    int last = 0;
    for (const auto& k : keys) last = std::max(last, k.frame);
    // Counts where an occluder starts, not where it ends, so a range of 10 to 999999 asks for 11
    // frames and not for a million.
    for (const auto& o : occluders) last = std::max(last, o.firstFrame);
    return last + 1;
}

cv::Matx33d markerRotation(const cv::Vec3d& anglesDeg)
{
    const double ax = anglesDeg[0] * kPi / 180, ay = anglesDeg[1] * kPi / 180, az = anglesDeg[2] * kPi / 180;
    const cv::Matx33d rx(1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax));
    const cv::Matx33d ry(std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay));
    const cv::Matx33d rz(std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0, 1);
    // Half a turn about x. With zero angles the marker then faces the camera upright: its y axis
    // points up while the camera's points down.
    const cv::Matx33d facing(1, 0, 0, 0, -1, 0, 0, 0, -1);
    // The factors act on a marker point from right to left: first the turn about z in the marker's
    // own plane, then y, then x, and finally the turn towards the camera.
    return facing * rx * ry * rz;
}

cv::Matx33d slerpRotation(const cv::Matx33d& a, const cv::Matx33d& b, double t)
{
    cv::Vec4d qa = quaternionOf(a), qb = quaternionOf(b);
    double d = qa.dot(qb);
    // A quaternion and its negative mean the same rotation. Flipping one when the dot product is
    // negative selects the shorter way round.
    if (d < 0) {
        qb = -qb;
        d = -d;
    }
    cv::Vec4d q;
    // For nearly equal rotations, sin(theta) approaches zero and the division below loses
    // accuracy. Under about 3.6 degrees of difference a straight blend is close enough.
    if (d > 0.9995) {
        q = qa + (qb - qa) * t;
    } else {
        const double theta = std::acos(d);
        q = (qa * std::sin((1 - t) * theta) + qb * std::sin(t * theta)) / std::sin(theta);
    }
    // The straight blend shortens the quaternion slightly, and rotationOf needs unit length.
    return rotationOf(q / cv::norm(q));
}

// Returns false, with the outputs untouched, before the marker's first key and from a "hide" key
// until the next pose.
bool scriptPoseAt(const SceneScript& script, int marker, int frame, cv::Matx33d& rotation, cv::Vec3d& translation)
{
    const ScriptPoseKey* before = nullptr;
    const ScriptPoseKey* after = nullptr;
    for (const auto& k : script.keys) {
        if (k.marker != marker) continue;
        // Works only while the keys of a marker are sorted by frame: before ends up as the last
        // key at or ahead of the frame, after as the first one beyond it.
        if (k.frame <= frame) before = &k;
        else if (!after) after = &k;
    }
    if (!before || before->hidden) return false;
    rotation = markerRotation(before->angles);
    translation = before->translation;
    // Without a later pose, or with a "hide" coming next, the marker holds its pose. With keys at
    // 10 and 20, frame 15 gives t = 0.5 and frame 25 keeps the pose of 20.
    if (after && !after->hidden && after->frame > before->frame) {
        const double t = double(frame - before->frame) / double(after->frame - before->frame);
        rotation = slerpRotation(rotation, markerRotation(after->angles), t);
        translation = before->translation * (1 - t) + after->translation * t;
    }
    return true;
}

bool parseSceneScript(const char* data, std::size_t length, const std::string& sourceName, SceneScript& script,
                      std::string& error)
{
    // Starts from defaults, so settings of an earlier script do not leak into this one.
    script = SceneScript{};
    std::istringstream in(std::string(data, length));
    std::string line;
    int lineNo = 0;
    // Returns false so that callers can write "return fail(...)"; the line number is read at the
    // moment of the call.
    auto fail = [&](const std::string& what) {
        error = sourceName + ":" + std::to_string(lineNo) + ": " + what;
        return false;
    };
    auto findMarker = [&](const std::string& name) {
        for (std::size_t i = 0; i < script.markers.size(); ++i)
            if (script.markers[i].name == name) return int(i);
        return -1;
    };

    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto w = splitWords(line);
        if (w.empty()) continue;
        const std::string& cmd = w[0];
        std::vector<double> nums;
        // Refills nums with count words starting at from, and fails on a missing or malformed one.
        // The next call discards the values, so they must be stored before that.
        auto numbers = [&](std::size_t from, std::size_t count) {
            nums.clear();
            for (std::size_t i = from; i < from + count; ++i) {
                double v = 0;
                if (i >= w.size() || !parseNumber(w[i], v)) return false;
                nums.push_back(v);
            }
            return true;
        };
        if (cmd == "frames") {
            // toFrame also accepts 0, which is a valid frame number but not a valid count.
            if (w.size() != 2 || !toFrame(w[1], script.frames) || script.frames < 1)
                return fail("\"frames\" needs one whole number from 1 to 999999");
        } else if (cmd == "fps") {
            if (w.size() != 2 || !numbers(1, 1) || nums[0] <= 0 || nums[0] > 1000)
                return fail("\"fps\" needs one number above 0 and at most 1000");
            script.fps = nums[0];
        } else if (cmd == "background") {
            // The three kinds are stored side by side, so a later line does not cancel a different
            // kind. Scene::load prefers an image, and makeBackground lets a checker hide the grey.
            if (w.size() == 3 && w[1] == "grey" && numbers(2, 1) && nums[0] >= 0 && nums[0] <= 255) {
                script.backgroundGrey = nums[0];
            } else if (w.size() == 3 && w[1] == "checker" && numbers(2, 1) && nums[0] >= 1 && nums[0] <= 10000) {
                // Fractions are cut off: 8.9 becomes 8. The lower limit of 1 keeps the size from
                // turning into 0, which means no checker.
                script.backgroundChecker = int(nums[0]);
            } else if (w.size() == 3 && w[1] == "image") {
                script.backgroundPath = w[2];
            } else {
                return fail("\"background\" needs \"grey LEVEL\", \"checker SIZE\" or \"image FILE\"");
            }
        } else if (cmd == "noise" || cmd == "blur") {
            if (w.size() != 2 || !numbers(1, 1) || nums[0] < 0 || nums[0] > 100)
                return fail("\"" + cmd + "\" needs one number from 0 to 100");
            (cmd == "noise" ? script.noise : script.blur) = nums[0];
        } else if (cmd == "gradient") {
            // The order of the tests counts: the word count comes first, and nums[0] may be read
            // only after numbers has succeeded.
            if ((w.size() != 2 && w.size() != 3) || !numbers(1, w.size() - 1) || nums[0] < 0 || nums[0] > 1)
                return fail("\"gradient\" needs an amount from 0 to 1 and optionally a direction in degrees");
            script.gradient = nums[0];
            script.gradientAngle = nums.size() > 1 ? nums[1] : 0.0;
        } else if (cmd == "shadow") {
            // shadow AMOUNT X Y ANGLE WIDTH [SOFT]
            if ((w.size() != 6 && w.size() != 7) || !numbers(1, w.size() - 1) || nums[0] < 0 || nums[0] > 1 ||
                nums[4] <= 0 || nums[4] > 100000 || (nums.size() > 5 && (nums[5] < 0 || nums[5] > 100000)))
                return fail(
                    "\"shadow\" needs AMOUNT (0..1) X Y ANGLE WIDTH (pixels above 0) and optionally SOFT (pixels)");
            ScriptShadow sh;
            sh.amount = nums[0];
            sh.x = nums[1];
            sh.y = nums[2];
            sh.angle = nums[3];
            sh.width = nums[4];
            // When SOFT is missing, the default of ScriptShadow stays in place.
            if (nums.size() > 5) sh.soft = nums[5];
            script.shadows.push_back(sh);
        } else if (cmd == "hotspot") {
            // hotspot X Y RADIUS GAIN [ADD]
            if ((w.size() != 5 && w.size() != 6) || !numbers(1, w.size() - 1) || nums[2] <= 0 || nums[2] > 100000 ||
                nums[3] < 0 || nums[3] > 100 || (nums.size() > 4 && (nums[4] < 0 || nums[4] > 255)))
                return fail("\"hotspot\" needs X Y RADIUS (pixels above 0) GAIN (0..100) and optionally ADD (0..255)");
            ScriptHotSpot h;
            h.x = nums[0];
            h.y = nums[1];
            h.radius = nums[2];
            h.gain = nums[3];
            if (nums.size() > 4) h.add = nums[4];
            script.hotSpots.push_back(h);
        } else if (cmd == "vignette") {
            if (w.size() != 2 || !numbers(1, 1) || nums[0] < 0 || nums[0] > 1)
                return fail("\"vignette\" needs one amount from 0 to 1");
            script.vignette = nums[0];
        } else if (cmd == "motion") {
            if ((w.size() != 2 && w.size() != 3) || !numbers(1, w.size() - 1) || nums[0] < 0 || nums[0] > 100)
                return fail("\"motion\" needs a length from 0 to 100 pixels and optionally a direction in degrees");
            script.motionBlur = nums[0];
            script.motionAngle = nums.size() > 1 ? nums[1] : 0.0;
        } else if (cmd == "seed") {
            if (w.size() != 2 || !numbers(1, 1) || nums[0] < 0 || nums[0] > 4294967295.0 ||
                nums[0] != std::floor(nums[0]))
                return fail("\"seed\" needs one whole number from 0 to 4294967295");
            // The range was checked above, because converting a double that does not fit into
            // unsigned is undefined.
            script.seed = unsigned(nums[0]);
        } else if (cmd == "marker") {
            // marker NAME pattern|face FILE WIDTH [margin FRACTION]
            if (w.size() != 5 && w.size() != 7)
                return fail("\"marker\" needs NAME pattern|face FILE WIDTH [margin FRACTION]");
            ScriptMarker m;
            m.name = w[1];
            m.line = lineNo;
            // Names have to be unique, as findMarker would return the first match and the second
            // marker could not be reached.
            if (findMarker(m.name) >= 0) return fail("marker \"" + m.name + "\" is defined twice");
            if (w[2] == "pattern") m.kind = MarkerImageKind::Pattern;
            else if (w[2] == "face") m.kind = MarkerImageKind::Face;
            else return fail("marker kind must be \"pattern\" or \"face\", not \"" + w[2] + "\"");
            m.imagePath = w[3];
            if (!numbers(4, 1) || nums[0] <= 0 || nums[0] > 100000)
                return fail("marker width must be a number of mm above 0");
            // Stored before the margin is read, since that call to numbers overwrites nums.
            m.width = nums[0];
            if (w.size() == 7) {
                if (w[5] != "margin" || !numbers(6, 1) || nums[0] < 0 || nums[0] > 10)
                    return fail("\"margin\" needs a fraction of the width from 0 to 10");
                m.margin = nums[0];
            }
            script.markers.push_back(m);
        } else if (cmd == "pose") {
            // pose FRAME NAME tx ty tz rx ry rz
            ScriptPoseKey k;
            if (w.size() != 9) return fail("\"pose\" needs FRAME NAME tx ty tz rx ry rz");
            if (!toFrame(w[1], k.frame)) return fail("bad frame number \"" + w[1] + "\"");
            // Keys hold the marker's index, not its name. Markers are only appended, so the index
            // stays valid, but the marker has to be defined on an earlier line.
            k.marker = findMarker(w[2]);
            if (k.marker < 0) return fail("unknown marker \"" + w[2] + "\" (define it with \"marker\" first)");
            if (!numbers(3, 6)) return fail("\"pose\" needs six numbers after the name");
            k.translation = {nums[0], nums[1], nums[2]};
            k.angles = {nums[3], nums[4], nums[5]};
            // With tz positive in the keys, the linear blend between two of them is positive as
            // well. This concerns the centre; the renderer checks the corners.
            if (k.translation[2] <= 0) return fail("the marker must be in front of the camera (tz > 0)");
            script.keys.push_back(k);
        } else if (cmd == "hide") {
            ScriptPoseKey k;
            if (w.size() != 3 || !toFrame(w[1], k.frame)) return fail("\"hide\" needs FRAME NAME");
            k.marker = findMarker(w[2]);
            if (k.marker < 0) return fail("unknown marker \"" + w[2] + "\"");
            // A hidden key sorts among the poses and ends visibility from its frame on. Its
            // translation and angles are not used.
            k.hidden = true;
            script.keys.push_back(k);
        } else if (cmd == "occlude" || cmd == "occlude-marker") {
            // occlude FIRST LAST x0 y0 x1 y1 [grey] / occlude-marker FIRST LAST NAME u0 v0 u1 v1 [grey]
            ScriptOccluder o;
            // Index of the first rectangle number, one further along when a marker name precedes
            // it. The word counts follow from it: 7 or 8 for "occlude", 8 or 9 for
            // "occlude-marker".
            const std::size_t at = cmd == "occlude" ? 3 : 4;
            if (w.size() != at + 4 && w.size() != at + 5)
                return fail(cmd == "occlude" ? "\"occlude\" needs FIRST LAST x0 y0 x1 y1 [grey]"
                                             : "\"occlude-marker\" needs FIRST LAST NAME x0 y0 x1 y1 [grey]");
            if (!toFrame(w[1], o.firstFrame) || !toFrame(w[2], o.lastFrame) || o.lastFrame < o.firstFrame)
                return fail("bad frame range \"" + w[1] + " " + w[2] + "\"");
            if (at == 4) {
                o.marker = findMarker(w[3]);
                if (o.marker < 0) return fail("unknown marker \"" + w[3] + "\"");
            }
            if (!numbers(at, w.size() - at)) return fail("bad number in \"" + cmd + "\"");
            // Two opposite corners, in pixels for "occlude" and in mm on the marker's plane for
            // "occlude-marker".
            o.rect = {nums[0], nums[1], nums[2], nums[3]};
            if (nums.size() > 4) {
                if (nums[4] < 0 || nums[4] > 255) return fail("grey level must be 0..255");
                o.grey = nums[4];
            }
            script.occluders.push_back(o);
        } else {
            return fail("unknown command \"" + cmd + "\"");
        }
    }
    // Puts the keys of a marker together in frame order, so the lines of a script may come in a
    // different order. scriptPoseAt and the duplicate test below need this.
    std::stable_sort(script.keys.begin(), script.keys.end(), [](const ScriptPoseKey& a, const ScriptPoseKey& b) {
        return a.marker != b.marker ? a.marker < b.marker : a.frame < b.frame;
    });
    for (std::size_t i = 1; i < script.keys.size(); ++i) {
        // After sorting, duplicates are neighbours. A "pose" and a "hide" on the same frame clash
        // too, since it would be unclear which one applies.
        if (script.keys[i].marker == script.keys[i - 1].marker && script.keys[i].frame == script.keys[i - 1].frame) {
            lineNo = 0;
            error = sourceName + ": marker \"" + script.markers[script.keys[i].marker].name +
                    "\" has two keys for frame " + std::to_string(script.keys[i].frame);
            return false;
        }
    }
    return true;
}

bool loadSceneScript(const std::string& path, SceneScript& script, std::string& error)
{
    std::string bytes;
    // Only a file that cannot be opened is refused here; what a read error leaves is parsed.
    if (readFileBytes(path.c_str(), bytes).step == FileReadFailure::Step::open) {
        error = path + ": cannot open the scene script";
        return false;
    }
    // The path doubles as the source name, so parse errors read as path, line and message.
    return parseSceneScript(bytes.data(), bytes.size(), path, script, error);
}
