// The demo's settings, command script and generated models, checked without running the demo:
// every script line is a datagram the viewer accepts, every command kind is walked through,
// the timeline comments agree with the pauses, and every clip the settings name loads through
// the model library without a warning.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/console_text.h"
#include "common/protocol.h"
#include "common/settings.h"
#include "mqomodel/mqomodel.h"
#include "temp_folder.h"

namespace {

const std::string demoDir = std::string(KESTREL_SOURCE_DIR) + "/demo";
const std::string iniPath = demoDir + "/Kestrel.ini";

std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// One command line of the script with the pause before it.
struct ScriptStep {
    int pauseMs = 0;
    std::string commandCp932;  // as Plover sends it, line feed included
    std::string comment;       // the comment line just before the pause, if any
};

// Splits the script as Plover plays it: comments and empty lines skipped, then pause and
// command lines alternating.
std::vector<ScriptStep> readScript()
{
    std::string cp932;
    EXPECT_TRUE(utf8ToCp932(readFile(demoDir + "/script.txt"), cp932));
    std::vector<ScriptStep> steps;
    std::istringstream in(cp932);
    std::string line, comment;
    bool expectPause = true;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            if (!line.empty()) comment = line;
            continue;
        }
        if (expectPause) {
            steps.push_back({std::atoi(line.c_str()), "", comment});
        } else {
            steps.back().commandCp932 = line + "\n";
        }
        expectPause = !expectPause;
    }
    EXPECT_TRUE(expectPause) << "the script ends with a pause line";
    return steps;
}

// Records what a datagram asks for, and whether it stays within the demo's counts.
struct Recorder : CommandHandler {
    std::vector<int> actionCounts;
    int baseCount = 0;
    std::set<std::string> kinds;
    std::vector<std::string> problems;

    void checkAction(int marker, int action)
    {
        if (action < 0 || action >= actionCounts.at(marker))
            problems.push_back("action " + std::to_string(action + 1) + " of marker " + std::to_string(marker + 1));
    }
    bool showMessageText(int, int base, std::string_view text) override
    {
        if (base == baseCount && text.empty()) {
            kinds.insert("erase");
            return false;
        }
        if (base < 0 || base >= baseCount) problems.push_back("base " + std::to_string(base + 1));
        if (text.empty()) problems.push_back("an empty text that is no erase");
        bool japanese = false;
        for (unsigned char c : text) japanese = japanese || c >= 0x80;
        kinds.insert(japanese ? "10SG japanese" : "10SG");
        return true;
    }
    void applyTextLayout(int, int base, const TextLayoutChange& c) override
    {
        if (base < 0 || base >= baseCount) problems.push_back("layout of base " + std::to_string(base + 1));
        kinds.insert(c.kind == TextLayoutChange::Kind::Position ? "11PR" : "12DS");
    }
    void setFontFace(int, std::string_view) override { kinds.insert("13FT"); }
    void setFontHeight(int, int) override { kinds.insert("14SZ"); }
    void setFontWeight(int, int) override { kinds.insert("15WT"); }
    void setTextColour(int, int, int, int) override { kinds.insert("16CL"); }
    void applyActionChange(int marker, const ActionChange& c) override
    {
        checkAction(marker, c.action);
        static const std::map<ActionChange::Kind, std::string> names{
            {ActionChange::Kind::Change, "20CT"},      {ActionChange::Kind::Fps, "21FS"},
            {ActionChange::Kind::Translation, "22PR"}, {ActionChange::Kind::Display, "23DP"},
            {ActionChange::Kind::Shadow, "24SW"},      {ActionChange::Kind::Rotation, "25AG"},
            {ActionChange::Kind::PartDisplay, "26OP"}};
        std::string name = names.at(c.kind);
        // Appended piece by piece: GCC 12 in Release takes " " + std::to_string(...) for a -Wrestrict.
        if (c.kind == ActionChange::Kind::Change) {
            name.append(" timing ").append(std::to_string(c.timing));
            name.append(" repeat ").append(std::to_string(c.repeat));
        }
        if (c.kind == ActionChange::Kind::Shadow || c.kind == ActionChange::Kind::Display)
            name.append(" ").append(std::to_string(c.flag));
        kinds.insert(name);
    }
    void setLightPosition(double, double, double) override { kinds.insert("30PR"); }
};

TEST(DemoScript, EveryLineIsAnAcceptedDatagramAndEveryCommandKindIsUsed)
{
    const int markerCount = readSettingsInt(iniPath, "MARKER", "NUM", -1);
    const int maxDataSize = readSettingsInt(iniPath, "NETWORK", "MAXDATASIZE", 30);
    ASSERT_EQ(markerCount, 2);
    Recorder recorder;
    for (int m = 1; m <= markerCount; ++m)
        recorder.actionCounts.push_back(readSettingsInt(iniPath, numberedName("MODEL", m), "ACTION_NUM", 0));
    recorder.baseCount = readSettingsInt(iniPath, "MESSAGE", "NUM", -1);
    ASSERT_EQ(recorder.baseCount, 2);

    const std::vector<ScriptStep> steps = readScript();
    ASSERT_GE(steps.size(), 15u);
    for (const ScriptStep& step : steps) {
        SCOPED_TRACE(cp932ToUtf8(step.commandCp932));
        // Plover reads at most MAXDATASIZE - 1 bytes per piece; a longer line would be cut.
        EXPECT_LT(int(step.commandCp932.size()), maxDataSize);
        DatagramStatus status =
            decodeDatagram(step.commandCp932.data(), step.commandCp932.size(), markerCount, recorder);
        bool erase = recorder.kinds.count("erase") && step.commandCp932.find("10SG/000 /") != std::string::npos;
        EXPECT_EQ(status, erase ? DatagramStatus::Erased : DatagramStatus::Ok);
    }
    EXPECT_TRUE(recorder.problems.empty()) << "out of the demo's counts: " << recorder.problems.front();
    for (const char* kind : {"10SG japanese", "11PR", "12DS", "13FT", "14SZ", "15WT", "16CL", "20CT timing 1 repeat 1",
                             "20CT timing 2 repeat 2", "21FS", "22PR", "23DP 0", "23DP 1", "24SW 0", "24SW 1", "25AG",
                             "26OP", "30PR", "erase"})
        EXPECT_TRUE(recorder.kinds.count(kind)) << "the demo script never uses " << kind;
}

// The comments "# 9 s: ..." name when their command is sent; the README and scripts/demo.sh
// time their screenshots by them, so they must add up with the pauses.
TEST(DemoScript, TimelineCommentsAgreeWithThePauses)
{
    int elapsedMs = 0;
    int checked = 0;
    const std::regex stamp(R"(^# ([0-9]+(\.[0-9])?) s:)");
    for (const ScriptStep& step : readScript()) {
        elapsedMs += step.pauseMs;
        std::smatch m;
        std::string comment = cp932ToUtf8(step.comment);
        if (std::regex_search(comment, m, stamp)) {
            EXPECT_EQ(int(std::stod(m[1]) * 1000 + 0.5), elapsedMs) << comment;
            ++checked;
        }
    }
    EXPECT_GE(checked, 15);
}

// Every clip the settings name: generated by demoassets, loaded frame by frame through the
// model library in a real GL context, without a warning, with its textures made.
TEST(DemoModels, EveryClipOfTheSettingsLoadsWithoutWarnings)
{
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the suite runs under xvfb-run)";
    namespace fs = std::filesystem;
    const TempFolder folder("kestrel-demo-models-");
    const fs::path out = folder.path();
    const std::string command = std::string(DEMOASSETS_PROGRAM) + " " + out.string() + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    int argc = 1;
    char name[] = "demo_recipe_tests";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(64, 64);
    int window = glutCreateWindow("demo models");
    mqoStartup();

    const int markerCount = readSettingsInt(iniPath, "MARKER", "NUM", -1);
    int clips = 0;
    for (int m = 1; m <= markerCount; ++m) {
        const int actions = readSettingsInt(iniPath, numberedName("MODEL", m), "ACTION_NUM", 0);
        for (int a = 1; a <= actions; ++a) {
            const std::string section = numberedName("MODEL", m, "_ACTION", a);
            const int frames = readSettingsInt(iniPath, section, "FRAME_NUM", 1);
            ASSERT_EQ(readSettingsInt(iniPath, section, "MQO_SEQ_TYPE", 1), 2) << section;
            std::string stem = readSettingsText(iniPath, section, "MQO_SEQ_FILE", "", 260);
            ASSERT_EQ(stem.rfind("out/", 0), 0u) << section << " names a generated file";
            stem = (out / stem.substr(4)).string();
            MqoSequence sequence = mqoAllocSequence(frames);
            ASSERT_NE(sequence, nullptr);
            for (int f = 0; f < frames; ++f) {
                char file[512];
                std::snprintf(file, sizeof file, "%s%04d.mqo", stem.c_str(), f);
                SCOPED_TRACE(file);
                ASSERT_EQ(mqoLoadFrame(sequence, f, file, 1.0, 255), 0);
                MqoLoadStats stats = mqoLastLoadStats();
                EXPECT_EQ(stats.warnings, 0);
                EXPECT_GT(stats.triangles, 20);
                // Every textured material's picture decodes (crate, star with its alpha map, shirt).
                int texturedMaterials = 0;
                for (int o = 0; o < sequence[f].objectCount; ++o)
                    for (int k = 0; k < sequence[f].objects[o].meshCount; ++k) {
                        const MqoMesh& mesh = sequence[f].objects[o].meshes[k];
                        if (mesh.useTexture && mesh.vertexCount > 0) {
                            ++texturedMaterials;
                            EXPECT_NE(mesh.textureName, 0xFFFFFFFFu);
                        }
                    }
                EXPECT_EQ(stats.textures, texturedMaterials);
            }
            mqoFreeSequence(sequence, frames);
            ++clips;
        }
    }
    EXPECT_EQ(clips, 4);
    mqoShutdown();
    glutDestroyWindow(window);
}

}  // namespace
