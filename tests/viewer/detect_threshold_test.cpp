// [MARKER] THRESHOLD: absent gives 100 silently, numbers and AUTO are taken, anything else is
// refused with one line naming the key and the value, and 100 is used.

#include <gtest/gtest.h>

#include <string>

#include "detect_threshold.h"
#include "tracking/tracking.h"

TEST(DetectThresholdSetting, ReadsNumbersAutoAndRefusesTheRest)
{
    const struct {
        const char* ini;
        int expected;
        const char* line;  // nullptr: nothing printed
    } cases[] = {
        {"[MARKER]\nNUM=1\n", 100, nullptr},
        {"", 100, nullptr},
        {"[MARKER]\nTHRESHOLD=\n", 100, nullptr},
        {"[MARKER]\nTHRESHOLD=100\n", 100, nullptr},
        {"[MARKER]\nTHRESHOLD=0\n", 0, nullptr},
        {"[MARKER]\nTHRESHOLD=255\n", 255, nullptr},
        {"[marker]\nthreshold = 140 \n", 140, nullptr},
        {"[MARKER]\nTHRESHOLD=AUTO\n", kThresholdAuto, nullptr},
        {"[MARKER]\nTHRESHOLD=\"auto\"\n", kThresholdAuto, nullptr},
        {"[MARKER]\nTHRESHOLD=256\n", 100,
         "Kestrel.ini [MARKER] THRESHOLD=\"256\" is neither a number 0..255 nor AUTO: the default 100 is used\n"},
        {"[MARKER]\nTHRESHOLD=-5\n", 100,
         "Kestrel.ini [MARKER] THRESHOLD=\"-5\" is neither a number 0..255 nor AUTO: the default 100 is used\n"},
        {"[MARKER]\nTHRESHOLD=automatic\n", 100,
         "Kestrel.ini [MARKER] THRESHOLD=\"automatic\" is neither a number 0..255 nor AUTO: the default 100 is used\n"},
        {"[MARKER]\nTHRESHOLD=8\xe9\\0\n", 100,
         "Kestrel.ini [MARKER] THRESHOLD=\"8\\xE9\\x5C0\" is neither a number 0..255 nor AUTO: the default 100 is "
         "used\n"},
    };
    for (const auto& c : cases) {
        const std::string ini = c.ini;
        testing::internal::CaptureStdout();
        const int threshold = readDetectThreshold(SettingsFile::fromBytes(ini.data(), ini.size()));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(threshold, c.expected) << ini;
        EXPECT_EQ(out, c.line ? c.line : "") << ini;
    }
}

TEST(DetectThresholdSetting, MissingFileGivesTheDefault)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(readDetectThreshold("/nonexistent/folder/Kestrel.ini"), 100);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
