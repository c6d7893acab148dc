#pragma once

// Writes a stream of finished frames to a video file from a thread of its own, so the caller
// never waits for the encoder: a frame that finds the queue full is dropped and counted.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/failure.h"

class FrameRecorder {
public:
    FrameRecorder() = default;
    FrameRecorder(const FrameRecorder&) = delete;
    FrameRecorder& operator=(const FrameRecorder&) = delete;
    ~FrameRecorder();

    // Opens path for width x height frames at fps with the codec's four-character code (e.g.
    // "mp4v") and starts the writer thread. False, with {"recording", path, reason} in failure,
    // when the file cannot be opened for writing with that codec.
    bool start(const std::string& path, int width, int height, double fps, const std::string& codec, Failure& failure);
    // Queues one frame: width x height BGR rows, top row first, rowBytes apart (negative for
    // rows stored bottom first, pixels then pointing at the top row). timeMs is when
    // it was shown (any steady clock, milliseconds): the file gets one picture per frame
    // period, the latest shown by then, so it plays at the speed of the show. Returns false when
    // the frame was dropped (the queue was full, or recording has stopped).
    bool push(const std::uint8_t* pixels, int rowBytes, double timeMs);
    // Ends the writer after the queued frames and closes the file. Safe to call twice.
    void stop();

    bool running() const;
    // Why recording stopped by itself (the disk filled, the encoder failed): the kept record,
    // {"recording", path, reason}; not failed() while it has not.
    Failure failure() const;
    const std::string& path() const { return path_; }
    int width() const { return width_; }  // frame size of the file, pixels
    int height() const { return height_; }
    long long framesWritten() const;
    long long framesDropped() const;

    // Frames waiting at most; one more is dropped rather than waited for.
    static constexpr std::size_t kQueueLength = 4;

private:
    struct Frame {
        std::vector<std::uint8_t> bgr;  // width * height * 3 bytes, top row first
        double timeMs = 0;
    };
    void writerLoop();

    std::string path_;
    int width_ = 0, height_ = 0;  // pixels
    double periodMs_ = 0;         // one picture of the file, milliseconds
    mutable std::mutex lock_;     // guards everything below
    std::condition_variable wake_;
    std::deque<Frame> queue_;
    std::vector<std::vector<std::uint8_t>> spare_;  // used frame buffers, kept to be refilled
    bool running_ = false;
    bool stopping_ = false;
    Failure failure_;
    long long written_ = 0;
    long long dropped_ = 0;
    std::thread writer_;
    void* encoder_ = nullptr;  // the cv::VideoWriter, owned by the writer thread while it runs
};
