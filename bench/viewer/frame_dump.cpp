// Draws a fixed sequence of viewer frames under the X server in DISPLAY and writes every
// frame's pixels (640 x 480 RGB, bottom row first, as glReadPixels gives them) to one file, so
// two builds of the viewer can be compared byte for byte. The scene has a lit model, a textured
// model fading in, an action switch in the middle of a frame, shadows turned off and on, text
// squares shown and hidden, and the detection overlay.
//
// Usage: viewer_frame_dump OUTPUT_FILE
//
// Built with -DKESTREL_FLAT_VIEWER_STATE it drives the earlier viewer whose state was one global
// record, for the before/after comparison.

#include <GL/freeglut.h>
#include <GL/gl.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "common/settings.h"
#include "display/display.h"
#include "scene_fixture.h"
#include "temp_folder.h"
#include "marker_loading.h"
#include "viewer/viewer.h"
#include "viewer_state.h"

namespace {

using namespace scenefix;

#ifdef KESTREL_FLAT_VIEWER_STATE
ViewerState& shared() { return viewerState; }
ViewerState& own() { return viewerState; }
bool load(const std::string& ini)
{
    return loadMarkerTables(viewerState, SettingsFile::fromBytes(ini.data(), ini.size()), realLoaderServices()) ==
           LoadResult::Loaded;
}
void drawFrame(const VideoImage& image, std::uint32_t now) { drawViewerFrame(image, false, nullptr, &now); }
#else
ViewerState& viewer = *new ViewerState();
SharedState& shared() { return viewer.shared; }
MainThreadState& own() { return viewer.main; }
bool load(const std::string& ini)
{
    RealLoaderServices loader(viewer.main.tracker);
    return loadMarkerTables(viewer, SettingsFile::fromBytes(ini.data(), ini.size()), loader) == LoadResult::Loaded;
}
void drawFrame(const VideoImage& image, std::uint32_t now) { drawViewerFrame(viewer, image, false, nullptr, &now); }
#endif

// A 24-bit BMP of side x side pixels in four colour quarters.
bool writeBmp(const std::string& path, int side)
{
    cv::Mat picture(side, side, CV_8UC3);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const bool right = x >= side / 2, top = y < side / 2;
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(right ? 230 : 20, top ? 200 : 60, right == top ? 240 : 30);
        }
    return cv::imwrite(path, picture);
}

// A box whose faces all carry the texture of material 0 (written by hand: writeMqo has no UVs).
bool writeTexturedBox(const std::string& path, double half, double height)
{
    std::string s =
        "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial 1 {\n"
        "\t\"tex\" col(1.000 1.000 1.000 1.000) dif(0.800) amb(0.600) emi(0.300) spc(0.000) "
        "power(5.00) tex(\"tex.bmp\")\n}\nObject \"box\" {\n\tvisible 15\n\tlocking 0\n\tshading 1\n"
        "\tfacet 59.5\n\tvertex 8 {\n";
    for (int i = 0; i < 8; ++i)
        s += "\t\t" + std::to_string(i & 1 ? half : -half) + " " + std::to_string(i & 2 ? half : -half) + " " +
             std::to_string(i & 4 ? height : 0.0) + "\n";
    s += "\t}\n\tface 6 {\n";
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads)
        s += "\t\t4 V(" + std::to_string(q[0]) + " " + std::to_string(q[1]) + " " + std::to_string(q[2]) + " " +
             std::to_string(q[3]) + ") M(0) UV(0 0 1 0 1 1 0 1)\n";
    s += "\t}\n}\nEof\n";
    return writeText(path, s);
}

std::string sceneIni(const std::string& dir)
{
    std::string s = "[MARKER]\nNUM=3\n";
    for (int m = 1; m <= 3; ++m)
        s += "FILE_PAT" + std::to_string(m) + "=" + dir + "/p" + std::to_string(m - 1) + ".patt\nSIZE_PAT" +
             std::to_string(m) + "=80.0\n";
    // Marker 1: a lit red box; action 2 the textured box fading in over 4 frames at 5 fps.
    s += "[MODEL1]\nACTION_NUM=2\n[MODEL1_ACTION1]\nFRAME_NUM=1\nMQO_SEQ_TYPE=0\nMQO_SEQ_FILE=" + dir +
         "/red.mqo\nTRANS_X=0\nTRANS_Y=0\nTRANS_Z=0\n";
    s += "[MODEL1_ACTION2]\nFRAME_NUM=1\nFRAME_FPS=5\nFADE_IN=4\nMQO_SEQ_TYPE=0\nMQO_SEQ_FILE=" + dir +
         "/textured.mqo\nTRANS_X=5\nTRANS_Y=0\nTRANS_Z=0\n";
    // Marker 2: a green box; action 2 a ball fading out.
    s += "[MODEL2]\nACTION_NUM=2\n[MODEL2_ACTION1]\nFRAME_NUM=1\nMQO_SEQ_TYPE=0\nMQO_SEQ_FILE=" + dir +
         "/green.mqo\nTRANS_X=0\nTRANS_Y=0\nTRANS_Z=0\n";
    s += "[MODEL2_ACTION2]\nFRAME_NUM=1\nFRAME_FPS=10\nFADE_OUT=3\nMQO_SEQ_TYPE=0\nMQO_SEQ_FILE=" + dir +
         "/ball.mqo\nTRANS_X=0\nTRANS_Y=10\nTRANS_Z=0\n";
    s += "[MODEL3]\nACTION_NUM=0\n";
    s += "[LIGHT]\nPOSITION_X=300.0\nPOSITION_Y=1000.0\nPOSITION_Z=1000.0\n";
    return s;
}

void setText(int marker, int base, unsigned char tint, double size, double x, double y, double z)
{
    std::lock_guard<std::mutex> lock(shared().SharedStateLock);
    MarkerText& t = shared().markerTexts[marker];
    t.textureSize = 32;
    t.pixels.assign(32 * 32 * 4, 0);
    for (int i = 0; i < 32 * 32; ++i) {
        t.pixels[i * 4 + 0] = static_cast<unsigned char>(i * 7);
        t.pixels[i * 4 + 1] = tint;
        t.pixels[i * 4 + 2] = static_cast<unsigned char>(255 - i % 32 * 8);
        t.pixels[i * 4 + 3] = static_cast<unsigned char>(i % 3 == 0 ? 0 : 200);
    }
    t.textureDirty = 1;
    t.baseIndex = base;
    t.displaySize = size;
    t.position[0] = x;
    t.position[1] = y;
    t.position[2] = z;
}

void requestAction(int marker, int action, int repeat, int timing)
{
    std::lock_guard<std::mutex> lock(shared().SharedStateLock);
    MarkerControl& c = shared().markerControls[marker];
    c.requestedAction = action;
    c.requestedPlayState = -repeat;
    c.switchTiming = decltype(c.switchTiming)(timing);
}

void setShadow(int marker, int action, int on)
{
    std::lock_guard<std::mutex> lock(shared().SharedStateLock);
    shared().markerControls[marker].settings[action].shadowOn = on;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FILE\n", argv[0]);
        return 2;
    }
    const CameraParam camera = makeCamera();
    const TempFolder folder("kestrel-frame-dump-");
    const std::string dir = folder.path();
    for (int k = 0; k < 3; ++k) writePatternFile(k, dir + "/p" + std::to_string(k) + ".patt");
    writeMqo(dir + "/red.mqo", boxTriangles({-15, -15, 0}, {15, 15, 30}), {0, 0, 15}, {1, 0, 0}, 0.2);
    writeMqo(dir + "/green.mqo", boxTriangles({-25, -25, 0}, {25, 25, 50}), {0, 0, 25}, {0, 1, 0}, 0.1);
    writeMqo(dir + "/ball.mqo", sphereTriangles({0, 0, 25}, 25, 800), {0, 0, 25}, {0.9, 0.6, 0.2}, 0.2);
    writeTexturedBox(dir + "/textured.mqo", 20, 35);
    writeBmp(dir + "/tex.bmp", 16);

    glutInit(&argc, argv);
    own().tracker.setCamera(camera);
    if (windowInit(camera, 1.0) < 0) return 1;
    mqoStartup();
    if (!load(sceneIni(dir))) return 1;

    const Placement m1{0, 80, markerRotation(30, 0), {-110, 60, 560}};
    const Placement m2{1, 80, markerRotation(35, -20), {80, -30, 640}};
    const Placement m3{2, 80, markerRotation(20, 0), {10, 90, 520}};
    const Placement m2near{1, 80, markerRotation(45, 0), {-60, 10, 430}};
    const cv::Mat all = renderImage(camera, {m1, m2, m3});
    const cv::Mat pair = renderImage(camera, {m1, m2near});
    const cv::Mat lone = renderImage(camera, {m3});

    std::ofstream out(argv[1], std::ios::binary);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(camera.xsize) * camera.ysize * 3);
    std::uint32_t now = 1000;
    for (int frame = 0; frame < 24; ++frame) {
        switch (frame) {
            case 2: requestAction(0, 1, 2, 1); break;  // loop the textured fade, switching at the next draw
            case 4: setText(0, 0, 40, 30, 0, 0, 40); break;
            case 5: setText(2, 1, 220, 20, 10, 0, 0); break;
            case 7: setShadow(0, 1, 0); break;
            case 9: requestAction(1, 1, 1, 2); break;  // at the clip's end
            case 11: own().showMarkers = true; break;
            case 13: setShadow(0, 1, 1); break;
            case 15: setText(0, -1, 40, 30, 0, 0, 40); break;
            case 17: own().showMarkers = false; break;
            case 19: requestAction(1, 0, 2, 1); break;
            default: break;
        }
        const cv::Mat& image = frame % 6 == 5 ? lone : frame % 3 == 1 ? pair : all;
        drawFrame(videoImageOf(image), now);
        now += 70;
        glFinish();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, camera.xsize, camera.ysize, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    }
    std::printf("%d frames of %d x %d written to %s\n", 24, camera.xsize, camera.ysize, argv[1]);
    return out ? 0 : 1;
}
