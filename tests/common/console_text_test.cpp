#include "common/console_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

// A FILE* that reads the given bytes.
struct InputFile {
    explicit InputFile(const std::string& text) : data(text) { file = fmemopen(data.data(), data.size(), "r"); }
    ~InputFile()
    {
        if (file) std::fclose(file);
    }
    std::string data;
    std::FILE* file = nullptr;
};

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
        std::string back;
        ASSERT_TRUE(cp932ToUtf8Strict(cp932, back));
        EXPECT_EQ(back, c.utf8);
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
    std::string utf8;
    EXPECT_FALSE(cp932ToUtf8Strict("a\x80", utf8));
    EXPECT_EQ(cp932ToUtf8("a\x80"), "a\\x80");
}

TEST(ConsoleLocale, CAndPosixLocalesGiveUtf8)
{
    ScopedEnv lang("LANG", nullptr);
    ScopedEnv ctype("LC_CTYPE", nullptr);
    for (const char* name : {"C", "POSIX", "C.UTF-8", "no_SUCH.locale"}) {
        SCOPED_TRACE(name);
        ScopedEnv all("LC_ALL", name);
        EXPECT_EQ(consoleCharset(), "UTF-8");
        EXPECT_EQ(utf8ToConsole("テスト"), "テスト");
    }
}

TEST_F(ConsoleCharset, CodesetNamesGiveTheCharsetUsed)
{
    const struct {
        const char* codeset;
        const char* charset;
    } cases[] = {
        {"", "UTF-8"},     {"ANSI_X3.4-1968", "UTF-8"}, {"UTF-8", "UTF-8"},   {"SHIFT_JIS", "CP932"},
        {"sjis", "CP932"}, {"WINDOWS-31J", "CP932"},    {"EUC-JP", "EUC-JP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codeset);
        EXPECT_EQ(consoleCharsetForCodeset(c.codeset), c.charset);
    }
    // What that buys a Shift-JIS terminal: the prompts' full-width tilde comes out as itself.
    setConsoleCharset(consoleCharsetForCodeset("SHIFT_JIS"));
    EXPECT_EQ(utf8ToConsole("1～50"),
              "1\x81\x60"
              "50");
}

TEST(ConsoleText, FileNamesShowInEitherEncoding)
{
    EXPECT_EQ(fileNameToUtf8("models/walk01.mqo"), "models/walk01.mqo");
    EXPECT_EQ(fileNameToUtf8("モデル/歩く.mqo"), "モデル/歩く.mqo");          // from a UTF-8 file
    EXPECT_EQ(fileNameToUtf8("\x83\x82\x83\x66\x83\x8B.bmp"), "モデル.bmp");  // from a CP932 file
    EXPECT_EQ(fileNameToUtf8("a\xFF"), "a\\xFF");
}

TEST_F(ConsoleCharset, TextIsWrittenInTheConsoleCharset)
{
    setConsoleCharset("EUC-JP");
    EXPECT_EQ(consoleCharset(), "EUC-JP");
    EXPECT_EQ(hex(utf8ToConsole("テスト")), "A5 C6 A5 B9 A5 C8");
    EXPECT_EQ(utf8ToConsole("a😀b"), "a?b");       // EUC-JP has no emoji
    EXPECT_EQ(utf8ToConsole("a\xFF"), "a\\xFF");  // bytes that are not UTF-8
    // Received CP932 reaches an EUC-JP console as EUC-JP.
    EXPECT_EQ(hex(cp932ToConsole("\x83\x65\x83\x58\x83\x67")), "A5 C6 A5 B9 A5 C8");

    setConsoleCharset("ISO-8859-1");
    EXPECT_EQ(utf8ToConsole("é テスト"), "\xE9 ???");

    setConsoleCharset("UTF-8");
    EXPECT_EQ(utf8ToConsole("a\xC3"), "a\\xC3");
}

TEST_F(ConsoleCharset, OperatorTextIsReadAndConvertedToCp932)
{
    setConsoleCharset("EUC-JP");
    InputFile input("\xA5\xC6\xA5\xB9\xA5\xC8\r\nsecond\n\xFF\n");
    std::string cp932;
    EXPECT_EQ(readOperatorTextCp932(input.file, cp932), OperatorTextStatus::Ok);
    EXPECT_EQ(hex(cp932), "83 65 83 58 83 67");
    EXPECT_EQ(readOperatorTextCp932(input.file, cp932), OperatorTextStatus::Ok);
    EXPECT_EQ(cp932, "second");
    testing::internal::CaptureStdout();
    EXPECT_EQ(readOperatorTextCp932(input.file, cp932), OperatorTextStatus::Refused);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("\\xFF"), std::string::npos);
    EXPECT_EQ(readOperatorTextCp932(input.file, cp932), OperatorTextStatus::EndOfInput);
}

TEST_F(ConsoleCharset, RefusalLineIsPrintedForAnEmoji)
{
    setConsoleCharset("UTF-8");
    InputFile input("hello 😀\n");
    std::string cp932;
    testing::internal::CaptureStdout();
    EXPECT_EQ(readOperatorTextCp932(input.file, cp932), OperatorTextStatus::Refused);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, cp932RefusalLine("😀"));
}

TEST(ConsoleLine, LineEndsAndEndOfInput)
{
    InputFile input("one\r\ntwo\n\nlast");
    std::string line;
    ASSERT_TRUE(readConsoleLine(input.file, line));
    EXPECT_EQ(line, "one");
    ASSERT_TRUE(readConsoleLine(input.file, line));
    EXPECT_EQ(line, "two");
    ASSERT_TRUE(readConsoleLine(input.file, line));
    EXPECT_EQ(line, "");
    ASSERT_TRUE(readConsoleLine(input.file, line));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(readConsoleLine(input.file, line));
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
