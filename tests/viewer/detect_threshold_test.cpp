// [MARKER] THRESHOLD: absent gives 100 silently, numbers and AUTO are taken, anything else is
// refused with one line naming the key and the value, and 100 is used.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "detect_threshold.h"
#include "detection_overlay.h"
#include "tracking/tracking.h"

// Stdout is captured around the single call and compared whole, so a missing, extra or repeated
// line fails the row just as a wrong value does.
TEST(DetectThresholdSetting, ReadsNumbersAutoAndRefusesTheRest)
{
    // The rows pin both ends of the range: 0 and 255 are taken, 256 and -5 are refused. Section,
    // key and AUTO match in either case, and spaces or quotes around the value are dropped. The
    // last row holds the bytes 8, 0xE9, backslash, 0; the backslash is printed as \x5C too, so an
    // escape in the message can't be confused with text from the file.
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
        // A null line has to become "" here, because comparing a std::string with a null char
        // pointer is undefined.
        EXPECT_EQ(out, c.line ? c.line : "") << ini;
    }
}

TEST(DetectThresholdSetting, MissingFileGivesTheDefault)
{
    // A file that can't be opened counts as one without the key: the default comes back and
    // nothing is printed.
    testing::internal::CaptureStdout();
    EXPECT_EQ(readDetectThreshold(SettingsFile::fromPath("/nonexistent/folder/Kestrel.ini")), 100);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// [DEBUG] SHOW_MARKERS keeps the integer reader's value (anything but 0 is on); a value that is
// not 0 or 1 is named in one line.
TEST(ShowMarkersSetting, KeepsItsValueAndNamesWhatIsNoSwitch)
{
    // Value and message are checked apart, since a reported value is not always replaced: 2 and 1x
    // are named in a line yet still switch the setting on, while yes reads as 0 and leaves it off.
    const struct {
        const char* ini;
        bool on;
        const char* line;  // "" nothing printed
    } cases[] = {
        {"", false, ""},
        {"[DEBUG]\nSHOW_MARKERS=1\n", true, ""},
        {"[DEBUG]\nSHOW_MARKERS=0\n", false, ""},
        {"[DEBUG]\nSHOW_MARKERS=yes\n", false,
         "Kestrel.ini [DEBUG] SHOW_MARKERS=\"yes\" is not a whole number 0..1: 0 (off) is used\n"},
        {"[DEBUG]\nSHOW_MARKERS=2\n", true,
         "Kestrel.ini [DEBUG] SHOW_MARKERS=\"2\" is not a whole number 0..1: on is used\n"},
        {"[DEBUG]\nSHOW_MARKERS=1x\n", true,
         "Kestrel.ini [DEBUG] SHOW_MARKERS=\"1x\" is not a whole number 0..1: on is used\n"},
    };
    const std::string path = testing::TempDir() + "show_markers_Kestrel.ini";
    for (const auto& c : cases) {
        // Every row reuses the same path; "wb" empties the file first, so nothing of the previous
        // row's text is left behind.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(c.ini, f);
        // Closing flushes the buffered text to disk; it has to happen before the path is read
        // below.
        std::fclose(f);
        testing::internal::CaptureStdout();
        EXPECT_EQ(readShowMarkers(SettingsFile::fromPath(path)), c.on) << c.ini;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.ini;
    }
    std::remove(path.c_str());
}
