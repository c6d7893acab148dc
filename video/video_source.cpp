// Video sources behind one "newest image or none" interface: V4L2 cameras (a capture
// thread keeps only the freshest frame), video files, still images and image sequences
// (decoded on the caller's thread and paced by their frame rate like a camera).

#include "video/video.h"
#include "video/sequence_name.h"
#include "tracking/failure.h"
#include "common/file_names.h"
#include "common/file_read.h"
#include "picture_size.h"
#include "live_reconnect.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Milliseconds of the steady clock: the default time base of VideoImage::captureMs.
double steadyMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

enum class Kind { None, Camera, Stream, File, Still, Sequence };

struct Options {
    int width = 0, height = 0;  // pixels, 0: the device's choice
    double fps = 0;             // frames per second, 0: the source's own
    std::string fourcc;         // four characters, e.g. MJPG
    bool flipV = false, flipH = false;
    bool loop = true;
    bool paced = true;  // false: every frame at once when asked, none dropped
};

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool parseInt(const std::string& s, int lo, int hi, int* out)
{
    if (s.empty() || s.size() > 9) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool parseOptions(const std::string& text, Options& o, Failure& failure)
{
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find_first_of("&,", at);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(at, end - at);
        at = end + 1;
        if (item.empty()) continue;
        const std::size_t eq = item.find('=');
        const std::string key = lower(item.substr(0, eq));
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        int n = 0;
        if (key == "flipv") o.flipV = value.empty() || value != "0";
        else if (key == "fliph") o.flipH = value.empty() || value != "0";
        else if (key == "loop" && parseInt(value, 0, 1, &n)) o.loop = n != 0;
        else if (key == "paced" && parseInt(value, 0, 1, &n)) o.paced = n != 0;
        else if (key == "width" && parseInt(value, 1, 16384, &n)) o.width = n;
        else if (key == "height" && parseInt(value, 1, 16384, &n)) o.height = n;
        else if (key == "fps" && parseInt(value, 1, 1000, &n)) o.fps = n;
        else if (key == "fourcc" && value.size() == 4) o.fourcc = value;
        else {
            return failure.set("video source option", item, "unknown or bad option \"" + item + "\"");
        }
    }
    return true;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool endsWith(const std::string& s, const char* suffix)
{
    const std::string l = lower(s), x = suffix;
    return l.size() >= x.size() && l.compare(l.size() - x.size(), x.size(), x) == 0;
}

// Why a named file cannot be a picture or video file: "no such file", "is a FIFO, not a
// regular file", ...; "" when it is a regular file that opens.
std::string fileProblem(const std::string& path)
{
    const FileReadFailure why = fileReadProblem(path.c_str());
    return why.failed() ? why.text() : "";
}

// Reads and decodes one picture, refusing a file that is not a regular one, is larger than
// the file limit, or declares more pixels than the picture limit, before it is decoded. The
// picture is decoded into raw's memory when it has the same size and type (a sequence's frames
// all do), and the file's bytes go to bytes, both kept from call to call. A file that cannot be
// read leaves raw as it was; one that cannot be decoded leaves it empty.
bool readPicture(const std::string& path, cv::Mat& raw, std::vector<std::uint8_t>& bytes, Failure& failure)
{
    failure.clear();
    const FileReadFailure read = readFileBytes(path.c_str(), bytes, {kMaxVideoPictureFileBytes, OverLimit::refuse});
    if (read.failed()) return failure.set("picture", path, read.text());
    long long width = 0, height = 0;
    if (pictureHeaderSize(bytes.data(), bytes.size(), width, height)) {
        const std::string tooLarge = pictureSizeProblem(width, height);
        if (!tooLarge.empty()) return failure.set("picture", path, tooLarge);
    }
    try {
        // An empty result says the bytes are no picture the decoders know; raw may then still
        // hold the last one.
        if (bytes.empty() || cv::imdecode(bytes, cv::IMREAD_UNCHANGED, &raw).empty()) raw.release();
    } catch (const cv::Exception&) {
        raw.release();
    }
    if (raw.empty()) return failure.set("picture", path, "cannot decode the image");
    const std::string tooLarge = pictureSizeProblem(raw.cols, raw.rows);
    if (tooLarge.empty()) return true;
    raw.release();
    return failure.set("picture", path, tooLarge);
}

// True when m's memory is held by m alone (and the other headers of its owner, counted in
// owners): nobody else reads it, so it may be written. The count is read atomically, as another
// thread may drop its reference at any moment (never take one: it gets frames only from us).
bool heldOnlyBy(const cv::Mat& m, int owners)
{
    return m.u != nullptr && __atomic_load_n(&m.u->refcount, __ATOMIC_ACQUIRE) <= owners;
}

// The pictures one frame passes through, kept from frame to frame so that no picture-sized
// memory is taken per frame: the decoder writes into `decoded`; a frame that is not 8-bit BGR or
// is flipped is converted into the others. A frame handed out shares one of them.
struct FrameBuffers {
    cv::Mat decoded;    // what the decoder gave
    cv::Mat own;        // a copy of it, when the decoder gave memory of its own
    cv::Mat eight;      // 8 bits per channel
    cv::Mat converted;  // BGR
    cv::Mat flipped;

    // Nothing outside these buffers refers to their memory.
    bool free() const
    {
        for (const cv::Mat* m : {&decoded, &own, &eight, &converted, &flipped})
            if (!m->empty() && !heldOnlyBy(*m, 1)) return false;
        return true;
    }
};

// The picture as 8-bit BGR in out, which shares in's memory when it is that already;
// conversions write into b's buffers.
bool toBGR(const cv::Mat& in, FrameBuffers& b, cv::Mat& out)
{
    if (in.empty()) return false;
    cv::Mat eight = in;
    if (in.depth() != CV_8U) {
        in.convertTo(b.eight, CV_8U, in.depth() == CV_16U ? 1.0 / 256 : 1.0);
        eight = b.eight;
    }
    if (eight.channels() == 3) out = eight;
    else if (eight.channels() == 1) cv::cvtColor(eight, b.converted, cv::COLOR_GRAY2BGR);
    else if (eight.channels() == 4) cv::cvtColor(eight, b.converted, cv::COLOR_BGRA2BGR);
    else return false;
    if (eight.channels() != 3) out = b.converted;
    return true;
}

// The /dev/videoN a device path names now: a /dev/v4l/by-id or by-path name follows its link
// at every open, since the number changes when the camera is plugged in again. -1: none.
int cameraDeviceIndex(const std::string& device, Failure& failure)
{
    std::string target = device;
    if (device.rfind("/dev/v4l/", 0) == 0) {
        char resolved[PATH_MAX];
        if (!::realpath(device.c_str(), resolved)) {
            failure.set("camera device", device, "no camera device " + device);
            return -1;
        }
        target = resolved;
    }
    int index = -1;
    if (target.rfind("/dev/video", 0) != 0 || !parseInt(target.substr(10), 0, 255, &index)) {
        failure.set("camera device", device, device + " is not a camera device (/dev/videoN)");
        return -1;
    }
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) {
        failure.set("camera device", device, "no camera device " + target);
        return -1;
    }
    return index;
}

bool isStreamUrl(const std::string& config)
{
    const std::string l = lower(config.substr(0, 8));
    return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0 || l.rfind("rtsp://", 0) == 0 ||
           l.rfind("rtsps://", 0) == 0;
}

}  // namespace

std::string videoSourceShownName(const std::string& config)
{
    const std::size_t scheme = config.find("://");
    if (scheme == std::string::npos) return config;
    std::string shown = config;
    const std::size_t host = scheme + 3;
    const std::size_t hostEnd = std::min(shown.find_first_of("/?#", host), shown.size());
    const std::size_t at = shown.rfind('@', hostEnd == 0 ? 0 : hostEnd - 1);
    if (at != std::string::npos && at >= host) {
        const std::size_t colon = shown.find(':', host);
        if (colon != std::string::npos && colon < at) shown.replace(colon + 1, at - colon - 1, "***");
    }
    // Cameras that take their credentials in the query: the values of password-like keys.
    const std::size_t query = shown.find('?');
    if (query == std::string::npos) return shown;
    std::size_t item = query + 1;
    while (item < shown.size()) {
        std::size_t end = std::min(shown.find_first_of("&#", item), shown.size());
        const std::size_t eq = shown.find('=', item);
        if (eq != std::string::npos && eq < end) {
            const std::string key = lower(shown.substr(item, eq - item));
            if (key == "password" || key == "passwd" || key == "pass" || key == "pwd" || key == "key" ||
                key == "token") {
                shown.replace(eq + 1, end - eq - 1, "***");
                end = eq + 4;
            }
        }
        if (end >= shown.size() || shown[end] == '#') break;
        item = end + 1;
    }
    return shown;
}

struct VideoSource::Impl {
    explicit Impl(VideoClock c) : clock(std::move(c)) {}

    VideoClock clock;  // milliseconds of a monotonic clock: pacing and capture times
    Kind kind = Kind::None;
    std::string config;
    std::string path;
    Options options;
    int width = 0, height = 0;
    double fps = 30;
    bool started = false;
    bool ended = false;
    double startMs = 0;        // clock milliseconds at which frame 0 was due
    long long delivered = -1;  // index of the last frame handed out (files, stills, sequences)

    cv::VideoCapture capture;
    cv::Mat still;                           // the picture of a still source
    int sequenceFirst = 0;                   // first index of a sequence
    int sequenceNext = 0;                    // next index to read
    cv::Mat current;                         // the image handed out
    bool fileAtStart = true;                 // the decoder sits at frame 0 (after open or a rewind)
    bool pending = false;                    // frame 0, read at open into buffers[0].decoded, is handed out first
    std::vector<std::uint8_t> pictureBytes;  // the file of the last sequence frame read
    // Frames are decoded and converted into the first of these whose memory nobody else holds:
    // the one the caller has, the newest of a camera and the one being read are three.
    static constexpr int kBufferSets = 4;
    FrameBuffers buffers[kBufferSets];
    bool gapReported = false;  // a missing frame inside the sequence has been named
    Failure sequenceFailure;   // why the last sequence frame could not be read

    // Live sources (cameras, streams): the capture thread and its reconnection.
    std::string device;  // the camera's device path or the stream's URL
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<bool> lost{false};  // the capture thread is reopening the source
    std::mutex lock;
    cv::Mat latest;        // [lock] the newest frame read
    double latestMs = 0;   // [lock] when the latest frame was read, steady clock milliseconds
    double currentMs = 0;  // when the image handed out was taken, steady clock milliseconds
    long long latestSerial = 0, takenSerial = 0;
    cv::Mat away;            // the last picture, dimmed, shown while the source is lost (caller's thread)
    ReconnectTiming timing;  // when a live source is lost and how often it is reopened

    int fail(const Failure& failure) { return fail(failure.reason); }
    int fail(const std::string& why)
    {
        trackingFail("video source", videoSourceShownName(config), why);
        capture.release();
        kind = Kind::None;
        return -1;
    }

    // Buffers whose memory may be written now. When all are held (never with the usual
    // takers), one set is given up to its holders and made anew.
    FrameBuffers& freeBuffers()
    {
        for (FrameBuffers& b : buffers)
            if (b.free()) return b;
        buffers[kBufferSets - 1] = FrameBuffers();
        return buffers[kBufferSets - 1];
    }

    // The frame in b.decoded as it is handed out: 8-bit BGR, flipped as asked, in memory of b's.
    bool finish(FrameBuffers& b, cv::Mat& out) const
    {
        cv::Mat raw = b.decoded;
        if (!raw.empty() && !heldOnlyBy(raw, 2)) {
            // The decoder lent its own memory, which it writes again at the next read.
            raw.copyTo(b.own);
            b.decoded.release();
            raw = b.own;
        }
        cv::Mat bgr;
        if (!toBGR(raw, b, bgr)) return false;
        if (options.flipV && options.flipH) cv::flip(bgr, b.flipped, -1);
        else if (options.flipV) cv::flip(bgr, b.flipped, 0);
        else if (options.flipH) cv::flip(bgr, b.flipped, 1);
        out = options.flipV || options.flipH ? b.flipped : bgr;
        return true;
    }

    bool readFileFrame(cv::Mat& out)
    {
        if (pending) {
            pending = false;
            fileAtStart = false;
            return finish(buffers[0], out);
        }
        // Grabbed, then retrieved: at the end of the file the buffer is kept for the first frame.
        FrameBuffers& b = freeBuffers();
        if (!capture.grab() || !capture.retrieve(b.decoded) || b.decoded.empty()) {
            if (!options.loop || fileAtStart) return false;
            // Rewind: reopening is the one way that works for every container.
            capture.release();
            if (!capture.open(path, cv::CAP_FFMPEG) || !capture.grab() || !capture.retrieve(b.decoded) ||
                b.decoded.empty())
                return false;
        }
        fileAtStart = false;
        return finish(b, out);
    }

    bool readSequenceFrame(cv::Mat& out)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const std::string name = sequenceFileName(path, sequenceNext);
            FrameBuffers& b = freeBuffers();
            if (readPicture(name, b.decoded, pictureBytes, sequenceFailure)) {
                ++sequenceNext;
                return finish(b, out);
            }
            if (sequenceNext != sequenceFirst) reportGap(name);
            if (!options.loop || sequenceNext == sequenceFirst) return false;
            sequenceNext = sequenceFirst;
        }
        return false;
    }

    // A frame that cannot be read while a later one exists is a gap, not the end: named once.
    void reportGap(const std::string& name)
    {
        if (gapReported) return;
        constexpr int kLookAhead = 16;  // frames looked for after the one that is missing
        bool later = false;
        for (int k = 1; k <= kLookAhead && !later; ++k) later = fileExists(sequenceFileName(path, sequenceNext + k));
        if (!later && sequenceFailure.reason == "no such file") return;
        gapReported = true;
        trackingFail("video source", config,
                     "frame " + name + ": " + sequenceFailure.reason +
                         (options.loop ? "; the sequence goes back to its first frame" : "; the sequence ends here"));
    }

    // Opens the camera or stream into capture, asking for width x height (0: its own size).
    bool openLive(int askWidth, int askHeight, Failure& failure)
    {
        capture.release();
        if (kind == Kind::Stream) {
            // The decoder's own warnings could show the URL with its password.
            const auto level = cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
            bool opened = false;
            try {
                opened = capture.open(device, cv::CAP_FFMPEG,
                                      {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, 5000, cv::CAP_PROP_READ_TIMEOUT_MSEC, 1000});
            } catch (const cv::Exception&) {
                opened = false;
            }
            cv::utils::logging::setLogLevel(level);
            if (!opened) {
                return failure.set("video source", videoSourceShownName(config),
                                   "the stream cannot be opened (no answer, refused, or not a video stream)");
            }
            return true;
        }
        const int index = cameraDeviceIndex(device, failure);
        if (index < 0) return false;
        if (!capture.open(index, cv::CAP_V4L2)) {
            return failure.set("camera device", device,
                               "cannot open camera /dev/video" + std::to_string(index) + " through V4L2");
        }
        // Ask for MJPG (most cameras give their full rate only compressed) unless told otherwise.
        const std::string fourcc = options.fourcc.empty() ? "MJPG" : options.fourcc;
        const bool asked =
            capture.set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]));
        if (!asked && !options.fourcc.empty()) {
            capture.release();
            return failure.set("camera device", device, "the camera does not offer the pixel format " + fourcc);
        }
        if (askWidth > 0) capture.set(cv::CAP_PROP_FRAME_WIDTH, askWidth);
        if (askHeight > 0) capture.set(cv::CAP_PROP_FRAME_HEIGHT, askHeight);
        if (options.fps > 0) capture.set(cv::CAP_PROP_FPS, options.fps);
        capture.set(cv::CAP_PROP_BUFFERSIZE, 1);  // fresh frames, not a queue of old ones
        return true;
    }

    // On the capture thread once it runs: the buffers taken are those neither the newest frame
    // nor the caller's image holds.
    bool readLive(cv::Mat& out)
    {
        FrameBuffers& b = freeBuffers();
        try {
            if (!capture.isOpened() || !capture.read(b.decoded) || b.decoded.empty()) return false;
        } catch (const cv::Exception&) {
            return false;
        }
        return finish(b, out);
    }

    // A network camera: the URL as written (its query included); flips after '#'.
    int openStream()
    {
        kind = Kind::Stream;
        device = config;
        const std::size_t hash = config.rfind('#');
        Failure failure;
        if (hash != std::string::npos) {
            device = config.substr(0, hash);
            if (!parseOptions(config.substr(hash + 1), options, failure)) return fail(failure);
        }
        if (!openLive(0, 0, failure)) return fail(failure);
        width = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH));
        height = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT));
        if (width <= 0 || height <= 0) {
            cv::Mat first;
            if (!readLive(first)) return fail("the stream gives no frame");
            width = first.cols;
            height = first.rows;
        }
        const double rate = capture.get(cv::CAP_PROP_FPS);
        fps = rate > 0 && rate < 1000 ? rate : 30;
        return 0;
    }

    struct Link : LiveLink {
        Impl& source;
        explicit Link(Impl& s) : source(s) {}
        bool open(int width, int height, Failure& failure) override { return source.openLive(width, height, failure); }
        bool read(cv::Mat& frame) override { return source.readLive(frame); }
        void close() override { source.capture.release(); }
    };

    void captureLoop()
    {
        Link link(*this);
        LiveReconnector reconnector(link, videoSourceShownName(config), width, height, timing,
                                    [](const std::string& line) {
                                        std::printf("%s\n", line.c_str());
                                        std::fflush(stdout);
                                    });
        while (running.load()) {
            cv::Mat frame;
            const int waitMs = reconnector.step(static_cast<std::int64_t>(std::floor(clock())), frame);
            const double takenMs = clock();
            lost = reconnector.lost();
            if (!frame.empty()) {
                std::lock_guard<std::mutex> guard(lock);
                latest = frame;
                latestMs = takenMs;
                ++latestSerial;
            }
            // Short naps, so stop() is never kept waiting by a long pause between reopens.
            if (waitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(waitMs, 50)));
        }
    }

    void stopThread()
    {
        running = false;
        if (thread.joinable()) thread.join();
        lost = false;
    }
};

VideoSource::VideoSource() : VideoSource(steadyMs) {}

VideoSource::VideoSource(VideoClock clock) : impl_(std::make_unique<Impl>(std::move(clock))) {}

VideoSource::~VideoSource() { close(); }

int VideoSource::open(const char* config)
{
    close();
    impl_ = std::make_unique<Impl>(std::move(impl_->clock));
    Impl& s = *impl_;
    s.config = config ? config : "";
    if (s.config.empty()) return s.fail("empty configuration string");
    if (isStreamUrl(s.config)) return s.openStream();
    const std::size_t q = s.config.find('?');
    s.path = s.config.substr(0, q);
    Failure failure;
    if (q != std::string::npos && !parseOptions(s.config.substr(q + 1), s.options, failure)) return s.fail(failure);
    if (s.path.empty()) return s.fail("no device or file named");
    // A file named the Windows way (backslashes, another case): the file it means. For an
    // image sequence the folder is looked up.
    if (s.path.rfind("/dev/video", 0) != 0 && s.path.rfind("/dev/v4l/", 0) != 0 && s.path.rfind("camera:", 0) != 0) {
        const std::size_t percent = s.path.find('%');
        if (!isSequenceName(s.path)) {
            s.path = resolveFileName(s.path);
        } else {
            const std::size_t cut = s.path.find_last_of("/\\", percent);
            if (cut != std::string::npos)
                s.path = resolveFileName(s.path.substr(0, cut)) + "/" + s.path.substr(cut + 1);
        }
    }

    int cameraIndex = -1;
    if (s.path.rfind("/dev/v4l/", 0) == 0) {
        cameraIndex = 0;  // the device the name links to is found at every open
    } else if (s.path.rfind("/dev/video", 0) == 0) {
        if (!parseInt(s.path.substr(10), 0, 255, &cameraIndex)) return s.fail("a camera device is /dev/videoN");
    } else if (s.path.rfind("camera:", 0) == 0) {
        if (!parseInt(s.path.substr(7), 0, 255, &cameraIndex)) return s.fail("a camera is camera:N");
    }

    if (cameraIndex >= 0) {
        s.kind = Kind::Camera;
        s.device = s.path.rfind("/dev/", 0) == 0 ? s.path : "/dev/video" + std::to_string(cameraIndex);
        if (!s.openLive(s.options.width, s.options.height, failure)) return s.fail(failure);
        s.width = static_cast<int>(s.capture.get(cv::CAP_PROP_FRAME_WIDTH));
        s.height = static_cast<int>(s.capture.get(cv::CAP_PROP_FRAME_HEIGHT));
        const double fps = s.capture.get(cv::CAP_PROP_FPS);
        s.fps = fps > 0 && fps < 1000 ? fps : 30;
        if (s.width <= 0 || s.height <= 0) return s.fail("the camera reports no frame size");
        return 0;
    }

    if (isSequenceName(s.path)) {
        if (!checkSequenceName(s.path, failure)) return s.fail(failure);
        s.kind = Kind::Sequence;
        s.sequenceFirst = -1;
        for (int first = 0; first <= 1; ++first)
            if (fileExists(sequenceFileName(s.path, first))) {
                s.sequenceFirst = first;
                break;
            }
        if (s.sequenceFirst < 0) {
            // A first frame that is there but no regular file says what it is.
            for (int first = 0; first <= 1; ++first) {
                const std::string problem = fileProblem(sequenceFileName(s.path, first));
                if (problem != "no such file" && !problem.empty())
                    return s.fail(sequenceFileName(s.path, first) + ": " + problem);
            }
            return s.fail("no file " + sequenceFileName(s.path, 0) + " or " + sequenceFileName(s.path, 1));
        }
        s.sequenceNext = s.sequenceFirst;
        cv::Mat first;
        if (!s.readSequenceFrame(first))
            return s.fail("cannot read image " + sequenceFileName(s.path, s.sequenceFirst) + " (" +
                          s.sequenceFailure.reason + ")");
        s.sequenceNext = s.sequenceFirst;
        s.width = first.cols;
        s.height = first.rows;
        s.fps = s.options.fps > 0 ? s.options.fps : 30;
        return 0;
    }

    if (!fileExists(s.path)) return s.fail(fileProblem(s.path).empty() ? "no such file" : fileProblem(s.path));
    if (endsWith(s.path, ".png") || endsWith(s.path, ".jpg") || endsWith(s.path, ".jpeg") || endsWith(s.path, ".bmp")) {
        s.kind = Kind::Still;
        if (!readPicture(s.path, s.buffers[0].decoded, s.pictureBytes, failure)) return s.fail(failure);
        if (!s.finish(s.buffers[0], s.still)) return s.fail("cannot decode the image");
        s.width = s.still.cols;
        s.height = s.still.rows;
        s.fps = s.options.fps > 0 ? s.options.fps : 30;
        return 0;
    }

    s.kind = Kind::File;
    // The decoder's own warnings would bury our one line; it is quiet while it opens.
    const auto level = cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    struct RestoreLevel {
        cv::utils::logging::LogLevel level;
        ~RestoreLevel() { cv::utils::logging::setLogLevel(level); }
    } restore{level};
    try {
        if (!s.capture.open(s.path, cv::CAP_FFMPEG)) return s.fail("not a video file that can be decoded");
        cv::Mat& first = s.buffers[0].decoded;
        if (!s.capture.read(first) || first.empty()) return s.fail("the video holds no frame that can be decoded");
    } catch (const cv::Exception& e) {
        return s.fail(std::string("decoder error: ") + e.what());
    }
    const cv::Mat& first = s.buffers[0].decoded;
    const std::string tooLarge = pictureSizeProblem(first.cols, first.rows);
    if (!tooLarge.empty()) return s.fail("its frames are " + tooLarge);
    s.pending = true;
    s.width = first.cols;
    s.height = first.rows;
    const double fps = s.capture.get(cv::CAP_PROP_FPS);
    s.fps = s.options.fps > 0 ? s.options.fps : (fps > 0 && fps < 1000 ? fps : 30);
    return 0;
}

int VideoSource::size(int* width, int* height) const
{
    if (impl_->kind == Kind::None) return -1;
    if (width) *width = impl_->width;
    if (height) *height = impl_->height;
    return 0;
}

int VideoSource::start()
{
    Impl& s = *impl_;
    if (s.kind == Kind::None) return -1;
    if (s.started) return 0;
    s.started = true;
    // A restart continues after the frames already handed out.
    s.startMs = s.clock() - 1000.0 * static_cast<double>(s.delivered + 1) / s.fps;
    if (s.kind == Kind::Camera || s.kind == Kind::Stream) {
        s.running = true;
        s.thread = std::thread([&s] { s.captureLoop(); });
    }
    return 0;
}

VideoImage VideoSource::newestImage()
{
    Impl& s = *impl_;
    VideoImage none;
    if (s.kind == Kind::None || !s.started || s.ended) return none;
    cv::Mat frame;
    if (s.kind == Kind::Camera || s.kind == Kind::Stream) {
        if (!s.away.empty() && !s.lost) s.away.release();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.latestSerial == s.takenSerial) return none;
        s.takenSerial = s.latestSerial;
        frame = s.latest;
        s.currentMs = s.latestMs;
    } else {
        long long due = s.delivered + 1;
        if (s.options.paced) {
            const double elapsed = (s.clock() - s.startMs) / 1000.0;  // seconds
            due = static_cast<long long>(std::floor(elapsed * s.fps));
            if (due <= s.delivered) return none;
        }
        if (s.kind == Kind::Still) {
            if (!s.options.loop && s.delivered >= 0) {
                s.ended = true;
                return none;
            }
            frame = s.still;
        } else {
            // The image handed out before is given up now, so its buffers take the next frame.
            s.current.release();
            // Frames whose time has passed are skipped, as a camera drops what nobody took.
            for (long long k = s.delivered + 1; k <= due; ++k) {
                frame.release();
                const bool ok = s.kind == Kind::File ? s.readFileFrame(frame) : s.readSequenceFrame(frame);
                if (!ok) {
                    s.ended = true;
                    return none;
                }
            }
        }
        s.delivered = due;
        // A paced file's frame was due at its own time; an unpaced one is taken now.
        s.currentMs = s.options.paced && s.kind != Kind::Still ? s.startMs + 1000.0 * static_cast<double>(due) / s.fps
                                                               : s.clock();
    }
    s.current = frame;
    VideoImage image;
    image.pixels = s.current.data;
    image.width = s.current.cols;
    image.height = s.current.rows;
    image.stride = static_cast<int>(s.current.step[0]);
    image.captureMs = s.currentMs;
    return image;
}

void VideoSource::release() { impl_->current.release(); }

bool VideoSource::lost() const { return impl_->lost.load(); }

VideoImage VideoSource::awayImage()
{
    Impl& s = *impl_;
    if (!s.lost) return VideoImage();
    if (s.away.empty()) {
        cv::Mat last;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            last = s.latest;
        }
        if (last.empty()) last = cv::Mat(std::max(s.height, 1), std::max(s.width, 1), CV_8UC3, cv::Scalar(0, 0, 0));
        // Dimmed to half and framed in red: plainly a picture that is not live.
        last.convertTo(s.away, CV_8U, 0.5);
        const int border = std::max(4, std::min(s.away.cols, s.away.rows) / 60);
        cv::rectangle(s.away, cv::Rect(0, 0, s.away.cols, s.away.rows), cv::Scalar(0, 0, 200), 2 * border);
    }
    VideoImage image;
    image.pixels = s.away.data;
    image.width = s.away.cols;
    image.height = s.away.rows;
    image.stride = static_cast<int>(s.away.step[0]);
    return image;
}

int VideoSource::stop()
{
    Impl& s = *impl_;
    if (s.kind == Kind::None) return -1;
    s.stopThread();
    s.started = false;
    s.current.release();
    return 0;
}

int VideoSource::close()
{
    Impl& s = *impl_;
    s.stopThread();
    const bool wasOpen = s.kind != Kind::None;
    s.capture.release();
    s.current.release();
    s.kind = Kind::None;
    return wasOpen ? 0 : -1;
}

double VideoSource::framesPerSecond() const { return impl_->fps; }

bool VideoSource::isOpen() const { return impl_->kind != Kind::None; }
