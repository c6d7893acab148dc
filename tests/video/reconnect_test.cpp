// The reconnection of live sources, driven by a link that goes away, fails to reopen a given
// number of times and then comes back, on a clock of the test's own (no waiting).

#include "live_reconnect.h"
#include "video/video.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A camera that delivers frames of its current size while it is up.
struct FakeLink : LiveLink {
    bool up = true;
    int failedOpensLeft = 0;  // reopens that fail before one works
    int opens = 0;
    int closes = 0;
    int frameWidth = 64, frameHeight = 48;  // pixels of the frames it gives
    std::vector<int> askedWidths;

    bool open(int width, int, Failure& failure) override
    {
        ++opens;
        askedWidths.push_back(width);
        if (failedOpensLeft > 0) {
            --failedOpensLeft;
            return failure.set("camera device", "/dev/video0", "no camera device /dev/video0");
        }
        up = true;
        return true;
    }
    bool read(cv::Mat& frame) override
    {
        if (!up) return false;
        frame = cv::Mat(frameHeight, frameWidth, CV_8UC3, cv::Scalar(10, 20, 30));
        return true;
    }
    void close() override { ++closes; }
};

struct Drive {
    FakeLink link;
    std::vector<std::string> lines;
    LiveReconnector reconnector{link, "/dev/video0",     64,
                                48,   ReconnectTiming{}, [this](const std::string& line) { lines.push_back(line); }};
    std::int64_t now = 1000;  // ms
    int frames = 0;
    cv::Size lastSize;

    // Steps until `untilMs`; each step's wait is honoured, a frame takes 33 ms.
    std::vector<int> runUntil(std::int64_t untilMs)
    {
        std::vector<int> waits;
        while (now < untilMs) {
            cv::Mat frame;
            const int wait = reconnector.step(now, frame);
            if (!frame.empty()) {
                ++frames;
                lastSize = frame.size();
            }
            if (reconnector.lost()) waits.push_back(wait);
            EXPECT_TRUE(wait > 0 || !frame.empty()) << "a step that neither read nor waited: a busy loop";
            now += frame.empty() ? wait : 33;
        }
        return waits;
    }

    int count(const std::string& text) const
    {
        int n = 0;
        for (const std::string& l : lines) n += l.find(text) != std::string::npos;
        return n;
    }
};

struct ReconnectCase {
    int failedOpens;
    std::vector<int> retryPauses;  // ms, the pauses between reopens the reconnector chooses
};

class Reconnect : public ::testing::TestWithParam<ReconnectCase> {};

TEST_P(Reconnect, LostOnceRetriesWithGrowingCappedPauseAndResumes)
{
    const ReconnectCase c = GetParam();
    Drive run;
    run.runUntil(2000);
    const int framesBefore = run.frames;
    ASSERT_GT(framesBefore, 20);
    EXPECT_TRUE(run.lines.empty());

    run.link.up = false;
    run.link.failedOpensLeft = c.failedOpens;
    std::vector<int> pauses;
    bool wasLost = false;
    int attempts = 0;
    while (run.link.opens < c.failedOpens + 1) {
        cv::Mat frame;
        const int wait = run.reconnector.step(run.now, frame);
        ASSERT_TRUE(wait > 0 || !frame.empty()) << "no frame, yet no pause";
        if (run.reconnector.lost() && !wasLost) pauses.push_back(run.reconnector.retryIntervalMs());
        wasLost = wasLost || run.reconnector.lost();
        if (run.reconnector.reopenAttempts() > attempts) {
            attempts = run.reconnector.reopenAttempts();
            pauses.push_back(run.reconnector.retryIntervalMs());
        }
        run.now += frame.empty() ? wait : 33;
        ASSERT_LT(run.now, 200000) << "never reopened";
    }
    // The first entry is the pause after the loss, then one per failed reopen.
    EXPECT_EQ(pauses, c.retryPauses);
    EXPECT_EQ(run.count("camera lost: /dev/video0: no frame for"), 1);
    EXPECT_EQ(run.link.closes, 1);
    EXPECT_EQ(run.count("camera back: /dev/video0"), 1);
    EXPECT_FALSE(run.reconnector.lost());

    run.runUntil(run.now + 1000);
    EXPECT_GT(run.frames, framesBefore + 20) << "frames did not resume";
    EXPECT_EQ(run.lines.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(FailedReopens, Reconnect,
                         ::testing::Values(ReconnectCase{0, {250}}, ReconnectCase{1, {250, 500}},
                                           ReconnectCase{3, {250, 500, 1000, 2000}},
                                           ReconnectCase{7, {250, 500, 1000, 2000, 4000, 4000, 4000, 4000}}),
                         [](const auto& info) { return "fails" + std::to_string(info.param.failedOpens) + "times"; });

TEST(ReconnectTiming, ShortGapsAreNotALoss)
{
    Drive run;
    for (int gap = 0; gap < 5; ++gap) {
        run.runUntil(run.now + 500);
        run.link.up = false;
        run.runUntil(run.now + 900);  // under the second that makes a loss
        run.link.up = true;
    }
    EXPECT_TRUE(run.lines.empty());
    EXPECT_EQ(run.link.opens, 0);
}

TEST(ReconnectTiming, LossIsNoticedAboutASecondAfterTheLastFrame)
{
    Drive run;
    run.runUntil(1500);
    const std::int64_t lastFrame = run.now - 33;
    run.link.up = false;
    for (;;) {
        cv::Mat frame;
        const int wait = run.reconnector.step(run.now, frame);
        if (run.reconnector.lost()) break;
        run.now += wait;
    }
    EXPECT_GE(run.now - lastFrame, 1000);
    EXPECT_LE(run.now - lastFrame, 1100);
}

TEST(ReconnectSize, AnotherSizeIsScaledToTheStartUpSizeWithALine)
{
    Drive run;
    run.runUntil(1500);
    run.link.up = false;
    run.link.frameWidth = 128;
    run.link.frameHeight = 72;
    run.runUntil(run.now + 5000);
    EXPECT_EQ(run.lastSize, cv::Size(64, 48));
    EXPECT_EQ(run.count("gives 128 x 72 instead of 64 x 48"), 1);
    ASSERT_FALSE(run.link.askedWidths.empty());
    EXPECT_EQ(run.link.askedWidths.front(), 64) << "the reopen asks for the start-up size";
}

TEST(ShownName, PasswordsNeverShown)
{
    const struct {
        const char* config;
        const char* shown;
    } cases[] = {
        {"rtsp://admin:s3cret@192.168.1.20:554/stream1", "rtsp://admin:***@192.168.1.20:554/stream1"},
        {"http://user:p@ss@cam.local/video", "http://user:***@cam.local/video"},
        {"http://cam.local:8080/video", "http://cam.local:8080/video"},
        {"http://user@cam.local/video", "http://user@cam.local/video"},
        {"http://cam/video.cgi?user=admin&pwd=s3cret&res=1", "http://cam/video.cgi?user=admin&pwd=***&res=1"},
        {"http://cam/video.cgi?Password=s3cret#flipV", "http://cam/video.cgi?Password=***#flipV"},
        {"/dev/video0", "/dev/video0"},
        {"clip.mp4?loop=0", "clip.mp4?loop=0"},
    };
    for (const auto& c : cases) EXPECT_EQ(videoSourceShownName(c.config), c.shown) << c.config;
}

}  // namespace
