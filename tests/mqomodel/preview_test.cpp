// The preview tool renders a clip frame to a PNG under the virtual X server.
#include "common/failure.h"
#include "mqo_image.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <algorithm>

namespace {

// Runs a command through the shell and returns what it printed, stderr folded in by 2>&1, followed
// by "exit " and the status. If the pipe cannot be opened the result is empty, so a caller looking
// for "exit 0" fails.
std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    // A line longer than 511 characters arrives in several pieces, which the append joins again.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // pclose waits for the command to end. Its value is the raw wait status, not the exit code: on
    // Linux a tool returning 1 gives "exit 256", while a normal return of 0 gives "exit 0".
    int status = pclose(pipe);
    return output + "exit " + std::to_string(status);
}

TEST(Preview, SnapshotOfAClipFrame)
{
    ScratchDir dir;
    // A cube with 8 vertices and 6 quads; the totals expected below follow from these numbers.
    const std::string model =
        "Metasequoia Document\nMaterial 1 {\n\t\"m\" col(0.9 0.2 0.1 1) dif(0.8) amb(0.6) emi(0) spc(0) power(5)\n}\n"
        "Object \"box\" {\n\tvisible 15\n\tfacet 59.5\n\tvertex 8 {\n\t\t-1 1 1\n\t\t-1 -1 1\n\t\t1 1 1\n\t\t1 -1 1\n"
        "\t\t1 1 -1\n\t\t1 -1 -1\n\t\t-1 1 -1\n\t\t-1 -1 -1\n\t}\n\tface 6 {\n\t\t4 V(0 2 3 1)\n\t\t4 V(2 4 5 3)\n"
        "\t\t4 V(4 6 7 5)\n\t\t4 V(6 0 1 7)\n\t\t4 V(6 4 2 0)\n\t\t4 V(1 3 5 7)\n\t}\n}\nEof\n";
    for (int i = 0; i < 3; ++i) dir.write("clip/w" + std::to_string(i) + ".mqo", model);
    std::string png = dir.file("shot.png");
    // The paths reach the shell unquoted, so the scratch directory must have no spaces in its
    // name. The last argument is the stem without number and extension: clip/w stands for w0.mqo
    // to w2.mqo.
    std::string output =
        run(std::string(MQOPREVIEW_PATH) + " --frames 3 --seq-type 1 --frame 2 --size 96x64 --snapshot " + png + " " +
            dir.file("clip/w"));
    // Totals run over the whole clip: 6 quads make 12 triangles, and 3 frames make 36.
    EXPECT_NE(
        output.find("clip: 3 of 3 frames, objects 3, meshes 3, triangles 36, materials 3, textures 0, warnings 0"),
        std::string::npos)
        << output;
    EXPECT_NE(output.find("exit 0"), std::string::npos) << output;
    std::ifstream in(png, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MqoImage image;
    Failure failure;
    ASSERT_TRUE(mqoDecodeImage(MqoImageKind::Png, bytes.data(), bytes.size(), false, image, failure)) << failure.reason;
    EXPECT_EQ(image.width, 96);
    EXPECT_EQ(image.height, 64);
    // The box is red; the background is grey-blue.
    int red = 0;
    // Adds 1 for each pixel whose red is well over twice its green: 180 against 40 counts (180 >
    // 90), 90 against 100 does not (90 > 210 fails).
    for (size_t i = 0; i < image.rgba.size(); i += 4) red += image.rgba[i] > 2 * image.rgba[i + 1] + 10;
    // 6144 pixels / 10 is 614 in integer arithmetic, so at least 615 must be red.
    EXPECT_GT(red, 96 * 64 / 10);
    // A missing frame cuts the clip and says which file.
    output = run(std::string(MQOPREVIEW_PATH) + " --frames 5 --snapshot " + png + " " + dir.file("clip/w"));
    EXPECT_NE(output.find("モデルデータ読み込みエラー　→ " + dir.file("clip/w3.mqo")), std::string::npos) << output;
    EXPECT_NE(output.find("clip: 3 of 5 frames"), std::string::npos) << output;
}

// A red box of 10 x 10 x h along the axis `tall` (0 x, 1 y, 2 z), standing on the origin.
std::string tallBox(int tall)
{
    // These are half lengths: with tall = 2 the box runs from -5 to 5 in x and y and from -30 to
    // 30 in z. The index must be 0, 1 or 2.
    double size[3] = {5, 5, 5};
    size[tall] = 30;
    std::string v;
    for (int i = 0; i < 8; ++i) {
        // The bits of i choose the signs, so vertex 5 (binary 101) is +x, -y, +z. The face lists
        // below depend on this numbering.
        double p[3] = {(i & 1) ? size[0] : -size[0], (i & 2) ? size[1] : -size[1], (i & 4) ? size[2] : -size[2]};
        v += "\t\t" + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + "\n";
    }
    return "Metasequoia Document\nMaterial 1 {\n\t\"m\" col(0.9 0.1 0.1 1) dif(0.8) amb(0.6) emi(0.5) spc(0) "
           "power(5)\n}\n"
           "Object \"box\" {\n\tvisible 15\n\tfacet 59.5\n\tvertex 8 {\n" +
           v +
           "\t}\n\tface 6 {\n\t\t4 V(0 2 3 1)\n\t\t4 V(4 5 7 6)\n\t\t4 V(0 1 5 4)\n\t\t4 V(2 6 7 3)\n"
           "\t\t4 V(0 4 6 2)\n\t\t4 V(1 3 7 5)\n\t}\n}\nEof\n";
}

// Width and height of the red pixels of a snapshot, leaving out the axes in the lower-left corner.
std::pair<int, int> redExtent(const std::string& png)
{
    std::ifstream in(png, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MqoImage image;
    Failure failure;
    if (!mqoDecodeImage(MqoImageKind::Png, bytes.data(), bytes.size(), false, image, failure)) return {0, 0};
    // The bounds start inside out so that the first red pixel sets all four. With no red pixel in
    // a 200 wide image the width comes out as -1 - 200 + 1 = -200.
    int x0 = image.width, y0 = image.height, x1 = -1, y1 = -1;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
            // In a 200 x 200 image this leaves out x below 68 with y above 131.
            const bool corner = x < image.width / 3 + 2 && y > image.height * 2 / 3 - 2;
            if (!corner && p[0] > 2 * p[1] + 30 && p[0] > 2 * p[2] + 30) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
    return {x1 - x0 + 1, y1 - y0 + 1};
}

// Upright means: a model tall along Z stands (as on its marker in Kestrel); with --up modeller
// a model tall along Y stands, as the modeller shows it. Seen from the front, level.
TEST(Preview, ModelsStandUprightInEitherView)
{
    ScratchDir dir;
    struct Case {
        int tall;
        const char* up;
    };
    for (const Case c : {Case{2, "marker"}, Case{1, "modeller"}}) {
        const std::string model = dir.write("tall" + std::to_string(c.tall) + ".mqo", tallBox(c.tall));
        const std::string png = dir.file(std::string("up-") + c.up + ".png");
        const std::string output =
            run(std::string(MQOPREVIEW_PATH) + " --no-cull --yaw 0 --pitch 0 --size 200x200 --up " + c.up +
                " --snapshot " + png + " " + model);
        ASSERT_NE(output.find("exit 0"), std::string::npos) << output;
        const auto [w, h] = redExtent(png);
        // Also catches a snapshot without red pixels: -200 by -200 would pass the ratio check
        // below, since -200 > -500.
        EXPECT_GT(w, 5) << c.up;
        // The box is 6 times as long as it is wide, so 2.5 leaves room for perspective, while a
        // box lying down falls far below it.
        EXPECT_GT(h, 2.5 * w) << c.up << ": " << w << " x " << h;
    }
}

// A stem with no options finds its numbered clip: four-digit names first, then plain ones.
TEST(Preview, StemFindsTheNumberedClip)
{
    ScratchDir dir;
    // Each numbering gets its own folder and its own frame count, 3 and 2, so the two reports
    // cannot be mistaken for each other.
    for (int i = 0; i < 3; ++i) dir.write("four/c000" + std::to_string(i) + ".mqo", tallBox(2));
    for (int i = 0; i < 2; ++i) dir.write("plain/c" + std::to_string(i) + ".mqo", tallBox(2));
    const std::string png = dir.file("s.png");
    std::string output =
        run(std::string(MQOPREVIEW_PATH) + " --size 64x64 --snapshot " + png + " " + dir.file("four/c"));
    EXPECT_NE(output.find("found " + dir.file("four/c0000.mqo") + " .. " + dir.file("four/c0002.mqo") +
                          ": 3 frames, four-digit numbering (Kestrel.ini: MQO_SEQ_TYPE=2 FRAME_NUM=3"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("clip: 3 of 3 frames"), std::string::npos) << output;
    output = run(std::string(MQOPREVIEW_PATH) + " --size 64x64 --snapshot " + png + " " + dir.file("plain/c"));
    EXPECT_NE(output.find(": 2 frames, plain numbering (Kestrel.ini: MQO_SEQ_TYPE=1 FRAME_NUM=2"), std::string::npos)
        << output;
    EXPECT_NE(output.find("exit 0"), std::string::npos) << output;
}

}  // namespace
