// The key handler: every key is echoed; Esc before the first camera image prints a rate of 0
// and ends the process with status 0.

#include <gtest/gtest.h>

#include <unistd.h>

#include "viewer/viewer.h"

namespace {

TEST(ViewerKey, OtherKeysAreEchoedOnly)
{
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

TEST(ViewerKeyDeathTest, EscapeBeforeTheFirstImageEndsWithRateZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(2, 1);  // the lines go to stdout; the death test reads stderr
            viewerKey(0x1b, 0, 0);
        },
        testing::ExitedWithCode(0), "input key = 0x1b\n\\*\\*\\* 0\\.000000 \\(frame/sec\\)\n");
}

}  // namespace
