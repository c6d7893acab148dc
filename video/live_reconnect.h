#pragma once

// Keeps a live source (a camera device or a stream URL) alive: when frames stop it says so
// once, closes the link and reopens it with a growing pause until it works again. Driven one
// step at a time with the caller's clock, so a test can run it without waiting.

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <string>

#include "common/failure.h"

// The live link a reconnector drives: a real capture, or a test double.
class LiveLink {
public:
    virtual ~LiveLink() = default;
    // Opens the link asking for width x height pixels; false with the failure filled when it
    // cannot.
    virtual bool open(int width, int height, Failure& failure) = 0;
    // The next frame (8-bit BGR, any size); false when none could be read.
    virtual bool read(cv::Mat& frame) = 0;
    virtual void close() = 0;
};

struct ReconnectTiming {
    int lostAfterMs = 1000;      // milliseconds without a frame before the source is lost
    int firstRetryMs = 250;      // milliseconds before the first reopen
    int longestRetryMs = 4000;   // milliseconds: the pause doubles up to this
    int failedReadPauseMs = 20;  // milliseconds between reads that gave nothing
};

class LiveReconnector {
public:
    // shownName: the source as the console may show it (no password). width x height: the
    // size the source started with, which every frame handed out keeps.
    LiveReconnector(LiveLink& link, std::string shownName, int width, int height, ReconnectTiming timing,
                    std::function<void(const std::string&)> say);

    // One step at nowMs (milliseconds of a monotonic clock): reads a frame, or notices the
    // loss, or tries to reopen when its time has come. frame gets the image read (at the
    // start-up size), else stays empty. Gives the milliseconds to wait before the next step.
    int step(std::int64_t nowMs, cv::Mat& frame);

    bool lost() const { return lost_; }
    int retryIntervalMs() const { return retryMs_; }  // the pause before the next reopen
    int reopenAttempts() const { return attempts_; }  // failed reopens since the loss

private:
    void declareLost(std::int64_t nowMs, const std::string& why);
    void fitSize(cv::Mat& frame);

    LiveLink& link_;
    std::string name_;
    int width_ = 0, height_ = 0;  // pixels, the start-up size
    ReconnectTiming timing_;
    std::function<void(const std::string&)> say_;
    bool lost_ = false;
    bool haveFrameTime_ = false;
    std::int64_t lastFrameMs_ = 0;  // when the last frame came (or the link opened)
    std::int64_t lostAtMs_ = 0;
    std::int64_t nextTryMs_ = 0;
    int retryMs_ = 0;
    int attempts_ = 0;
    Failure lastOpenFailure_;  // why the last reopen failed
    bool checkSize_ = false;   // the next frame is the first after a reopen
};
