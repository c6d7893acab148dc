// mqopreview: shows one .mqo file or a numbered clip the way the viewer draws it (same light,
// same camera conventions, same front-face and culling rule), turns it with the mouse or arrow
// keys, plays the clip, and prints what was loaded. --snapshot FILE.png renders one frame and exits.
#include "common/file_names.h"
#include "common/program_options.h"
#include "mqomodel/displaylist/mqomodel_dl.h"
#include "mqomodel/mqomodel.h"
#include "mqomodel_internal.h"

// Has to stand before the GL headers: it makes glext.h declare the framebuffer functions that
// takeSnapshot calls directly.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Only turnUpright acts on this choice, and for display lists both values give the same view.
enum class ViewUp { Marker, Modeller };

// Filled by parseOptions; findClip then settles seqType and frames. Yaw and pitch go on changing
// afterwards, since the keys and the mouse write the current view back here.
struct Options {
    std::string path;  // the file, or the stem of a numbered clip
    int frames = 1;    // frames of the clip
    bool framesGiven = false;
    // -1 stands for not given and does not outlive a successful findClip.
    int seqType = -1;  // naming: 0 the file itself, 2 "%s%.04d.mqo", other "%s%d.mqo"
    double fps = 30;   // playback rate, frames per second
    int alpha = 255;   // model alpha 0..255
    double scale = 1.0;
    int width = 640, height = 480;  // pixels
    std::string snapshot;           // PNG to write, then exit
    int snapshotFrame = 0;
    double yaw = 30, pitch = 20;            // degrees
    double light[3] = {0.0, 1000.0, 30.0};  // eye coordinates, as the viewer's default
    bool displayList = false;
    bool cull = true;
    ViewUp up = ViewUp::Marker;
};

// State shared by loading, drawing and the window callbacks. It is a global because GLUT callbacks
// carry no user data. One of sequence and lists is in use, chosen by options.displayList, and both
// loading and freeing must follow that same choice.
struct Preview {
    Options options;
    MqoSequence sequence = nullptr;
    mqodl::MqoSequence lists = 0;
    // Frames that did load, which can be fewer than options.frames. Drawing goes by this number,
    // freeing by options.frames.
    int frameCount = 0;
    double center[3] = {0, 0, 0};
    double radius = 1;  // of the first frame's bounding sphere, model units
    // Divides the camera distance, so 2 brings the camera twice as near.
    double zoom = 1;
    bool playing = true;
    // Playback is measured from here and the value is not moved on a pause, so a resumed clip
    // continues where the clock has got to.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    // A negative dragX means no drag is under way.
    int dragX = -1, dragY = -1;
};

Preview preview;

const char* const kUsage =
    "usage: mqopreview [options] FILE.mqo | STEM\n"
    "Shows one .mqo file or a numbered clip as Kestrel draws it (same light, culling and materials).\n"
    "STEM alone finds the clip: STEM0000.mqo, STEM0001.mqo ... (MQO_SEQ_TYPE=2) or, when there is\n"
    "none, STEM0.mqo, STEM1.mqo ... (MQO_SEQ_TYPE=1), and says which it found and how many frames.\n"
    "  --frames N         frames of a numbered clip (default: as many as are found)\n"
    "  --seq-type T       0: FILE itself; 2: STEM0000.mqo ...; 1 or 3: STEM0.mqo ... (default: found)\n"
    "  --fps R            playback rate in frames per second (default 30)\n"
    "  --alpha A          model alpha 0..255 (default 255)\n"
    "  --scale S          scale of the positions (default 1)\n"
    "  --size WxH         window size in pixels (default 640x480)\n"
    "  --yaw D --pitch D  initial turn in degrees (default 30, 20)\n"
    "  --up marker|modeller  marker (default): upright as Kestrel stands the model on its marker\n"
    "                     (the marker's Z axis up); modeller: the file's Y axis up, as the modeller shows it\n"
    "  --light X,Y,Z      light position in eye coordinates (default 0,1000,30)\n"
    "  --no-cull          draw back faces too\n"
    "  --display-list     use the display-list form of the library\n"
    "  --snapshot F.png   render one frame to F.png and exit\n"
    "  --frame I          frame shown by --snapshot (default 0)\n"
    "The corner shows the model's X (red), Y (green) and Z (blue) axes.\n"
    "keys: arrows turn, +/- zoom, space pauses, Esc quits; drag with the mouse to turn\n";

// The whole text must be a number: "12x" and an empty text fail, and so do "inf", "nan" and values
// too large for a double. The output is overwritten even on failure.
bool numberOf(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(out);
}

// Goes through a double, so "1e3" is accepted as 1000 while "2.5" is refused. The limit of 1e9
// keeps the cast inside the range of int; on failure the output stays as it was.
bool wholeNumberOf(const char* text, int& out)
{
    double v = 0;
    if (!numberOf(text, v) || v != std::floor(v) || std::fabs(v) > 1e9) return false;
    out = static_cast<int>(v);
    return true;
}

// Reads the options; on a mistake returns false with the reason in `error`.
bool parseOptions(const std::vector<std::string>& args, Options& o, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--no-cull") {
            o.cull = false;
            continue;
        }
        if (a == "--display-list") {
            o.displayList = true;
            continue;
        }
        // Anything not starting with two dashes is taken as the model's path, including a word
        // with a single dash.
        if (a.rfind("--", 0) != 0) {
            if (!o.path.empty()) {
                error = "one FILE.mqo or STEM only (\"" + o.path + "\" and \"" + a + "\" given)";
                return false;
            }
            o.path = a;
            continue;
        }
        // Checked before the value is fetched, so a mistyped option at the end is reported as
        // unknown rather than as lacking a value. A new option with a value must be added both
        // here and in the chain below: listed here alone, it would be accepted and ignored.
        static const char* const valued[] = {"--frames", "--seq-type", "--fps",   "--alpha",    "--scale", "--size",
                                             "--yaw",    "--pitch",    "--light", "--snapshot", "--frame", "--up"};
        if (std::find_if(std::begin(valued), std::end(valued), [&](const char* n) { return a == n; }) ==
            std::end(valued)) {
            error = "unknown option " + a;
            return false;
        }
        if (i + 1 >= args.size()) {
            error = a + " needs a value";
            return false;
        }
        // Takes the next argument whatever it looks like, which is what lets "--yaw -30" work.
        const std::string v = args[++i];
        bool ok = true;
        // The comma makes this two statements under one condition: ok receives the parse result,
        // then framesGiven is set.
        if (a == "--frames") ok = wholeNumberOf(v.c_str(), o.frames), o.framesGiven = true;
        else if (a == "--seq-type") ok = wholeNumberOf(v.c_str(), o.seqType) && o.seqType >= 0;
        else if (a == "--fps") ok = numberOf(v.c_str(), o.fps);
        else if (a == "--alpha") ok = wholeNumberOf(v.c_str(), o.alpha);
        else if (a == "--scale") ok = numberOf(v.c_str(), o.scale);
        else if (a == "--size") ok = std::sscanf(v.c_str(), "%dx%d", &o.width, &o.height) == 2;
        else if (a == "--yaw") ok = numberOf(v.c_str(), o.yaw);
        else if (a == "--pitch") ok = numberOf(v.c_str(), o.pitch);
        else if (a == "--light") ok = std::sscanf(v.c_str(), "%lf,%lf,%lf", &o.light[0], &o.light[1], &o.light[2]) == 3;
        else if (a == "--snapshot") o.snapshot = v;
        else if (a == "--frame") ok = wholeNumberOf(v.c_str(), o.snapshotFrame);
        else if (a == "--up") {
            // For any other word the line after this picks Modeller, but that has no effect
            // because ok is false and parsing stops.
            ok = v == "marker" || v == "modeller" || v == "modeler";
            o.up = v == "marker" ? ViewUp::Marker : ViewUp::Modeller;
        }
        if (!ok) {
            error = a + " does not take \"" + v + "\"";
            return false;
        }
    }
    // Ranges are judged after the last argument, so when an option is repeated its final value
    // counts. The first failing test supplies the message.
    if (o.path.empty()) error = "no model given: name a FILE.mqo or the STEM of a numbered clip";
    else if (o.frames < 1 || o.frames > 100000) error = "--frames must be 1 or more";
    else if (o.width < 16 || o.height < 16 || o.width > 8192 || o.height > 8192)
        error = "--size must be 16x16 .. 8192x8192";
    else if (!(o.fps > 0)) error = "--fps must be above 0";
    if (!error.empty()) return false;
    // Alpha is pulled into range instead of refused: 300 becomes 255.
    o.alpha = std::clamp(o.alpha, 0, 255);
    return true;
}

// The error_code form reports a path that cannot be examined as false instead of throwing.
bool isFile(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// File names as the viewer forms them for an action's clip.
std::string frameName(const Options& o, int i)
{
    char name[600];
    // Type 0 ignores the index. For index 7 and stem "walk", type 2 gives walk0007.mqo and the
    // others walk7.mqo. Names are cut at 599 characters.
    if (o.seqType == 0) std::snprintf(name, sizeof name, "%s", o.path.c_str());
    else if (o.seqType == 2) std::snprintf(name, sizeof name, "%s%.04d.mqo", o.path.c_str(), i);
    else std::snprintf(name, sizeof name, "%s%d.mqo", o.path.c_str(), i);
    return name;
}

// Starts at 1 and takes frame 0 for granted, so the result is at least 1 even if that file is
// missing. It stops at the first gap: with files 0, 1, 2 and 4 the answer is 3.
int countFrames(const Options& o)
{
    int n = 1;
    while (n < 100000 && isFile(frameName(o, n))) ++n;
    return n;
}

// Settles the naming and the frame count the options left open: a file given as it is is one
// frame; otherwise the four-digit numbering is tried first, then the plain one, as many frames
// as there are consecutive files (or --frames). Says what it found; false when nothing fits.
bool findClip(Options& o)
{
    // Giving --frames rules out the single-file reading, even when a file of exactly that name
    // exists.
    if (o.seqType < 0 && !o.framesGiven && isFile(o.path)) o.seqType = 0;
    if (o.seqType == 0) {
        o.frames = 1;
        return true;
    }
    if (o.seqType < 0) {
        // The break keeps the naming whose frame 0 exists; if neither does, seqType is back at -1
        // after the loop.
        for (int type : {2, 1}) {
            o.seqType = type;
            if (isFile(frameName(o, 0))) break;
            o.seqType = -1;
        }
        if (o.seqType < 0) {
            if (o.framesGiven) {
                o.seqType = 1;  // the loader names the first missing file
                return true;
            }
            std::fprintf(stderr, "mqopreview: %s: no such file, and no numbered clip %s0000.mqo or %s0.mqo\n",
                         o.path.c_str(), o.path.c_str(), o.path.c_str());
            return false;
        }
        if (!o.framesGiven) o.frames = countFrames(o);
        std::printf(
            "mqopreview: found %s .. %s: %d frames, %s numbering (Kestrel.ini: MQO_SEQ_TYPE=%d FRAME_NUM=%d "
            "MQO_SEQ_FILE=%s)\n",
            frameName(o, 0).c_str(), frameName(o, o.frames - 1).c_str(), o.frames,
            o.seqType == 2 ? "four-digit" : "plain", o.seqType, o.frames, o.path.c_str());
    }
    // Serves an explicit --seq-type without --frames. Frame 0 has not been looked for in that
    // case, so its absence shows up as a load error in loadClip.
    if (!o.framesGiven) o.frames = countFrames(o);
    return true;
}

// The box around the points a model is made of; the view is aimed at its centre.
struct Bounds {
    // The limits start the wrong way round, so the first point added replaces both.
    double lo[3] = {1e300, 1e300, 1e300};
    double hi[3] = {-1e300, -1e300, -1e300};
    bool any = false;

    void add(double x, double y, double z)
    {
        const double p[3] = {x, y, z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
        any = true;
    }
    // Centre and radius of the box for the view; nothing when no point was added.
    void aimPreview() const
    {
        if (!any) return;
        double r2 = 0;
        for (int k = 0; k < 3; ++k) {
            preview.center[k] = (lo[k] + hi[k]) / 2;
            // Adds the squares of the half sides, so the radius is half the box's diagonal: a 20 x
            // 20 x 10 box gives 100 + 100 + 25 = 225 and a radius of 15.
            r2 += (hi[k] - lo[k]) * (hi[k] - lo[k]) / 4;
        }
        // A model that is a single point would have radius 0; the floor keeps the near and far
        // planes in drawScene apart.
        preview.radius = std::max(std::sqrt(r2), 1e-6);
    }
};

// Aims the view from the loaded positions. loadClip calls it for frame 0 alone, so the camera
// stays put while the clip moves.
void measureFrame(const MqoModel& model)
{
    Bounds bounds;
    for (int i = 0; i < model.objectCount; ++i)
        for (int j = 0; j < model.objects[i].meshCount; ++j) {
            const MqoMesh& m = model.objects[i].meshes[j];
            for (int v = 0; v < m.vertexCount; ++v) {
                // A mesh's positions are read from one of two arrays, and useTexture tells which.
                const float* p = m.useTexture ? m.texturedVertices[v].position : m.plainVertices[v].position;
                bounds.add(p[0], p[1], p[2]);
            }
        }
    bounds.aimPreview();
}

// The display-list form keeps no vertices to measure: read the first file once more (its
// warnings show twice) and turn its positions as that form does (90 degrees about X).
void measureForDisplayLists(const std::string& file, double scale)
{
    std::vector<uint8_t> bytes;
    Failure failure;  // the form's own load has said why already
    if (!mqoReadWholeFile(resolveFileName(file).c_str(), bytes, failure)) return;
    MqoParsedDocument document;
    mqoReadDocument(reinterpret_cast<const char*>(bytes.data()), bytes.size(), file.c_str(), document);
    Bounds bounds;
    // Maps (x, y, z) to (x, -z, y), times the scale: at scale 1 the point (1, 2, 3) becomes (1,
    // -3, 2), and the file's Y axis ends up along Z.
    for (const MqoParsedObject& object : document.objects)
        for (const MqoVec3& v : object.vertices) bounds.add(scale * v.x, -scale * v.z, scale * v.y);
    bounds.aimPreview();
}

// Loads the frames in order through the chosen form of the library, prints what each one held and
// aims the view. main calls it after the window exists, because the library's GL objects need a
// context. A failed frame ends the loading but keeps the frames before it, so the result is true
// if at least one loaded.
bool loadClip()
{
    const Options& o = preview.options;
    auto start = std::chrono::steady_clock::now();
    MqoLoadStats total{};
    FileNameCacheScope listings;  // a clip's folder is listed once
    if (o.displayList) {
        preview.lists = mqodl::mqoAllocSequence(o.frames);
    } else {
        // Startup belongs to this form alone; shutdown() pairs it with mqoShutdown under the same
        // condition.
        mqoStartup();
        preview.sequence = mqoAllocSequence(o.frames);
    }
    preview.frameCount = o.frames;
    for (int i = 0; i < o.frames; ++i) {
        std::string name = frameName(o, i);
        const std::string path = resolveFileName(name);
        int result = o.displayList ? mqodl::mqoLoadFrame(preview.lists, i, path.c_str(), o.scale, o.alpha)
                                   : mqoLoadFrame(preview.sequence, i, path.c_str(), o.scale, o.alpha);
        if (result == -1) {
            std::printf("モデルデータ読み込みエラー　→ %s\n", name.c_str());
            // Covers the failed frame and those after it: if frame 30 of 48 fails, this passes 30
            // and 18, and frames 0 to 29 stay playable.
            if (o.displayList) mqodl::mqoFreeFrames(preview.lists, i, o.frames - i);
            else mqoFreeFrames(preview.sequence, i, o.frames - i);
            preview.frameCount = i;
            break;
        }
        if (!o.displayList) {
            // Read right after the load, since the figures are those of the latest one. The
            // display-list branch prints no figures per file.
            MqoLoadStats s = mqoLastLoadStats();
            std::printf("%s: objects %d, meshes %d, triangles %d, materials %d, textures %d, warnings %d, %.1f ms\n",
                        name.c_str(), s.objects, s.meshes, s.triangles, s.materials, s.textures, s.warnings,
                        s.loadSeconds * 1000);
            total.objects += s.objects;
            total.meshes += s.meshes;
            total.triangles += s.triangles;
            total.materials += s.materials;
            total.textures += s.textures;
            total.warnings += s.warnings;
            if (i == 0) measureFrame(preview.sequence[0]);
        }
    }
    // Taken before the display-list file is read again for measuring, so that extra work is not in
    // the printed time.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (o.displayList) {
        std::printf("clip: %d of %d frames loaded (display lists), %.1f ms\n", preview.frameCount, o.frames,
                    seconds * 1000);
        if (preview.frameCount > 0) measureForDisplayLists(frameName(o, 0), o.scale);
    } else {
        std::printf(
            "clip: %d of %d frames, objects %d, meshes %d, triangles %d, materials %d, textures %d, warnings %d, "
            "load %.1f ms\n",
            preview.frameCount, o.frames, total.objects, total.meshes, total.triangles, total.materials, total.textures,
            total.warnings, seconds * 1000);
    }
    return preview.frameCount > 0;
}

int currentFrame()
{
    // Also covers a count of 0, which the remainder below could not take.
    if (preview.frameCount <= 1) return 0;
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - preview.start).count();
    // The frame follows the clock, not the number of redraws, so slow drawing skips frames instead
    // of slowing the clip. At 30 frames per second, 2 seconds into a 48-frame clip gives 60 % 48 =
    // 12.
    return static_cast<int>(t * preview.options.fps) % preview.frameCount;
}

// The viewer's light set-up, in eye coordinates.
void setupLight()
{
    const double* p = preview.options.light;
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    // Lets the current GL colour set the ambient and diffuse material, which is OpenGL's default
    // tracking mode.
    glEnable(GL_COLOR_MATERIAL);
    float diffuse[4] = {1, 1, 1, 1}, specular[4] = {0.1f, 0.1f, 0.1f, 1}, ambient[4] = {0.1f, 0.1f, 0.1f, 1};
    // The last component is 0, which makes the light directional: the three numbers give a
    // direction, and their length does not matter.
    float position[4] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), 0};
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    // OpenGL transforms the position by the modelview matrix in force at this call. drawScene
    // calls setupLight while that matrix is the identity, so the light stays with the camera;
    // called after the rotations, it would turn with the model.
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    float white[4] = {1, 1, 1, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, white);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 10);
}

// Turns the frame the library draws in (the marker's frame, Z out of the marker) so that the
// chosen up axis points up in eye space (y down, z forward), the camera in front of the model.
void turnUpright()
{
    // Up is -y in this eye space. A quarter turn about X carries +Z to -y, which suits the
    // marker's view; a half turn carries +Y there, for the modeller's.
    const bool yUp = preview.options.up == ViewUp::Modeller && !preview.options.displayList;
    // The display-list form already turns the file's Y to the marker's Z, so both views agree there.
    glRotated(yUp ? 180 : 90, 1, 0, 0);
}

// The file's axes, labelled, in the lower-left corner, turned as the model is.
void drawAxes(int width, int height)
{
    // A third of the shorter window side, at most 96: a 640 x 480 window gets 96, a 60 x 60 one
    // gets 20 and so no axes.
    const int side = std::min(96, std::min(width, height) / 3);
    if (side < 24) return;
    glViewport(0, 0, side, side);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1.4, 1.4, -1.4, 1.4, -2, 2);
    // Must match the flip in drawScene, as must the pitch and yaw below, or the axes would not
    // turn with the model.
    glScaled(1, -1, -1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotated(preview.options.pitch, 1, 0, 0);
    glRotated(-preview.options.yaw, 0, 1, 0);
    turnUpright();
    // The display-list form turns the model itself by 90 degrees about X; the axes are those of
    // the file, so they need the same turn here.
    if (preview.options.displayList) glRotated(90, 1, 0, 0);
    static const double colours[3][3] = {{1, 0.25, 0.25}, {0.3, 1, 0.3}, {0.35, 0.55, 1}};
    static const char labels[3] = {'X', 'Y', 'Z'};
    glLineWidth(2);
    for (int k = 0; k < 3; ++k) {
        double tip[3] = {0, 0, 0};
        tip[k] = 1;
        glColor3dv(colours[k]);
        glBegin(GL_LINES);
        glVertex3d(0, 0, 0);
        glVertex3dv(tip);
        glEnd();
        // The letter goes a little beyond the line's end and still within the 1.4 of the
        // projection.
        tip[k] = 1.2;
        glRasterPos3dv(tip);
        glutBitmapCharacter(GLUT_BITMAP_HELVETICA_12, labels[k]);
    }
    glLineWidth(1);
    // The small viewport must not outlast this function.
    glViewport(0, 0, width, height);
}

// Draws one frame into whatever framebuffer is bound, for both the window and the snapshot. It
// sets up the matrices, light and tests afresh on each call, so callers need to prepare no GL
// state beyond the target. At least one frame must be loaded.
void drawScene(int width, int height, int frame)
{
    const Options& o = preview.options;
    glViewport(0, 0, width, height);
    glClearColor(0.25f, 0.27f, 0.3f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Eye space as the viewer's camera: x right, y down, z forward.
    double distance = 2.6 * preview.radius / preview.zoom;
    // With radius 10 and zoom 1 the distance is 26, the near plane 26 - 20 = 6 and the far plane
    // 66. Close up the subtraction would reach 0 or less, which glFrustum does not accept, so 1 %
    // of the distance takes over.
    double nearPlane = std::max(distance - 2 * preview.radius, distance * 0.01),
           farPlane = distance + 4 * preview.radius;
    // The half angle of view is 0.35 radians, about 20 degrees upward and downward; the width
    // follows from the window's shape.
    double top = nearPlane * std::tan(0.35);
    double right = top * width / height;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-right, right, -top, top, nearPlane, farPlane);
    // Converts y down, z forward to OpenGL's y up, z backward. Flipping two axes is a rotation, so
    // the winding that culling relies on is kept.
    glScaled(1, -1, -1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    setupLight();
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    if (o.cull) {
        glEnable(GL_CULL_FACE);
        // The two library forms have opposite faces dropped, so this has to follow displayList.
        glCullFace(o.displayList ? GL_FRONT : GL_BACK);
    }
    // OpenGL applies these to a point in reverse: the model's centre goes to the origin, the model
    // is set upright, turned by yaw and then pitch, and at last pushed away from the camera.
    // Moving the centring earlier in the code would make the model swing around a point beside it.
    glTranslated(0, 0, distance);
    glRotated(preview.options.pitch, 1, 0, 0);
    glRotated(-preview.options.yaw, 0, 1, 0);
    turnUpright();
    glTranslated(-preview.center[0], -preview.center[1], -preview.center[2]);
    if (o.displayList) mqodl::mqoDrawFrame(preview.lists, frame);
    else mqoDrawFrame(preview.sequence, frame);
    // The axes are drawn in plain colours over the scene, so lighting and the depth test must be
    // off before drawAxes.
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    drawAxes(width, height);
}

// Writes 8-bit RGBA rows to a PNG. The pixels must hold width * height * 4 bytes without padding,
// lowest row first as glReadPixels delivers them.
bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& bottomUp)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handlers given, libpng jumps back here when a later call fails. The file is
    // closed but not removed, so a partial one may remain.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // PNG stores the top row first, so the rows are taken from the end of the buffer.
    for (int y = height - 1; y >= 0; --y)
        png_write_row(png, const_cast<png_bytep>(&bottomUp[static_cast<size_t>(y) * width * 4]));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only on closing, so a failure there counts as a failed
    // write.
    return std::fclose(f) == 0;
}

// Renders into an offscreen framebuffer of the requested size, so the window's visual does not matter.
int takeSnapshot()
{
    // Draws and reads back one frame, returning 0 or 1 as the exit status. It runs after loadClip
    // has succeeded.
    const Options& o = preview.options;
    GLuint framebuffer = 0, colour = 0, depth = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, o.width, o.height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, o.width, o.height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("mqopreview: no offscreen framebuffer for the snapshot\n");
        return 1;
    }
    // A number past the end shows the last frame: 100 in a 48-frame clip becomes 47. The limits
    // are valid because at least one frame has loaded.
    int frame = std::clamp(o.snapshotFrame, 0, preview.frameCount - 1);
    drawScene(o.width, o.height, frame);
    glFinish();
    std::vector<uint8_t> pixels(static_cast<size_t>(o.width) * o.height * 4);
    // Rows come without padding, as the stride of width * 4 in writePng expects.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, o.width, o.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!writePng(o.snapshot, o.width, o.height, pixels)) {
        std::printf("mqopreview: cannot write %s\n", o.snapshot.c_str());
        return 1;
    }
    std::printf("snapshot: frame %d written to %s (%d x %d)\n", frame, o.snapshot.c_str(), o.width, o.height);
    return 0;
}

// Undoes loadClip, also after a load that failed part way. It passes options.frames, the count the
// sequence was allocated with, and not the number that loaded.
void shutdown()
{
    if (preview.options.displayList) {
        mqodl::mqoFreeSequence(preview.lists, preview.options.frames);
    } else {
        mqoFreeSequence(preview.sequence, preview.options.frames);
        mqoShutdown();
    }
}

void onDisplay()
{
    // Asking for the window size on each draw makes a resize take effect without a handler of its
    // own. A paused clip shows frame 0, not the frame it was stopped at.
    drawScene(glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT), preview.playing ? currentFrame() : 0);
    glutSwapBuffers();
}

void onIdle()
{
    // Keeps redrawing while a clip plays; a single model or a paused clip is redrawn just on input
    // or when the window needs it.
    if (preview.playing && preview.frameCount > 1) glutPostRedisplay();
}

void onKey(unsigned char key, int, int)
{
    // Escape. The release happens here because glutMainLoop does not hand control back to main for
    // it.
    if (key == 27) {
        shutdown();
        std::exit(0);
    }
    // Accepting '=' spares the shift key on keyboards where '+' shares its key.
    if (key == '+' || key == '=') preview.zoom *= 1.1;
    if (key == '-') preview.zoom /= 1.1;
    if (key == ' ') preview.playing = !preview.playing;
    glutPostRedisplay();
}

void onSpecial(int key, int, int)
{
    // Steps of 5 degrees without limits; the angles go straight to glRotated, where full turns do
    // no harm.
    if (key == GLUT_KEY_LEFT) preview.options.yaw -= 5;
    if (key == GLUT_KEY_RIGHT) preview.options.yaw += 5;
    if (key == GLUT_KEY_UP) preview.options.pitch -= 5;
    if (key == GLUT_KEY_DOWN) preview.options.pitch += 5;
    glutPostRedisplay();
}

void onMouse(int button, int state, int x, int y)
{
    // Pressing the left button starts a drag; its release, or an event of another button, ends it.
    if (button == GLUT_LEFT_BUTTON && state == GLUT_DOWN) {
        preview.dragX = x;
        preview.dragY = y;
    } else {
        preview.dragX = -1;
    }
}

void onMotion(int x, int y)
{
    if (preview.dragX < 0) return;
    // Half a degree per pixel, so 100 pixels turn the model by 50 degrees. The start point moves
    // along with the pointer, which makes each call add just the latest movement.
    preview.options.yaw += (x - preview.dragX) * 0.5;
    preview.options.pitch += (y - preview.dragY) * 0.5;
    preview.dragX = x;
    preview.dragY = y;
    glutPostRedisplay();
}

}  // namespace

// Reads the options, finds the clip, opens a window, loads, and then either writes the snapshot or
// enters the event loop. Options and clip are settled first, so mistakes there are reported even
// without a display. Returns 2 for bad options and 1 when the clip, the display, the loading or
// the snapshot fails.
int main(int argc, char** argv)
{
    if (answerVersionOption(argc, argv, "mqopreview") == 0) return 0;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (std::find(args.begin(), args.end(), "--help") != args.end() ||
        std::find(args.begin(), args.end(), "-h") != args.end()) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string error;
    if (!parseOptions(args, preview.options, error)) {
        std::fprintf(stderr, "mqopreview: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (!findClip(preview.options)) return 1;
    // Tested ahead of glutInit, which would otherwise end the program itself when it finds no
    // display.
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr,
                     "mqopreview: no display (DISPLAY is not set): run it on a desktop, or with a virtual "
                     "one: xvfb-run -a mqopreview ... --snapshot F.png\n");
        return 1;
    }
    // GLUT sees only the program name: every argument has been read above.
    int glutArgc = 1;
    glutInit(&glutArgc, argv);
    const Options& o = preview.options;
    std::printf("view: %s up; the corner shows the file's X (red), Y (green) and Z (blue) axes\n",
                o.up == ViewUp::Marker ? "the marker's Z axis (as Kestrel stands the model on its marker)"
                                       : "the file's Y axis (as the modeller shows it)");
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    // For a snapshot the window merely supplies a GL context, so it is tiny; the picture's size
    // applies to the offscreen buffer.
    glutInitWindowSize(o.snapshot.empty() ? o.width : 16, o.snapshot.empty() ? o.height : 16);
    glutCreateWindow(("mqopreview " + o.path).c_str());
    // Stands after glutCreateWindow because loading needs the context made there. After a failure
    // shutdown() still has the allocated sequence to free.
    if (!loadClip()) {
        shutdown();
        return 1;
    }
    if (!o.snapshot.empty()) {
        int status = takeSnapshot();
        shutdown();
        return status;
    }
    glutDisplayFunc(onDisplay);
    glutIdleFunc(onIdle);
    glutKeyboardFunc(onKey);
    glutSpecialFunc(onSpecial);
    glutMouseFunc(onMouse);
    glutMotionFunc(onMotion);
    glutMainLoop();
    return 0;
}
