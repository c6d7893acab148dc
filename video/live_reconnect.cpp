/*
 * Drives a live link through two states, delivering and lost, one step per call. While delivering,
 * each step reads once, and a long enough silence closes the link. While lost, steps only wait
 * until a reopen is due, and a successful reopen goes straight on to reading. The caller supplies
 * the time and waits as long as each step tells it to.
 */
#include "live_reconnect.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

std::string seconds(std::int64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

std::string pixels(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

}  // namespace

// The link is kept by reference, so it must outlive the reconnector.
LiveReconnector::LiveReconnector(LiveLink& link, std::string shownName, int width, int height, ReconnectTiming timing,
                                 std::function<void(const std::string&)> say)
    : link_(link), name_(std::move(shownName)), width_(width), height_(height), timing_(timing), say_(std::move(say))
{}

int LiveReconnector::step(std::int64_t nowMs, cv::Mat& frame)
{
    frame.release();
    // Silence is counted from the first step, not from time zero, which would declare a loss at
    // the first failed read.
    if (!haveFrameTime_) {
        lastFrameMs_ = nowMs;
        haveFrameTime_ = true;
    }
    if (lost_) {
        if (nowMs < nextTryMs_) return static_cast<int>(nextTryMs_ - nowMs);
        if (!link_.open(width_, height_, lastOpenFailure_)) {
            ++attempts_;
            // With the default timing the pauses run 250, 500, 1000, 2000 and then 4000 ms.
            retryMs_ = std::min(retryMs_ * 2, timing_.longestRetryMs);
            nextTryMs_ = nowMs + retryMs_;
            return retryMs_;
        }
        // attempts_ counts failures only, so the successful try is added.
        say_("camera back: " + name_ + " after " + seconds(nowMs - lostAtMs_) + " (" + std::to_string(attempts_ + 1) +
             (attempts_ == 0 ? " attempt)" : " attempts)"));
        lost_ = false;
        attempts_ = 0;
        // Without this restart the old silence would declare a new loss at the next failed read.
        lastFrameMs_ = nowMs;
        checkSize_ = true;
    }
    cv::Mat read;
    if (link_.read(read) && !read.empty()) {
        lastFrameMs_ = nowMs;
        fitSize(read);
        frame = read;
        return 0;
    }
    if (nowMs - lastFrameMs_ >= timing_.lostAfterMs) {
        declareLost(nowMs, "no frame for " + seconds(nowMs - lastFrameMs_));
        return static_cast<int>(nextTryMs_ - nowMs);
    }
    return timing_.failedReadPauseMs;
}

void LiveReconnector::declareLost(std::int64_t nowMs, const std::string& why)
{
    say_("camera lost: " + name_ + ": " + why +
         "; the last picture stays on screen, dimmed and without models, while the camera is reopened");
    link_.close();
    lost_ = true;
    lostAtMs_ = nowMs;
    attempts_ = 0;
    retryMs_ = std::min(timing_.firstRetryMs, timing_.longestRetryMs);
    // The first reopen waits too, rather than following the close at once.
    nextTryMs_ = nowMs + retryMs_;
}

void LiveReconnector::fitSize(cv::Mat& frame)
{
    // A changed size is announced once per reopen, though every frame of another size is scaled.
    if (checkSize_) {
        checkSize_ = false;
        if (frame.cols != width_ || frame.rows != height_)
            say_("camera back: " + name_ + " gives " + pixels(frame.cols, frame.rows) + " instead of " +
                 pixels(width_, height_) + "; its frames are scaled to " + pixels(width_, height_) +
                 ", the size the camera parameters were set for");
    }
    if (frame.cols == width_ && frame.rows == height_) return;
    cv::Mat scaled;
    // Width and height scale independently, so a 1280 x 720 frame is squeezed to fill 640 x 480.
    cv::resize(frame, scaled, cv::Size(width_, height_), 0, 0, cv::INTER_AREA);
    frame = scaled;
}
