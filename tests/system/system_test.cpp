// End to end: Kestrel runs on a synthetic video whose marker poses are known, on a private
// virtual X server; the real Plover binary plays small scripts at it over UDP on 127.0.0.1;
// screenshots of Kestrel's window are checked by pixels against the video frame and the
// projection of the known poses, and Kestrel's console lines are checked for every command.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "common/console_text.h"
#include "mjpeg_server.h"
#include "temp_folder.h"
#include "pictures.h"
#include "process.h"
#include "toolkit/scene.h"
#include "tracking/tracking.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The static scene: both markers lie on a desk seen from above and in front.
const char* const sceneScript =
    "frames 10\n"
    "fps 30\n"
    "background image out/background.png\n"
    "marker kestrel pattern out/designs/kestrel.png 80\n"
    "marker plover pattern out/designs/plover.png 80\n"
    "pose 0 kestrel -105 40 460 -50 0 0\n"
    "pose 0 plover 110 40 460 -50 0 0\n";

// Settings of the test: clips held on one frame (FRAME_FPS 0) so the pictures are still; the
// emerald plays once in one second and then holds its last, opaque frame. Base 1 has no picture,
// so a text is dark glyphs on a transparent square.
std::string settingsText(int port, const std::string& camera, const std::string& cameraKeys)
{
    return "[CAMERA]\nCAM_CON=" + camera + "\nCAM_PARA=camera_para.dat\n" + cameraKeys +
           "[MARKER]\nNUM=2\nFILE_PAT1=out/patterns/kestrel.patt\nSIZE_PAT1=80.0\n"
           "FILE_PAT2=out/patterns/plover.patt\nSIZE_PAT2=80.0\n"
           "[MODEL1]\nACTION_NUM=2\n"
           "[MODEL1_ACTION1]\nFRAME_NUM=40\nFRAME_FPS=0\nMQO_SEQ_TYPE=2\nMQO_SEQ_FILE=out/models/spin\n"
           "TRANS_X=0.0\nTRANS_Y=0.0\nTRANS_Z=0.0\n"
           "[MODEL1_ACTION2]\nFRAME_NUM=30\nFRAME_FPS=30\nMQO_SEQ_TYPE=2\nMQO_SEQ_FILE=out/models/gem\nFADE_IN=10\n"
           "TRANS_X=0.0\nTRANS_Y=0.0\nTRANS_Z=0.0\n"
           "[MODEL2]\nACTION_NUM=1\n"
           "[MODEL2_ACTION1]\nFRAME_NUM=48\nFRAME_FPS=0\nMQO_SEQ_TYPE=2\nMQO_SEQ_FILE=out/models/walk\n"
           "TRANS_X=0.0\nTRANS_Y=0.0\nTRANS_Z=0.0\n"
           "[LIGHT]\nPOSITION_X=300.0\nPOSITION_Y=300.0\nPOSITION_Z=500.0\n"
           "[NETWORK]\nPORT=" +
           std::to_string(port) +
           "\nMAXDATASIZE=256\n"
           "[MESSAGE]\nNUM=2\nSIZE1=40.0\nTRANS_X1=0.0\nTRANS_Y1=0.0\nTRANS_Z1=120.0\n"
           "FILE_MSGBASE2=out/bases/plaque.tga\nSIZE2=30.0\nTRANS_X2=0.0\nTRANS_Y2=0.0\nTRANS_Z2=110.0\n"
           "FONT_SIZE=48\nFONT_WEIT=700\nFONT_NAME=ＭＳ ゴシック\n";
}

// A UDP port that was free a moment ago (bound on 127.0.0.1 with port 0, then released).
int freeUdpPort()
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (s >= 0) close(s);
        return 47123;
    }
    close(s);
    return ntohs(a.sin_port);
}

class EndToEnd : public ::testing::Test {
protected:
    TempFolder folder{"kestrel-system-"};
    fs::path dir;         // the test's folder: settings, generated scene, logs, screenshots
    std::string display;  // ":N" of the private X server
    std::string window;   // Kestrel's window id
    CameraParam camera;
    std::map<std::string, TruthRecord> truth;  // by marker name, frame 0
    RgbPicture reference;                      // the video frame itself
    Child xvfb, kestrel;
    int scriptCount = 0;
    int shotCount = 0;
    std::string cameraConfig = "frames/%04d.png";  // [CAMERA] CAM_CON of the run
    std::string cameraKeys;                        // more [CAMERA] lines

    void SetUp() override
    {
        dir = folder.path();
        fs::create_directories(dir / "frames");
    }

    void TearDown() override
    {
        kestrel.stop();
        xvfb.stop();
        // Keep the screenshots and logs where a person can look at them.
        const fs::path keep = fs::path(KESTREL_BINARY_DIR) / "tests" / "system" / "end_to_end";
        std::error_code ec;
        fs::remove_all(keep, ec);
        fs::create_directories(keep, ec);
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.path().extension() == ".png" || e.path().extension() == ".log")
                fs::copy_file(e.path(), keep / e.path().filename(), fs::copy_options::overwrite_existing, ec);
        if (HasFailure()) folder.keep();
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    void makeScene()
    {
        const std::string d = shellQuote(dir.string());
        ASSERT_EQ(runShell(std::string(DEMOASSETS_PROGRAM) + " " + d + "/out > /dev/null"), 0);
        fs::create_directories(dir / "out" / "patterns");
        for (const char* design : {"kestrel", "plover"})
            ASSERT_EQ(runShell(std::string(PATTERNMAKER_PROGRAM) + " " + d + "/out/designs/" + design + ".png -o " + d +
                               "/out/patterns/" + design + ".patt > /dev/null"),
                      0);
        ASSERT_EQ(runShell(std::string(CAMPARAM_PROGRAM) +
                           " make --size 640x480 --focal 640 --centre 319.5,239.5 --distortion 319.5,239.5,30,1 -o " +
                           d + "/camera_para.dat > /dev/null"),
                  0);
        ASSERT_TRUE(writeWholeFile(path("scene.txt"), sceneScript));
        ASSERT_EQ(
            runShell(std::string(SCENERENDER_PROGRAM) + " --camera " + d + "/camera_para.dat --script " + d +
                     "/scene.txt -o " + d + "/frames/%04d.png --truth " + d + "/truth.txt --supersample 2 > /dev/null"),
            0);
        ASSERT_EQ(cameraParamLoad(path("camera_para.dat").c_str(), &camera), 0);
        std::vector<TruthRecord> records;
        std::string error;
        ASSERT_TRUE(loadTruth(path("truth.txt"), records, error)) << error;
        for (const TruthRecord& r : records)
            if (r.frame == 0) truth[r.name] = r;
        ASSERT_EQ(truth.size(), 2u);
        ASSERT_TRUE(readPngRgb(path("frames/0000.png"), reference));
        ASSERT_EQ(reference.width, 640);
    }

    // Where a point of a marker's frame (mm) appears in the window (observed pixels).
    std::pair<double, double> project(const std::string& marker, double x, double y, double z) const
    {
        const TruthRecord& t = truth.at(marker);
        double c[3];
        for (int r = 0; r < 3; ++r) c[r] = t.pose[r][0] * x + t.pose[r][1] * y + t.pose[r][2] * z + t.pose[r][3];
        double u = camera.mat[0][0] * c[0] + camera.mat[0][1] * c[1] + camera.mat[0][2] * c[2] + camera.mat[0][3];
        double v = camera.mat[1][0] * c[0] + camera.mat[1][1] * c[1] + camera.mat[1][2] * c[2] + camera.mat[1][3];
        double w = camera.mat[2][0] * c[0] + camera.mat[2][1] * c[1] + camera.mat[2][2] * c[2] + camera.mat[2][3];
        double ox, oy;
        cameraIdealToObserved(camera, u / w, v / w, &ox, &oy);
        return {ox, oy};
    }

    // The ground square of a marker: twice its side, centred on it, in the plane z = 0.
    PixelPolygon groundSquare(const std::string& marker) const
    {
        PixelPolygon p;
        for (auto [x, y] : {std::pair{-80.0, -80.0}, {80.0, -80.0}, {80.0, 80.0}, {-80.0, 80.0}})
            p.corners.push_back(project(marker, x, y, 0));
        return p;
    }

    // The text square: it faces the camera, centred `up` mm above the marker's centre on the
    // screen, `half` mm from its centre to each edge.
    PixelPolygon textSquare(const std::string& marker, double up, double half) const
    {
        const TruthRecord& t = truth.at(marker);
        PixelPolygon p;
        for (auto [dx, dy] : {std::pair{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}}) {
            double cx = t.pose[0][3] + dx * half, cy = t.pose[1][3] - up + dy * half, cz = t.pose[2][3];
            double u = camera.mat[0][0] * cx + camera.mat[0][1] * cy + camera.mat[0][2] * cz;
            double v = camera.mat[1][1] * cy + camera.mat[1][2] * cz;
            p.corners.push_back({u / cz, v / cz});
        }
        return p;
    }

    void startDisplayAndKestrel(int port)
    {
        ASSERT_TRUE(writeWholeFile(path("Kestrel.ini"), settingsText(port, cameraConfig, cameraKeys)));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ChildOptions xo;
        xo.extraFd = fds[1];
        xo.outputFile = path("xvfb.log");
        ASSERT_TRUE(xvfb.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "800x600x24", "-nolisten",
                                "tcp", "-noreset"},
                               xo));
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << readWholeFile(path("xvfb.log"));
        display = ":" + number;

        ChildOptions ko;
        ko.folder = dir.string();
        ko.environment = {"DISPLAY=" + display, "LC_ALL=C.UTF-8"};
        ko.outputFile = path("kestrel.log");
        // Kestrel line-buffers its console itself; no preload (stdbuf) that a sanitizer build would refuse.
        ASSERT_TRUE(kestrel.start({KESTREL_PROGRAM}, ko));
        for (int i = 0; i < 600 && window.empty(); ++i) {
            ASSERT_TRUE(kestrel.running()) << "Kestrel ended early:\n" << readWholeFile(path("kestrel.log"));
            std::string list = shellOutput("xwininfo -root -children -display " + display + " 2>/dev/null");
            size_t at = list.find(" 640x480+");
            if (at != std::string::npos && kestrelSaid("start udpThread")) {
                size_t lineStart = list.rfind('\n', at) + 1;
                window = list.substr(lineStart, list.find(' ', list.find_first_not_of(' ', lineStart)) - lineStart);
                window.erase(0, window.find_first_not_of(' '));
            } else {
                std::this_thread::sleep_for(100ms);
            }
        }
        ASSERT_FALSE(window.empty()) << "no Kestrel window:\n" << readWholeFile(path("kestrel.log"));
    }

    bool kestrelSaid(const std::string& text) const
    {
        return readWholeFile(path("kestrel.log")).find(text) != std::string::npos;
    }

    int countInLog(const std::string& text) const
    {
        std::string log = readWholeFile(path("kestrel.log"));
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

    bool waitForLine(const std::string& text, int occurrences = 1, int timeoutMs = 8000) const
    {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            if (countInLog(text) >= occurrences) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Plays the command lines (UTF-8 here, sent as CP932) through the real Plover binary,
    // each after a pause of pauseMs, and waits until Kestrel has printed the last one.
    void play(const std::vector<std::string>& commands, int pauseMs = 0)
    {
        std::string script = "# end-to-end step\n";
        for (const std::string& c : commands) {
            std::string cp932;
            ASSERT_TRUE(utf8ToCp932(c, cp932)) << c;
            script += std::to_string(pauseMs) + "\n" + cp932 + "\n";
        }
        const std::string name = "step" + std::to_string(++scriptCount) + ".txt";
        ASSERT_TRUE(writeWholeFile(path(name), script));
        ASSERT_TRUE(writeWholeFile(path("plover-input.txt"), "127.0.0.1\n1\n" + name + "\n9\n"));
        const int received = countInLog("udp recv -> ");
        Child plover;
        ChildOptions po;
        po.folder = dir.string();
        po.environment = {"LC_ALL=C.UTF-8"};
        po.stdinFile = path("plover-input.txt");
        po.outputFile = path("plover.log");
        ASSERT_TRUE(plover.start({PLOVER_PROGRAM}, po));
        ASSERT_EQ(plover.wait(20000 + int(commands.size()) * pauseMs), 0) << readWholeFile(path("plover.log"));
        ASSERT_TRUE(waitForLine("udp recv -> ", received + int(commands.size())))
            << "Kestrel did not receive every datagram:\n"
            << readWholeFile(path("kestrel.log"));
        ASSERT_TRUE(waitForLine("udp recv -> " + commands.back()));
    }

    // A screenshot of Kestrel's window (an X window dump, decoded here).
    RgbPicture capture() const
    {
        RgbPicture shot;
        const std::string dump = shellOutput("xwd -silent -display " + display + " -id " + window);
        EXPECT_TRUE(decodeXwd(dump, shot)) << "no window dump of " << window;
        return shot;
    }

    // Takes screenshots until `wanted` holds for one (frames can lag on a busy machine), at
    // most timeoutMs; keeps the last one as a PNG named after the step.
    template <typename Wanted>
    RgbPicture waitForPicture(const std::string& name, Wanted wanted, int timeoutMs = 60000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        RgbPicture shot;
        do {
            std::this_thread::sleep_for(200ms);
            shot = capture();
            if (shot.width == 640 && shot.height == 480 && wanted(shot)) break;
        } while (std::chrono::steady_clock::now() < end);
        EXPECT_TRUE(writePngRgb(path(std::to_string(++shotCount) + "-" + name + ".png"), shot));
        return shot;
    }
};

// The crate's planks (235, 135, 45) and brace (120, 60, 20), however lit; the desk (200, 166, 117)
// is not that saturated and the marker is grey.
bool orange(const double c[3]) { return c[0] > 60 && c[2] < 0.4 * c[0] && c[1] < 0.7 * c[0]; }
// The emerald (0.1, 0.85, 0.45), lit or in the ambient light only.
bool green(const double c[3]) { return c[1] > c[0] + 25 && c[1] > c[2] + 5; }

TEST_F(EndToEnd, PloverSteersKestrelOverUdp)
{
    ASSERT_NO_FATAL_FAILURE(makeScene());
    ASSERT_NO_FATAL_FAILURE(startDisplayAndKestrel(freeUdpPort()));
    double colour[3] = {};
    auto colourAt = [&](const RgbPicture& shot, std::pair<double, double> at, int r) {
        meanColour(shot, at.first, at.second, r, colour);
        return std::to_string(int(colour[0])) + " " + std::to_string(int(colour[1])) + " " +
               std::to_string(int(colour[2]));
    };
    auto isOrange = [&](const RgbPicture& shot, std::pair<double, double> at) {
        meanColour(shot, at.first, at.second, 3, colour);
        return orange(colour);
    };
    auto shadowIn = [&](const RgbPicture& shot, const char* marker) {
        return findShadowPixels(shot, reference, groundSquare(marker));
    };

    // 1. Action 1 of marker 1, the crate (frame 0: on the marker, 27 mm high), over its marker;
    //    the walker with its shadow on marker 2.
    const auto crate = project("kestrel", 0, 0, 12);
    RgbPicture shot = waitForPicture(
        "crate", [&](const RgbPicture& p) { return isOrange(p, crate) && shadowIn(p, "plover").count > 150; }, 120000);
    EXPECT_TRUE(isOrange(shot, crate)) << "crate colour " << colourAt(shot, crate, 3) << " at " << crate.first << ", "
                                       << crate.second;
    EXPECT_FALSE(isOrange(reference, crate)) << "the video alone is already orange there";
    EXPECT_GT(shadowIn(shot, "plover").count, 150) << "the walker's shadow";

    // 2. The action change: the emerald (played once in one second, then held) replaces the crate.
    const auto gem = project("kestrel", 0, 0, 32);
    auto isGreen = [&](const RgbPicture& p) {
        meanColour(p, gem.first, gem.second, 2, colour);
        return green(colour);
    };
    ASSERT_NO_FATAL_FAILURE(play({"0BPT/01/20CT/02 1 1/"}));
    EXPECT_TRUE(waitForLine("change action [0]->[1]  repeat [0]->[1]  timing [0]->[1]"));
    // The clip fades in and grows for a second; its last frame is opaque and full size.
    shot = waitForPicture("emerald", [&](const RgbPicture& p) {
        return isGreen(p) && !isOrange(p, crate) && shadowIn(p, "kestrel").count > 40;
    });
    EXPECT_TRUE(isGreen(shot)) << "emerald colour " << colourAt(shot, gem, 2);
    EXPECT_FALSE(isOrange(shot, crate)) << "the crate is still drawn";
    const Darkening gemShadow = shadowIn(shot, "kestrel");
    EXPECT_GT(gemShadow.count, 40) << "the emerald's shadow";

    // 3. Shadow off for the emerald: no darkened pixel is left in its ground square.
    ASSERT_NO_FATAL_FAILURE(play({"0BPT/01/24SW/02 0/"}));
    EXPECT_TRUE(waitForLine("change action [1]->[1]   shadow[1]->[0]"));
    shot = waitForPicture("no-shadow", [&](const RgbPicture& p) { return shadowIn(p, "kestrel").count < 5; });
    EXPECT_LT(shadowIn(shot, "kestrel").count, 5) << "the emerald's shadow is still there";
    EXPECT_TRUE(isGreen(shot)) << "the emerald itself stays";
    EXPECT_GT(shadowIn(shot, "plover").count, 150) << "marker 2 keeps its shadow";

    // 4. A Japanese text on base 1 (no picture): dark glyphs appear in a square above marker 1.
    const PixelPolygon text = textSquare("kestrel", 120, 40);
    const int darkBefore = countNewDarkPixels(shot, reference, text, 70);
    ASSERT_NO_FATAL_FAILURE(play({"0BPT/01/1-BS/01/10SG/010 こんにちは/"}));
    shot = waitForPicture(
        "text", [&](const RgbPicture& p) { return countNewDarkPixels(p, reference, text, 70) > darkBefore + 150; });
    EXPECT_GT(countNewDarkPixels(shot, reference, text, 70), darkBefore + 150) << "dark text pixels above marker 1";

    // 5. The erase (base 3 is one past the configured bases) hides it again.
    ASSERT_NO_FATAL_FAILURE(play({"0BPT/01/1-BS/03/10SG/000 /"}));
    EXPECT_TRUE(waitForLine(" 消去（もしかしたらUDP format error）"));
    shot = waitForPicture(
        "erased", [&](const RgbPicture& p) { return countNewDarkPixels(p, reference, text, 70) < darkBefore + 20; });
    EXPECT_LT(countNewDarkPixels(shot, reference, text, 70), darkBefore + 20) << "the text is still shown";

    // 6. The light moves from the right to the left: the walker's shadow moves to the right.
    const Darkening shadowBefore = shadowIn(shot, "plover");
    ASSERT_NO_FATAL_FAILURE(play({"30PR/-300.0 +300.0 +500.0/"}));
    shot = waitForPicture(
        "light-moved", [&](const RgbPicture& p) { return shadowIn(p, "plover").centreX > shadowBefore.centreX + 8; });
    const Darkening shadowAfter = shadowIn(shot, "plover");
    EXPECT_GT(shadowAfter.count, 150);
    EXPECT_GT(shadowAfter.centreX, shadowBefore.centreX + 8)
        << "shadow centre x " << shadowBefore.centreX << " -> " << shadowAfter.centreX;

    // 7. Every other command kind, each with the line Kestrel prints for it.
    ASSERT_NO_FATAL_FAILURE(play(
        {"0BPT/02/21FS/01 12/", "0BPT/02/22PR/01 +005.0 +000.0 +000.0/", "0BPT/02/23DP/01 0/", "0BPT/02/23DP/01 1/",
         "0BPT/02/25AG/01 +010.0 +000.0 +000.0 +001.0/", "0BPT/02/26OP/01 1 04 head/", "0BPT/01/24SW/02 1/",
         "0BPT/01/16CL/200 000 000/13FT/09 ＭＳ 明朝/14SZ/30/15WT/0400/1-BS/02/10SG/004 test/",
         "0BPT/01/1-BS/02/11PR/+000.0 +000.0 +100.0/12DS/+020.0/", "0BPT/01/20CT/01 2 2/"},
        100));
    for (const char* line :
         {"change action [0]->[0]   fps[0]->[12]", "change action trans [0.0/0.0/0.0]>[5.0/0.0/0.0]",
          "change action [0]->[0]   disp[1]->[0]", "change action [0]->[0]   disp[0]->[1]",
          "change action rotate [0.0  0.0/0.0/0.0]>[10.0  0.0/0.0/1.0]",
          "頂点配列未使用時には「アクション内のオブジェクトの表示ＯＮ／ＯＦＦ」は使えない",
          "change action [1]->[1]   shadow[0]->[1]", "change Text trans [0.0/0.0/110.0]>[0.0/0.0/100.0]",
          "change Text size [30.0]->[20.0]", "change action [1]->[0]  repeat [-1]->[2]  timing [0]->[2]"})
        EXPECT_TRUE(waitForLine(line, 1, 3000)) << "missing console line: " << line;
    EXPECT_FALSE(kestrelSaid(" UDP format error\n")) << readWholeFile(path("kestrel.log"));
    // After the timing-2 request the finished emerald gives way to the crate; the plaque text shows.
    shot = waitForPicture("crate-again", [&](const RgbPicture& p) { return isOrange(p, crate); });
    EXPECT_TRUE(isOrange(shot, crate)) << "crate colour " << colourAt(shot, crate, 3);

    // 8. Esc ends Kestrel with status 0; the receiver thread ends first.
    ASSERT_EQ(runShell("DISPLAY=" + display + " xdotool mousemove --window " + window + " 320 240 key Escape"), 0);
    EXPECT_EQ(kestrel.wait(15000), 0) << readWholeFile(path("kestrel.log"));
    const std::string log = readWholeFile(path("kestrel.log"));
    EXPECT_NE(log.find("input key = 0x1b"), std::string::npos) << log;
    EXPECT_NE(log.find("(frame/sec)"), std::string::npos) << log;
    EXPECT_NE(log.find("end udpThread"), std::string::npos) << log;
    EXPECT_NE(log.find("*** Camera Parameter ***"), std::string::npos) << log;
}

// A network camera that goes away until Kestrel has tried to reopen it: Kestrel says it is
// lost, shows the last picture dimmed (without models, or with them under [CAMERA]
// LOST_MODELS=1), says it is back when the server returns and draws the model over the live
// picture again. The password of the stream's URL appears in no line.
class NetworkCamera : public EndToEnd, public ::testing::WithParamInterface<bool> {};

// The port of a network camera that is away: every connection is taken and closed at once, so
// each try to reopen the camera fails as against a closed port, but can be counted.
class HangUpPort {
public:
    bool open(int port)
    {
        listener_ = listenOnLoopback(port);
        if (listener_ < 0) return false;
        running_ = true;
        thread_ = std::thread([this] {
            while (running_) {
                pollfd p{listener_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                const int client = accept(listener_, nullptr, nullptr);
                if (client < 0) continue;
                close(client);
                ++connections_;
            }
        });
        return true;
    }
    int connections() const { return connections_.load(); }
    ~HangUpPort()
    {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
    }

private:
    int listener_ = -1;
    std::atomic<bool> running_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

TEST_P(NetworkCamera, DropsOutAndComesBack)
{
    const bool keepModels = GetParam();
    ASSERT_NO_FATAL_FAILURE(makeScene());
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", cv::imread(path("frames/0000.png")), jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}));
    MjpegServer camera(jpeg);
    ASSERT_TRUE(camera.start());
    const std::string password = "Hunter2Secret";
    cameraConfig = "http://viewer:" + password + "@127.0.0.1:" + std::to_string(camera.port()) + "/stream.mjpg";
    if (keepModels) cameraKeys = "LOST_MODELS=1\n";
    ASSERT_NO_FATAL_FAILURE(startDisplayAndKestrel(freeUdpPort()));

    double colour[3] = {};
    const auto crate = project("kestrel", 0, 0, 12);
    auto crateDrawn = [&](const RgbPicture& p) {
        meanColour(p, crate.first, crate.second, 3, colour);
        return orange(colour);
    };
    // The away picture: dimmed to half and framed in red.
    auto away = [&](const RgbPicture& p) {
        double corner[3], centre[3], live[3];
        meanColour(p, 3, 240, 1, corner);
        meanColour(p, 320, 460, 2, centre);
        meanColour(reference, 320, 460, 2, live);
        return corner[0] > 150 && corner[1] < 40 && std::abs(centre[1] - live[1] / 2) < 12;
    };
    RgbPicture shot = waitForPicture("stream", crateDrawn, 120000);
    EXPECT_TRUE(crateDrawn(shot)) << "no crate over the streamed marker";

    camera.stop();
    auto hangUp = std::make_unique<HangUpPort>();
    ASSERT_TRUE(hangUp->open(camera.port()));
    EXPECT_TRUE(waitForLine("camera lost: ", 1, 15000)) << readWholeFile(path("kestrel.log"));
    shot = waitForPicture(
        "camera-away", [&](const RgbPicture& p) { return away(p) && crateDrawn(p) == keepModels; }, 15000);
    EXPECT_TRUE(away(shot)) << "the last picture is not shown dimmed and framed";
    EXPECT_EQ(crateDrawn(shot), keepModels) << "models while the camera is away";
    // A second connection comes after the first try to reopen has failed and been reported.
    for (int waited = 0; hangUp->connections() < 2 && waited < 20000; waited += 50) std::this_thread::sleep_for(50ms);
    EXPECT_GE(hangUp->connections(), 2) << "Kestrel did not try to reopen the camera";
    EXPECT_EQ(countInLog("camera back: "), 0);
    hangUp.reset();

    ASSERT_TRUE(camera.start(camera.port()));
    EXPECT_TRUE(waitForLine("camera back: ", 1, 20000)) << readWholeFile(path("kestrel.log"));
    shot = waitForPicture(
        "camera-back", [&](const RgbPicture& p) { return crateDrawn(p) && !away(p); }, 60000);
    EXPECT_TRUE(crateDrawn(shot)) << "the crate is not drawn again after the camera came back";
    EXPECT_FALSE(away(shot));

    const std::string log = readWholeFile(path("kestrel.log"));
    EXPECT_EQ(countInLog("camera lost: "), 1) << log;
    EXPECT_EQ(countInLog("camera back: "), 1) << log;
    EXPECT_NE(log.find("viewer:***@127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(log.find(password), std::string::npos) << "the password was shown:\n" << log;
}

INSTANTIATE_TEST_SUITE_P(ModelsWhileAway, NetworkCamera, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LostModelsKept" : "LostModelsHidden"; });

}  // namespace
