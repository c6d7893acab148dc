// The recorder writes real video files through OpenCV; they are read back and compared.

#include "video/recorder.h"
#include "common/expect.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace {

// Frame k: a bright square walking across a dark picture, its grey level telling k.
cv::Mat frameNumber(int k, int width, int height)
{
    cv::Mat picture(height, width, CV_8UC3, cv::Scalar(20, 30, 40));
    cv::rectangle(picture, cv::Rect(10 + 12 * k, 20, 40, 40), cv::Scalar(255, 255, 255), cv::FILLED);
    cv::rectangle(picture, cv::Rect(0, height - 30, width, 30), cv::Scalar(8 * k, 100, 250 - 8 * k), cv::FILLED);
    return picture;
}

double meanDifference(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat d;
    cv::absdiff(a, b, d);
    const cv::Scalar m = cv::mean(d);
    return (m[0] + m[1] + m[2]) / 3;
}

// The nice values of this process's threads (from /proc: field 19 of each thread's stat).
std::vector<int> threadNiceValues()
{
    std::vector<int> values;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // The name in parentheses may hold spaces: fields are counted after its closing one.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int k = 3; k <= 19 && fields >> field; ++k)
            if (k == 19) values.push_back(std::stoi(field));
    }
    return values;
}

}  // namespace

TEST(Recorder, FramesComeBackInOrderOnePicturePerPeriod)
{
    const TempFolder folder("kestrel-recorder-");
    const struct {
        const char* name;
        const char* codec;
        bool bottomFirst;  // rows handed over bottom first, as GL reads them
    } cases[] = {{"a.mkv", "mp4v", false}, {"b.mkv", "mp4v", true}, {"c.avi", "MJPG", false}};
    for (const auto& c : cases) {
        const std::string path = folder.path() + "/" + c.name;
        const int width = 320, height = 240, frames = 12;
        FrameRecorder recorder;
        Failure failure;
        ASSERT_TRUE(recorder.start(path, width, height, 25, c.codec, failure)) << failure.reason;
        std::vector<cv::Mat> shown;
        for (int k = 0; k < frames; ++k) {
            shown.push_back(frameNumber(k, width, height));
            cv::Mat rows = shown.back();
            const std::uint8_t* top = rows.ptr(0);
            int rowBytes = static_cast<int>(rows.step);
            cv::Mat flipped;
            if (c.bottomFirst) {
                cv::flip(rows, flipped, 0);
                top = flipped.ptr(height - 1);
                rowBytes = -static_cast<int>(flipped.step);
            }
            // One frame every 40 ms, the file's period; the queue is never allowed to fill.
            while (!recorder.push(top, rowBytes, 1000.0 + 40.0 * k))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        recorder.stop();
        EXPECT_EQ(recorder.failure().reason, "");
        EXPECT_EQ(recorder.framesWritten(), frames);
        cv::VideoCapture capture(path);
        ASSERT_TRUE(capture.isOpened()) << path;
        int k = 0;
        for (cv::Mat picture; capture.read(picture); ++k) {
            ASSERT_LT(k, frames);
            ASSERT_EQ(picture.size(), shown[k].size());
            EXPECT_LT(meanDifference(picture, shown[k]), 4.0) << c.name << " frame " << k;
            if (k + 1 < frames) { EXPECT_GT(meanDifference(picture, shown[k + 1]), 4.0) << c.name << " frame " << k; }
        }
        EXPECT_EQ(k, frames) << c.name;
    }
}

TEST(Recorder, ASlowShowRepeatsPicturesAndAFastOneSkipsThem)
{
    const TempFolder folder("kestrel-recorder-");
    const struct {
        double stepMs;  // between shown frames
        int frames;
        int written;
    } cases[] = {{80, 5, 9}, {10, 13, 4}};
    for (const auto& c : cases) {
        const std::string path = folder.path() + "/pace.mkv";
        FrameRecorder recorder;
        Failure failure;
        ASSERT_TRUE(recorder.start(path, 160, 120, 25, "mp4v", failure)) << failure.reason;
        const cv::Mat picture = frameNumber(1, 160, 120);
        for (int k = 0; k < c.frames; ++k)
            while (!recorder.push(picture.ptr(0), static_cast<int>(picture.step), c.stepMs * k))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        recorder.stop();
        EXPECT_EQ(recorder.framesWritten(), c.written) << c.stepMs;
    }
}

TEST(Recorder, AFileThatCannotBeWrittenIsRefusedWithItsReason)
{
    const TempFolder folder("kestrel-recorder-");
    const struct {
        std::string path;
        const char* codec;
    } cases[] = {{folder.path() + "/no/such/folder/x.mkv", "mp4v"}, {folder.path() + "/x.mkv", "mp"}};
    for (const auto& c : cases) {
        FrameRecorder recorder;
        Failure failure;
        EXPECT_FALSE(recorder.start(c.path, 160, 120, 25, c.codec, failure)) << c.path;
        EXPECT_FALSE(failure.reason.empty());
        EXPECT_EQ(failure.what, "recording");
        EXPECT_EQ(failure.name, c.path);
        EXPECT_FALSE(recorder.running());
        const cv::Mat picture = frameNumber(1, 160, 120);
        EXPECT_FALSE(recorder.push(picture.ptr(0), static_cast<int>(picture.step), 0));
    }
}

TEST(Recorder, AFullQueueDropsTheFrameInsteadOfWaiting)
{
    const TempFolder folder("kestrel-recorder-");
    FrameRecorder recorder;
    Failure failure;
    ASSERT_TRUE(recorder.start(folder.path() + "/burst.mkv", 1280, 720, 30, "mp4v", failure)) << failure.reason;
    const cv::Mat picture = frameNumber(3, 1280, 720);
    // Far more frames at once than the queue holds: every push returns at once, the surplus
    // is dropped and counted.
    int taken = 0;
    for (int k = 0; k < 200; ++k) taken += recorder.push(picture.ptr(0), static_cast<int>(picture.step), 33.3 * k);
    recorder.stop();
    EXPECT_EQ(taken + recorder.framesDropped(), 200);
    EXPECT_GT(recorder.framesDropped(), 0);
    EXPECT_GE(recorder.framesWritten(), 1);
}

TEST(Recorder, TheEncoderGivesWayToTheShow)
{
    const int show = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    const int encoder = std::min(19, show + 10);
    ASSERT_LT(show, encoder) << "the test needs a process that can be made nicer";
    const TempFolder folder("kestrel-recorder-");
    FrameRecorder recorder;
    Failure failure;
    ASSERT_TRUE(recorder.start(folder.path() + "/nice.mkv", 320, 240, 30, "mp4v", failure)) << failure.reason;
    const cv::Mat picture = frameNumber(1, 320, 240);
    ASSERT_TRUE(recorder.push(picture.ptr(0), static_cast<int>(picture.step), 0));
    for (int i = 0; i < 500 && recorder.framesWritten() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(recorder.framesWritten(), 1);
    const std::vector<int> nice = threadNiceValues();
    EXPECT_GE(std::count(nice.begin(), nice.end(), encoder), 1) << "the writer thread, nicer than the show";
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), show);  // the show's own
    recorder.stop();
}

TEST(RecorderDeathTest, RowsShorterThanTheRecordingIsAProgrammingError)
{
    if (!kestrelExpectationsChecked()) GTEST_SKIP() << "expectations are not checked in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the writer thread runs
    const TempFolder folder("kestrel-recorder-");
    FrameRecorder recorder;
    Failure failure;
    ASSERT_TRUE(recorder.start(folder.path() + "/short.mkv", 160, 120, 25, "mp4v", failure)) << failure.reason;
    const cv::Mat narrow = frameNumber(1, 100, 120);
    EXPECT_DEATH(recorder.push(narrow.ptr(0), static_cast<int>(narrow.step), 0),
                 "programming error: FrameRecorder::push was given rows shorter than the width");
    EXPECT_DEATH(recorder.push(nullptr, 160 * 3, 0), "programming error: FrameRecorder::push was given no pixels");
    recorder.stop();
}
