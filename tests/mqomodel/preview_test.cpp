// The preview tool renders a clip frame to a PNG under the virtual X server.
#include "mqomodel/mqo_image.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    int status = pclose(pipe);
    return output + "exit " + std::to_string(status);
}

TEST(Preview, SnapshotOfAClipFrame) {
    ScratchDir dir;
    const std::string model =
        "Metasequoia Document\nMaterial 1 {\n\t\"m\" col(0.9 0.2 0.1 1) dif(0.8) amb(0.6) emi(0) spc(0) power(5)\n}\n"
        "Object \"box\" {\n\tvisible 15\n\tfacet 59.5\n\tvertex 8 {\n\t\t-1 1 1\n\t\t-1 -1 1\n\t\t1 1 1\n\t\t1 -1 1\n"
        "\t\t1 1 -1\n\t\t1 -1 -1\n\t\t-1 1 -1\n\t\t-1 -1 -1\n\t}\n\tface 6 {\n\t\t4 V(0 2 3 1)\n\t\t4 V(2 4 5 3)\n"
        "\t\t4 V(4 6 7 5)\n\t\t4 V(6 0 1 7)\n\t\t4 V(6 4 2 0)\n\t\t4 V(1 3 5 7)\n\t}\n}\nEof\n";
    for (int i = 0; i < 3; ++i) dir.write("clip/w" + std::to_string(i) + ".mqo", model);
    std::string png = dir.file("shot.png");
    std::string output = run(std::string(MQOPREVIEW_PATH) + " --frames 3 --seq-type 1 --frame 2 --size 96x64 --snapshot " +
                             png + " " + dir.file("clip/w"));
    EXPECT_NE(output.find("clip: 3 of 3 frames, objects 3, meshes 3, triangles 36, materials 3, textures 0, warnings 0"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("exit 0"), std::string::npos) << output;
    std::ifstream in(png, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MqoImage image;
    ASSERT_TRUE(mqoDecodeImage(MqoImageKind::Png, bytes.data(), bytes.size(), image)) << image.error;
    EXPECT_EQ(image.width, 96);
    EXPECT_EQ(image.height, 64);
    // The box is red; the background is grey-blue.
    int red = 0;
    for (size_t i = 0; i < image.rgba.size(); i += 4) red += image.rgba[i] > 2 * image.rgba[i + 1] + 10;
    EXPECT_GT(red, 96 * 64 / 10);
    // A missing frame cuts the clip and says which file.
    output = run(std::string(MQOPREVIEW_PATH) + " --frames 5 --snapshot " + png + " " + dir.file("clip/w"));
    EXPECT_NE(output.find("モデルデータ読み込みエラー　→ " + dir.file("clip/w3.mqo")), std::string::npos) << output;
    EXPECT_NE(output.find("clip: 3 of 5 frames"), std::string::npos) << output;
}

}  // namespace
