/*
 * Renders a scene script frame by frame into a video or an image sequence and, in the same loop,
 * writes the truth of the drawn markers to a text file. The camera is loaded and scaled before the
 * scene is built, because its size also sets the frame size given to the writer and the truth
 * header. Output frames and truth lines share one numbering that starts at 0, wherever in the
 * script rendering begins.
 */
#include "toolkit/cli.h"
#include "toolkit/scene.h"

#include <filesystem>
#include <fstream>
#include <ostream>

namespace {

const char* const kUsage =
    "Usage: scenerender --camera CAMERA.dat --script SCENE.txt -o OUTPUT [--truth FILE]\n"
    "                   [--size WxH] [--supersample N] [--fourcc CODE] [--first N] [--count N]\n"
    "Renders a scene script into a video file or an image sequence and writes the exact\n"
    "ground-truth pose and corners of every drawn marker beside it.\n"
    "  OUTPUT        frames/%04d.png (image sequence), one.png (a single frame), or a video\n"
    "                clip.avi (MJPG), clip.mkv (FFV1, lossless) or clip.mp4 (mp4v)\n"
    "  --truth FILE  ground truth (default: frames/truth.txt, clip.truth.txt)\n"
    "  --size WxH    render at this size (the camera is scaled to it)\n"
    "  --supersample N  samples per pixel along each axis, 1..16 (default 4)\n"
    "  --fourcc CODE    video codec for the container\n"
    "  --first N, --count N  render only frames N .. N+count-1\n"
    "The script format is described in tools/scenerender/README.md.\n";

}  // namespace

int sceneRenderMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    ArgReader a(args);
    if (a.flag("help") || a.flag("h")) {
        out << kUsage;
        return 0;
    }
    std::string cameraPath, scriptPath, output, truthPath, sizeText, fourcc;
    a.value("camera", cameraPath);
    a.value("script", scriptPath);
    a.value("o", output) || a.value("output", output);
    a.value("truth", truthPath);
    a.value("size", sizeText);
    a.value("fourcc", fourcc);
    // A negative count means all frames from first to the end. The values are read as double and
    // cut to int later, so --supersample 2.5 renders with 2.
    double supersample = 4, first = 0, count = -1;
    a.number("supersample", supersample);
    a.number("first", first);
    a.number("count", count);
    const auto rest = a.rest();
    if (!a.ok()) {
        err << "scenerender: " << a.error() << "\n" << kUsage;
        return 2;
    }
    if (!rest.empty() || cameraPath.empty() || scriptPath.empty() || output.empty()) {
        err << "scenerender: --camera, --script and -o are needed\n" << kUsage;
        return 2;
    }
    if (supersample < 1 || supersample > 16 || first < 0) {
        err << "scenerender: --supersample must be 1..16 and --first not negative\n";
        return 2;
    }
    CameraParam camera;
    if (cameraParamLoad(cameraPath.c_str(), &camera) != 0) {
        err << "scenerender: " << cameraPath << ": cannot use this camera parameter file\n";
        return 1;
    }
    if (!sizeText.empty()) {
        int w = 0, h = 0;
        if (!parseSize(sizeText, w, h)) {
            err << "scenerender: --size needs WIDTHxHEIGHT\n";
            return 2;
        }
        // Scaled into a separate object, so the source is not overwritten while it is being read;
        // camera then replaces the loaded size for all later steps.
        CameraParam scaled;
        if (cameraParamChangeSize(camera, w, h, &scaled) != 0) {
            err << "scenerender: cannot scale the camera to " << sizeText << "\n";
            return 1;
        }
        camera = scaled;
    }
    SceneScript script;
    std::string error;
    if (!loadSceneScript(scriptPath, script, error)) {
        err << "scenerender: " << error << "\n";
        return 1;
    }
    Scene scene;
    // Gets the script's folder along with the script; for a bare file name such as scene.txt that
    // folder is an empty string.
    if (!scene.load(script, std::filesystem::path(scriptPath).parent_path().string(), camera, int(supersample),
                    error)) {
        err << "scenerender: " << error << "\n";
        return 1;
    }
    const int total = scene.frameCount();
    // Clamping keeps the range inside the script: with 100 frames, --first 90 --count 20 gives
    // from 90 and n 10. A first of 150 becomes 100, which leaves n at 0 and ends in the error
    // below.
    const int from = std::min(int(first), total);
    const int n = count < 0 ? total - from : std::min(int(count), total - from);
    if (n <= 0) {
        err << "scenerender: no frames to render (the script has " << total << ")\n";
        return 2;
    }
    FrameWriter writer;
    if (!writer.open(output, camera.xsize, camera.ysize, script.fps, n, fourcc, error)) {
        err << "scenerender: " << error << "\n";
        return 1;
    }
    if (truthPath.empty()) truthPath = defaultTruthPath(output);
    // Opened before the first frame is rendered, so a path that cannot be created fails before the
    // slow work starts.
    std::ofstream truth(truthPath);
    if (!truth) {
        err << "scenerender: " << truthPath << ": cannot create the truth file\n";
        return 1;
    }
    truth << truthHeader(cameraPath, camera.xsize, camera.ysize);
    // i numbers the output and from + i the script: with --first 90, script frame 90 becomes
    // output frame 0, and its truth lines also say 0 so that the two match.
    for (int i = 0; i < n; ++i) {
        std::vector<MarkerTruth> t;
        const cv::Mat frame = scene.render(from + i, &t);
        // Frames are numbered from 0 in the output, as a video source delivers them.
        if (!writer.write(frame, i, error)) {
            err << "scenerender: " << error << "\n";
            return 1;
        }
        // tag is the marker's index in script.markers, so the script must keep its markers in the
        // same order after the scene is loaded.
        for (const auto& m : t) truth << formatTruthLine(i, script.markers[std::size_t(m.tag)].name, m);
    }
    writer.close();
    // Closing flushes the buffered text, so the state is tested afterwards: it then covers a
    // failed flush, such as a full disk, as well as errors from earlier writes.
    truth.close();
    if (!truth) {
        err << "scenerender: " << truthPath << ": cannot write the truth file\n";
        return 1;
    }
    out << "scenerender: " << n << " frame(s) " << camera.xsize << "x" << camera.ysize << " -> " << output
        << ", truth -> " << truthPath << "\n";
    return 0;
}
