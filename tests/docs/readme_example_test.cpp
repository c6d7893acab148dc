// The README's "Printing your own markers and using a real camera" followed as written: every
// block marked to run is run in a scratch folder with the project's own tools, every file block
// is written there, and Kestrel is started with the README's Kestrel.ini on the rendered video
// under a private virtual X server; it must start and draw the model on the marker.

#include "doc_sources.h"
#include "pictures.h"
#include "process.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
using namespace docstest;
using namespace std::chrono_literals;

namespace {

// A UDP port that is free now on 127.0.0.1 (the system picks it).
int freeUdpPort()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0) ::close(s);
    return port;
}

// The crate's orange planks, however lit.
bool orange(const uint8_t* c) { return c[0] > 60 && c[2] < 0.4 * c[0] && c[1] < 0.7 * c[0]; }

class ReadmeExample : public ::testing::Test {
protected:
    TempFolder folder{"kestrel-readme-"};
    fs::path dir;
    Child xvfb, kestrel;

    void SetUp() override { dir = folder.path(); }
    void TearDown() override
    {
        kestrel.stop();
        xvfb.stop();
        if (HasFailure()) folder.keep();
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

// The build's program and tool folders ahead of the caller's PATH.
std::string buildPath()
{
    std::string path = std::string(KESTREL_BINARY_DIR) + "/viewer:" + KESTREL_BINARY_DIR + "/sender";
    for (const auto& tool : fs::directory_iterator(std::string(KESTREL_BINARY_DIR) + "/tools"))
        if (tool.is_directory()) path += ":" + tool.path().string();
    const char* inherited = std::getenv("PATH");
    return path + ":" + (inherited ? inherited : "/usr/bin:/bin");
}

TEST_F(ReadmeExample, BlocksRunAndKestrelDrawsTheModel)
{
    const std::string readme = readText(std::string(KESTREL_SOURCE_DIR) + "/README.md");
    const std::vector<ReadmeBlock> blocks = findReadmeBlocks(readme);
    int runs = 0;
    bool settingsSeen = false;
    for (const ReadmeBlock& b : blocks) {
        if (b.isFile) {
            std::string text;
            for (const std::string& l : b.lines) text += l + "\n";
            fs::create_directories((dir / b.name).parent_path());
            ASSERT_TRUE(writeWholeFile(path(b.name), text)) << b.name;
            settingsSeen = settingsSeen || b.name == "Kestrel.ini";
            continue;
        }
        for (std::string command : commandsOf(b)) {
            ++runs;
            const std::string shown = command;
            // The README's paths start at the repository; the tools are in this build.
            command = std::regex_replace(command, std::regex(R"re((^|[ ;&|])build/)re"),
                                         std::string("$1") + KESTREL_BINARY_DIR + "/");
            const std::string log = path("command.log");
            // The README names the programs as installed; here they are those of this build.
            const int status =
                runShell("cd " + shellQuote(dir.string()) + " && export PATH=" + shellQuote(buildPath()) + " && " +
                         command + " > " + shellQuote(log) + " 2>&1");
            ASSERT_EQ(status, 0) << "README line " << b.line << ": " << shown << "\n" << readWholeFile(log);
            const std::string output = readWholeFile(log);
            EXPECT_EQ(output.find("warning"), std::string::npos) << "README line " << b.line << ": " << shown << "\n"
                                                                 << output;
        }
    }
    ASSERT_GE(runs, 9) << "the README's run blocks were not found";
    ASSERT_TRUE(settingsSeen) << "the README has no <!-- file: Kestrel.ini --> block";
    ASSERT_TRUE(fs::exists(path("scene.avi")));
    ASSERT_TRUE(fs::exists(path("calibrated.dat")));

    // The README's Kestrel.ini names the camera; its comment names the video to use instead.
    // The port is one this test picked, free on this machine.
    std::string settings = readWholeFile(path("Kestrel.ini"));
    ASSERT_NE(settings.find("CAM_CON=scene.avi"), std::string::npos)
        << "the README's Kestrel.ini no longer says how to use the video";
    settings = std::regex_replace(settings, std::regex(R"re(\nCAM_CON=[^\n]*)re"), "\nCAM_CON=scene.avi");
    const int port = freeUdpPort();
    ASSERT_GT(port, 0);
    settings = std::regex_replace(settings, std::regex(R"re(\nPORT=[^\n]*)re"), "\nPORT=" + std::to_string(port));
    ASSERT_TRUE(writeWholeFile(path("Kestrel.ini"), settings));

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ChildOptions xo;
    xo.extraFd = fds[1];
    xo.outputFile = path("xvfb.log");
    ASSERT_TRUE(xvfb.start(
        {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"},
        xo));
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << readWholeFile(path("xvfb.log"));
    const std::string display = ":" + number;

    ChildOptions ko;
    ko.folder = dir.string();
    ko.environment = {"DISPLAY=" + display, "LC_ALL=C.UTF-8"};
    ko.outputFile = path("kestrel.log");
    ASSERT_TRUE(kestrel.start({KESTREL_PROGRAM}, ko));
    std::string window;
    for (int i = 0; i < 600 && window.empty(); ++i) {
        ASSERT_TRUE(kestrel.running()) << "Kestrel ended:\n" << readWholeFile(path("kestrel.log"));
        const std::string list = shellOutput("xwininfo -root -children -display " + display + " 2>/dev/null");
        const std::size_t at = list.find(" 640x480+");
        if (at != std::string::npos &&
            readWholeFile(path("kestrel.log")).find("start udpThread") != std::string::npos) {
            const std::size_t lineStart = list.rfind('\n', at) + 1;
            window = list.substr(lineStart, list.find(' ', list.find_first_not_of(' ', lineStart)) - lineStart);
            window.erase(0, window.find_first_not_of(' '));
        } else {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_FALSE(window.empty()) << "no Kestrel window:\n" << readWholeFile(path("kestrel.log"));

    // The crate spins on the marker: orange pixels appear in the window.
    int best = 0;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (best < 300 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(kestrel.running()) << "Kestrel ended:\n" << readWholeFile(path("kestrel.log"));
        RgbPicture shot;
        if (!decodeXwd(shellOutput("xwd -silent -display " + display + " -id " + window), shot)) continue;
        int count = 0;
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) count += orange(shot.at(x, y));
        best = std::max(best, count);
    }
    EXPECT_GE(best, 300) << "Kestrel did not draw the model:\n" << readWholeFile(path("kestrel.log"));
    const std::string log = readWholeFile(path("kestrel.log"));
    EXPECT_EQ(log.find("エラー"), std::string::npos) << log;
    EXPECT_EQ(log.find("error"), std::string::npos) << log;
}

}  // namespace
