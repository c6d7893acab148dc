// The steadying keys of [MARKER]: each key's values, the per-marker switch over the global one,
// and the refusal line for a bad value.

#include <gtest/gtest.h>

#include <string>

#include "frame_update.h"

namespace {

// Puts the given lines after NUM in a [MARKER] section, reads the settings from those bytes and
// hands back what was printed through printed. The same marker count goes into NUM and into the
// call, so the two agree.
SteadySettings read(const std::string& lines, int markers, std::string* printed)
{
    // With two markers and "SMOOTH=1\n" the text is "[MARKER]\nNUM=2\nSMOOTH=1\n". Each key line
    // brings its own line end.
    const std::string text = "[MARKER]\nNUM=" + std::to_string(markers) + "\n" + lines;
    ::testing::internal::CaptureStdout();
    // Only the read runs between the start and the end of the capture. Google Test allows one
    // stdout capture at a time, so it must be ended before the next call.
    SteadySettings s = readSteadySettings(SettingsFile::fromBytes(text.data(), text.size()), markers);
    *printed = ::testing::internal::GetCapturedStdout();
    return s;
}

TEST(SteadySettings, AbsentKeysGiveTodaysBehaviour)
{
    std::string printed;
    // Three markers with no SMOOTH key must still give three entries, all false.
    const SteadySettings s = read("", 3, &printed);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(s.smooth, std::vector<bool>({false, false, false}));
    EXPECT_EQ(s.hold.holdMs, 0u);
    EXPECT_EQ(s.hold.fadeMs, 0u);
    // Compared with a fresh PoseFilterTuning, so this test follows a changed default.
    EXPECT_DOUBLE_EQ(s.tuning.minCutoffHz, PoseFilterTuning{}.minCutoffHz);
    EXPECT_DOUBLE_EQ(s.tuning.beta, PoseFilterTuning{}.beta);
}

TEST(SteadySettings, EachKeyIsReadAndABadValueIsRefusedWithALine)
{
    struct Case {
        const char* lines;
        std::vector<bool> smooth;
        double minCutoff, beta;
        unsigned hold, fade;
        const char* console;
    };
    // The expected values follow the defaults through d, but the console texts below spell out 0.1
    // and 0.002. A changed default needs those texts changed too.
    const PoseFilterTuning d;
    // Marker keys count from 1, so SMOOTH2 sets smooth[1]. A refused marker key falls back to the
    // global value: SMOOTH=1 with SMOOTH2=2 gives {true, true} and a line naming 1 as the default,
    // while a refused SMOOTH falls back to 0.
    const Case cases[] = {
        {"SMOOTH=1\n", {true, true}, d.minCutoffHz, d.beta, 0, 0, ""},
        {"SMOOTH=1\nSMOOTH2=0\n", {true, false}, d.minCutoffHz, d.beta, 0, 0, ""},
        {"SMOOTH1=1\n", {true, false}, d.minCutoffHz, d.beta, 0, 0, ""},
        {"SMOOTH_MIN_CUTOFF=0.5\nSMOOTH_BETA=0.1\n", {false, false}, 0.5, 0.1, 0, 0, ""},
        {"HOLD_MS=500\nFADE_MS=250\n", {false, false}, d.minCutoffHz, d.beta, 500, 250, ""},
        {"SMOOTH=yes\n",
         {false, false},
         d.minCutoffHz,
         d.beta,
         0,
         0,
         "Kestrel.ini [MARKER] SMOOTH=\"yes\" is not 0 or 1: the default 0 is used\n"},
        {"SMOOTH=1\nSMOOTH2=2\n",
         {true, true},
         d.minCutoffHz,
         d.beta,
         0,
         0,
         "Kestrel.ini [MARKER] SMOOTH2=\"2\" is not 0 or 1: the default 1 is used\n"},
        {"HOLD_MS=-5\n",
         {false, false},
         d.minCutoffHz,
         d.beta,
         0,
         0,
         "Kestrel.ini [MARKER] HOLD_MS=\"-5\" is not a whole number 0..60000: the default 0 is used\n"},
        {"FADE_MS=1e3\n",
         {false, false},
         d.minCutoffHz,
         d.beta,
         0,
         0,
         "Kestrel.ini [MARKER] FADE_MS=\"1e3\" is not a whole number 0..60000: the default 0 is used\n"},
        {"SMOOTH_MIN_CUTOFF=0\n",
         {false, false},
         d.minCutoffHz,
         d.beta,
         0,
         0,
         "Kestrel.ini [MARKER] SMOOTH_MIN_CUTOFF=\"0\" is not a number 0.01..100: the default 0.1 is used\n"},
        {"SMOOTH_BETA=fast\n",
         {false, false},
         d.minCutoffHz,
         d.beta,
         0,
         0,
         "Kestrel.ini [MARKER] SMOOTH_BETA=\"fast\" is not a number 0..100: the default 0.002 is used\n"},
    };
    for (const Case& c : cases) {
        // Names the failing case by its key lines, as all cases share the checks below.
        SCOPED_TRACE(c.lines);
        std::string printed;
        const SteadySettings s = read(c.lines, 2, &printed);
        EXPECT_EQ(s.smooth, c.smooth);
        EXPECT_DOUBLE_EQ(s.tuning.minCutoffHz, c.minCutoff);
        EXPECT_DOUBLE_EQ(s.tuning.beta, c.beta);
        EXPECT_EQ(s.hold.holdMs, c.hold);
        EXPECT_EQ(s.hold.fadeMs, c.fade);
        // Compares the whole output, so an accepted value must print nothing and a refused one
        // exactly its line.
        EXPECT_EQ(printed, c.console);
    }
}

}  // namespace
