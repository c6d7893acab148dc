// One operator steering several viewers: Plover's answer as a list of hosts, a multicast group
// or a broadcast address, and Kestrel joining a group. Every datagram goes to 127.0.0.0/8,
// except multicast and broadcast, which are sent only inside a network namespace the test
// makes for itself (the test runs itself again under unshare -n; loopback is the only link).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/console_text.h"
#include "udp_command_sender.h"
#include "temp_folder.h"
#include "process.h"
#include "scene_fixture.h"
#include "tracking/tracking.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only the variable's presence counts, not its value: inTestNamespace() tests it against nullptr.
// The outer process sets it for the inner one, which then runs the test body and does not start
// yet another copy of itself.
constexpr const char* kNamespaceVariable = "KESTREL_SCREENS_NETNS";
constexpr int kNamespacePort = 47123;  // any port will do in a namespace of our own

// Polls about every 50 ms and returns as soon as the condition holds. The limit is looked at
// between polls only, so a condition that itself takes long stretches the wait.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return condition();
}

// Whether a UDP socket of this network namespace is bound to the port.
bool udpPortBound(int port)
{
    // The table writes ports as four upper-case hex digits. Port 47123 gives ":B813 ", with the
    // space that ends the address column.
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X ", port);
    std::istringstream table(readWholeFile("/proc/net/udp"));
    std::string line;
    while (std::getline(table, line)) {
        // In a row such as "12: 0100007F:B813 00000000:0000", the first colon ends the slot number
        // and the second precedes the local port. The heading has no colon: npos + 1 wraps to 0,
        // the second search fails as well, and the row is passed over.
        const std::size_t local = line.find(':', line.find(':') + 1);
        // Six characters are compared at the local port only, so the same number in the remote
        // column does not match.
        if (local != std::string::npos && line.compare(local, 6, wanted) == 0) return true;
    }
    return false;
}

// A port no socket holds now, picked by the system.
int freeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Zero-initialising leaves sin_port at 0, which asks the kernel to choose a port; getsockname
    // then reads back which one it chose.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    ::close(fd);
    return ntohs(local.sin_port);
}

// ---------------------------------------------------------------------------------------------
// The network namespace.

bool inTestNamespace() { return std::getenv(kNamespaceVariable) != nullptr; }

// Runs the current test again as a new process inside a new network namespace and takes its
// outcome: skipped when no namespace can be made here, or when the inner run skipped.
void rerunInNetworkNamespace()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // The full "Suite.Name" filter selects exactly one test, and the checks for "1 test" in the
    // inner output below depend on that.
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    // The trial run with `true` separates "no namespace to be had", which is a skip, from a
    // failure of the test itself. GTEST_SKIP leaves only this function; the return in
    // ENTER_TEST_NAMESPACE then ends the test.
    if (runShell("unshare -n true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no network namespace can be made here (unshare -n failed: it needs root or user "
                        "namespaces), so multicast and broadcast are not sent at all";
    const TempFolder folder("kestrel-netns-");
    const std::string log = folder.file("inner.log");
    // The link is resolved here because /proc/self means whichever process reads it: passed on as
    // it is, it would name the shell or unshare instead of this test program.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const int status = runShell(std::string(kNamespaceVariable) + "=1 unshare -n " + shellQuote(self) +
                                " --gtest_filter=" + shellQuote(filter) + " >" + shellQuote(log) + " 2>&1");
    const std::string out = readWholeFile(log);
    // A skipped inner run also exits with 0, so the skip has to be recognised from the summary
    // text before the status is judged.
    if (out.find("[  SKIPPED ] 1 test") != std::string::npos) GTEST_SKIP() << "inside the network namespace:\n" << out;
    EXPECT_EQ(status, 0) << out;
    // Exit status 0 is not enough, since gtest also returns it when the filter matches no test;
    // the summary must say that one test passed.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    // The inner run's comparison, for the record.
    const std::size_t from = out.find("viewers:");
    // Passes on what printComparison wrote, up to gtest's OK line. If that line is absent, the
    // huge count from npos makes substr take the rest of the log.
    if (from != std::string::npos) std::printf("%s", out.substr(from, out.find("[       OK", from) - from).c_str());
}

// Inside the namespace: loopback up, multicast on it and the multicast range routed to it.
// Loopback must be the only link, so that nothing sent here can leave the machine.
bool prepareNamespace(std::string& why)
{
    // Looked for separately, so that a missing tool is reported as such and not as a failed
    // loopback setup.
    if (runShell("command -v ip >/dev/null") != 0) {
        why = "the ip command (iproute2) is missing; scripts/setup.sh installs it";
        return false;
    }
    if (runShell("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo") != 0) {
        why = "loopback could not be set up for multicast in the namespace";
        return false;
    }
    const std::string links = shellOutput("ip -o link show");
    // With -o, ip prints one line per link, so a single link means that the first newline is also
    // the last character. Empty output is caught by the first half of the condition, before size()
    // - 1 could wrap around.
    if (links.find(": lo:") == std::string::npos || links.find('\n') != links.size() - 1) {
        why = "the namespace has links other than loopback:\n" + links;
        return false;
    }
    return true;
}

// A macro and not a function, because both the return and GTEST_SKIP have to leave the test body
// itself. The outer process ends the test here with the inner run's outcome; only the inner
// process goes on to the lines that follow, so this must come before anything is built or sent.
#define ENTER_TEST_NAMESPACE()                           \
    do {                                                 \
        if (!inTestNamespace()) {                        \
            rerunInNetworkNamespace();                   \
            return;                                      \
        }                                                \
        std::string why;                                 \
        if (!prepareNamespace(why)) GTEST_SKIP() << why; \
    } while (false)

// ---------------------------------------------------------------------------------------------
// Viewers and the console.

// The rig every viewer and Plover share: two markers of two actions, two message bases.
std::string rigSettings(const std::string& networkLines)
{
    // The caller's lines land inside the [NETWORK] section, directly before [MESSAGE], so each of
    // them must end with a newline or the next section heading would be glued to it.
    std::string ini =
        "[CAMERA]\nCAM_CON=camera.png\nCAM_PARA=camera_para.dat\n"
        "[MARKER]\nNUM=2\nFILE_PAT1=p0.patt\nSIZE_PAT1=80.0\nFILE_PAT2=p1.patt\nSIZE_PAT2=80.0\n";
    // Produces the sections MODEL1_ACTION1 to MODEL2_ACTION2, all showing the same box.mqo, so one
    // model file serves the whole rig.
    for (int m = 1; m <= 2; ++m) {
        ini += "[MODEL" + std::to_string(m) + "]\nACTION_NUM=2\n";
        for (int a = 1; a <= 2; ++a)
            ini += "[MODEL" + std::to_string(m) + "_ACTION" + std::to_string(a) +
                   "]\nFRAME_NUM=1\nMQO_SEQ_TYPE=0\nMQO_SEQ_FILE=box.mqo\n";
    }
    return ini + "[NETWORK]\nMAXDATASIZE=1000\n" + networkLines + "[MESSAGE]\nNUM=2\nFONT_SIZE=24\n";
}

// The command stream Plover plays: every kind of command, a Japanese text, a malformed one,
// then a run of frame-rate changes whose lines show the order.
std::vector<std::string> commandStream()
{
    // The texts are UTF-8 here and are compared with the viewers' output in that form; runPlover
    // turns them into CP932 for the script file.
    std::vector<std::string> commands = {
        "0BPT/01/20CT/02 2 1/",
        "0BPT/02/21FS/01 25/",
        "0BPT/01/22PR/01 +010.0 -002.5 +003.0/",
        "0BPT/02/23DP/02 0/",
        "0BPT/01/24SW/01 0/",
        "0BPT/02/25AG/01 +090.0 +000.0 +000.0 +001.0/",
        "30PR/+001.0 -002.5 +003.0/",
        "0BPT/01/1-BS/01/12DS/+020.0/",
        "0BPT/02/1-BS/02/11PR/+001.5 -002.0 +030.0/",
        "0BPT/01/1-BS/01/10SG/010 こんにちは/",
        "0BPT/01/26OP/01 1 04 body/",
        "1-BS/01/",
    };
    // Twenty commands that differ only in their number, from "0BPT/02/21FS/02 01/" to
    // "0BPT/02/21FS/02 20/", so a lost or swapped datagram shows up in the comparison.
    for (int fps = 1; fps <= 20; ++fps) {
        char text[32];
        std::snprintf(text, sizeof text, "0BPT/02/21FS/02 %02d/", fps);
        commands.push_back(text);
    }
    // steer takes the arrival of this command as the end of the stream, so it has to stay last and
    // differ from every other command; the earlier 30PR carries other numbers for that reason.
    commands.push_back("30PR/+009.0 +009.0 +009.0/");
    return commands;
}

// The files of the rig, made once per test in a folder of its own.
class Rig {
public:
    // The && chain stops at the first file that can't be written and leaves ok_ false. A test must
    // check ok() before it calls folder(), which only links to these files and does not look at
    // ok_.
    Rig()
    {
        dir_ = folder_.path();
        const CameraParam camera = scenefix::makeCamera();
        ok_ =
            !dir_.empty() && cameraParamSave((dir_ + "/camera_para.dat").c_str(), camera) == 0 &&
            scenefix::writePatternFile(0, dir_ + "/p0.patt") && scenefix::writePatternFile(1, dir_ + "/p1.patt") &&
            scenefix::writeMqo(dir_ + "/box.mqo", scenefix::boxTriangles({-15, -15, 0}, {15, 15, 30}), {0, 0, 15},
                               {1, 0, 0}, 0.6) &&
            cv::imwrite(dir_ + "/camera.png", cv::Mat(camera.ysize, camera.xsize, CV_8UC3, cv::Scalar(190, 200, 210)));
    }
    bool ok() const { return ok_; }

    // A folder with links to the rig's files and its own Kestrel.ini.
    std::string folder(const std::string& name, const std::string& networkLines) const
    {
        // Each name can be used once per Rig: create_symlink throws when the link is already
        // there. steer keeps to this with viewer1, viewer2 and plover.
        const std::string folder = dir_ + "/" + name;
        fs::create_directories(folder);
        for (const char* f : {"camera_para.dat", "p0.patt", "p1.patt", "box.mqo", "camera.png"})
            fs::create_symlink(dir_ + "/" + f, folder + "/" + f);
        // Plover's folder is made by this method too, so it reads the same rig settings as the
        // viewers and differs only in the network lines.
        writeWholeFile(folder + "/Kestrel.ini", rigSettings(networkLines));
        return folder;
    }

private:
    TempFolder folder_{"kestrel-screens-"};
    std::string dir_;
    bool ok_ = false;
};

// One Kestrel in its own folder on its own virtual X server.
class Viewer {
public:
    // Returns once the Kestrel process has been started, not when it is listening; steer does that
    // waiting. The error text is filled in only when Xvfb reports no display number.
    bool start(const std::string& folder, std::string& error)
    {
        folder_ = folder;
        // Xvfb picks a free display itself and writes its number and a newline to this pipe when
        // it is ready for clients. That avoids clashes between viewers and also serves as the
        // signal that Kestrel may connect.
        int fds[2];
        if (pipe(fds) != 0) return false;
        ChildOptions xo;
        xo.extraFd = fds[1];
        xo.outputFile = folder + "/xvfb.log";
        if (!xvfb_.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "800x600x24", "-nolisten",
                          "tcp", "-noreset"},
                         xo))
            return false;
        // The parent's copy of the write end must be closed before reading. Otherwise an Xvfb that
        // dies without writing would never produce an end of file, and the read loop would wait
        // forever.
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        // No digits means that the pipe ended, or a bare newline came, before a display number was
        // written; the server's log then supplies the reason.
        if (number.empty()) {
            error = "Xvfb did not start: " + readWholeFile(folder + "/xvfb.log");
            return false;
        }
        ChildOptions ko;
        ko.folder = folder;
        // The UTF-8 locale matters because the output is searched for and compared with the UTF-8
        // texts of this file.
        ko.environment = {"DISPLAY=:" + number, "LC_ALL=C.UTF-8"};
        ko.outputFile = folder + "/kestrel.log";
        return kestrel_.start({KESTREL_PROGRAM}, ko);
    }
    // Reads the whole log afresh on each call, so it also works after stop(), and waitForOutput
    // finds text that was printed before the wait began.
    std::string output() const { return readWholeFile(folder_ + "/kestrel.log"); }
    bool running() { return kestrel_.running(); }
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit)
    {
        return waitUntil([&] { return output().find(text) != std::string::npos; }, limit);
    }
    // Kestrel goes first, while its display still exists. After steer has called this, the
    // destructor calls it again, so stopping a child twice has to remain harmless.
    void stop()
    {
        kestrel_.stop();
        xvfb_.stop();
    }
    ~Viewer() { stop(); }

private:
    std::string folder_;
    Child xvfb_;
    Child kestrel_;
};

// Plover in its own folder, playing the command stream to `host`; returns its output.
std::string runPlover(const std::string& folder, const std::string& host, const std::vector<std::string>& commands,
                      int& status)
{
    // Each command takes two lines in the script, the number 20 and then the command in CP932, so
    // a command must not contain a newline.
    std::string script = "# the stream of the several-screens test\n";
    for (const std::string& command : commands) {
        std::string cp932;
        utf8ToCp932(command, cp932);
        script += "20\n" + cp932 + "\n";
    }
    writeWholeFile(folder + "/script.txt", script);
    // Everything Plover will ask for is written down beforehand, with the host answer under test
    // on the first line, so it runs without a person at the keyboard.
    writeWholeFile(folder + "/input.txt", host + "\n1\nscript.txt\n9\n");
    ChildOptions po;
    po.folder = folder;
    po.environment = {"LC_ALL=C.UTF-8"};
    po.stdinFile = folder + "/input.txt";
    po.outputFile = folder + "/plover.log";
    Child plover;
    if (!plover.start({PLOVER_PROGRAM}, po)) {
        // A status of -1 makes steer's check for 0 fail, so a Plover that could not be started is
        // not mistaken for one that ran.
        status = -1;
        return "";
    }
    status = plover.wait(60000);
    return readWholeFile(folder + "/plover.log");
}

// The lines a viewer prints for the commands it receives and applies, in order.
std::vector<std::string> commandLines(const std::string& output)
{
    // Keeps the lines that start with one of the listed texts and drops the rest of the log, so
    // that two viewers can be compared line by line. The leading spaces in two of the texts are
    // part of what is printed.
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        for (const char* start : {"udp recv -> ", "change ", " 消去", " UDP format error", "頂点配列"}) {
            if (line.rfind(start, 0) == 0) {
                lines.push_back(line);
                break;
            }
        }
    }
    return lines;
}

// Cuts the 12 characters of "udp recv -> " off: "udp recv -> 0BPT/02/21FS/02 05/" becomes
// "0BPT/02/21FS/02 05/", which can be compared directly with commandStream().
std::vector<std::string> receivedCommands(const std::vector<std::string>& lines)
{
    std::vector<std::string> received;
    for (const std::string& line : lines)
        if (line.rfind("udp recv -> ", 0) == 0) received.push_back(line.substr(12));
    return received;
}

// Starts the viewers (each in its folder), waits until each one's socket is bound and, with a
// group, joined; then Plover plays the stream to host and the viewers are waited for until
// they have printed the last command. Returns each viewer's command lines.
std::vector<std::vector<std::string>> steer(const Rig& rig, const std::vector<std::string>& viewerNetwork,
                                            const std::vector<int>& ports, const std::string& ploverNetwork,
                                            const std::string& host, std::string& ploverOutput)
{
    // Held by pointer so that a Viewer, which owns two running processes, stays where it is while
    // the vector grows. Leaving this function by any path stops them all.
    std::vector<std::unique_ptr<Viewer>> viewers;
    // viewerNetwork and ports run in parallel: entry i of each belongs to viewer i + 1.
    for (std::size_t i = 0; i < viewerNetwork.size(); ++i) {
        viewers.push_back(std::make_unique<Viewer>());
        std::string error;
        const std::string folder = rig.folder("viewer" + std::to_string(i + 1), viewerNetwork[i]);
        // EXPECT and not ASSERT throughout, because a function that returns a value can't use
        // gtest's fatal checks. After a failure the run goes on and still collects the output.
        EXPECT_TRUE(viewers.back()->start(folder, error)) << error;
    }
    // Waiting starts only after all viewers have been launched, so their start-up times overlap.
    // Plover must come after this loop, since UDP does not keep datagrams for a socket that is not
    // yet bound.
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        Viewer& viewer = *viewers[i];
        const bool joined =
            viewerNetwork[i].find("GROUP=") == std::string::npos || viewer.waitForOutput("] joined\n", 60s);
        // When two viewers share a port, the first to bind satisfies the port check for both; it
        // is the joined line, read from each viewer's own log, that tells them apart. A failed
        // join skips the second wait.
        EXPECT_TRUE(joined && waitUntil([&] { return udpPortBound(ports[i]); }, 60s))
            << "viewer " << i + 1 << " is not listening:\n"
            << viewer.output();
    }
    const std::vector<std::string> commands = commandStream();
    int status = -1;
    ploverOutput = runPlover(rig.folder("plover", ploverNetwork), host, commands, status);
    EXPECT_EQ(status, 0) << ploverOutput;
    std::vector<std::vector<std::string>> lines;
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        Viewer& viewer = *viewers[i];
        EXPECT_TRUE(viewer.waitForOutput("udp recv -> " + commands.back() + "\n", 60s))
            << "viewer " << i + 1 << " did not get the whole stream:\n"
            << viewer.output();
        // Has to be asked before stop(), which would end the process anyway; it catches a viewer
        // that printed the last command and then died.
        EXPECT_TRUE(viewer.running()) << viewer.output();
        viewer.stop();
        lines.push_back(commandLines(viewer.output()));
        // Equality of the whole vectors rules out missing, repeated, altered and reordered
        // commands in one check.
        EXPECT_EQ(receivedCommands(lines.back()), commands) << "viewer " << i + 1;
    }
    return lines;
}

// Prints the viewers' lines side by side with "=" where they agree.
void printComparison(const std::vector<std::vector<std::string>>& lines)
{
    // The word "viewers:" is what rerunInNetworkNamespace looks for in the inner log; with another
    // wording the comparison would no longer reach the outer output.
    std::printf("viewers: %zu, lines per viewer:", lines.size());
    for (const auto& l : lines) std::printf(" %zu", l.size());
    std::printf("\n");
    std::size_t differing = 0;
    // The first viewer's lines are the yardstick, so the callers assert the number of viewers
    // beforehand. Lines that another viewer has beyond that length show only in the counts above,
    // which is why the tests also compare the vectors themselves.
    for (std::size_t n = 0; n < lines[0].size(); ++n) {
        bool same = true;
        // The size is tested before indexing, so a viewer with a shorter log counts as differing.
        for (const auto& other : lines) same = same && n < other.size() && other[n] == lines[0][n];
        differing += same ? 0 : 1;
        std::printf("%3zu %s %s\n", n + 1, same ? "=" : "!", lines[0][n].c_str());
    }
    std::printf("viewers: %zu of %zu lines differ\n", differing, lines[0].size());
}

// ---------------------------------------------------------------------------------------------

TEST(SeveralScreens, TwoViewersInOneMulticastGroupApplyTheSameStreamLineForLine)
{
    ENTER_TEST_NAMESPACE();
    Rig rig;
    ASSERT_TRUE(rig.ok());
    const std::string port = std::to_string(kNamespacePort);
    const std::string network = "PORT=" + port + "\nGROUP=239.77.1.2\n";
    std::string plover;
    // Both viewers bind the same port and join the same group, so each datagram Plover sends once
    // has to be delivered to two sockets.
    const auto lines = steer(rig, {network, network}, {kNamespacePort, kNamespacePort}, "PORT=" + port + "\nTTL=1\n",
                             "239.77.1.2", plover);
    EXPECT_NE(plover.find(" send to 239.77.1.2:" + port + " (multicast, TTL 1)\n"), std::string::npos) << plover;
    ASSERT_EQ(lines.size(), 2u);
    printComparison(lines);
    EXPECT_EQ(lines[0], lines[1]);
    // The stream has 33 commands, each giving one "udp recv" line. More lines than that means the
    // viewers also printed results of applying them, not just their receipt.
    EXPECT_GT(lines[0].size(), commandStream().size());
}

TEST(SeveralScreens, BroadcastReachesAViewer)
{
    ENTER_TEST_NAMESPACE();
    Rig rig;
    ASSERT_TRUE(rig.ok());
    const std::string port = std::to_string(kNamespacePort);
    std::string plover;
    const auto lines =
        steer(rig, {"PORT=" + port + "\n"}, {kNamespacePort}, "PORT=" + port + "\n", "127.255.255.255", plover);
    EXPECT_NE(plover.find(" send to 127.255.255.255:" + port + " (broadcast)\n"), std::string::npos) << plover;
    ASSERT_EQ(lines.size(), 1u);
    printComparison(lines);
}

// Joining a group is done only in the namespace: the membership report stays on its loopback.
TEST(SeveralScreens, ViewerInAGroupStillTakesCommandsSentStraightToIt)
{
    ENTER_TEST_NAMESPACE();
    Rig rig;
    ASSERT_TRUE(rig.ok());
    const std::string port = std::to_string(kNamespacePort);
    std::string plover;
    const auto lines = steer(rig, {"PORT=" + port + "\nGROUP=239.77.1.2\n"}, {kNamespacePort}, "PORT=" + port + "\n",
                             "127.0.0.1", plover);
    EXPECT_EQ(plover.find(" send to "), std::string::npos) << plover;  // a single host, as always
    ASSERT_EQ(lines.size(), 1u);
    printComparison(lines);
}

// Unicast only, on 127.0.0.0/8: no namespace needed.
TEST(SeveralScreens, HostListReachesEveryViewerAndNamesTheHostItCannotResolve)
{
    Rig rig;
    ASSERT_TRUE(rig.ok());
    const int port1 = freeUdpPort();
    // The first port is released again before the second is asked for, so the system may hand out
    // the same number twice; the loop asks until they differ.
    int port2 = freeUdpPort();
    while (port2 == port1) port2 = freeUdpPort();
    const std::string p1 = std::to_string(port1), p2 = std::to_string(port2);
    std::string plover;
    // Plover's own PORT is the first viewer's, so the second is reached only if the port in its
    // list entry is used. The name that can't be resolved stands in the middle, to show that the
    // hosts after it are still served; .invalid is reserved for names that never resolve.
    const auto lines = steer(rig, {"PORT=" + p1 + "\n", "PORT=" + p2 + "\n"}, {port1, port2}, "PORT=" + p1 + "\n",
                             "127.0.0.1:" + p1 + ",no-such-host.invalid,127.0.0.2:" + p2, plover);
    const std::size_t first = plover.find(" send to 127.0.0.1:" + p1 + "\n");
    const std::size_t refused = plover.find("ホスト名を解決できません：no-such-host.invalid");
    const std::size_t second = plover.find(" send to 127.0.0.2:" + p2 + "\n");
    EXPECT_NE(first, std::string::npos) << plover;
    EXPECT_NE(second, std::string::npos) << plover;
    EXPECT_NE(refused, std::string::npos) << plover;
    ASSERT_EQ(lines.size(), 2u);
    printComparison(lines);
    EXPECT_EQ(lines[0], lines[1]);
}

// ---------------------------------------------------------------------------------------------
// The sending end alone, with catching sockets on 127.0.0.1.

class Catcher {
public:
    // Binds to loopback with port 0 and reads back the port the kernel gave, so several catchers
    // can exist side by side. From then on the kernel queues what arrives, and a test may send
    // first and take later.
    Catcher() : fd_(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
        // Two seconds at most per receive, so a datagram that never comes turns into "(nothing)"
        // in take() and a failed comparison, not a hanging test.
        timeval wait{2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~Catcher() { ::close(fd_); }
    int port() const { return port_; }
    std::string take()
    {
        char buffer[2048];
        // One recv returns one datagram, so the result shows message boundaries too. An empty
        // datagram would give an empty string, which differs from "(nothing)".
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n < 0 ? std::string("(nothing)") : std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    int fd_;
    int port_ = 0;
};

// A port of -1 stands for "none given". Only a number from 1 to 65535 after a name is split off:
// "a:5000" becomes a and 5000, while "b:70000", "c:", "a:0" and ":5000" stay whole as names. Empty
// parts between commas vanish, so "," yields no entries.
TEST(HostAnswer, SplitsAtCommasAndTakesAPortOnlyWhenItIsOne)
{
    struct Case {
        const char* answer;
        std::vector<std::pair<std::string, int>> entries;
    } cases[] = {
        {"viewer1", {{"viewer1", -1}}},
        {"a,b", {{"a", -1}, {"b", -1}}},
        {"a:5000,,b:70000,c:", {{"a", 5000}, {"b:70000", -1}, {"c:", -1}}},
        {"127.0.0.1:1,127.0.0.2:65535", {{"127.0.0.1", 1}, {"127.0.0.2", 65535}}},
        {":5000,a:0,a:x1", {{":5000", -1}, {"a:0", -1}, {"a:x1", -1}}},
        {",", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, int>> got;
        for (const HostEntry& e : splitHostAnswer(c.answer)) got.emplace_back(e.name, e.port);
        EXPECT_EQ(got, c.entries) << c.answer;
    }
}

TEST(HostAnswer, EveryDatagramGoesToEachHostOfTheListInOrder)
{
    // The messages are compared with UTF-8 literals, so the console charset is fixed for the
    // duration of the test.
    setConsoleCharset("UTF-8");
    Catcher one, two;
    UdpCommandSender sender;
    Failure failure;
    testing::internal::CaptureStdout();
    // Port 9 is the default for entries without a port and 30 the largest command length. Both
    // reachable hosts name their own port, so nothing should go to port 9.
    EXPECT_TRUE(sender.open(
        "127.0.0.1:" + std::to_string(one.port()) + ",no-such-host.invalid,localhost:" + std::to_string(two.port()), 9,
        30, 1, failure));
    const std::string out = testing::internal::GetCapturedStdout();
    // Comparing the complete output also fixes the order of the lines, and shows that the resolved
    // address is printed for localhost, not the name.
    EXPECT_EQ(out, " send to 127.0.0.1:" + std::to_string(one.port()) +
                       "\nホスト名を解決できません：no-such-host.invalid（このホストには送りません）\n"
                       " send to 127.0.0.1:" +
                       std::to_string(two.port()) + "\n");
    ASSERT_EQ(sender.destinations().size(), 2u);
    // The result is the length of the command, 20 characters here, and not the sum over both
    // hosts, which would be 40.
    EXPECT_EQ(sender.sendCommand("0BPT/01/20CT/01 1 1/"), 20);
    EXPECT_EQ(sender.sendCommand("30PR/+001.0 +002.0 +003.0/"), 26);
    EXPECT_EQ(sender.sendCommand(std::string(31, 'x')), -1);  // over MAXDATASIZE: sent to none
    for (Catcher* c : {&one, &two}) {
        EXPECT_EQ(c->take(), "0BPT/01/20CT/01 1 1/");
        EXPECT_EQ(c->take(), "30PR/+001.0 +002.0 +003.0/");
    }
    setConsoleCharset("");
}

// A single name leaves its message in failure.reason alone, while a list also prints a line for
// each name it drops. The empty part in the third case gives no line of its own. Only the start of
// each line is compared, as the rest may hold the system's wording of the error.
TEST(HostAnswer, NoAddressAtAllFailsWithALineNamingWhatWasTried)
{
    setConsoleCharset("UTF-8");
    struct Case {
        const char* answer;
        std::vector<std::string> lines;  // the start of each line printed
    } cases[] = {
        {"no-such-host.invalid", {"ホスト名を解決できません：IPv4 の名前解決 \"no-such-host.invalid\": "}},
        {"no-such-host.invalid:5000", {"ホスト名を解決できません：IPv4 の名前解決 \"no-such-host.invalid:5000\": "}},
        {"no-such-host.invalid,,also-not.invalid",
         {"ホスト名を解決できません：no-such-host.invalid（このホストには送りません）",
          "ホスト名を解決できません：also-not.invalid（このホストには送りません）",
          "送り先がありません：\"no-such-host.invalid,,also-not.invalid\" に解決できるホスト名がありません"}},
    };
    for (const Case& c : cases) {
        UdpCommandSender sender;
        Failure failure;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(sender.open(c.answer, 9, 30, 1, failure)) << c.answer;
        // The sender prints the lines of the names it leaves out; Plover prints the failure's.
        std::istringstream printed(testing::internal::GetCapturedStdout() + failure.reason + "\n");
        std::vector<std::string> lines;
        for (std::string line; std::getline(printed, line);) lines.push_back(line);
        // Fatal on purpose: the loop after it indexes both vectors with the same i.
        ASSERT_EQ(lines.size(), c.lines.size()) << c.answer;
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
    }
    // The port the single name was tried with is named too.
    UdpCommandSender sender;
    Failure failure;
    EXPECT_FALSE(sender.open("no-such-host.invalid:5000", 9, 30, 1, failure));
    // A single answer with a port is tried in two ways, first the whole text as a name and then
    // the name with port 5000, and the reason has to mention both attempts.
    EXPECT_NE(failure.reason.find("; \"no-such-host.invalid\" とポート 5000: "), std::string::npos);
    setConsoleCharset("");
}

// The first sender gets the catcher's port as the default; the second gets 9 and must prefer the
// port in the answer. If it did not, the second take() would return "(nothing)". The last digit of
// the command tells the two senders apart.
TEST(HostAnswer, SingleHostIsQuietAndSingleHostWithPortGoesThere)
{
    setConsoleCharset("UTF-8");
    Catcher catcher;
    UdpCommandSender plain, withPort;
    Failure failure;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(plain.open("127.0.0.1", static_cast<std::uint16_t>(catcher.port()), 30, 1, failure));
    EXPECT_TRUE(withPort.open("127.0.0.1:" + std::to_string(catcher.port()), 9, 30, 1, failure));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    plain.sendCommand("0BPT/01/23DP/01 0/");
    withPort.sendCommand("0BPT/01/23DP/01 1/");
    EXPECT_EQ(catcher.take(), "0BPT/01/23DP/01 0/");
    EXPECT_EQ(catcher.take(), "0BPT/01/23DP/01 1/");
    setConsoleCharset("");
}

// Opening resolves and sets the socket up; nothing is sent here.
TEST(HostAnswer, MulticastGroupIsNamedWithItsHopsAndABadTtlFallsBackToOne)
{
    setConsoleCharset("UTF-8");
    struct Case {
        int ttl;
        std::string printed;
    } cases[] = {
        {1, " send to 239.77.1.2:5000 (multicast, TTL 1)\n"},
        {4, " send to 239.77.1.2:5000 (multicast, TTL 4)\n"},
        {300, "NETWORK/TTL [300] は 0～255 の範囲外です。1 を使います\n send to 239.77.1.2:5000 (multicast, TTL 1)\n"},
    };
    for (const Case& c : cases) {
        UdpCommandSender sender;
        Failure failure;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(sender.open("239.77.1.2", 5000, 30, c.ttl, failure));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
    setConsoleCharset("");
}

}  // namespace
