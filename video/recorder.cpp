/*
 * Records frames to a video file on a thread of its own, so the caller pays only for a copy of the
 * pixels. push puts that copy into a bounded queue, and writerLoop takes it out, encodes it and
 * hands the buffer back through spare_ for reuse. lock_ guards the queue, the flags, the counters
 * and the failure. The file's path, size and period change only in start, after the old thread is
 * joined, so the writer reads them unlocked.
 */
#include "video/recorder.h"

#include "common/expect.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace {

// Below this much free space the recording ends before the disk is full, so the file stays
// playable and the rest of the machine keeps room to work.
constexpr std::uintmax_t kMinimumFreeBytes = 64ull << 20;
// How much nicer than the show the writer thread runs (the scheduler's nice steps).
constexpr int kEncoderNice = 10;

}  // namespace

FrameRecorder::~FrameRecorder() { stop(); }

bool FrameRecorder::start(const std::string& path, int width, int height, double fps, const std::string& codec,
                          Failure& failure)
{
    // Even a writer that ended by itself after a failure must be joined here, since assigning to a
    // joinable std::thread terminates the program.
    stop();
    // Written as !(fps > 0) so that NaN is refused too.
    if (width <= 0 || height <= 0 || !(fps > 0) || codec.size() != 4)
        return failure.set("recording", path, "bad frame size, rate or codec");
    auto writer = std::make_unique<cv::VideoWriter>();
    try {
        writer->open(path, cv::VideoWriter::fourcc(codec[0], codec[1], codec[2], codec[3]), fps,
                     cv::Size(width, height), true);
    } catch (const cv::Exception& e) {
        return failure.set("recording", path, e.what());
    }
    if (!writer->isOpened())
        return failure.set("recording", path, "the encoder cannot write this file with codec " + codec);
    std::lock_guard<std::mutex> guard(lock_);
    path_ = path;
    width_ = width;
    height_ = height;
    periodMs_ = 1000.0 / fps;
    queue_.clear();
    running_ = true;
    stopping_ = false;
    failure_.clear();
    written_ = dropped_ = 0;
    // Ownership passes to writerLoop, which deletes the encoder. It must be set before the thread
    // starts, because the loop reads it without the lock.
    encoder_ = writer.release();
    writer_ = std::thread(&FrameRecorder::writerLoop, this);
    return true;
}

bool FrameRecorder::push(const std::uint8_t* pixels, int rowBytes, double timeMs)
{
    std::unique_lock<std::mutex> guard(lock_);
    if (!running_ || stopping_) return false;
    KESTREL_EXPECT(pixels != nullptr, "FrameRecorder::push was given no pixels");
    // A negative rowBytes means rows stored bottom-up, with pixels at the top row. At width 640 a
    // row needs at least 1920 bytes either way.
    KESTREL_EXPECT(rowBytes >= width_ * 3 || rowBytes <= -width_ * 3,
                   "FrameRecorder::push was given rows shorter than the width the recording started with");
    if (queue_.size() >= kQueueLength) {
        ++dropped_;
        return false;
    }
    Frame frame;
    // A used buffer keeps its capacity, so the resize below normally allocates nothing.
    if (!spare_.empty()) {
        frame.bgr = std::move(spare_.back());
        spare_.pop_back();
    }
    // The copy runs unlocked so that the writer can take and return frames meanwhile.
    guard.unlock();
    const std::size_t row = static_cast<std::size_t>(width_) * 3;
    frame.bgr.resize(row * height_);
    for (int y = 0; y < height_; ++y)
        std::memcpy(frame.bgr.data() + row * y, pixels + static_cast<std::ptrdiff_t>(rowBytes) * y, row);
    frame.timeMs = timeMs;
    guard.lock();
    queue_.push_back(std::move(frame));
    wake_.notify_one();
    return true;
}

void FrameRecorder::writerLoop()
{
    // The show goes first: on a machine whose cores the frame loop and the driver keep busy, the
    // encoder takes what they leave (a frame it cannot take is dropped, not waited for).
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    // getpriority may rightly return -1, so only errno tells a failure. A nice value of 0 becomes
    // 10, and 15 stops at 19.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, thread);
    if (errno == 0) setpriority(PRIO_PROCESS, thread, std::min(19, nice + kEncoderNice));
    auto* writer = static_cast<cv::VideoWriter*>(encoder_);
    double nextMs = 0;  // when the file's next picture is due
    bool first = true;
    std::vector<std::uint8_t> last;
    for (;;) {
        Frame frame;
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
            // Reached with an empty queue only when stopping, so a normal stop still writes every
            // queued frame.
            if (queue_.empty()) break;
            frame = std::move(queue_.front());
            queue_.pop_front();
        }
        std::string failure;
        try {
            // The Mat only wraps the frame's bytes, so the buffer must not go to spare_ before the
            // writes are done.
            const cv::Mat picture(height_, width_, CV_8UC3, frame.bgr.data());
            // One picture per period of the file: a show slower than the file's rate repeats a
            // frame, a faster one skips some.
            if (first) nextMs = frame.timeMs;
            first = false;
            int copies = 0;
            // At 25 fps the period is 40 ms: frames at 0, 100 and 110 ms are written 1, 2 and 0
            // times, leaving nextMs at 120. The small tolerance absorbs rounding. After a long gap
            // one frame gives at most 600 copies, and later frames make up the rest.
            while (nextMs <= frame.timeMs + 1e-6 && copies < 600) {
                writer->write(picture);
                nextMs += periodMs_;
                ++copies;
            }
            // Made absolute because a bare file name has no parent folder to ask about. If the
            // query itself fails, recording goes on.
            const std::filesystem::path folder = std::filesystem::absolute(path_).parent_path();
            std::error_code error;
            const std::filesystem::space_info space = std::filesystem::space(folder, error);
            if (!error && space.available < kMinimumFreeBytes)
                failure = "the disk holding " + folder.string() + " is full (" + std::to_string(space.available >> 20) +
                          " MiB left)";
            std::lock_guard<std::mutex> guard(lock_);
            written_ += copies;
        } catch (const std::exception& e) {
            failure = std::string("the encoder failed: ") + e.what();
        }
        std::lock_guard<std::mutex> guard(lock_);
        spare_.push_back(std::move(frame.bgr));
        if (!failure.empty()) {
            failure_.set("recording", path_, failure);
            stopping_ = true;
            queue_.clear();
            break;
        }
    }
    try {
        // Finishing the file can take time, so it runs without the lock. An earlier failure is
        // kept below, as it is the cause.
        writer->release();
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!failure_.failed())
            failure_.set("recording", path_, std::string("the encoder failed to finish the file: ") + e.what());
    }
    delete writer;
    std::lock_guard<std::mutex> guard(lock_);
    encoder_ = nullptr;
    running_ = false;
}

void FrameRecorder::stop()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        wake_.notify_all();
    }
    // Joined outside the lock, because the writer needs lock_ to drain the queue and finish.
    // Without a thread to join, stop does nothing more.
    if (writer_.joinable()) writer_.join();
}

bool FrameRecorder::running() const
{
    std::lock_guard<std::mutex> guard(lock_);
    // running_ stays true until the file is finished, so stopping_ is checked too.
    return running_ && !stopping_;
}

Failure FrameRecorder::failure() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return failure_;
}

long long FrameRecorder::framesWritten() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return written_;
}

long long FrameRecorder::framesDropped() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return dropped_;
}
