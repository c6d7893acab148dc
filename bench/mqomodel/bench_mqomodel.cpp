// Model library benchmark: parse speed (MB/s) against tinyobjloader on the same geometry,
// normals and mesh building, first draw, a 60-frame clip, and memory per triangle.
// Run under a virtual X server: xvfb-run -a bench_mqomodel [quads]
#include "gl_context.h"
#include "mqomodel/mqomodel.h"
#include "mqomodel_internal.h"

#include <GL/gl.h>
#include <unistd.h>

#ifdef MQO_BENCH_TINYOBJ
#include <tiny_obj_loader.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Counts only the time this thread was on a processor, so sleeping, waiting for the disk and work
// done by other threads are left out.
double threadCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Median time of runs calls: CPU time of this thread (the machine is shared, so wall time
// depends on the neighbours), or wall time for work that runs in GL threads too.
double median(int runs, const std::function<void()>& work, bool wall = false)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        // Both clocks are read before the work, and the flag only picks which difference is kept.
        double cpu = threadCpuSeconds();
        work();
        times.push_back(wall ? seconds(start) : threadCpuSeconds() - cpu);
    }
    std::sort(times.begin(), times.end());
    // Index 2 of 5 runs, or 1 of 3. runs must be at least 1, or there is no element to return.
    return times[times.size() / 2];
}

// One surface written as two texts, so both parsers face the same vertices, UVs and quads.
struct Geometry {
    std::string mqo;
    std::string obj;
};

// objects grids of side x side quads over materials materials, a wavy surface with UVs.
Geometry makeGeometry(int objects, int side, int materials, double phase)
{
    Geometry g;
    std::string& m = g.mqo;
    std::string& o = g.obj;
    char line[256];
    m += "Metasequoia Document\nFormat Text Ver 1.0\n\nScene {\n\tpos 0.0000 0.0000 1500.0000\n}\n";
    std::snprintf(line, sizeof line, "Material %d {\n", materials);
    m += line;
    for (int i = 0; i < materials; ++i) {
        // Colours step with the index: material 0 gets 0.2 0.9 0.5 and material 3 gets 0.8 0.3
        // 0.5.
        std::snprintf(line, sizeof line,
                      "\t\"mat%d\" shader(3) col(%.3f %.3f %.3f 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) "
                      "power(5.00)\n",
                      i, 0.2 + 0.2 * (i % 4), 0.9 - 0.2 * (i % 4), 0.5);
        m += line;
    }
    m += "}\n";
    // OBJ indices start at 1 and run on through the whole file, while MQO indices start at 0 in
    // each object. These bases turn the one into the other.
    int vertexBase = 1, uvBase = 1;
    for (int k = 0; k < objects; ++k) {
        // A row of side quads needs side + 1 points.
        int n = side + 1;
        std::snprintf(line, sizeof line,
                      "Object \"obj%d\" {\n\tdepth 0\n\tvisible 15\n\tlocking 0\n\tshading 1\n\tfacet 59.5\n", k);
        m += line;
        std::snprintf(line, sizeof line, "o obj%d\n", k);
        o += line;
        std::snprintf(line, sizeof line, "\tvertex %d {\n", n * n);
        m += line;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // Objects stand side by side along x, each moved by the width of those before it.
                // The phase shifts the wave, which gives a clip frames of different shape.
                double px = x * 10.0 + k * side * 10.0, py = std::sin(x * 0.3 + y * 0.2 + phase) * 25.0, pz = y * 10.0;
                std::snprintf(line, sizeof line, "\t\t%.4f %.4f %.4f\n", px, py, pz);
                m += line;
                std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\n", px, py, pz);
                o += line;
                // OBJ lists UVs per vertex; the MQO text carries them in each face instead.
                std::snprintf(line, sizeof line, "vt %.5f %.5f\n", static_cast<double>(x) / side,
                              static_cast<double>(y) / side);
                o += line;
            }
        m += "\t}\n";
        std::snprintf(line, sizeof line, "\tface %d {\n", side * side);
        m += line;
        // No material has this number, so every object begins with its own usemtl line.
        int lastMaterial = -1;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                // The corners in order around the quad. With side 160 a row has 161 points, so the
                // first quad is 0, 1, 162, 161.
                int a = y * n + x, b = a + 1, c = a + n + 1, d = a + n;
                // Patches of 16 x 16 quads share a material, and k shifts the pattern from object
                // to object. With 4 materials, x = 16, y = 0 in object 0 gives material 1.
                int mat = (x / 16 + y / 16 + k) % materials;
                double u0 = static_cast<double>(x) / side, u1 = static_cast<double>(x + 1) / side;
                double v0 = static_cast<double>(y) / side, v1 = static_cast<double>(y + 1) / side;
                // The UV pairs follow the corner order a, b, c, d and equal the vt values of the
                // same points in the OBJ text.
                std::snprintf(line, sizeof line,
                              "\t\t4 V(%d %d %d %d) M(%d) UV(%.5f %.5f %.5f %.5f %.5f %.5f %.5f %.5f)\n", a, b, c, d,
                              mat, u0, v0, u1, v0, u1, v1, u0, v1);
                m += line;
                if (mat != lastMaterial) {
                    std::snprintf(line, sizeof line, "usemtl mat%d\n", mat);
                    o += line;
                    lastMaterial = mat;
                }
                // One vt was written for each v, so both indices of a corner move together.
                std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d %d/%d\n", a + vertexBase, a + uvBase,
                              b + vertexBase, b + uvBase, c + vertexBase, c + uvBase, d + vertexBase, d + uvBase);
                o += line;
            }
        m += "\t}\n}\n";
        // Step past this object's points, so the next one's faces refer to its own vertices.
        vertexBase += n * n;
        uvBase += n * n;
    }
    m += "Eof\n";
    return g;
}

}  // namespace

int main(int argc, char** argv)
{
    int quadsWanted = argc > 1 ? std::atoi(argv[1]) : 204800;
    const int objects = 8, materials = 4;
    // Rounded up, so the model has at least the quads asked for: 204800 gives a side of 160
    // exactly, while 100000 gives 112 and so 100352 quads.
    int side = static_cast<int>(std::ceil(std::sqrt(quadsWanted / static_cast<double>(objects))));
    Geometry big = makeGeometry(objects, side, materials, 0.0);
    // Widened before multiplying, so that a large model does not overflow int.
    long long quads = static_cast<long long>(objects) * side * side;
    double megabytes = big.mqo.size() / 1e6;
    std::printf("times: median of 5 runs, CPU time of the calling thread unless marked wall\n");
    std::printf("model: %d objects, %d materials, %lld quads, %.1f MB .mqo (text vertex lists), %.1f MB .obj\n",
                objects, materials, quads, megabytes, big.obj.size() / 1e6);

    namespace fs = std::filesystem;
    // The process number keeps the folders of two simultaneous runs apart. Both ways out after
    // this point remove the folder.
    fs::path dir = fs::temp_directory_path() / ("mqobench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string mqoPath = (dir / "big.mqo").string(), objPath = (dir / "big.obj").string();
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything reads it.
    std::ofstream(mqoPath, std::ios::binary) << big.mqo;
    std::ofstream(objPath, std::ios::binary) << big.obj;

    const int runs = 5;
    Failure failure;  // the file was just written: it reads
    // Parse from memory.
    MqoParsedDocument document;
    double parse = median(runs, [&] { mqoReadDocument(big.mqo.data(), big.mqo.size(), "big.mqo", document); });
    // Parse from the file the way the library loads a model (read + parse).
    double parseFile = median(runs, [&] {
        // Made inside the timed work, so getting and releasing the buffer counts in every run.
        MqoFileBuffer file;
        file.read(mqoPath.c_str(), failure);
        mqoReadDocument(file.data(), file.size(), "big.mqo", document);
    });
    // The same through a plain vector, which touches every page of a fresh buffer one by one.
    double parseVector = median(runs, [&] {
        std::vector<uint8_t> bytes;
        mqoReadWholeFile(mqoPath.c_str(), bytes, failure);
        mqoReadDocument(reinterpret_cast<const char*>(bytes.data()), bytes.size(), "big.mqo", document);
    });
    // The read by itself, to show how much of the file figure above is not parsing.
    double readOnly = median(runs, [&] {
        MqoFileBuffer file;
        file.read(mqoPath.c_str(), failure);
    });
    // Parse + normals + meshes from the file, without GL: what mqoLoadFrame does for this model.
    double loadFile = median(runs, [&] {
        MqoFileBuffer file;
        file.read(mqoPath.c_str(), failure);
        auto model = std::make_unique<MqoModel>();
        mqoParseBuffer(model.get(), file.data(), file.size(), "big.mqo", 1.0, 255, false);
        // Released while the model object still exists; the unique_ptr then frees the object
        // itself. Both are part of the measured time.
        mqoReleaseModel(model.get());
    });
    // Speeds are in millions of bytes of .mqo text, not of the OBJ text, which has another size.
    std::printf("parse (memory): %.1f ms, %.1f MB/s\n", parse * 1000, megabytes / parse);
    std::printf("parse (file):   %.1f ms, %.1f MB/s (the file read alone: %.1f ms)\n", parseFile * 1000,
                megabytes / parseFile, readOnly * 1000);
    std::printf("parse (file read into a std::vector): %.1f ms\n", parseVector * 1000);
    std::printf("load from file (parse, normals, triangle meshes; no GL): %.1f ms\n", loadFile * 1000);

#ifdef MQO_BENCH_TINYOBJ
    double tinyMemory = median(runs, [&] {
        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> mats;
        std::string warn, err;
        // The stream copies the whole text, and that copy is inside the measured time.
        std::istringstream in(big.obj);
        tinyobj::LoadObj(&attrib, &shapes, &mats, &warn, &err, &in, nullptr, false);
    });
    double tinyFile = median(runs, [&] {
        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> mats;
        std::string warn, err;
        tinyobj::LoadObj(&attrib, &shapes, &mats, &warn, &err, objPath.c_str(), nullptr, false);
    });
    // The last argument asks for triangles, which makes this the fair partner of the load with
    // meshes, where quads become triangles too.
    double tinyTriangulated = median(runs, [&] {
        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> mats;
        std::string warn, err;
        tinyobj::LoadObj(&attrib, &shapes, &mats, &warn, &err, objPath.c_str(), nullptr, true);
    });
    std::printf("tinyobjloader (memory, no triangulation): %.1f ms, %.1f MB/s of .obj\n", tinyMemory * 1000,
                big.obj.size() / 1e6 / tinyMemory);
    std::printf("tinyobjloader (file, no triangulation):   %.1f ms\n", tinyFile * 1000);
    std::printf("tinyobjloader (file, triangulated):       %.1f ms\n", tinyTriangulated * 1000);
    // Our time over theirs: below 1 means ours is quicker. The next line prints theirs over ours,
    // where above 1 means the same.
    std::printf("ratio of our parse time to tinyobjloader's, same geometry: memory %.2f, file %.2f\n",
                parse / tinyMemory, parseFile / tinyFile);
    std::printf(
        "tinyobjloader from file / our parse from file: %.2f x (no triangulation); "
        "tinyobjloader triangulated / our load from file with meshes: %.2f x\n",
        tinyFile / parseFile, tinyTriangulated / loadFile);
#else
    std::printf("tinyobjloader not found: no comparison\n");
#endif

    // Normals and meshes without GL (client arrays only).
    mqoReadDocument(big.mqo.data(), big.mqo.size(), "big.mqo", document);
    // The document is parsed beforehand, so only the normals and the meshes are timed.
    double build = median(runs, [&] {
        auto model = std::make_unique<MqoModel>();
        for (const MqoParsedObject& object : document.objects) {
            std::vector<MqoVec3> normals = mqoSmoothNormals(object);
            mqoAddObject(model.get(), object, normals.data(), document.materials.data(),
                         static_cast<int>(document.materials.size()), 1.0, 255);
        }
        mqoReleaseModel(model.get());
    });
    // Every quad makes two triangles.
    std::printf("normals + meshes: %.1f ms (%.1f M triangles/s)\n", build * 1000, quads * 2 / build / 1e6);

    GlContext gl(256, 256);
    // Without a context the parse and build figures are already printed, so this still counts as
    // success.
    if (!gl.ok()) {
        std::printf("no OpenGL context: run under xvfb-run for the draw and clip figures\n");
        fs::remove_all(dir);
        return 0;
    }
    glMatrixMode(GL_PROJECTION);
    // Looks along z with the row of objects filling the width. The wave stays within 25 of zero in
    // y and the depth range is far wider than the grid, so nothing is clipped.
    glOrtho(0, objects * side * 10.0, -50, side * 10.0, -1e5, 1e5);
    glMatrixMode(GL_MODELVIEW);
    std::printf("--- with a GL context (Mesa) ---\n");
    mqoStartup();
    MqoSequence sequence = mqoAllocSequence(1);
    auto loadStart = Clock::now();
    // Timed once, as the first load in this context; repeating it would need the frame freed in
    // between.
    mqoLoadFrame(sequence, 0, mqoPath.c_str(), 1.0, 255);
    double load = seconds(loadStart);
    auto drawStart = Clock::now();
    mqoDrawFrame(sequence, 0);
    // GL may only queue the drawing; waiting here makes the time cover the finished picture. The
    // first draw stands apart from the median because it can include one-time work.
    glFinish();
    double firstDraw = seconds(drawStart);
    double nextDraw = median(
        runs,
        [&] {
            mqoDrawFrame(sequence, 0);
            glFinish();
        },
        true);
    MqoLoadStats stats = mqoLastLoadStats();
    long long arrayBytes = 0;
    for (int i = 0; i < sequence[0].objectCount; ++i)
        for (int j = 0; j < sequence[0].objects[i].meshCount; ++j) {
            const MqoMesh& mesh = sequence[0].objects[i].meshes[j];
            // Each mesh counts its vertices at the size of the record it really uses, with or
            // without UVs, in 64 bits.
            arrayBytes += static_cast<long long>(mesh.vertexCount) *
                          (mesh.useTexture ? sizeof(MqoTexturedVertex) : sizeof(MqoPlainVertex));
            arrayBytes += sizeof(MqoMesh);
        }
    arrayBytes += sizeof(MqoModel);
    std::printf("load (wall; file, parse, normals, meshes, vertex buffers %s): %.1f ms, %d triangles\n",
                mqoState().vertexBuffersSupported ? "on" : "off", load * 1000, stats.triangles);
    std::printf("first draw (wall): %.1f ms; later draws (wall): %.1f ms\n", firstDraw * 1000, nextDraw * 1000);
    std::printf(
        "memory of a loaded frame: %.1f MB client arrays and records, %.1f bytes per triangle "
        "(plus the same again in vertex buffers)\n",
        arrayBytes / 1e6, static_cast<double>(arrayBytes) / stats.triangles);
    mqoFreeSequence(sequence, 1);

    // A 60-frame clip of a 5 000-face model.
    const int clipFrames = 60;
    for (int f = 0; f < clipFrames; ++f) {
        // Each frame moves the wave by 0.1, so all 60 files hold different vertex positions.
        Geometry frame = makeGeometry(2, 50, 3, f * 0.1);  // 2 x 2 500 = 5 000 quads
        char name[64];
        std::snprintf(name, sizeof name, "clip%04d.mqo", f);
        std::ofstream((dir / name).string(), std::ios::binary) << frame.mqo;
    }
    // One run covers allocating the sequence, loading all frames and freeing them, so no run
    // starts with the frames of the one before.
    auto loadClip = [&] {
        MqoSequence s = mqoAllocSequence(clipFrames);
        for (int f = 0; f < clipFrames; ++f) {
            char name[600];
            // The precision of 4 pads with zeros just as the writing loop's format does, so frame
            // 7 is clip0007.mqo in both. The two must stay in step, and the folder path must fit
            // the buffer.
            std::snprintf(name, sizeof name, "%s/clip%.04d.mqo", dir.c_str(), f);
            mqoLoadFrame(s, f, name, 1.0, 255);
        }
        mqoFreeSequence(s, clipFrames);
    };
    // Loaded three times for CPU time and three more for wall time, as one call of median measures
    // only one of them.
    double clip = median(3, loadClip);
    double clipWall = median(3, loadClip, true);
    std::printf("60-frame clip of a 5 000-face model: %.1f ms to load (%.2f ms per frame); wall %.1f ms\n", clip * 1000,
                clip * 1000 / clipFrames, clipWall * 1000);
    // Comes after the last sequence is freed and while the GL context still exists, since gl lives
    // until main returns.
    mqoShutdown();
    fs::remove_all(dir);
    return 0;
}
