// Kestrel's start-up and frame loop (the viewer library the program runs) on an unpaced video
// for a given time, its receiver thread taking a steady stream of valid and malformed
// datagrams with a burst every 30 s, all on 127.0.0.1. Prints frames drawn and the show hours
// they stand for at 30 fps, resident memory at the first minute and the end and its growth per
// show hour, threads and open files, datagrams sent, received and dropped, and frame times.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" longrun [minutes] [width]
//
// minutes: how long to run (default 1); width: the camera image width in pixels (default
// 320, at 4:3), small so that a run of minutes stands for many hours of a show. Kestrel's own
// console lines go to longrun-console.log in the current folder.

#include <arpa/inet.h>
#include <time.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <GL/freeglut.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/videoio.hpp>

#include "common/console_text.h"
#include "scene_fixture.h"
#include "temp_folder.h"
#include "viewer/viewer.h"
#include "viewer_state.h"

namespace {

using namespace scenefix;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kVideoFrames = 90;   // frames of the looped clip
constexpr int kSteadyMs = 100;     // milliseconds between two datagrams of the steady stream
constexpr int kBurstEveryS = 30;   // seconds between bursts
constexpr int kBurstSize = 200;    // datagrams of one burst
constexpr double kShowFps = 30.0;  // frames per second of a real show
constexpr double kWarmUpS = 60.0;  // seconds before the memory baseline and the frame statistics
constexpr double kBinMs = 0.05;    // milliseconds per frame-time histogram bin
constexpr int kBins = 40000;       // up to 2 s
constexpr int kSlowKept = 50000;   // slow frames remembered with their time, for the report

ViewerState& viewer = *new ViewerState();
FILE* report = stdout;

// CPU time of the calling thread, milliseconds: what a frame cost, whatever else ran meanwhile.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_nsec * 1e-6;
}

long procStatusKib(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
    return -1;
}

int entries(const char* folder)
{
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        (void)e;
        ++n;
    }
    return n;
}

// A frame that took noticeably longer than most, and when.
struct SlowFrame {
    double atS = 0;  // seconds since the start
    double ms = 0;
    double cpuMs = 0;
    double queuedMs = 0;  // ready to run but waiting for a processor
    double imageMs = 0;   // of the wall time: taking the image (a file is decoded then)
};

// Milliseconds the calling thread has spent ready to run but waiting for a processor, from the
// scheduler's own count; 0 where the kernel keeps none.
class RunQueueWait {
public:
    RunQueueWait() : fd_(open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~RunQueueWait()
    {
        if (fd_ >= 0) close(fd_);
    }
    RunQueueWait(const RunQueueWait&) = delete;
    RunQueueWait& operator=(const RunQueueWait&) = delete;
    double ms() const
    {
        char text[128];
        const ssize_t n = fd_ < 0 ? -1 : pread(fd_, text, sizeof text - 1, 0);
        if (n <= 0) return 0;
        text[n] = '\0';
        unsigned long long running = 0, waiting = 0;
        return std::sscanf(text, "%llu %llu", &running, &waiting) == 2 ? waiting * 1e-6 : 0;
    }

private:
    int fd_;
};

struct Sample {
    double seconds = 0;
    long long frames = 0;
    long rssKib = 0;
    int threads = 0;
    int files = 0;
};

Sample sample(double seconds, long long frames)
{
    return {seconds, frames, procStatusKib("VmRSS:"), entries("/proc/self/task"), entries("/proc/self/fd")};
}

int freeUdpPort()
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 47211;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0) close(s);
    return port;
}

std::string cp932(const std::string& utf8)
{
    std::string out;
    return utf8ToCp932(utf8, out) ? out : utf8;
}

struct Traffic {
    std::atomic<bool> stop{false};
    std::atomic<long long> valid{0}, malformed{0}, failed{0};
};

// The operator's commands and what a broken or hostile sender might send.
void sendTraffic(int port, Traffic& t)
{
    const std::vector<std::string> valid = {
        "0BPT/01/20CT/02 1 1/",
        "0BPT/01/20CT/01 0 0/",
        "0BPT/02/21FS/01 12/",
        "0BPT/02/22PR/01 +005.0 +000.0 +000.0/",
        "0BPT/01/24SW/01 1/",
        "0BPT/01/1-BS/01/10SG/010 " + cp932("こんにちは") + "/",
        "0BPT/02/1-BS/01/16CL/200 000 000/14SZ/30/10SG/004 test/",
        "0BPT/01/1-BS/03/10SG/000 /",
        "30PR/-300.0 +300.0 +500.0/",
        "30PR/+300.0 +300.0 +500.0/",
    };
    const std::vector<std::string> malformed = {
        "",
        "garbage",
        "0BPT/",
        "0BPT/99/20CT/02 1 1/",
        "0BPT/01/10SG/999 x/",
        "0BPT/01/20CT/0x 1 1/",
        std::string("0BPT/01/\x00\xff\xfe/", 14),
        std::string(900, 'A'),
        "0BPT/01/1-BS/01/10SG/-05 abc/",
        "30PR/+1e999 +300.0 +500.0/",
    };
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    auto send = [&](const std::string& d, bool isValid) {
        if (sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) ++t.failed;
        else ++(isValid ? t.valid : t.malformed);
    };
    const Clock::time_point start = Clock::now();
    long long step = 0;
    int bursts = 0;
    while (!t.stop) {
        ++step;
        if (step % 3 == 0) send(malformed[step % malformed.size()], false);
        else send(valid[step % valid.size()], true);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (elapsed >= (bursts + 1) * kBurstEveryS) {
            ++bursts;
            for (int i = 0; i < kBurstSize; ++i)
                if (i % 4 == 3) send(malformed[i % malformed.size()], false);
                else send(valid[i % valid.size()], true);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSteadyMs));
    }
    close(s);
}

// Makes the show: two markers, a 2000-face ball and a box, a looped clip of the two markers
// moving, camera parameters for its size, Kestrel.ini.
bool makeShow(const std::string& dir, int width, int port)
{
    CameraParam full = makeCamera();
    CameraParam camera;
    const int height = width * 3 / 4;
    if (cameraParamChangeSize(full, width, height, &camera) < 0) return false;
    if (cameraParamSave((dir + "/camera_para.dat").c_str(), camera) < 0) return false;
    for (int k = 0; k < 2; ++k) writePatternFile(k, dir + "/p" + std::to_string(k) + ".patt");
    writeMqo(dir + "/ball.mqo", sphereTriangles({0, 0, 25}, 25, 2000), {0, 0, 25}, {0.9, 0.6, 0.2}, 0.2);
    writeMqo(dir + "/box.mqo", boxTriangles({-20, -20, 0}, {20, 20, 40}), {0, 0, 20}, {0.2, 0.6, 0.9}, 0.2);
    cv::VideoWriter clip(dir + "/clip.avi", cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, cv::Size(width, height));
    if (!clip.isOpened()) return false;
    for (int f = 0; f < kVideoFrames; ++f) {
        const double swing = 10.0 * std::sin(f * 2 * M_PI / kVideoFrames);
        clip.write(renderImage(
            camera,
            {{0, 80, markerRotation(40, swing), {-90, 0, 600}}, {1, 80, markerRotation(35, -swing), {90, 10, 620}}},
            1));
    }
    clip.release();
    const std::string ini =
        "[CAMERA]\nCAM_CON=clip.avi?paced=0\nCAM_PARA=camera_para.dat\n"
        "[MARKER]\nNUM=2\nFILE_PAT1=p0.patt\nSIZE_PAT1=80.0\nFILE_PAT2=p1.patt\nSIZE_PAT2=80.0\n"
        "[MODEL1]\nACTION_NUM=2\n"
        "[MODEL1_ACTION1]\nFRAME_NUM=1\nFRAME_FPS=30\nMQO_SEQ_TYPE=0\nMQO_SEQ_FILE=ball.mqo\nTRANS_X=0\nTRANS_Y=0\n"
        "TRANS_Z=0\n"
        "[MODEL1_ACTION2]\nFRAME_NUM=1\nFRAME_FPS=30\nMQO_SEQ_TYPE=0\nMQO_SEQ_FILE=box.mqo\nTRANS_X=0\nTRANS_Y=0\n"
        "TRANS_Z=0\n"
        "[MODEL2]\nACTION_NUM=1\n"
        "[MODEL2_ACTION1]\nFRAME_NUM=1\nFRAME_FPS=30\nMQO_SEQ_TYPE=0\nMQO_SEQ_FILE=box.mqo\nTRANS_X=0\nTRANS_Y=0\n"
        "TRANS_Z=0\n"
        "[LIGHT]\nPOSITION_X=300.0\nPOSITION_Y=300.0\nPOSITION_Z=500.0\n"
        "[NETWORK]\nPORT=" +
        std::to_string(port) +
        "\nMAXDATASIZE=1024\n"
        "[MESSAGE]\nNUM=2\nSIZE1=40.0\nTRANS_X1=0.0\nTRANS_Y1=0.0\nTRANS_Z1=120.0\n"
        "SIZE2=30.0\nTRANS_X2=0.0\nTRANS_Y2=0.0\nTRANS_Z2=110.0\nFONT_SIZE=48\nFONT_WEIT=700\n";
    return writeText(dir + "/Kestrel.ini", ini);
}

double percentile(const std::vector<long long>& bins, long long total, double p)
{
    const long long wanted = static_cast<long long>(p * static_cast<double>(total));
    long long seen = 0;
    for (int i = 0; i < kBins; ++i) {
        seen += bins[i];
        if (seen > wanted) return (i + 0.5) * kBinMs;
    }
    return kBins * kBinMs;
}

long long countLines(const std::string& path, const std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    long long n = 0;
    while (std::getline(in, line)) n += line.find(text) != std::string::npos;
    return n;
}

// Frames over 3x the median, by what held them up: the main thread's own CPU time, a processor
// taken by something else (the scheduler's run-queue wait covers the excess), or waiting on another
// thread or process (the X server, a lock). Then the frames whose CPU time alone was over 3x its
// median, by the part that took it. The first few of each are listed with when they came.
void printSlowFrames(const std::vector<SlowFrame>& slow, double median, double cpuMedian)
{
    constexpr int kListed = 20;
    auto line = [](const SlowFrame& f, const char* cause) {
        std::fprintf(report, "                    %9.3f (%6.3f): %6.2f %6.2f %6.2f %6.2f  %s\n", f.atS,
                     std::fmod(f.atS, kBurstEveryS), f.ms, f.cpuMs, f.queuedMs, f.imageMs, cause);
    };
    const char* heading = "at s (s since a burst): wall ms, CPU ms, ms queued for a processor, ms taking the image";
    int own = 0, ownImage = 0, queued = 0, waited = 0, listed = 0;
    for (const SlowFrame& f : slow) {
        if (f.ms <= 3 * median) continue;
        const char* cause = "waited on another";
        if (f.cpuMs > 3 * median) cause = "own CPU time", ++own, ownImage += f.imageMs > f.cpuMs / 2;
        else if (f.ms - f.queuedMs <= 3 * median) cause = "no free processor", ++queued;
        else ++waited;
        if (listed++ == 0) std::fprintf(report, "slow frame list     %s\n", heading);
        if (listed <= kListed) line(f, cause);
    }
    if (listed > kListed) std::fprintf(report, "                    ... and %d more\n", listed - kListed);
    if (listed > 0)
        std::fprintf(report,
                     "slow frame causes   of %d frames over 3x the median by their exact times%s: %d own CPU time (%d of "
                     "them mostly taking the image), %d no free processor, %d waited on another\n",
                     listed, slow.size() == kSlowKept ? " (the first ones kept)" : "", own, ownImage, queued, waited);

    int cpuHeavy = 0, inImage = 0, nearBurst = 0;
    for (const SlowFrame& f : slow) {
        if (f.cpuMs <= 3 * cpuMedian) continue;
        const bool image = f.imageMs > f.cpuMs / 2;
        const bool burst = std::fmod(f.atS, kBurstEveryS) < 1.0;
        inImage += image;
        nearBurst += burst;
        if (cpuHeavy++ == 0) std::fprintf(report, "CPU-heavy frames    %s\n", heading);
        if (cpuHeavy <= kListed) line(f, image ? "taking the image" : burst ? "within 1 s of a burst" : "");
    }
    if (cpuHeavy > kListed) std::fprintf(report, "                    ... and %d more\n", cpuHeavy - kListed);
    if (cpuHeavy > 0)
        std::fprintf(report, "CPU-heavy causes    %d of %d mostly taking the image, %d within 1 s of a burst\n", inImage,
                     cpuHeavy, nearBurst);
}

}  // namespace

int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? std::max(0.1, std::atof(argv[1])) : 1.0;
    const int width = argc > 2 ? std::clamp(std::atoi(argv[2]), 160, 1280) / 4 * 4 : 320;
    const std::string consoleLog = fs::absolute("longrun-console.log").string();
    const TempFolder folder("kestrel-longrun-");
    const int port = freeUdpPort();
    if (!makeShow(folder.path(), width, port)) {
        std::fprintf(stderr, "longrun: cannot make the show in %s\n", folder.path().c_str());
        return 1;
    }
    // The report goes where the caller looks; Kestrel's console lines go to the log.
    report = fdopen(dup(STDOUT_FILENO), "w");
    std::setvbuf(report, nullptr, _IOLBF, 0);
    if (std::freopen(consoleLog.c_str(), "w", stdout) == nullptr) return 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (chdir(folder.path().c_str()) != 0) return 1;

    glutInit(&argc, argv);
    viewerStartup(viewer);
    viewer.main.video.start();
    // The frames are drawn here; the window's events are still taken, as GLUT's loop would.
    glutDisplayFunc([] {});

    Traffic traffic;
    std::thread sender([&] { sendTraffic(port, traffic); });

    std::vector<long long> bins(kBins, 0);     // frame times (wall clock) after warm-up
    std::vector<long long> cpuBins(kBins, 0);  // the main thread's CPU time of each of those frames
    long long binned = 0;
    double slowestMs = 0, slowestCpuMs = 0;
    // Frames over 2.5x the wall or CPU median at the time. Made whole before the first memory
    // sample, so that filling it does not count as growth.
    std::vector<SlowFrame> slow(kSlowKept);
    std::size_t slowCount = 0;
    double runningMedian = 0, runningCpuMedian = 0;
    const RunQueueWait runQueue;
    Sample first, warm;
    const Clock::time_point start = Clock::now();
    long long frames = 0;
    double nextProgress = 60;
    bool warmed = false;
    first = sample(0, 0);
    std::fprintf(report,
                 "longrun: %.1f min, %d x %d unpaced clip of %d frames, 2 markers (2000 and 12 faces), "
                 "a datagram every %d ms and %d every %d s on 127.0.0.1:%d\n",
                 minutes, width, width * 3 / 4, kVideoFrames, kSteadyMs, kBurstSize, kBurstEveryS, port);
    for (;;) {
        // The bench's own sampling is done before the frame's clock starts.
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (elapsed >= minutes * 60) break;
        if (!warmed && elapsed >= kWarmUpS) {
            warm = sample(elapsed, frames);
            warmed = true;
        }
        if (elapsed >= nextProgress) {
            const Sample s = sample(elapsed, frames);
            std::fprintf(report, "  %5.1f min: %lld frames (%.2f show hours), RSS %ld KiB, %d threads, %d files\n",
                         elapsed / 60, frames, frames / kShowFps / 3600, s.rssKib, s.threads, s.files);
            nextProgress += 60;
        }
        const Clock::time_point t0 = Clock::now();
        const double cpu0 = threadCpuMs();
        const double queued0 = runQueue.ms();
        const VideoImage image = viewer.main.video.newestImage();
        const double imageMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!image) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (drawViewerFrame(viewer, image, true) < 0) {
            std::fprintf(report, "longrun: a frame failed: %s\n", trackingLastFailure().reason.c_str());
            return 1;
        }
        glutMainLoopEvent();
        ++frames;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        const double cpuMs = threadCpuMs() - cpu0;
        if (warmed) {
            ++bins[std::min(kBins - 1, static_cast<int>(ms / kBinMs))];
            ++cpuBins[std::min(kBins - 1, static_cast<int>(cpuMs / kBinMs))];
            ++binned;
            slowestMs = std::max(slowestMs, ms);
            slowestCpuMs = std::max(slowestCpuMs, cpuMs);
            if (binned % 4096 == 1) {
                runningMedian = percentile(bins, binned, 0.5);
                runningCpuMedian = percentile(cpuBins, binned, 0.5);
            }
            if ((ms > 2.5 * runningMedian || cpuMs > 2.5 * runningCpuMedian) && slowCount < slow.size())
                slow[slowCount++] = {elapsed, ms, cpuMs, runQueue.ms() - queued0, imageMs};
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const Sample end = sample(seconds, frames);
    traffic.stop = true;
    sender.join();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the receiver takes what is still queued
    std::fflush(stdout);
    const long long received = countLines(consoleLog, "udp recv -> ");
    const long long sent = traffic.valid + traffic.malformed;

    const double showHours = frames / kShowFps / 3600;
    const double warmHours = warm.frames / kShowFps / 3600;
    const double median = binned ? percentile(bins, binned, 0.5) : 0;
    const double cpuMedian = binned ? percentile(cpuBins, binned, 0.5) : 0;
    long long over3 = 0, cpuOver3 = 0;
    for (int i = 0; i < kBins; ++i) {
        if ((i + 0.5) * kBinMs > 3 * median) over3 += bins[i];
        if ((i + 0.5) * kBinMs > 3 * cpuMedian) cpuOver3 += cpuBins[i];
    }
    std::fprintf(report, "frames drawn        %lld in %.1f s (%.1f fps): %.2f hours of a %.0f fps show\n", frames,
                 seconds, frames / seconds, showHours, kShowFps);
    std::fprintf(report, "resident memory     start %ld KiB, at %.0f s %ld KiB, end %ld KiB\n", first.rssKib,
                 warm.seconds, warm.rssKib, end.rssKib);
    if (warmed && showHours > warmHours)
        std::fprintf(report, "memory growth       %.1f KiB per show hour after the first minute (%.2f show hours)\n",
                     (end.rssKib - warm.rssKib) / (showHours - warmHours), showHours - warmHours);
    std::fprintf(report, "threads             at %.0f s %d, end %d\n", warm.seconds, warm.threads, end.threads);
    std::fprintf(report, "open files          at %.0f s %d, end %d\n", warm.seconds, warm.files, end.files);
    std::fprintf(report,
                 "datagrams           sent %lld (%lld valid, %lld malformed; %lld sends failed), "
                 "received %lld, dropped %lld\n",
                 sent, traffic.valid.load(), traffic.malformed.load(), traffic.failed.load(), received,
                 sent - received);
    if (binned) {
        const double p50 = median, p90 = percentile(bins, binned, 0.9), p99 = percentile(bins, binned, 0.99),
                     p999 = percentile(bins, binned, 0.999);
        std::fprintf(report, "frame time (ms)     median %.2f, p90 %.2f, p99 %.2f, p99.9 %.2f, slowest %.2f\n", p50,
                     p90, p99, p999, slowestMs);
        std::fprintf(report, "frame rate (fps)    median %.1f, p10 %.1f, p1 %.1f, p0.1 %.1f\n", 1000 / p50, 1000 / p90,
                     1000 / p99, 1000 / p999);
        std::fprintf(report,
                     "slow frames         %lld of %lld slower than 3x the median after the first minute (0.05 ms bins)\n",
                     over3, binned);
        std::fprintf(report,
                     "frame CPU (ms)      main thread: median %.2f, p99 %.2f, p99.9 %.2f, most %.2f; %lld frames over "
                     "3x the median (wall time above it is time the thread waited: other load, the GPU, X)\n",
                     cpuMedian, percentile(cpuBins, binned, 0.99), percentile(cpuBins, binned, 0.999), slowestCpuMs,
                     cpuOver3);
    }
    slow.resize(slowCount);
    printSlowFrames(slow, median, cpuMedian);
    std::fflush(report);
    viewerShutdown(viewer);
    return 0;
}
