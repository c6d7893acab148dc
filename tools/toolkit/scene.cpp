/*
 * Turns a parsed scene script into finished frames and keeps the text records of where the markers
 * really are. Scene::load reads the pictures, fits the background to the camera and builds the
 * renderer last, so Scene::render needs a load that returned true. For a given frame, render asks
 * the script for the marker poses, drops what is not visible, and hands placements, occluders and
 * effects to the renderer. FrameWriter then stores the frames as one image, a numbered sequence or
 * a video, a choice made once in open. The truth functions form a pair: what formatTruthLine
 * writes, parseTruth reads back field by field.
 */
#include "toolkit/scene.h"

#include "common/file_read.h"
#include "video/sequence_name.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace {

// Paths in a script are relative to the script's own folder: "scenes" and "a.png" give
// "scenes/a.png". A path starting with '/' and an empty folder leave the path as it is.
std::string resolve(const std::string& folder, const std::string& path)
{
    if (path.empty() || path[0] == '/' || folder.empty()) return path;
    return (std::filesystem::path(folder) / path).string();
}

std::string lower(std::string s)
{
    // The cast to unsigned char matters because std::tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

bool Scene::load(const SceneScript& script, const std::string& scriptFolder, const CameraParam& camera, int supersample,
                 std::string& error)
{
    script_ = script;
    markers_.clear();
    markers_.reserve(script.markers.size());
    for (const auto& m : script.markers) {
        const std::string path = resolve(scriptFolder, m.imagePath);
        cv::Mat img = cv::imread(path, cv::IMREAD_COLOR);
        if (img.empty()) {
            error = path + ": cannot read the picture of marker \"" + m.name + "\"";
            return false;
        }
        RenderMarker rm;
        // A pattern picture holds just the inside, so it gets its black border here; a face
        // picture is used as it stands and must already contain the border.
        rm.face = m.kind == MarkerImageKind::Pattern ? markerFaceFromPattern(img) : img;
        rm.width = m.width;
        rm.margin = m.margin;
        markers_.push_back(rm);
    }
    if (!script.backgroundPath.empty()) {
        const std::string path = resolve(scriptFolder, script.backgroundPath);
        cv::Mat img = cv::imread(path, cv::IMREAD_COLOR);
        if (img.empty()) {
            error = path + ": cannot read the background picture";
            return false;
        }
        // The background is stretched to the camera size without keeping its proportions.
        if (img.cols != camera.xsize || img.rows != camera.ysize)
            cv::resize(img, img, cv::Size(camera.xsize, camera.ysize), 0, 0, cv::INTER_AREA);
        background_ = img;
    } else {
        background_ = makeBackground(camera.xsize, camera.ysize, script.backgroundGrey, script.backgroundChecker);
    }
    // Built last, after the pictures have loaded, because render dereferences it without a check.
    renderer_ = std::make_unique<SceneRenderer>(camera, supersample);
    return true;
}

cv::Mat Scene::render(int frame, std::vector<MarkerTruth>* truth) const
{
    std::vector<RenderPlacement> placements;
    for (std::size_t i = 0; i < markers_.size(); ++i) {
        RenderPlacement p;
        // Markers with no pose on this frame are left out, so positions in placements do not match
        // positions in markers_. The tag carries the marker's index into the truth records for
        // that reason.
        if (!scriptPoseAt(script_, int(i), frame, p.rotation, p.translation)) continue;
        // Points into markers_, which stays unchanged while this const method runs.
        p.marker = &markers_[i];
        p.tag = int(i);
        placements.push_back(p);
    }
    std::vector<RenderOccluder> occluders;
    for (const auto& o : script_.occluders) {
        // Both ends of the range count: first 10 and last 12 cover frames 10, 11 and 12.
        if (frame < o.firstFrame || frame > o.lastFrame) continue;
        RenderOccluder oc;
        oc.grey = o.grey;
        // The corners run round the rectangle, as the renderer's edge test needs. A rect of 10 20
        // 30 40 gives (10,20), (30,20), (30,40), (10,40).
        const double xs[4] = {o.rect[0], o.rect[2], o.rect[2], o.rect[0]};
        const double ys[4] = {o.rect[1], o.rect[1], o.rect[3], o.rect[3]};
        // Without a marker the rectangle is in picture pixels. With one it lies in the marker's
        // plane in mm, and its corners pass through the marker's pose and the lens distortion, so
        // it moves with the marker.
        if (o.marker < 0) {
            for (int k = 0; k < 4; ++k) oc.polygon.push_back({xs[k], ys[k]});
        } else {
            cv::Matx33d r;
            cv::Vec3d t;
            // An occluder tied to a marker disappears together with that marker.
            if (!scriptPoseAt(script_, o.marker, frame, r, t)) continue;
            for (int k = 0; k < 4; ++k)
                oc.polygon.push_back(renderer_->projectObserved(r * cv::Vec3d(xs[k], ys[k], 0) + t));
        }
        occluders.push_back(oc);
    }
    RenderEffects fx;
    fx.noise = script_.noise;
    fx.blur = script_.blur;
    fx.gradient = script_.gradient;
    fx.gradientAngle = script_.gradientAngle;
    for (const ScriptShadow& sh : script_.shadows)
        fx.shadows.push_back({sh.amount, sh.x, sh.y, sh.angle, sh.width, sh.soft});
    for (const ScriptHotSpot& h : script_.hotSpots) fx.hotSpots.push_back({h.x, h.y, h.radius, h.gain, h.add});
    fx.vignette = script_.vignette;
    fx.motionBlur = script_.motionBlur;
    fx.motionAngle = script_.motionAngle;
    // Depends on nothing but the script's seed and the frame number, so a frame rendered alone
    // gets the same noise as in a full run. Seed 5 at frame 2 gives 5 + 15838 = 15843; the
    // unsigned sum may wrap harmlessly.
    fx.seed = script_.seed + unsigned(frame) * 7919u;
    return renderer_->render(background_, placements, occluders, fx, truth);
}

// At most one of the two flags is set; when both are false, frames go to the video writer.
struct FrameWriter::Impl {
    std::string output;
    bool sequence = false;
    bool single = false;
    cv::VideoWriter video;
};

FrameWriter::FrameWriter() = default;
// Defined below Impl because destroying impl_ needs the complete type.
FrameWriter::~FrameWriter() { close(); }

bool FrameWriter::open(const std::string& output, int width, int height, double fps, int frameCount,
                       const std::string& fourcc, std::string& error)
{
    impl_ = std::make_unique<Impl>();
    impl_->output = output;
    const std::string ext = lower(std::filesystem::path(output).extension().string());
    const bool image = ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" || ext == ".ppm";
    std::error_code ec;
    const auto folder = std::filesystem::path(output).parent_path();
    // The error code keeps this call from throwing. If the folder cannot be made, opening the
    // video or writing the image reports the failure.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    // Tested before the single image case, since a sequence name has an image extension too.
    if (image && isSequenceName(output)) {
        Failure failure;
        if (!checkSequenceName(output, failure)) {
            error = output + ": " + failure.reason;
            return false;
        }
        impl_->sequence = true;
        return true;
    }
    if (image) {
        if (frameCount != 1) {
            error = output + ": one image holds one frame; use a sequence name such as frames/%04d.png for " +
                    std::to_string(frameCount) + " frames";
            return false;
        }
        impl_->single = true;
        return true;
    }
    std::string cc = fourcc;
    // An empty fourcc picks a codec to suit the container: lossless FFV1 for .mkv, mp4v for .mp4,
    // otherwise MJPG. Extensions that are not supported also land on MJPG here and are refused
    // below.
    if (cc.empty()) cc = ext == ".mkv" ? "FFV1" : ext == ".mp4" ? "mp4v" : "MJPG";
    // The four characters are indexed one by one when the code is built, so the length has to be
    // settled first.
    if (cc.size() != 4) {
        error = "fourcc must be four characters, not \"" + cc + "\"";
        return false;
    }
    if (ext != ".avi" && ext != ".mkv" && ext != ".mp4") {
        error = output + ": unknown output kind (use .png/.jpg/.bmp images, a %04d sequence, .avi, .mkv or .mp4)";
        return false;
    }
    impl_->video.open(output, cv::CAP_FFMPEG, cv::VideoWriter::fourcc(cc[0], cc[1], cc[2], cc[3]), fps,
                      cv::Size(width, height), true);
    if (!impl_->video.isOpened()) {
        error = output + ": cannot open a video writer (codec " + cc + ")";
        return false;
    }
    return true;
}

bool FrameWriter::write(const cv::Mat& frame, int index, std::string& error)
{
    if (!impl_) {
        error = "frame writer is not open";
        return false;
    }
    if (impl_->sequence || impl_->single) {
        std::string name = impl_->output;
        if (impl_->sequence) name = sequenceFileName(impl_->output, index);
        bool ok = false;
        // OpenCV can throw instead of returning false, for instance when it has no encoder; both
        // end in the same error text.
        try {
            ok = cv::imwrite(name, frame);
        } catch (const cv::Exception&) {
            ok = false;
        }
        if (!ok) {
            error = name + ": cannot write the image";
            return false;
        }
        return true;
    }
    // Video frames are appended in the order of the calls. The index is used for sequence names
    // alone, so the caller has to deliver video frames in order.
    impl_->video.write(frame);
    return true;
}

void FrameWriter::close()
{
    // Releasing finishes the video file. A second call finds the writer closed and does nothing,
    // so an explicit close followed by the destructor works.
    if (impl_ && impl_->video.isOpened()) impl_->video.release();
}

std::string truthHeader(const std::string& camera, int width, int height)
{
    std::ostringstream s;
    // Both lines start with '#', which parseTruth skips.
    s << "# scene ground truth; camera " << camera << " " << width << "x" << height << "\n"
      << "# frame name inside pose[3][4] (marker->camera, mm, row by row)"
         " ideal corners UL UR LR LL (x y) observed corners UL UR LR LL (x y)\n";
    return s.str();
}

// Writes 3 leading fields and 28 numbers: 12 for the pose, 8 for the ideal and 8 for the observed
// corners. parseTruth reads them in this order, so a change here needs the same change there. The
// name must not contain spaces, as fields are split at whitespace.
std::string formatTruthLine(int frame, const std::string& name, const MarkerTruth& t)
{
    std::string s = std::to_string(frame) + " " + name + " " + (t.inside ? "1" : "0");
    char buf[64];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            std::snprintf(buf, sizeof buf, " %.10g", t.pose(r, c));
            s += buf;
        }
    for (int k = 0; k < 4; ++k) {
        std::snprintf(buf, sizeof buf, " %.8f %.8f", t.ideal[k].x, t.ideal[k].y);
        s += buf;
    }
    for (int k = 0; k < 4; ++k) {
        std::snprintf(buf, sizeof buf, " %.8f %.8f", t.observed[k].x, t.observed[k].y);
        s += buf;
    }
    return s + "\n";
}

bool parseTruth(const std::string& text, std::vector<TruthRecord>& out, std::string& error)
{
    out.clear();
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        TruthRecord r;
        int inside = 0;
        // A failed read makes the reads after it fail as well, so one check after the last field
        // covers the whole line.
        ls >> r.frame >> r.name >> inside;
        r.inside = inside != 0;
        for (auto& row : r.pose)
            for (double& v : row) ls >> v;
        for (auto& p : r.ideal) ls >> p[0] >> p[1];
        for (auto& p : r.observed) ls >> p[0] >> p[1];
        std::string extra;
        // Trying to read one word more catches lines that are too long. Reaching the end of the
        // line right after the last number sets eof but not fail, so a complete line passes.
        if (ls.fail() || (ls >> extra)) {
            error = "truth line " + std::to_string(lineNo) + ": expected frame, name, inside and 28 numbers";
            return false;
        }
        out.push_back(r);
    }
    return true;
}

bool loadTruth(const std::string& path, std::vector<TruthRecord>& out, std::string& error)
{
    std::string bytes;
    // Only a file that cannot be opened is refused here; what a read error leaves is parsed.
    if (readFileBytes(path.c_str(), bytes).step == FileReadFailure::Step::open) {
        error = path + ": cannot read the truth file";
        return false;
    }
    if (!parseTruth(bytes, out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// The truth file goes beside the output: out/clip.avi gives out/clip.truth.txt, while
// frames/%04d.png gives frames/truth.txt, because the stem of a sequence is a number format and
// not a name.
std::string defaultTruthPath(const std::string& output)
{
    const std::filesystem::path p(output);
    if (isSequenceName(output)) return (p.parent_path() / "truth.txt").string();
    return (p.parent_path() / (p.stem().string() + ".truth.txt")).string();
}
