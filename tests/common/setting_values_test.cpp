// Optional keys read strictly: good values, absent keys, and the refusal line for each kind.

#include "common/setting_values.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Puts one line under the heading [S], the section that the lambdas below read. An empty line
// gives a section with no keys, which is how an absent key is made.
SettingsFile iniWith(const std::string& line)
{
    const std::string text = "[S]\n" + line + "\n";
    return SettingsFile::fromBytes(text.data(), text.size());
}

// One table type serves the three checked readers: whole numbers and switches are widened to
// double, which holds the small values used here exactly.
struct Case {
    const char* line;
    double expected;
    const char* console;  // "" when no line is printed
};

template <typename Read>
void expectCases(const Case* cases, std::size_t count, Read read)
{
    for (std::size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        ::testing::internal::CaptureStdout();
        // The settings are parsed and read while stdout is captured, so a line printed by either
        // step counts. The capture is closed before the checks, which keeps their own messages out
        // of it.
        const double value = read(iniWith(c.line));
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_DOUBLE_EQ(value, c.expected) << c.line;
        EXPECT_EQ(printed, c.console) << c.line;
    }
}

TEST(SettingValues, WholeNumbers)
{
    const Case cases[] = {
        {"K=250", 250, ""},
        {"K= -3 ", -3, ""},
        {"K=+7", 7, ""},
        {"OTHER=1", 40, ""},
        {"K=", 40, ""},
        {"K=abc", 40, "Kestrel.ini [S] K=\"abc\" is not a whole number -5..500: the default 40 is used\n"},
        {"K=12abc", 40, "Kestrel.ini [S] K=\"12abc\" is not a whole number -5..500: the default 40 is used\n"},
        {"K=501", 40, "Kestrel.ini [S] K=\"501\" is not a whole number -5..500: the default 40 is used\n"},
        {"K=1.5", 40, "Kestrel.ini [S] K=\"1.5\" is not a whole number -5..500: the default 40 is used\n"},
        {"K=99999999999999999999", 40,
         "Kestrel.ini [S] K=\"99999999999999999999\" is not a whole number -5..500: the default 40 is used\n"},
        {"K=\xE3\x81\x82", 40,
         "Kestrel.ini [S] K=\"\\xE3\\x81\\x82\" is not a whole number -5..500: the default 40 is used\n"},
    };
    // The default 40 lies inside -5..500 and equals none of the good values, so a fallback cannot
    // pass for a value that was read.
    expectCases(cases, std::size(cases),
                [](const SettingsFile& ini) { return readCheckedInt(ini, "S", "K", 40, -5, 500); });
}

TEST(SettingValues, Switches)
{
    const Case cases[] = {
        {"K=1", 1, ""},
        {"K=0", 0, ""},
        {"K=", 0, ""},
        {"K=yes", 0, "Kestrel.ini [S] K=\"yes\" is not 0 or 1: the default 0 is used\n"},
        {"K=2", 0, "Kestrel.ini [S] K=\"2\" is not 0 or 1: the default 0 is used\n"},
    };
    // Here the default and a written 0 give the same number. Only the console text tells a refused
    // "yes" from an accepted 0.
    expectCases(cases, std::size(cases),
                [](const SettingsFile& ini) { return readCheckedSwitch(ini, "S", "K", false) ? 1.0 : 0.0; });
}

TEST(SettingValues, Decimals)
{
    const Case cases[] = {
        {"K=0.25", 0.25, ""},
        {"K=3", 3, ""},
        {"K=.5", 0.5, ""},
        {"K=-0.5", 1, "Kestrel.ini [S] K=\"-0.5\" is not a number 0..10: the default 1 is used\n"},
        {"K=1e3", 1, "Kestrel.ini [S] K=\"1e3\" is not a number 0..10: the default 1 is used\n"},
        {"K=.", 1, "Kestrel.ini [S] K=\".\" is not a number 0..10: the default 1 is used\n"},
        {"K=nan", 1, "Kestrel.ini [S] K=\"nan\" is not a number 0..10: the default 1 is used\n"},
    };
    // The default 1 differs from the accepted 0.25, 3 and 0.5. "-0.5" is a well-formed number and
    // is refused for lying below 0.
    expectCases(cases, std::size(cases),
                [](const SettingsFile& ini) { return readCheckedDecimal(ini, "S", "K", 1.0, 0.0, 10.0); });
}

// Keys whose value stays the integer reader's: only a line is added for what is not a number
// of the range.
TEST(SettingValues, CheckedOlderKeysOnlyAddALine)
{
    struct Line {
        const char* line;
        const char* console;
    };
    // An absent key is silent but an empty one is reported, whereas the checked readers above take
    // "K=" without a line.
    const Line cases[] = {
        {"K=1", ""},
        {"K=0", ""},
        {"", ""},
        {"K=", "Kestrel.ini [S] K=\"\" is not a whole number 0..1: 0 (off) is used\n"},
        {"K=yes", "Kestrel.ini [S] K=\"yes\" is not a whole number 0..1: 0 (off) is used\n"},
        {"K=2", "Kestrel.ini [S] K=\"2\" is not a whole number 0..1: 0 (off) is used\n"},
        {"K=-1", ""},  // also accepted
    };
    for (const Line& c : cases) {
        testing::internal::CaptureStdout();
        // The range is 0..1 and the last argument lists further accepted values: -1 passes quietly
        // although it is out of range, while 2 is reported.
        const bool quiet = checkIntSetting(iniWith(c.line), "S", "K", 0, 1, "0 (off)", {-1});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console) << c.line;
        // The result must agree with the output: true exactly when nothing was printed.
        EXPECT_EQ(quiet, std::string(c.console).empty()) << c.line;
    }
}

}  // namespace
