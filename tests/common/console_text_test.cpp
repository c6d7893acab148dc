#include "common/console_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "temp_folder.h"

namespace {

std::string hex(std::string_view bytes)
{
    std::string out;
    char buffer[4];
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, out.empty() ? "%02X" : " %02X", c);
        out += buffer;
    }
    return out;
}

// Runs with the console charset set to the given one and restores the locale's afterwards.
class ConsoleCharset : public ::testing::Test {
protected:
    void TearDown() override { setConsoleCharset(""); }
};

// The bytes consoleWrite puts on standard output for a UTF-8 text.
std::string written(std::string_view utf8)
{
    testing::internal::CaptureStdout();
    consoleWrite(utf8);
    return testing::internal::GetCapturedStdout();
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        const char* old = std::getenv(name);
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (hadOld_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool hadOld_ = false;
};

}  // namespace

TEST(Cp932, TestRoundTripsToItsBytes)
{
    std::string cp932;
    ASSERT_TRUE(utf8ToCp932("テスト", cp932));
    EXPECT_EQ(hex(cp932), "83 65 83 58 83 67");
    EXPECT_EQ(cp932ToUtf8(cp932), "テスト");
}

TEST(Cp932, CharactersThatOnlyCp932HasConvertBothWays)
{
    const struct {
        const char* utf8;
        const char* cp932;
    } cases[] = {
        {"～", "81 60"}, {"－", "81 7C"}, {"①", "87 40"}, {"ⅰ", "FA 40"},
        {"髙", "FB FC"}, {"\\", "5C"},    {"~", "7E"},    {"ＭＳ 明朝", "82 6C 82 72 20 96 BE 92 A9"},
        {"ｱ", "B1"},     {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::string cp932;
        ASSERT_TRUE(utf8ToCp932(c.utf8, cp932));
        EXPECT_EQ(hex(cp932), c.cp932);
        EXPECT_EQ(cp932ToUtf8(cp932), c.utf8);  // a byte that did not convert would show as \xNN
    }
}

TEST(Cp932, CharacterWithoutCp932FormIsRefused)
{
    const struct {
        const char* utf8;
        const char* refused;
    } cases[] = {
        {"a😀b", "😀"},
        {"テスト한글", "한"},
        {"ok\xFFno", "\\xFF"},  // not UTF-8 at all
        {"\xE3\x83", "\\xE3"},  // cut in the middle of a character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::string cp932 = "stale";
        std::string refused;
        EXPECT_FALSE(utf8ToCp932(c.utf8, cp932, &refused));
        EXPECT_EQ(refused, c.refused);
        EXPECT_TRUE(cp932.empty());
        const std::string line = cp932RefusalLine(refused);
        EXPECT_NE(line.find(c.refused), std::string::npos) << line;
        EXPECT_EQ(line.back(), '\n');
    }
}

TEST(Cp932, InvalidBytesFromTheWireAreEscaped)
{
    const struct {
        std::string cp932;
        const char* console;
    } cases[] = {
        {"\x83\x65\x83\x58\x83\x67", "テスト"},
        {"a\x80z", "a\\x80z"},  // 0x80 is no CP932 character
        {"\xA0\xFD\xFE\xFF", "\\xA0\\xFD\\xFE\\xFF"},
        {"ab\x83", "ab\\x83"},        // a lead byte at the end
        {"\x83\x20", "\\x83 "},       // a lead byte without a valid trail
        {"x\x1B[2Jy", "x\\x1B[2Jy"},  // a terminal escape is not passed through
        {std::string("a\0b", 3), "a\\x00b"},
        {"line\ttab\n", "line\ttab\n"},
        {"\r\x7F", "\\x0D\\x7F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.console);
        EXPECT_EQ(cp932ToConsole(c.cp932), c.console);
    }
    EXPECT_EQ(cp932ToUtf8("a\x80"), "a\\x80");
}

TEST(Cp932, CodePointsForDrawingShowWhatDoesNotConvertAsQuestionMarks)
{
    const struct {
        std::string cp932;
        std::u32string codePoints;
    } cases[] = {
        {"\x83\x65\x83\x58\x83\x67", U"テスト"},
        {"\x81\x60\x87\x40\xFB\xFC\\~\xB1", U"～①髙\\~ｱ"},
        {"\xFF\x81\x82"
         "A\x82",
         U"?≠A?"},            // a byte that is no character; a lead byte at the end
        {"\x83\x20", U"? "},  // a lead byte without a valid trail
        {std::string("a\0\n\x7F", 4), std::u32string(U"a\0\n\x7F", 4)},  // control codes are the drawer's to skip
        {"", U""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.cp932));
        EXPECT_EQ(cp932ToCodePoints(c.cp932), c.codePoints);
    }
}

TEST_F(ConsoleCharset, CAndPosixLocalesGiveUtf8)
{
    ScopedEnv lang("LANG", nullptr);
    ScopedEnv ctype("LC_CTYPE", nullptr);
    for (const char* name : {"C", "POSIX", "C.UTF-8", "no_SUCH.locale"}) {
        SCOPED_TRACE(name);
        ScopedEnv all("LC_ALL", name);
        setConsoleCharset("");  // the environment is read again at the next line
        EXPECT_EQ(written("テスト"), "テスト");
    }
}

TEST_F(ConsoleCharset, CodesetNamesGiveTheCharsetUsed)
{
    const struct {
        const char* codeset;
        const char* written;  // "テ～"
    } cases[] = {
        {"ANSI_X3.4-1968", "E3 83 86 EF BD 9E"},
        {"us-ascii", "E3 83 86 EF BD 9E"},
        {"UTF-8", "E3 83 86 EF BD 9E"},
        {"SHIFT_JIS", "83 65 81 60"},
        {"sjis", "83 65 81 60"},
        {"WINDOWS-31J", "83 65 81 60"},
        {"EUC-JP", "A5 C6 8F A2 B7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codeset);
        setConsoleCharset(c.codeset);
        EXPECT_EQ(hex(written("テ～")), c.written);
    }
    // What that buys a Shift-JIS terminal: the prompts' full-width tilde comes out as itself.
    setConsoleCharset("SHIFT_JIS");
    EXPECT_EQ(written("1～50"),
              "1\x81\x60"
              "50");
}

// A locale of the given charmap compiled into folder (for LOCPATH); false when this machine
// cannot make one (no localedef, or no locale sources).
bool makeLocale(const TempFolder& folder, const std::string& name, const std::string& charmap)
{
    const std::string command =
        "localedef --no-warnings=ascii -i ja_JP -f " + charmap + " '" + folder.file(name) + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST_F(ConsoleCharset, TheLocaleIsAskedOnceUntilReset)
{
    TempFolder folder("kestrel-locale-");
    if (!makeLocale(folder, "ja_JP.SJIS", "SHIFT_JIS")) GTEST_SKIP() << "localedef cannot make a Shift-JIS locale here";
    ScopedEnv path("LOCPATH", folder.path().c_str());
    ScopedEnv lang("LANG", nullptr);
    ScopedEnv ctype("LC_CTYPE", nullptr);
    ScopedEnv all("LC_ALL", "ja_JP.SJIS");
    setConsoleCharset("");
    EXPECT_EQ(hex(written("テ～")), "83 65 81 60");  // a Shift-JIS terminal is written CP932
    std::string cp932;
    EXPECT_TRUE(consoleToCp932("\x83\x65\x81\x60", cp932));  // and read as CP932
    EXPECT_EQ(hex(cp932), "83 65 81 60");

    setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(hex(written("テ")), "83 65");  // the environment was read once, at the first use
    setConsoleCharset("");
    EXPECT_EQ(written("テ"), "テ");
}

TEST(ConsoleText, FileNamesShowInEitherEncoding)
{
    const struct {
        std::string name;
        const char* charset;
        const char* shown;
    } cases[] = {
        {"models/walk01.mqo", "CP932", "models/walk01.mqo"},
        {"モデル/歩く.mqo", "CP932", "モデル/歩く.mqo"},          // from a UTF-8 file
        {"\x83\x82\x83\x66\x83\x8B.bmp", "CP932", "モデル.bmp"},  // from a CP932 file
        {"a\xFF", "CP932", "a\\xFF"},
        {"\xB8\xF0.bmp", "CP949", "모.bmp"},              // from a model file of another code page
        {"모.bmp", "CP949", "모.bmp"},                    // UTF-8 stays as it is
        {"a\xB8\xF0", "NO-SUCH-CHARSET", "a\\xB8\\xF0"},  // ASCII kept, the rest escaped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(fileNameToUtf8(c.name, c.charset), c.shown);
    }
    EXPECT_EQ(fileNameToUtf8("\x83\x82\x83\x66\x83\x8B.bmp"), "モデル.bmp");  // CP932 unless said otherwise
}

TEST_F(ConsoleCharset, TextIsWrittenInTheConsoleCharset)
{
    setConsoleCharset("EUC-JP");
    EXPECT_EQ(hex(written("テスト")), "A5 C6 A5 B9 A5 C8");
    EXPECT_EQ(written("a😀b"), "a?b");       // EUC-JP has no emoji
    EXPECT_EQ(written("a\xFF"), "a\\xFF");  // bytes that are not UTF-8
    // Received CP932 reaches an EUC-JP console as EUC-JP.
    EXPECT_EQ(hex(cp932ToConsole("\x83\x65\x83\x58\x83\x67")), "A5 C6 A5 B9 A5 C8");

    setConsoleCharset("ISO-8859-1");
    EXPECT_EQ(written("é テスト"), "\xE9 ???");

    setConsoleCharset("UTF-8");
    EXPECT_EQ(written("a\xC3"), "a\\xC3");
}

TEST_F(ConsoleCharset, OperatorTextIsConvertedToCp932OrRefused)
{
    const struct {
        const char* console;
        std::string typed;
        const char* cp932;    // hex; "" when refused
        const char* refused;  // "" when converted
    } cases[] = {
        {"EUC-JP", "\xA5\xC6\xA5\xB9\xA5\xC8", "83 65 83 58 83 67", ""},
        {"EUC-JP", "second", "73 65 63 6F 6E 64", ""},
        {"EUC-JP", "\xFF", "", "\\xFF"},  // no character of the console's charset
        {"UTF-8", "hello 😀", "", "😀"},    // no CP932 form
        {"CP932", "\x83\x65\x81\x60", "83 65 81 60", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.console) + " " + hex(c.typed));
        setConsoleCharset(c.console);
        std::string cp932 = "stale";
        std::string refused;
        EXPECT_EQ(consoleToCp932(c.typed, cp932, &refused), *c.refused == '\0');
        EXPECT_EQ(hex(cp932), c.cp932);
        if (*c.refused != '\0') { EXPECT_EQ(refused, c.refused); }
    }
}

TEST_F(ConsoleCharset, PrintfWritesConvertedText)
{
    setConsoleCharset("EUC-JP");
    testing::internal::CaptureStdout();
    consolePrintf("%s[%d]\n", "テ", 42);
    consolePrintf("%s", std::string(2000, 'x').c_str());  // longer than the first buffer
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "\xA5\xC6[42]\n" + std::string(2000, 'x'));
}
