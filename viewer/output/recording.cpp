/*
 * Writes the window's finished frames to a video file or to single PNG stills. The keys only
 * change the state held in one Recording and install frameSink; the frames themselves arrive
 * through that sink, which takes a waiting still first and then feeds the recorder. The sink is
 * removed once neither a recording nor a still needs it. readRecordSettings has to run first,
 * since an empty FILE makes both keys print a line and do nothing else.
 */
#include "recording.h"

#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "common/setting_values.h"
#include "common/settings.h"
#include "display/display_options.h"
#include "video/recorder.h"

namespace {

// Main thread only (keys and the swap both run there).
struct Recording {
    std::string file;            // [RECORD] FILE; empty: not set
    std::string codec = "mp4v";  // four-character code of the encoder
    double fps = 30;             // pictures per second of the file
    std::string settingsPath;
    FrameRecorder recorder;
    // Doubles as the running flag: set only after the recorder has started, emptied by
    // printStopped.
    std::string writing;  // the file of the recording that runs, or ""
    bool stillWanted = false;
    // Where the search for a free still number begins, so that numbers used earlier in this run
    // are not tested again.
    int nextStill = 1;
};

Recording& rec()
{
    // The object is not destroyed at exit, so a running recording is ended by stopRecording, not
    // by a destructor.
    static Recording* const r = new Recording();  // outlives exit(), like the viewer's state
    return *r;
}

double nowMs()
{
    // The steady clock keeps frame times in order when the system time is corrected.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// FILE, or FILE with -2, -3 ... before its extension: a name no file has yet.
std::string freeName(const std::string& file, const std::string& extension, int* counter)
{
    namespace fs = std::filesystem;
    const fs::path path(file);
    // For out/take.mp4 the stem is out/take, which gives take.mp4, take-2.mp4, take-3.mp4 for
    // recordings and take-still-1.png, take-still-2.png for stills, all in the folder out.
    const fs::path stem = path.parent_path() / path.stem();
    std::error_code error;
    for (;; ++*counter) {
        const fs::path candidate =
            extension.empty()
                ? (*counter == 1 ? path
                                 : fs::path(stem.string() + "-" + std::to_string(*counter) + path.extension().string()))
                : fs::path(stem.string() + "-still-" + std::to_string(*counter) + extension);
        // With the error_code overload a path that cannot be examined counts as free instead of
        // throwing, so the loop ends and the later attempt to write reports the trouble.
        if (!fs::exists(candidate, error)) return candidate.string();
    }
}

void printStopped(const std::string& why)
{
    Recording& r = rec();
    std::printf(
        "recording stopped%s%s: %lld frames in %s, %lld dropped because the encoder fell behind (key r: "
        "record)\n",
        why.empty() ? "" : ": ", why.c_str(), r.recorder.framesWritten(), r.writing.c_str(),
        r.recorder.framesDropped());
    // Cleared last because the line above still prints the name; callers stop the recorder before
    // they come here.
    r.writing.clear();
}

void writeStill(const unsigned char* top, int rowBytes, int width, int height)
{
    Recording& r = rec();
    // Withdrawn before the write, so a still that fails is not tried again on each following
    // frame.
    r.stillWanted = false;
    cv::Mat picture(height, width, CV_8UC3);
    // Copied row by row because rowBytes may differ from the three bytes per pixel that are kept:
    // a row 1920 wide copies 5760 bytes, whatever the step to the next one.
    for (int y = 0; y < height; ++y)
        std::memcpy(picture.ptr(y), top + static_cast<std::ptrdiff_t>(rowBytes) * y,
                    static_cast<std::size_t>(width) * 3);
    int counter = r.nextStill;
    const std::string name = freeName(r.file, ".png", &counter);
    // freeName leaves counter at the number it chose. If stills 1 and 2 exist, counter ends at 3
    // and the next search begins at 4.
    r.nextStill = counter + 1;
    bool ok = false;
    try {
        // imwrite reports failure both by returning false and by throwing; both end in the same
        // line.
        ok = cv::imwrite(name, picture);
    } catch (const cv::Exception&) {
        ok = false;
    }
    if (ok) std::printf("still written to %s (%d x %d)\n", name.c_str(), width, height);
    else std::printf("still not written: %s cannot be written\n", name.c_str());
}

void frameSink(const unsigned char* top, int rowBytes, int width, int height)
{
    Recording& r = rec();
    if (r.stillWanted) writeStill(top, rowBytes, width, height);
    if (!r.writing.empty()) {
        // The encoder's failure is looked at before the size, so its reason is the one printed
        // when both apply.
        const Failure failure = r.recorder.failure();
        if (failure.failed()) {
            r.recorder.stop();
            printStopped(failure.reason);
        } else if (width != r.recorder.width() || height != r.recorder.height()) {
            r.recorder.stop();
            printStopped("the window changed size to " + std::to_string(width) + " x " + std::to_string(height) +
                         " (key r records anew at that size)");
        } else {
            r.recorder.push(top, rowBytes, nowMs());
        }
    }
    // Reached after a recording has ended above as well, so the sink takes itself out on that same
    // frame.
    if (r.writing.empty() && !r.stillWanted) windowSetFrameSink(nullptr);
}

void startRecording()
{
    Recording& r = rec();
    // Counting from 1 tries FILE exactly as written before any numbered name.
    int counter = 1;
    const std::string name = freeName(r.file, "", &counter);
    // The size is fixed for the whole file; frameSink ends the recording when a frame of another
    // size comes.
    const int width = windowWidth(), height = windowHeight();
    Failure failure;
    if (!r.recorder.start(name, width, height, r.fps, r.codec, failure)) {
        std::printf("recording not started: %s: %s\n", name.c_str(), failure.reason.c_str());
        return;
    }
    r.writing = name;
    windowSetFrameSink(frameSink);
    std::printf(
        "recording to %s: %d x %d at %g frames per second, codec %s; a frame the encoder cannot take at once "
        "is dropped, the show never waits (key r: stop)\n",
        name.c_str(), width, height, r.fps, r.codec.c_str());
}

}  // namespace

void readRecordSettings(const SettingsFile& ini, const char* settingsPath)
{
    Recording& r = rec();
    r.settingsPath = settingsPath;
    r.file = ini.readText("RECORD", "FILE", "");
    r.fps = readCheckedDecimal(ini, "RECORD", "FPS", 30.0, 1.0, 240.0);
    const std::string codec = ini.readText("RECORD", "CODEC", "");
    // Only the length is checked here; any other length leaves the mp4v that Recording starts
    // with.
    if (codec.size() == 4) r.codec = codec;
    else if (!codec.empty())
        std::printf("Kestrel.ini [RECORD] CODEC=\"%s\" is not a four-character code: mp4v is used\n",
                    shownSettingValue(codec).c_str());
}

bool handleRecordKey(unsigned char key)
{
    Recording& r = rec();
    if (key != 'r' && key != 'R' && key != 'p' && key != 'P') return false;
    // The key still counts as handled, so the caller does not look for another meaning of it.
    if (r.file.empty()) {
        std::printf("nothing recorded: [RECORD] FILE is not set in %s\n", r.settingsPath.c_str());
        return true;
    }
    if (key == 'p' || key == 'P') {
        r.stillWanted = true;
        windowSetFrameSink(frameSink);
        return true;
    }
    if (r.writing.empty()) {
        startRecording();
    } else {
        r.recorder.stop();
        printStopped(r.recorder.failure().reason);
        // A still asked for but not yet taken needs the sink for one more frame.
        if (!r.stillWanted) windowSetFrameSink(nullptr);
    }
    return true;
}

void stopRecording()
{
    Recording& r = rec();
    if (r.writing.empty()) return;
    r.recorder.stop();
    printStopped(r.recorder.failure().reason);
    windowSetFrameSink(nullptr);
}
