#pragma once

// Video capture: cameras, video files, still images and image sequences behind one "newest
// image or none" interface. Frames are VideoImage records (tracking/tracking.h), 8-bit BGR.
// A source that cannot be opened prints a "tracking: " line and keeps its failure record for
// trackingLastFailure().

#include "tracking/tracking.h"

#include <functional>
#include <memory>
#include <string>

// Video source (configuration string: see docs/ARCHITECTURE.md, "The tracking layer").
//   "/dev/videoN" or "camera:N"    V4L2 camera; options ?width=&height=&fps=&fourcc=
//   "clip.mp4"                     video file, played at its own frame rate, looped
//   "still.png" (PNG/JPEG/BMP)     a still image delivered like a camera (at 30 fps)
//   "frames/%04d.png"              image sequence (at 30 fps unless fps= is given)
//   "/dev/v4l/by-id/NAME"          V4L2 camera by its stable name (followed at every open)
//   "http://...", "https://...", "rtsp://..."  network camera (FFmpeg); its options after '#'
// Cameras and network cameras are live: when their frames stop for a second the source is
// lost (one console line), reopened every 0.25 s growing to 4 s, and back (one line) with the
// size it started with (other sizes are scaled to it).
// Options for all, after '?' and separated by '&' (or ','): flipV, flipH, loop=0, fps=N,
// paced=0. With loop=0 a file, sequence or still stops at its end (newestImage then gives
// none forever). paced=0 (files, stills, sequences) hands out every frame, in order, as soon
// as it is asked for, instead of at the source's frame rate: for tools that must see every frame.
// A file is decoded with FFmpeg.

// The configuration string as the console may show it: a URL's password (user:password@, or
// a password-like query value) replaced by ***.
std::string videoSourceShownName(const std::string& config);

// The clock a source paces files, stills and sequences by and stamps its images with
// (VideoImage::captureMs): milliseconds of a monotonic clock. A camera or stream asks it from
// its capture thread too, so a clock given to one must be safe to call from another thread.
using VideoClock = std::function<double()>;

class VideoSource {
public:
    VideoSource();  // on the steady clock (std::chrono::steady_clock)
    // On the given clock: a test that steps its own time sees "not yet" and "due" exactly.
    explicit VideoSource(VideoClock clock);
    ~VideoSource();
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    int open(const char* config);             // parse, open, read the frame size
    int size(int* width, int* height) const;  // frame size in pixels; -1 when not open
    int start();                              // start delivering frames
    // The newest frame when one is due and not yet handed out, else an empty image.
    // The image stays valid until release(), the next newestImage(), stop() or close().
    VideoImage newestImage();
    void release();  // done with the image of newestImage()
    int stop();
    int close();
    double framesPerSecond() const;  // delivery rate in frames per second
    bool isOpen() const;
    // A live source whose frames stopped and that is being reopened.
    bool lost() const;
    // While lost: the last picture, dimmed and framed in red, valid until the next call;
    // else an empty image.
    VideoImage awayImage();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
