// The key handler: every key is echoed; Esc before the first camera image prints a rate of 0
// and ends the process with status 0.

#include <gtest/gtest.h>

#include <unistd.h>

#include "viewer/viewer.h"
#include "viewer_state.h"

#include <string>

namespace {

TEST(ViewerKey, OtherKeysAreEchoedOnly)
{
    // The three keys pin the format at two hex digits: 0x01 must keep its leading zero, and 0xff
    // must not be sign-extended into a longer number.
    const struct {
        unsigned char key;
        const char* line;
    } cases[] = {{'a', "input key = 0x61\n"}, {0x01, "input key = 0x01\n"}, {0xff, "input key = 0xff\n"}};
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        viewerKey(c.key, 10, 20);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
}

// The steps share one viewer and depend on their order. The overlay starts off, so the first m
// turns it on. M works like m, and the a in between is echoed but leaves the flag as it was.
TEST(ViewerKey, KeyMTurnsTheDetectionOverlayOnAndOff)
{
    const std::string on = "detection overlay on: green = a marker's pattern, orange = unknown square (key m: off)\n";
    const std::string off = "detection overlay off (key m: on)\n";
    ViewerState viewer;
    const struct {
        unsigned char key;
        std::string lines;
        bool shown;
    } steps[] = {{'m', "input key = 0x6d\n" + on, true},
                 {'M', "input key = 0x4d\n" + off, false},
                 {'a', "input key = 0x61\n", false},
                 {'m', "input key = 0x6d\n" + on, true},
                 {'m', "input key = 0x6d\n" + off, false}};
    for (const auto& step : steps) {
        testing::internal::CaptureStdout();
        handleViewerKey(viewer, step.key);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), step.lines);
        EXPECT_EQ(viewer.main.showMarkers, step.shown);
    }
}

TEST(ViewerKeyDeathTest, EscapeBeforeTheFirstImageEndsWithRateZero)
{
    // In this style the child process runs the test binary again from the start instead of
    // continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected text is a regular expression, so the asterisks and the dot are escaped to match
    // literally.
    EXPECT_EXIT(
        {
            dup2(2, 1);  // the lines go to stdout; the death test reads stderr
            viewerKey(0x1b, 0, 0);
        },
        testing::ExitedWithCode(0), "input key = 0x1b\n\\*\\*\\* 0\\.000000 \\(frame/sec\\)\n");
}

}  // namespace
