// Kestrel run as a user runs it: a folder with Kestrel.ini, a synthetic video, a camera
// parameter file, a pattern and a model; a private virtual X server; keys sent with xdotool;
// the console lines and exit status checked. Also the runs that end during start-up.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "scene_fixture.h"
#include "toolkit/scene.h"

namespace {

using namespace scenefix;
using namespace std::chrono_literals;

const std::string kKestrel = KESTREL_BINARY_DIR "/viewer/Kestrel";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A child process with its standard output and error in files.
struct Child {
    pid_t pid = -1;
    int status = -1;
    bool ended = false;

    // Runs argv in folder `dir` with DISPLAY set; output to outPath and errPath.
    void start(const std::vector<std::string>& argv, const std::string& dir, const std::string& display,
               const std::string& outPath, const std::string& errPath)
    {
        pid = fork();
        if (pid == 0) {
            if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0) _exit(126);
            dup2(out, 1);
            dup2(err, 2);
            if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }

    // Waits up to `limit` for the end; false when the process still runs.
    bool wait(std::chrono::milliseconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!ended) {
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) ended = true;
            else if (std::chrono::steady_clock::now() > until) return false;
            else std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    void kill()
    {
        if (pid > 0 && !ended) {
            ::kill(pid, SIGKILL);
            wait(5000ms);
        }
    }

    ~Child() { kill(); }
};

// A private virtual X server, so the keys go to this test's Kestrel window only.
class PrivateDisplay {
public:
    bool start(const std::string& dir)
    {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return false;
        display_ = ":" + number;
        (void)dir;
        return true;
    }
    const std::string& name() const { return display_; }
    ~PrivateDisplay()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Runs a shell command with DISPLAY set; returns its standard output.
std::string shell(const std::string& display, const std::string& command)
{
    const std::string full = "DISPLAY=" + display + " " + command + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(full.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
        pclose(p);
    }
    return out;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

class KestrelRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = std::make_unique<TempFolder>("kestrel-run-");
        dir_ = folder_->path();
        ASSERT_FALSE(dir_.empty());
        const CameraParam camera = makeCamera();
        ASSERT_EQ(cameraParamSave((dir_ + "/camera_para.dat").c_str(), camera), 0);
        ASSERT_TRUE(writePatternFile(0, dir_ + "/p0.patt"));
        ASSERT_TRUE(writeMqo(dir_ + "/red.mqo", boxTriangles({-15, -15, 0}, {15, 15, 30}), {0, 0, 15}, {1, 0, 0}, 0.6));
        // Two seconds of the marker turning slowly in front of the camera, as a video file.
        FrameWriter writer;
        std::string error;
        ASSERT_TRUE(writer.open(dir_ + "/scene.avi", camera.xsize, camera.ysize, 30, 60, "", error)) << error;
        for (int f = 0; f < 60; ++f) {
            const cv::Mat frame = renderImage(camera, {{0, 80, markerRotation(40, f * 0.5), {0, 0, 500}}}, 1);
            ASSERT_TRUE(writer.write(frame, f, error)) << error;
        }
        writer.close();
        // The same turn under uneven light: a lamp's falloff to 35 % across the frame and a
        // soft shadow band over the marker, so its paper is darker than the fixed threshold.
        RenderEffects uneven;
        uneven.gradient = 0.65;
        uneven.gradientAngle = 20;
        uneven.shadows.push_back({0.6, 320, 240, 30, 40, 30});
        uneven.noise = 2;
        ASSERT_TRUE(writer.open(dir_ + "/uneven.avi", camera.xsize, camera.ysize, 30, 60, "", error)) << error;
        for (int f = 0; f < 60; ++f) {
            uneven.seed = unsigned(f + 1);
            const cv::Mat frame = renderImage(camera, {{0, 80, markerRotation(40, f * 0.5), {0, 0, 500}}}, 1, uneven);
            ASSERT_TRUE(writer.write(frame, f, error)) << error;
        }
        writer.close();
        ASSERT_TRUE(display_.start(dir_)) << "cannot start Xvfb";
    }

    static void TearDownTestSuite()
    {
        if (folder_ && std::getenv("VIEWER_KEEP_RUNS") != nullptr) folder_->keep();
        folder_.reset();
    }

    static std::string settings(const std::string& camera, const std::string& markers)
    {
        return camera + markers +
               "[NETWORK]\nPORT=0\nMAXDATASIZE=1000\n"
               "[MESSAGE]\nNUM=1\nFONT_SIZE=24\n";
    }

    static std::string goodCamera() { return "[CAMERA]\nCAM_CON=scene.avi\nCAM_PARA=camera_para.dat\n"; }
    static std::string oneMarker()
    {
        return "[MARKER]\nNUM=1\nFILE_PAT1=p0.patt\nSIZE_PAT1=80.0\n[MODEL1]\nACTION_NUM=1\n"
               "[MODEL1_ACTION1]\nFRAME_NUM=1\nMQO_SEQ_TYPE=0\nMQO_SEQ_FILE=../"
               "red.mqo\nTRANS_X=0\nTRANS_Y=0\nTRANS_Z=0\n";
    }

    // A run folder inside the shared one, holding Kestrel.ini (none when ini is empty) and
    // links to the shared files.
    static std::string runFolder(const std::string& name, const std::string& ini)
    {
        const std::string run = dir_ + "/" + name;
        mkdir(run.c_str(), 0755);
        for (const char* f : {"scene.avi", "uneven.avi", "camera_para.dat", "p0.patt"})
            symlink((dir_ + "/" + f).c_str(), (run + "/" + f).c_str());
        if (!ini.empty()) writeText(run + "/Kestrel.ini", ini);
        return run;
    }

    static inline std::unique_ptr<TempFolder> folder_;
    static std::string dir_;
    static PrivateDisplay display_;
};

std::string KestrelRun::dir_;
PrivateDisplay KestrelRun::display_;

// Starts Kestrel in `run`, waits for its window and its receiver, and returns the window id.
std::string startAndFindWindow(Child& kestrel, const std::string& run, const std::string& display)
{
    kestrel.start({kKestrel}, run, display, run + "/out.txt", run + "/err.txt");
    std::string window;
    const bool up = waitFor(
        [&] {
            window = shell(display, "xdotool search --name '^Kestrel$'");
            const std::string out = readFile(run + "/out.txt");
            return !window.empty() && (out.find("start udpThread") != std::string::npos);
        },
        30s);
    if (!up) return {};
    return window.substr(0, window.find('\n'));
}

// Sends Esc and checks the ending: status 0, the frame-rate line; returns the rate.
double endWithEscape(Child& kestrel, const std::string& run, const std::string& display, const std::string& window)
{
    // On a busy machine the first key can reach the window before it has the keyboard focus,
    // so Esc is sent again while the viewer runs.
    bool ended = false;
    for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
        shell(display, "xdotool mousemove --window " + window + " 320 240 key Escape");
        ended = kestrel.wait(10s);
    }
    EXPECT_TRUE(ended) << "Kestrel did not end on Esc";
    EXPECT_TRUE(WIFEXITED(kestrel.status)) << "status " << kestrel.status;
    EXPECT_EQ(WEXITSTATUS(kestrel.status), 0);
    const std::string out = readFile(run + "/out.txt");
    EXPECT_NE(out.find("input key = 0x1b\n"), std::string::npos) << out;
    const std::size_t rate = out.find(" (frame/sec)\n");
    if (rate == std::string::npos) {
        ADD_FAILURE() << out;
        return -1;
    }
    const std::size_t start = out.rfind("*** ", rate);
    return start == std::string::npos ? -1 : std::atof(out.c_str() + start + 4);
}

// The model's red as it reaches the screen (BGR).
bool isModelRed(const cv::Vec3b& p) { return p[2] > 150 && p[1] < 80 && p[0] < 80; }

// Takes a screenshot into `shot` every half second, handing each to `seen`, until it answers
// true or the time is up. The first frames may take a while on a loaded machine, hence the
// repeated reads. False when a screenshot could not be read.
bool watchScreen(const std::string& display, const std::string& shot, std::chrono::seconds limit,
                 const std::function<bool(const cv::Mat& screen)>& seen)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        std::this_thread::sleep_for(500ms);
        shell(display, "import -window root " + shot);
        const cv::Mat screen = cv::imread(shot);
        if (screen.empty()) return false;
        if (seen(screen)) return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return true;
}

TEST_F(KestrelRun, ShowsTheSceneEchoesKeysAndEndsOnEscape)
{
    const std::string run = runFolder("user", settings(goodCamera(), oneMarker()));
    Child kestrel;
    const std::string window = startAndFindWindow(kestrel, run, display_.name());
    ASSERT_FALSE(window.empty()) << readFile(run + "/out.txt") << readFile(run + "/err.txt");
    // The window shows the camera image with the red box over the marker. The first frames may
    // take a while on a loaded machine, so the screen is read again until it shows them.
    const std::string shot = run + "/shot.png";
    int red = 0, grey = 0;
    ASSERT_TRUE(watchScreen(display_.name(), shot, 15s, [&](const cv::Mat& screen) {
        red = grey = 0;
        for (int y = 0; y < 480 && y < screen.rows; ++y)
            for (int x = 0; x < 640 && x < screen.cols; ++x) {
                const cv::Vec3b p = screen.at<cv::Vec3b>(y, x);
                red += isModelRed(p);
                grey += std::abs(p[0] - 128) < 8 && std::abs(p[1] - 128) < 8 && std::abs(p[2] - 128) < 8;
            }
        return red > 500 && grey > 100000;
    })) << "no screenshot";
    EXPECT_GT(red, 500);
    EXPECT_GT(grey, 100000);

    bool echoed = false;
    for (int attempt = 0; attempt < 3 && !echoed; ++attempt) {
        shell(display_.name(), "xdotool mousemove --window " + window + " 320 240 key a");
        echoed =
            waitFor([&] { return readFile(run + "/out.txt").find("input key = 0x61\n") != std::string::npos; }, 5s);
    }
    EXPECT_TRUE(echoed);
    // The rate depends on the machine; the benchmark measures it. Here only the line counts.
    EXPECT_GE(endWithEscape(kestrel, run, display_.name(), window), 0.0);

    const std::string out = readFile(run + "/out.txt");
    EXPECT_NE(out.find("*** Camera Parameter ***\n"), std::string::npos) << out;
    EXPECT_NE(out.find("end udpThread"), std::string::npos) << out;
}

// Red pixels of the model in the window, read from the screen until there are more than
// `enough` or the time is up.
int redPixelsOnScreen(const std::string& display, const std::string& shot, int enough, std::chrono::seconds limit)
{
    int red = 0;
    const bool read = watchScreen(display, shot, limit, [&](const cv::Mat& screen) {
        red = 0;
        for (int y = 0; y < 480 && y < screen.rows; ++y)
            for (int x = 0; x < 640 && x < screen.cols; ++x) red += isModelRed(screen.at<cv::Vec3b>(y, x));
        return red > enough;
    });
    return read ? red : -1;
}

TEST_F(KestrelRun, AutoThresholdDrawsTheModelUnderUnevenLight)
{
    const std::string camera = "[CAMERA]\nCAM_CON=uneven.avi\nCAM_PARA=camera_para.dat\n";
    // Kestrel on the uneven-light video with one THRESHOLD line: the red pixels it drew (looked
    // for until enough are seen or the time is up) and its console output.
    struct Seen {
        int red = 0;
        std::string out;
    };
    const auto runWith = [&](const char* name, const char* thresholdLine, int enough, std::chrono::seconds limit,
                             Seen* seen) {
        std::string ini = settings(camera, oneMarker());
        ini.insert(ini.find("SIZE_PAT1"), thresholdLine);
        const std::string run = runFolder(name, ini);
        Child kestrel;
        const std::string window = startAndFindWindow(kestrel, run, display_.name());
        ASSERT_FALSE(window.empty()) << readFile(run + "/out.txt") << readFile(run + "/err.txt");
        seen->red = redPixelsOnScreen(display_.name(), run + "/shot.png", enough, limit);
        EXPECT_GE(endWithEscape(kestrel, run, display_.name(), window), 0.0);
        seen->out = readFile(run + "/out.txt");
    };
    {
        Seen automatic;
        ASSERT_NO_FATAL_FAILURE(runWith("uneven-auto", "THRESHOLD=Auto\n", 500, 15s, &automatic));
        EXPECT_GT(automatic.red, 500);
        EXPECT_EQ(automatic.out.find("THRESHOLD"), std::string::npos);
    }
    {
        // A value that is neither a number 0..255 nor AUTO: refused with a line, and the
        // default 100 runs, which loses the marker on this video.
        Seen refused;
        ASSERT_NO_FATAL_FAILURE(runWith("uneven-refused", "THRESHOLD=bright\n", 0, 4s, &refused));
        EXPECT_EQ(refused.red, 0);
        const std::string& out = refused.out;
        EXPECT_NE(out.find("Kestrel.ini [MARKER] THRESHOLD=\"bright\" is neither a number 0..255 nor AUTO: the "
                           "default 100 is used\n"),
                  std::string::npos)
            << out;
    }
}

TEST_F(KestrelRun, VideoThatEndsLeavesTheViewerRunning)
{
    const std::string run = runFolder(
        "video-ends", settings("[CAMERA]\nCAM_CON=scene.avi?loop=0\nCAM_PARA=camera_para.dat\n", oneMarker()));
    Child kestrel;
    const std::string window = startAndFindWindow(kestrel, run, display_.name());
    ASSERT_FALSE(window.empty()) << readFile(run + "/out.txt") << readFile(run + "/err.txt");
    // The video plays once its model is on the screen; it lasts 2 s from its first frame, so it
    // has ended a second before Kestrel is given up on ending with it.
    EXPECT_GT(redPixelsOnScreen(display_.name(), run + "/shot.png", 500, 30s), 500) << "the video never showed";
    EXPECT_FALSE(kestrel.wait(3s)) << "Kestrel ended with its video";
    EXPECT_GE(endWithEscape(kestrel, run, display_.name(), window), 0.0);
}

TEST_F(KestrelRun, PortInUseLeavesTheViewerWithoutRemoteControl)
{
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = 0;
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t length = sizeof addr;
    ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    const int port = ntohs(addr.sin_port);
    std::string ini = settings(goodCamera(), oneMarker());
    ini.replace(ini.find("PORT=0"), 6, "PORT=" + std::to_string(port));
    const std::string run = runFolder("port-in-use", ini);
    Child kestrel;
    const std::string window = startAndFindWindow(kestrel, run, display_.name());
    ASSERT_FALSE(window.empty()) << readFile(run + "/out.txt") << readFile(run + "/err.txt");
    EXPECT_TRUE(waitFor([&] { return readFile(run + "/out.txt").find("bind error") != std::string::npos; }, 10s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_GE(endWithEscape(kestrel, run, display_.name(), window), 0.0);
    close(sock);
}

TEST_F(KestrelRun, AModelThatCannotBeLoadedIsNamedWithItsReasonAndTheViewerRuns)
{
    std::string markers = oneMarker();
    markers.replace(markers.find("../red.mqo"), 10, "gone.mqo");
    const std::string run = runFolder("model-missing", settings(goodCamera(), markers));
    Child kestrel;
    const std::string window = startAndFindWindow(kestrel, run, display_.name());
    ASSERT_FALSE(window.empty()) << readFile(run + "/out.txt") << readFile(run + "/err.txt");
    EXPECT_GE(endWithEscape(kestrel, run, display_.name(), window), 0.0);
    const std::string out = readFile(run + "/out.txt");
    EXPECT_NE(out.find("モデルデータ読み込みエラー　→ gone.mqo\n"
                       "model file \"gone.mqo\" of [MODEL1_ACTION1]: cannot open (No such file or directory); the "
                       "action keeps 0 of its 1 frames\n"),
              std::string::npos)
        << out;
}

// A model from a stranger whose textures name files outside its folder, a FIFO and a device:
// the viewer comes up, names each texture it refuses, and never opens the file outside (seen
// in the system calls it makes). The same calls show that the start-up reads Kestrel.ini once:
// every reader, on either thread, is given the file as parsed then.
TEST_F(KestrelRun, HostileTextureNamesNeverOpenTheFileOutsideTheModelFolder)
{
    std::string markers = oneMarker();
    markers.replace(markers.find("../red.mqo"), 10, "pack/models/hostile.mqo");
    const std::string run = runFolder("hostile-names", settings(goodCamera(), markers));
    std::filesystem::create_directories(run + "/pack/models/C:");
    std::filesystem::create_directories(run + "/pack/outside");
    ASSERT_TRUE(cv::imwrite(run + "/pack/outside/secret.png", cv::Mat(4, 4, CV_8UC3, cv::Scalar(0, 0, 255))));
    ASSERT_EQ(mkfifo((run + "/pack/models/pipe.png").c_str(), 0600), 0);
    symlink("/dev/zero", (run + "/pack/models/zero.png").c_str());
    const char* textures[] = {"C:\\..\\..\\outside\\secret.png",
                              "\\\\server\\..\\..\\..\\outside\\secret.png",
                              "C:\\Users\\bob\\Desktop\\..\\..\\..\\..\\..\\..\\..\\outside\\secret.png",
                              "C:/../../outside/secret.png",
                              "pipe.png",
                              "zero.png"};
    std::ostringstream model;
    model << "Metasequoia Document\nFormat Text Ver 1.0\n\nMaterial " << std::size(textures) << " {\n";
    for (const char* t : textures)
        model << "\t\"m\" col(1 1 1 1) dif(0.8) amb(0.6) emi(0) spc(0) power(5) tex(\"" << t << "\")\n";
    model << "}\nObject \"o\" {\n\tvisible 15\n\tvertex 3 {\n\t\t0 0 0\n\t\t10 0 0\n\t\t0 10 0\n\t}\n\tface "
          << std::size(textures) << " {\n";
    for (std::size_t i = 0; i < std::size(textures); ++i) model << "\t\t3 V(0 1 2) M(" << i << ") UV(0 0 1 0 0 1)\n";
    model << "\t}\n}\nEof\n";
    ASSERT_TRUE(writeText(run + "/pack/models/hostile.mqo", model.str()));

    Child kestrel;
    kestrel.start({"/usr/bin/strace", "-f", "-qq", "-e", "trace=open,openat", "-o", run + "/trace.txt", kKestrel}, run,
                  display_.name(), run + "/out.txt", run + "/err.txt");
    std::string window;
    ASSERT_TRUE(waitFor(
        [&] {
            window = shell(display_.name(), "xdotool search --name '^Kestrel$'");
            return !window.empty() && readFile(run + "/out.txt").find("start udpThread") != std::string::npos;
        },
        60s))
        << readFile(run + "/out.txt") << readFile(run + "/err.txt");
    window = window.substr(0, window.find('\n'));
    EXPECT_GE(endWithEscape(kestrel, run, display_.name(), window), 0.0);
    const std::string out = readFile(run + "/out.txt");
    EXPECT_NE(out.find("mqomodel/mqotexture:  [pack/models/pipe.png]: is a FIFO, not a regular file\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("mqomodel/mqotexture:  [pack/models/zero.png]: is a device, not a regular file\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("mqomodel/mqotexture:  [pack/models/C:\\..\\..\\outside\\secret.png]: a drive or UNC name "
                       "whose tail climbs out of the model's folder"),
              std::string::npos)
        << out;
    std::istringstream trace(readFile(run + "/trace.txt"));
    int opens = 0;
    int settingsOpens = 0;  // of Kestrel.ini, by any thread
    for (std::string line; std::getline(trace, line);) {
        if (line.find("/Kestrel.ini\"") != std::string::npos) ++settingsOpens;
        if (line.find("open") != std::string::npos) ++opens;
        if (line.find("secret.png") != std::string::npos) {
            EXPECT_NE(line.find("= -1"), std::string::npos) << "opened outside the model folder: " << line;
        }
    }
    EXPECT_GT(opens, 0);  // the trace did record the viewer's opens
    EXPECT_EQ(settingsOpens, 1) << readFile(run + "/trace.txt");
}

// Runs that end during start-up or in the frame loop: every line the viewer always printed,
// then one line of its own that names the setting, the file and the reason, and status 1.
struct EndingCase {
    const char* name;
    bool withIni;
    std::string camera;
    std::string markers;
    std::string messages;            // the MESSAGE section
    std::vector<std::string> lines;  // printed, in this order; RUN stands for the run folder
    enum { No, Yes } cameraShown;    // "*** Camera Parameter ***" printed
};

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST_F(KestrelRun, StartUpFailuresSayWhyAndEndWithStatusOne)
{
    const std::string badSize = dir_ + "/short_para.dat";
    writeText(badSize, std::string(100, '\0'));
    // A sequence whose second picture has another size: detection refuses that frame.
    std::filesystem::create_directories(dir_ + "/mixed");
    ASSERT_TRUE(cv::imwrite(dir_ + "/mixed/0000.png", cv::Mat(480, 640, CV_8UC3, cv::Scalar(128, 128, 128))));
    ASSERT_TRUE(cv::imwrite(dir_ + "/mixed/0001.png", cv::Mat(240, 320, CV_8UC3, cv::Scalar(128, 128, 128))));
    const std::string messages = "[MESSAGE]\nNUM=1\nFONT_SIZE=24\n";
    const std::string where = " in RUN/Kestrel.ini";
    std::string sixty = "[MARKER]\nNUM=60\n";
    for (int m = 1; m <= 60; ++m) sixty += "FILE_PAT" + std::to_string(m) + "=p0.patt\n";
    const EndingCase cases[] = {
        {"no-settings",
         false,
         "",
         "",
         "",
         {"Kestrel: Kestrel.ini not found at RUN/Kestrel.ini; every setting takes its default\n",
          "Kestrel: cannot start: the video source \"Dataa/WDM_camera_flipV.xml\" cannot be opened: no such file "
          "([CAMERA] CAM_CON" +
              where + ")\n"},
         EndingCase::No},
        {"video-missing",
         true,
         "[CAMERA]\nCAM_CON=missing.avi\nCAM_PARA=camera_para.dat\n",
         oneMarker(),
         messages,
         {"Kestrel: cannot start: the video source \"missing.avi\" cannot be opened: no such file ([CAMERA] CAM_CON" +
          where + ")\n"},
         EndingCase::No},
        {"camera-file-missing",
         true,
         "[CAMERA]\nCAM_CON=scene.avi\nCAM_PARA=missing.dat\n",
         oneMarker(),
         messages,
         {"Camera parameter load error !!\n",
          "Kestrel: cannot start: the camera parameter file \"missing.dat\" cannot be loaded: cannot open (No such "
          "file or directory) ([CAMERA] CAM_PARA" +
              where + ")\n"},
         EndingCase::No},
        {"camera-file-short",
         true,
         "[CAMERA]\nCAM_CON=scene.avi\nCAM_PARA=" + badSize + "\n",
         oneMarker(),
         messages,
         {"Camera parameter load error !!\n", "Kestrel: cannot start: the camera parameter file \"" + badSize +
                                                  "\" cannot be loaded: 100 bytes, expected 136 ([CAMERA] CAM_PARA" +
                                                  where + ")\n"},
         EndingCase::No},
        {"second-pattern-missing",
         true,
         goodCamera(),
         "[MARKER]\nNUM=2\nFILE_PAT1=p0.patt\n[MODEL1]\nACTION_NUM=0\n",
         messages,
         {"pattern load error !!\n", "Kestrel: cannot start: [MARKER] FILE_PAT2 is missing or empty" + where +
                                         "; marker 2 needs a pattern file\n"},
         EndingCase::Yes},
        {"second-pattern-unreadable",
         true,
         goodCamera(),
         "[MARKER]\nNUM=2\nFILE_PAT1=p0.patt\nFILE_PAT2=p9.patt\n",
         messages,
         {"pattern load error !!\n",
          "Kestrel: cannot start: the pattern file \"p9.patt\" of marker 2 cannot be loaded: cannot open (No such "
          "file or directory) ([MARKER] FILE_PAT2" +
              where + ")\n"},
         EndingCase::Yes},
        {"too-many-markers",
         true,
         goodCamera(),
         sixty,
         messages,
         {"pattern load error !!\n",
          "Kestrel: cannot start: [MARKER] NUM is 60" + where + "; at most 50 markers can be used\n"},
         EndingCase::Yes},
        {"no-markers",
         true,
         goodCamera(),
         "[MARKER]\nNUM=0\n",
         messages,
         {"Kestrel: cannot start: [MARKER] NUM is 0" + where + "; at least 1 marker is needed\n"},
         EndingCase::Yes},
        {"no-message-bases",
         true,
         goodCamera(),
         oneMarker(),
         "",
         {"Kestrel: cannot start: [MESSAGE] NUM is missing" + where +
          "; at least 1 message base is needed, even when no text is shown\n"},
         EndingCase::Yes},
        {"detection-fails",
         true,
         "[CAMERA]\nCAM_CON=" + dir_ + "/mixed/%04d.png\nCAM_PARA=camera_para.dat\n",
         oneMarker(),
         messages,
         // Which frame fails first depends on how many frames a loaded machine skips.
         {"end udpThread\n", "Kestrel: stopped: marker detection failed on camera frame ",
          ": image 320 x 240 but camera parameters for 640 x 480 ([CAMERA] CAM_CON and CAM_PARA" + where + ")\n"},
         EndingCase::Yes},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string run = runFolder(
            c.name, c.withIni ? c.camera + c.markers + "[NETWORK]\nPORT=0\nMAXDATASIZE=1000\n" + c.messages : "");
        const std::string real = std::filesystem::canonical(run).string();
        Child kestrel;
        kestrel.start({kKestrel}, run, display_.name(), run + "/out.txt", run + "/err.txt");
        ASSERT_TRUE(kestrel.wait(30s)) << "Kestrel did not end";
        ASSERT_TRUE(WIFEXITED(kestrel.status)) << "status " << kestrel.status;
        EXPECT_EQ(WEXITSTATUS(kestrel.status), 1);
        const std::string out = readFile(run + "/out.txt");
        std::size_t after = 0;
        for (const std::string& line : c.lines) {
            const std::size_t at = out.find(replaceAll(line, "RUN", real), after);
            EXPECT_NE(at, std::string::npos) << replaceAll(line, "RUN", real) << "\n--- printed:\n" << out;
            if (at != std::string::npos) after = at + 1;
        }
        // The viewer's own line is the last it prints, and it prints one.
        const std::size_t own = out.rfind("Kestrel: ");
        const std::size_t ending = out.rfind(replaceAll(c.lines.back(), "RUN", real));
        EXPECT_TRUE(own != std::string::npos && ending != std::string::npos && own <= ending &&
                    out.find('\n', own) + 1 >= ending)
            << out;
        EXPECT_EQ(out.find("Kestrel: Kestrel.ini not found") != std::string::npos, !c.withIni) << out;
        EXPECT_EQ(out.find("*** Camera Parameter ***") != std::string::npos, c.cameraShown == EndingCase::Yes) << out;
        EXPECT_EQ(out.find("(frame/sec)"), std::string::npos) << out;
    }
}

// A show folder copied from Windows: Kestrel.ini in CP932 with backslashes and names in another
// case, a model named in Shift-JIS whose file is stored under its UTF-8 name, written by the
// modeller (CRLF, Thumbnail, CodePage, a mirrored half box) with a texture named with a
// backslash and another case. Kestrel starts and draws the whole box in the texture's red.
TEST_F(KestrelRun, ShowFolderFromWindowsRunsAsItIs)
{
    const std::string run = dir_ + "/windows-show";
    std::filesystem::create_directories(run + "/Data/patt");
    std::filesystem::create_directories(run + "/Data/Model/Textures");
    symlink((dir_ + "/scene.avi").c_str(), (run + "/Data/scene.avi").c_str());
    symlink((dir_ + "/camera_para.dat").c_str(), (run + "/Data/camera_para.dat").c_str());
    symlink((dir_ + "/p0.patt").c_str(), (run + "/Data/patt/p0.patt").c_str());
    ASSERT_TRUE(cv::imwrite(run + "/Data/Model/Textures/red.bmp", cv::Mat(4, 4, CV_8UC3, cv::Scalar(0, 0, 255))));

    // A 15 mm box beside the marker centre at x = 8..23; the modeller shows its mirror image at
    // x = -23..-8 through the object's mirror.
    const cv::Vec3d centre(15.5, 0, 15);
    const std::vector<Triangle> half = boxTriangles({8, -15, 0}, {23, 15, 30});
    std::ostringstream model;
    model << "Metasequoia Document\nFormat Text Ver 1.1\nCodePage 932\n\nThumbnail 2 2 24 rgb raw {\n\tface00ff00ff\n"
             "\tfacade000000\n}\nScene {\n\tpos 0.0000 0.0000 1500.0000\n\tdirlights 1 {\n\t\tlight {\n\t\t\tdir 0.408 "
             "0.408 0.816\n\t\t}\n\t}\n}\nMaterial 1 {\n\t\"\x83\x7D\x83\x65\x83\x8A\x83\x41\x83\x8B\" shader(3) "
             "col(1.000 1.000 1.000 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) power(5.00) "
             "tex(\"textures\\Red.BMP\")\n}\nMaterialEx2 {\n\tmaterial 0 {\n\t\tshadertype hlsl\n\t\tshaderparam 1 {\n"
             "\t\t\tfloat 1\n\t\t}\n\t}\n}\n";
    model << "Object \"half\" {\n\tdepth 0\n\tvisible 15\n\tlocking 0\n\tshading 1\n\tfacet 59.5\n\tmirror 1\n"
             "\tmirror_axis 1\n\tmirror_dis 0.000\n\tvertex "
          << half.size() * 3 << " {\n";
    for (const Triangle& t : half) {
        const cv::Vec3d n = (t.b - t.a).cross(t.c - t.a);
        const bool outward = n.dot((t.a + t.b + t.c) / 3.0 - centre) > 0;
        for (const cv::Vec3d& p : {t.a, outward ? t.c : t.b, outward ? t.b : t.c})
            model << "\t\t" << p[0] << " " << p[1] << " " << p[2] << "\n";
    }
    model << "\t}\n\tface " << half.size() << " {\n";
    for (std::size_t i = 0; i < half.size(); ++i)
        model << "\t\t3 V(" << 3 * i << " " << 3 * i + 1 << " " << 3 * i + 2 << ") M(0) UV(0.5 0.5 0.5 0.5 0.5 0.5)\n";
    model << "\t}\n}\nEof\n";
    std::string crlf;
    for (char c : model.str()) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    ASSERT_TRUE(writeText(run + "/Data/Model/\xE7\xAE\xB1.mqo", crlf));  // 箱.mqo under its UTF-8 name

    // The settings as written on Windows: CP932 (箱 is 94 A0), backslashes, another case.
    const std::string ini =
        "[CAMERA]\r\nCAM_CON=data\\SCENE.avi\r\nCAM_PARA=DATA\\Camera_Para.DAT\r\n"
        "[MARKER]\r\nNUM=1\r\nFILE_PAT1=Data\\Patt\\P0.PATT\r\nSIZE_PAT1=80.0\r\n[MODEL1]\r\n"
        "ACTION_NUM=1\r\n[MODEL1_ACTION1]\r\nFRAME_NUM=1\r\nMQO_SEQ_TYPE=0\r\n"
        "MQO_SEQ_FILE=data\\model\\\x94\xA0.MQO\r\nTRANS_X=0\r\nTRANS_Y=0\r\nTRANS_Z=0\r\n"
        "[NETWORK]\r\nPORT=0\r\nMAXDATASIZE=1000\r\n[MESSAGE]\r\nNUM=1\r\nFONT_SIZE=24\r\n";
    ASSERT_TRUE(writeText(run + "/Kestrel.ini", ini));

    Child kestrel;
    const std::string window = startAndFindWindow(kestrel, run, display_.name());
    ASSERT_FALSE(window.empty()) << readFile(run + "/out.txt") << readFile(run + "/err.txt");
    // Two red boxes (the texture's colour: the material is white), the modelled one and its
    // mirror image, as two separate regions of the picture.
    const std::string shot = run + "/shot.png";
    std::vector<int> boxes;
    ASSERT_TRUE(watchScreen(display_.name(), shot, 15s, [&](const cv::Mat& screen) {
        cv::Mat red(screen.rows, screen.cols, CV_8U, cv::Scalar(0));
        for (int y = 0; y < 480 && y < screen.rows; ++y)
            for (int x = 0; x < 640 && x < screen.cols; ++x)
                red.at<uchar>(y, x) = isModelRed(screen.at<cv::Vec3b>(y, x)) ? 255 : 0;
        cv::Mat labels, stats, centroids;
        const int n = cv::connectedComponentsWithStats(red, labels, stats, centroids);
        boxes.clear();
        for (int i = 1; i < n; ++i)
            if (stats.at<int>(i, cv::CC_STAT_AREA) > 150) boxes.push_back(stats.at<int>(i, cv::CC_STAT_AREA));
        return boxes.size() == 2;
    })) << "no screenshot";
    EXPECT_EQ(boxes.size(), 2u) << "red regions of more than 150 pixels";
    EXPECT_GE(endWithEscape(kestrel, run, display_.name(), window), 0.0);
    const std::string out = readFile(run + "/out.txt");
    EXPECT_NE(out.find("*** Camera Parameter ***\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("エラー"), std::string::npos) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
}

}  // namespace
