// The reference documents in docs/ kept true to the code: every Kestrel.ini key the programs
// read is in settings.md under its section, every command code the parser knows is in
// commands.md, and every example datagram there is accepted by the parser.

#include "common/protocol.h"
#include "doc_sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace docstest;

namespace {

// The root of the source tree comes in as a build-time macro. Folder names and docs/ paths are
// appended to it with "/".
const std::string kSource = KESTREL_SOURCE_DIR;

// The folders whose code reads Kestrel.ini or parses commands.
std::vector<fs::path> sourceFiles(const std::vector<std::string>& folders)
{
    // A name in folders that does not exist makes recursive_directory_iterator throw, so a renamed
    // folder fails the test instead of quietly dropping out of the scan.
    std::vector<fs::path> files;
    for (const std::string& folder : folders)
        for (const auto& e : fs::recursive_directory_iterator(kSource + "/" + folder))
            if (e.is_regular_file() && (e.path().extension() == ".cpp" || e.path().extension() == ".h"))
                files.push_back(e.path());
    // Directory iteration has no defined order. Sorting keeps the order of the reads, and so of
    // the reported failures, the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// Failure messages show the path relative to the source root, for example common/protocol.cpp, not
// the full path of this build.
std::string sourceName(const fs::path& p) { return fs::relative(p, kSource).string(); }

std::vector<SettingRead> settingsReadBySources()
{
    // The vector returned by findSettingReads lives until its inner loop ends and is used by
    // nobody else, so its entries can be moved out. A new folder that reads Kestrel.ini has to be
    // added to the list here, or its keys go unchecked.
    std::vector<SettingRead> reads;
    for (const fs::path& file : sourceFiles({"common", "viewer", "sender", "tracking", "video", "display"}))
        for (SettingRead& r : findSettingReads(readText(file.string()), sourceName(file)))
            reads.push_back(std::move(r));
    return reads;
}

TEST(SettingsDoc, ScannerFindsTheReadsItShould)
{
    // A key added to the code later is found, with its section and where it is read.
    const std::string code =
        "int a = ini.readInt(\"MARKER\", \"NUM\", -1);\n"
        "auto t = file.readText(numberedName(\"MODEL\", m, \"_ACTION\", a), \"MQO_SEQ_FILE\", \"\");\n"
        "double d = ini.readDecimal(\"MARKER\", numberedName(\"SIZE_PAT\", m), \"40.0\");\n"
        "int s = file.readInt(section, \"FRAME_NUM\", 1);\n"
        "std::string f = readSettingsText(path, \"DEBUG\",\n    \"BRAND_NEW_KEY\", \"x\");\n"
        "int readInt(std::string_view section, std::string_view key, int defaultValue) const;\n"
        "const std::optional<int> answer = input.readInt();\n"
        "int hold = readCheckedInt(ini, \"MARKER\", \"HOLD_MS\", 0, 0, 60000);\n";
    // Six of the eight statements count as reads. The declaration of readInt has no literal key
    // and input.readInt() has no arguments, so both must be passed over.
    const std::vector<SettingRead> reads = findSettingReads(code, "x.cpp");
    ASSERT_EQ(reads.size(), 6u);
    EXPECT_EQ(reads[0].section, "MARKER");
    EXPECT_EQ(reads[0].key, "NUM");
    EXPECT_EQ(reads[1].section, "MODEL#_ACTION#");
    EXPECT_EQ(reads[2].key, "SIZE_PAT#");
    // The section of this call is a variable, so the scanner can only record "*".
    EXPECT_EQ(reads[3].section, "*");
    EXPECT_EQ(reads[4].section, "DEBUG");
    EXPECT_EQ(reads[4].key, "BRAND_NEW_KEY");
    EXPECT_EQ(reads[4].where, "x.cpp:5");
    EXPECT_EQ(reads[5].section, "MARKER");
    EXPECT_EQ(reads[5].key, "HOLD_MS");

    // ... and a key the document lacks is reported by name.
    const DocumentedSettings doc = parseSettingsDoc(
        "## [MARKER]\n\n| key |\n|---|\n| `NUM` | integer |\n"
        "| `SIZE_PATm` | decimal |\n## [MODELm_ACTIONa]\n| `MQO_SEQ_FILE` |\n"
        "| `FRAME_NUM` |\n");
    const std::vector<std::string> missing = undocumentedSettings(reads, doc);
    // The two missing keys are BRAND_NEW_KEY, whose section [DEBUG] is absent, and HOLD_MS, which
    // [MARKER] does not list. FRAME_NUM was read from section "*" and is not reported, because it
    // is documented under another heading. SIZE_PATm and MODELm_ACTIONa match the '#' forms of the
    // reads.
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_NE(missing[0].find("[DEBUG] BRAND_NEW_KEY"), std::string::npos) << missing[0];
    EXPECT_NE(missing[0].find("x.cpp:5"), std::string::npos) << missing[0];
}

TEST(SettingsDoc, EveryKeyTheProgramsReadIsDocumented)
{
    const std::vector<SettingRead> reads = settingsReadBySources();
    // The readers of both programs: the camera, markers, actions, light, network and messages.
    std::set<std::string> keys;
    for (const SettingRead& r : reads) keys.insert(r.key);
    // Without this list a scanner that stopped finding reads would leave nothing to compare, and
    // the documentation check below would pass on an empty set. A key that is really removed from
    // the code must be removed here too.
    for (const char* known :
         {"CAM_CON",    "CAM_PARA",  "NUM",          "FILE_PAT#",    "SIZE_PAT#", "ACTION_NUM",    "FRAME_NUM",
          "FRAME_FPS",  "SCALE",     "MQO_SEQ_TYPE", "MQO_SEQ_FILE", "FADE_IN",   "FADE_OUT",      "TRANS_X",
          "POSITION_X", "PORT",      "MAXDATASIZE",  "USE_ALPHA#",   "ALPHA_R#",  "FILE_MSGBASE#", "SIZE#",
          "TRANS_Z#",   "FONT_SIZE", "FONT_WEIT",    "FONT_NAME"})
        EXPECT_TRUE(keys.count(known)) << "the scanner no longer finds the read of " << known;

    const DocumentedSettings doc = parseSettingsDoc(readText(kSource + "/docs/settings.md"));
    // ADD_FAILURE does not stop the test, so one run lists every undocumented key.
    for (const std::string& line : undocumentedSettings(reads, doc)) ADD_FAILURE() << line;
}

TEST(CommandsDoc, EveryCodeTheParserKnowsIsDocumented)
{
    // The set merges codes named in both the source and the header. The comparison runs one way,
    // from code to document: a section for a code the parser lacks does not fail here.
    std::set<std::string> codes;
    for (const fs::path& file :
         {fs::path(kSource + "/common/protocol.cpp"), fs::path(kSource + "/common/include/common/protocol.h")})
        for (const std::string& code : findCommandCodes(readText(file.string()))) codes.insert(code);
    // The scanner still sees the parser's codes (one per case of the dispatch).
    for (const char* known : {"0BPT", "1-BS", "10SG", "11PR", "12DS", "13FT", "14SZ", "15WT", "16CL", "20CT", "21FS",
                              "22PR", "23DP", "24SW", "25AG", "26OP", "30PR"})
        EXPECT_TRUE(codes.count(known)) << known;

    const std::vector<DocumentedCommand> documented = parseCommandsDoc(readText(kSource + "/docs/commands.md"));
    std::set<std::string> documentedCodes;
    for (const DocumentedCommand& d : documented) documentedCodes.insert(d.code);
    for (const std::string& code : codes)
        EXPECT_TRUE(documentedCodes.count(code))
            << "docs/commands.md has no section \"### `" << code << "`\" with an example datagram for the command code "
            << code << " that common/protocol.cpp knows";
}

// Counts the handler calls a datagram makes.
class CountingHandler : public CommandHandler {
public:
    int calls = 0;
    // The counter is raised before the comparison, so this returns true each time and the decoder
    // sees a message that was shown.
    bool showMessageText(int, int, std::string_view) override { return ++calls > 0; }
    void applyTextLayout(int, int, const TextLayoutChange&) override { ++calls; }
    void setFontFace(int, std::string_view) override { ++calls; }
    void setFontHeight(int, int) override { ++calls; }
    void setFontWeight(int, int) override { ++calls; }
    void setTextColour(int, int, int, int) override { ++calls; }
    void applyActionChange(int, const ActionChange&) override { ++calls; }
    void setLightPosition(double, double, double) override { ++calls; }
};

TEST(CommandsDoc, EveryExampleDatagramIsAccepted)
{
    const std::vector<DocumentedCommand> documented = parseCommandsDoc(readText(kSource + "/docs/commands.md"));
    // Seventeen is the number of codes listed in the test above. The minimum keeps the loop from
    // passing because parseCommandsDoc found few sections or none.
    ASSERT_GE(documented.size(), 17u);
    for (const DocumentedCommand& d : documented) {
        ASSERT_FALSE(d.example.empty()) << d.code << ": no \"Example datagram:\" line";
        EXPECT_NE(d.example.find(d.code + "/"), std::string::npos) << d.code << ": the example does not use it";
        // A fresh handler for each example starts the count at 0, so calls made by one datagram
        // cannot hide that the next made none.
        CountingHandler handler;
        const DatagramStatus status = decodeDatagram(d.example.data(), d.example.size(), 2, handler);
        EXPECT_EQ(status, DatagramStatus::Ok) << d.code << ": " << d.example;
        // These two codes are accepted without any handler call. The comparison works both ways: 0
        // calls is required for them, and at least 1 for every other code.
        const bool selectsOnly = d.code == "0BPT" || d.code == "1-BS";
        EXPECT_EQ(handler.calls >= 1, !selectsOnly) << d.code << ": " << d.example;
    }
}

// The worked example of scripts.md: its command lines are accepted by the parser for the
// README's one-marker Kestrel.ini, and delay and command lines alternate.
TEST(ScriptsDoc, WorkedExampleCommandsAreAccepted)
{
    const std::string doc = readText(kSource + "/docs/scripts.md");
    const std::size_t at = doc.find("## Worked example");
    // The test must stop here when the heading is gone, since substr with npos would throw.
    ASSERT_NE(at, std::string::npos);
    std::istringstream in(doc.substr(at));
    std::string line;
    int commands = 0, delays = 0;
    bool inBlock = false;
    while (std::getline(in, line)) {
        // rfind with position 0 only tests whether the line starts with four spaces. Lines before
        // the block are skipped, and the first line after it without that indentation ends the
        // loop, even a blank one, so only the first indented block is read.
        if (line.rfind("    ", 0) != 0) {
            if (inBlock) break;
            continue;
        }
        inBlock = true;
        const std::string text = line.substr(4);
        // The empty check has to come before the digit test: all_of is true for an empty range, so
        // a line of just four spaces would otherwise count as a delay.
        if (text.empty() || text[0] == '#') continue;
        // A line made of digits alone, such as 500, is a delay. A command such as 10SG/...
        // contains letters and falls through to the decoder.
        if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            ++delays;
            continue;
        }
        ++commands;
        CountingHandler handler;
        const std::string datagram = text + "\n";  // a script line keeps its line feed
        const DatagramStatus status = decodeDatagram(datagram.data(), datagram.size(), 1, handler);
        EXPECT_EQ(status, DatagramStatus::Ok) << text;
        EXPECT_GE(handler.calls, 1) << text;
    }
    EXPECT_EQ(commands, delays);
    // With no block found both counters would be 0 and the equality above would hold, so a minimum
    // is needed as well.
    EXPECT_GE(commands, 5);
}

}  // namespace

// docs/ARCHITECTURE.md: every module folder has its row, and every source file it names exists
// (a public header by its include spelling, e.g. `common/settings.h`).
TEST(ArchitectureDoc, EveryModuleHasItsRowAndEveryNamedFileExists)
{
    const std::string doc = readText(kSource + "/docs/ARCHITECTURE.md");
    ASSERT_FALSE(doc.empty()) << "docs/ARCHITECTURE.md is missing";

    // Only the direct children of the source root are looked at. A folder counts as a module when
    // its CMakeLists.txt calls kestrel_add_module, and other folders need no row.
    for (const auto& e : fs::directory_iterator(kSource)) {
        const fs::path cmake = e.path() / "CMakeLists.txt";
        if (!e.is_directory() || !fs::exists(cmake)) continue;
        if (readText(cmake.string()).find("kestrel_add_module(") == std::string::npos) continue;
        const std::string folder = e.path().filename().string();
        EXPECT_NE(doc.find("| `" + folder + "/` |"), std::string::npos)
            << "docs/ARCHITECTURE.md has no row for the module folder " << folder << "/";
    }

    // Matches backticked paths of lower-case letters and underscores with at least one slash and
    // the ending .h or .cpp. Group 1 is the path without its backticks. A name without a folder,
    // such as `protocol.h`, is not checked.
    const std::regex named("`([a-z_]+(?:/[a-z_]+)+\\.(?:h|cpp))`");
    int checked = 0;
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), named); it != std::sregex_iterator(); ++it) {
        const std::string path = (*it)[1];
        const std::string module = path.substr(0, path.find('/'));
        // For common/settings.h the module is common, so the file may be common/settings.h or
        // common/include/common/settings.h.
        const bool found = fs::exists(kSource + "/" + path) || fs::exists(kSource + "/" + module + "/include/" + path);
        EXPECT_TRUE(found) << "docs/ARCHITECTURE.md names " << path << ", which does not exist";
        ++checked;
    }
    // Repeated mentions count each time. The minimum fails the test if the pattern no longer fits
    // the way the document writes its paths.
    EXPECT_GT(checked, 20);
}
