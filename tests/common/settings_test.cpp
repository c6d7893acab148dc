/*
 * Exercises the ini reader at three levels: number parsing from plain text, lookups in settings
 * built from bytes, and reads through a path on disk. One table of sections, keys and defaults
 * drives two tests, one reading each key with nothing in the file and one reading it from a
 * generated file. Further tables fix the rules for syntax, number forms, length limits and
 * encodings. The tests on disk share a fixture that makes a temporary folder the current
 * directory, because the settings path is built from there. In those tests the order of steps
 * matters: the file must be looked for before it is written, then read again afterwards.
 */
#include "common/settings.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The length is passed along with the bytes, so text with NUL bytes inside reaches the parser
// whole.
SettingsFile parse(const std::string& text) { return SettingsFile::fromBytes(text.data(), text.size()); }

enum class Kind { Int, Text, Decimal };

// One row gives a key in the form its reader takes it. Values are kept as text for the three
// kinds, so a single comparison of strings serves the whole table.
struct KeyCase {
    const char* section;
    const char* key;
    Kind kind;
    const char* defaultValue;  // as the reader is given it (an integer in text for Int)
    const char* written;       // the value in the file
    // This can differ from what is written, since decimals are printed anew: "50.0" comes back as
    // "50" and "+010.25" as "10.25".
    const char* expected;      // what is read back with the file ("%g" for decimals)
    // Kept last so that a row may leave it out. The FONT_NAME row sets 32, the others take the
    // usual size.
    std::size_t bufferSize = kSettingsTextBufferSize;
};

// Every key any program reads, with the default the reader passes and a value in a file.
const KeyCase kKeys[] = {
    {"CAMERA", "CAM_CON", Kind::Text, "Dataa/WDM_camera_flipV.xml", "video/scene.mp4?loop=1", "video/scene.mp4?loop=1"},
    {"CAMERA", "CAM_PARA", Kind::Text, "Dataa/camera_para.dat", "data/cam.dat", "data/cam.dat"},
    {"MARKER", "NUM", Kind::Int, "-1", "2", "2"},
    {"MARKER", "FILE_PAT1", Kind::Text, "", "kestrel.patt", "kestrel.patt"},
    {"MARKER", "FILE_PAT2", Kind::Text, "", "plover.patt", "plover.patt"},
    {"MARKER", "SIZE_PAT1", Kind::Decimal, "40.0", "80", "80"},
    {"MARKER", "SIZE_PAT2", Kind::Decimal, "40.0", "62.5", "62.5"},
    {"MODEL1", "ACTION_NUM", Kind::Int, "0", "2", "2"},
    {"MODEL2", "ACTION_NUM", Kind::Int, "-1", "1", "1"},
    {"MODEL1_ACTION1", "FRAME_NUM", Kind::Int, "1", "30", "30"},
    {"MODEL1_ACTION1", "FRAME_FPS", Kind::Int, "1", "-1", "-1"},
    {"MODEL1_ACTION1", "SCALE", Kind::Decimal, "1.0", "0.25", "0.25"},
    {"MODEL1_ACTION1", "MQO_SEQ_TYPE", Kind::Int, "1", "2", "2"},
    {"MODEL1_ACTION1", "MQO_SEQ_FILE", Kind::Text, "", "models/walk", "models/walk"},
    {"MODEL1_ACTION1", "FADE_IN", Kind::Int, "-1", "30", "30"},
    {"MODEL1_ACTION1", "FADE_OUT", Kind::Int, "-1", "255", "255"},
    {"MODEL1_ACTION1", "TRANS_X", Kind::Decimal, "1.0", "-2.5", "-2.5"},
    {"MODEL1_ACTION1", "TRANS_Y", Kind::Decimal, "1.0", "0", "0"},
    {"MODEL1_ACTION1", "TRANS_Z", Kind::Decimal, "1.0", "12", "12"},
    {"MODEL1_ACTION2", "FRAME_NUM", Kind::Int, "1", "4", "4"},
    {"LIGHT", "POSITION_X", Kind::Decimal, "0.0", "100.5", "100.5"},
    {"LIGHT", "POSITION_Y", Kind::Decimal, "1000.0", "-0.5", "-0.5"},
    {"LIGHT", "POSITION_Z", Kind::Decimal, "30.0", "7", "7"},
    {"NETWORK", "PORT", Kind::Int, "-1", "50000", "50000"},
    {"NETWORK", "MAXDATASIZE", Kind::Int, "-1", "512", "512"},
    {"MESSAGE", "NUM", Kind::Int, "-1", "3", "3"},
    {"MESSAGE", "USE_ALPHA1", Kind::Int, "0", "1", "1"},
    {"MESSAGE", "ALPHA_R1", Kind::Int, "0", "255", "255"},
    {"MESSAGE", "ALPHA_G1", Kind::Int, "0", "128", "128"},
    {"MESSAGE", "ALPHA_B1", Kind::Int, "0", "7", "7"},
    {"MESSAGE", "FILE_MSGBASE1", Kind::Text, "", "base1.bmp", "base1.bmp"},
    {"MESSAGE", "SIZE1", Kind::Decimal, "10.0", "50.0", "50"},
    {"MESSAGE", "TRANS_X1", Kind::Decimal, "10.0", "1.5", "1.5"},
    {"MESSAGE", "TRANS_Y2", Kind::Decimal, "10.0", "-3", "-3"},
    {"MESSAGE", "TRANS_Z3", Kind::Decimal, "10.0", "+010.25", "10.25"},
    {"MESSAGE", "FONT_SIZE", Kind::Int, "10", "24", "24"},
    {"MESSAGE", "FONT_WEIT", Kind::Int, "400", "700", "700"},
    {"MESSAGE", "FONT_NAME", Kind::Text, "MS Mincho", "IPAGothic", "IPAGothic", 32},
};

// Reads a key with the reader of its kind and turns the result into text. The default is a
// separate argument and goes to the reader in its own form: an int for Int, the text itself for
// the other two.
std::string readAs(const SettingsFile& file, const KeyCase& k, const char* defaultValue)
{
    switch (k.kind) {
        case Kind::Int: return std::to_string(file.readInt(k.section, k.key, std::atoi(defaultValue)));
        case Kind::Text: return file.readText(k.section, k.key, defaultValue, k.bufferSize);
        case Kind::Decimal: {
            char buffer[64];
            // "%g" drops trailing zeros and keeps six significant digits, so expected values in
            // the table must not need more than that.
            std::snprintf(buffer, sizeof buffer, "%g", file.readDecimal(k.section, k.key, defaultValue));
            return buffer;
        }
    }
    // Reached only if kind holds none of the three values; it gives the function a result on that
    // path too.
    return {};
}

// Gives the default the same form readAs gives a result, so "40.0" becomes "40". Int and Text
// defaults are compared as they stand, so an Int default has to be written the way std::to_string
// prints it.
std::string canonicalDefault(const KeyCase& k)
{
    if (k.kind != Kind::Decimal) return k.defaultValue;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", parseDecimalText(k.defaultValue));
    return buffer;
}

// A file holding every key of the table, grouped by section in table order.
std::string fileWithEveryKey()
{
    std::string text;
    std::string current;
    for (const KeyCase& k : kKeys) {
        // A heading is written only when the section changes. Rows of one section must therefore
        // stand together in the table: a section that came back later would get a second heading,
        // and the reader ignores the keys under a repeated section.
        if (current != k.section) {
            text += std::string("[") + k.section + "]\n";
            current = k.section;
        }
        text += std::string(k.key) + "=" + k.written + "\n";
    }
    return text;
}

}  // namespace

TEST(Settings, EveryKeyReadsItsDefaultWithoutAFile)
{
    // Settings that never had a file and settings whose file could not be opened must behave
    // alike.
    const SettingsFile empty;
    const SettingsFile missing = SettingsFile::fromPath("/nonexistent/dir/Kestrel.ini");
    for (const KeyCase& k : kKeys) {
        SCOPED_TRACE(std::string(k.section) + "/" + k.key);
        EXPECT_EQ(readAs(empty, k, k.defaultValue), canonicalDefault(k));
        EXPECT_EQ(readAs(missing, k, k.defaultValue), canonicalDefault(k));
    }
}

TEST(Settings, EveryKeyReadsItsValueFromTheFile)
{
    const SettingsFile file = parse(fileWithEveryKey());
    for (const KeyCase& k : kKeys) {
        // Adds the section and key to a failure message, since the check below is the same line
        // for each row.
        SCOPED_TRACE(std::string(k.section) + "/" + k.key);
        EXPECT_EQ(readAs(file, k, k.defaultValue), k.expected);
    }
}

TEST(Settings, KeysThatDifferOnlyByNumberOrSectionAreDistinct)
{
    const SettingsFile file = parse(
        "[MODEL1_ACTION1]\nTRANS_X=5\n"
        "[MESSAGE]\nTRANS_X1=6\n"
        "[MODEL1]\nACTION_NUM=2\n");
    // The file holds TRANS_X in one section and TRANS_X1 in another. Each must be found only under
    // its own full name, so a match on a prefix would show up here.
    EXPECT_EQ(file.readDecimal("MODEL1_ACTION1", "TRANS_X", "1.0"), 5.0);
    EXPECT_EQ(file.readDecimal("MODEL1_ACTION2", "TRANS_X", "1.0"), 1.0);  // missing reads 1.0, not 0
    EXPECT_EQ(file.readDecimal("MESSAGE", "TRANS_X1", "10.0"), 6.0);
    EXPECT_EQ(file.readDecimal("MESSAGE", "TRANS_X", "10.0"), 10.0);
    // The file has [MODEL1], and MODEL11 must not match it: the result is the default 0, not the 2
    // stored there.
    EXPECT_EQ(file.readInt("MODEL11", "ACTION_NUM", 0), 0);
    // The same missing key is read with two defaults. The default belongs to the call, and nothing
    // of the first read may stay behind for the second.
    EXPECT_EQ(file.readInt("NETWORK", "MAXDATASIZE", 30), 30);
    EXPECT_EQ(file.readInt("NETWORK", "MAXDATASIZE", -1), -1);
}

TEST(Settings, DecimalText)
{
    // Reading stops at the first character that does not fit and keeps what came before: "2.5.7"
    // gives 2.5, and "1.5e3" gives 1.5 because exponents are not taken. Text with no digits gives
    // 0.
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"12", 12.0},
        {"-2.5", -2.5},
        {"-0.5", -0.5},
        {"0.25", 0.25},
        {"+010.25", 10.25},
        {"-000.5", -0.5},
        {"7", 7.0},
        {"+005.0", 5.0},
        {"-012.3", -12.3},
        {"+999.9", 999.9},
        {"40.0", 40.0},
        {"1000.0", 1000.0},
        {"", 0.0},
        {"-", 0.0},
        {"abc", 0.0},
        {".5", 0.5},
        {"3.", 3.0},
        {"  4.5", 4.5},
        {"1.5e3", 1.5},
        {"2.5.7", 2.5},
        {"-7x", -7.0},
        {"0.000001", 1e-6},
        {"123456789.125", 123456789.125},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(parseDecimalText(c.text), c.expected);
    }
    // Negative zero compares equal to zero, so only the sign bit can show that the minus was kept.
    EXPECT_TRUE(std::signbit(parseDecimalText("-000.0")));
    // Absurdly long numbers stay finite and keep their sign.
    const std::string huge(400, '9');
    // 400 nines are close to 1e400, beyond the largest double of about 1.8e308, so a plain
    // conversion would end in infinity.
    EXPECT_TRUE(std::isfinite(parseDecimalText(huge)));
    EXPECT_GT(parseDecimalText(huge), 1e300);
    EXPECT_LT(parseDecimalText("-" + huge), -1e300);
    // The value is 1e-401, far below the smallest positive double, so it becomes exactly 0.
    EXPECT_EQ(parseDecimalText("0." + std::string(400, '0') + "1"), 0.0);
    // A 1 followed by 400 nines after the point differs from 2 by 1e-400, which a double cannot
    // show. The tolerance allows for rounding while the digits are added up.
    EXPECT_NEAR(parseDecimalText("1." + huge), 2.0, 1e-12);
}

TEST(Settings, IntegerValues)
{
    const struct {
        const char* written;
        // The smallest int is written below as -2147483647 - 1 because 2147483648 does not fit an
        // int, and the minus sign is applied only after the literal is read.
        int expected;
    } cases[] = {
        {"42", 42},
        {"-7", -7},
        {"+5", 5},
        {"12abc", 12},
        {"abc", 0},
        {"- 3", 0},
        {"0x10", 0},
        {"3.9", 3},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"4294967297", 1},  // wraps modulo 2^32 like the Windows reader
        {"\"15\"", 15},     // quotes are stripped before the number is read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const SettingsFile file = parse(std::string("[S]\nK=") + c.written + "\n");
        // No row expects 99, so the rows with 0 show that text without a leading number reads as 0
        // and does not fall back to the default.
        EXPECT_EQ(file.readInt("S", "K", 99), c.expected);
    }
    // An empty value gives the default, as does a missing one.
    EXPECT_EQ(parse("[S]\nK=\n").readInt("S", "K", 99), 99);
    // Blanks around a value are removed first, which makes this the same as an empty value.
    EXPECT_EQ(parse("[S]\nK=  \n").readInt("S", "K", 99), 99);
    EXPECT_EQ(parse("[S]\n").readInt("S", "K", 99), 99);
}

TEST(Settings, SyntaxRules)
{
    // Each row is a small file of its own with one query, so a rule can be added without touching
    // the others. The name is only used to label a failure.
    const struct {
        const char* name;
        std::string file;
        const char* section;
        const char* key;
        // An empty string here means the key is present with an empty value, which is not the same
        // as nullptr.
        const char* expected;  // nullptr: the default ("<default>")
    } cases[] = {
        {"plain", "[NET]\nPORT=1\n", "NET", "PORT", "1"},
        {"section case", "[net]\nPORT=1\n", "NET", "PORT", "1"},
        {"key case", "[NET]\nport=1\n", "NET", "PORT", "1"},
        {"query case", "[NET]\nPORT=1\n", "Net", "Port", "1"},
        {"blanks around names", "  [ NET ]  \n\t PORT \t=1\n", "NET", "PORT", "1"},
        {"blanks around value", "[NET]\nPORT=  a b  \t\n", "NET", "PORT", "a b"},
        {"double quotes", "[S]\nK=\"  x y \"\n", "S", "K", "  x y "},
        {"single quotes", "[S]\nK='x'\n", "S", "K", "x"},
        {"one pair only", "[S]\nK=\"\"x\"\"\n", "S", "K", "\"x\""},
        {"unmatched quote kept", "[S]\nK=\"x\n", "S", "K", "\"x"},
        {"mixed quotes kept", "[S]\nK=\"x'\n", "S", "K", "\"x'"},
        {"lone quote kept", "[S]\nK=\"\n", "S", "K", "\""},
        {"first key wins", "[S]\nK=1\nK=2\n", "S", "K", "1"},
        {"first key wins across case", "[S]\nk=1\nK=2\n", "S", "K", "1"},
        {"first section wins", "[S]\nA=1\n[T]\n[S]\nA=2\nB=3\n", "S", "A", "1"},
        {"repeated section adds nothing", "[S]\nA=1\n[T]\n[S]\nA=2\nB=3\n", "S", "B", nullptr},
        {"comment", "[S]\n;K=1\nK=2\n", "S", "K", "2"},
        {"indented comment", "[S]\n  ;K=1\n", "S", "K", nullptr},
        {"semicolon in value", "[S]\nK=a;b\n", "S", "K", "a;b"},
        {"CR LF", "[S]\r\nK=v\r\nL=w\r\n", "S", "L", "w"},
        {"CR LF value", "[S]\r\nK=v\r\n", "S", "K", "v"},
        {"no final line end", "[S]\nK=v", "S", "K", "v"},
        {"byte-order mark", "\xEF\xBB\xBF[S]\nK=v\n", "S", "K", "v"},
        {"key before any section", "K=v\n[S]\n", "S", "K", nullptr},
        {"line without =", "[S]\nK\nK=v\n", "S", "K", "v"},
        {"= in value", "[S]\nK=a=b\n", "S", "K", "a=b"},
        {"empty value is present", "[S]\nK=\n", "S", "K", ""},
        {"text after ]", "[S] trailing\nK=v\n", "S", "K", "v"},
        {"missing ]", "[S\nK=v\n", "S", "K", "v"},
        {"other section", "[S]\nK=v\n", "T", "K", nullptr},
        {"empty section name", "[]\nK=v\n", "", "K", "v"},
        {"backslash kept", "[S]\nK=a\\b\n", "S", "K", "a\\b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsFile file = parse(c.file);
        // The default is a text that no file in the table contains, so a missing key cannot be
        // mistaken for a value that was read.
        EXPECT_EQ(file.readText(c.section, c.key, "<default>"), c.expected ? c.expected : "<default>");
        // Presence is checked apart from the text. "K=" counts as present and reads as "",
        // although readInt gives its default for such a value.
        EXPECT_EQ(file.hasKey(c.section, c.key), c.expected != nullptr);
    }
}

TEST(Settings, TextIsCutToBufferSizeMinusOne)
{
    const SettingsFile file = parse("[S]\nK=abcdefghij\n");
    // The size counts a closing zero byte as a C buffer would: 5 leaves room for "abcd", and 11 is
    // the first size that holds all ten letters. Size 0 must give an empty text as size 1 does;
    // subtracting one from an unsigned 0 would wrap to a huge length and cut nothing.
    const struct {
        std::size_t bufferSize;
        const char* expected;
    } cases[] = {{0, ""}, {1, ""}, {2, "a"}, {5, "abcd"}, {10, "abcdefghi"}, {11, "abcdefghij"}, {260, "abcdefghij"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bufferSize);
        EXPECT_EQ(file.readText("S", "K", "", c.bufferSize), c.expected);
        // The default is cut the same way.
        EXPECT_EQ(file.readText("S", "MISSING", "abcdefghij", c.bufferSize), c.expected);
    }
    const std::string longValue(1000, 'x');
    // With no size given, the limit is 260, so 259 of the 1000 bytes remain.
    EXPECT_EQ(parse("[S]\nK=" + longValue + "\n").readText("S", "K", "").size(), 259u);
}

TEST(Settings, ValueEndsAtNulByte)
{
    // The length is spelled out because construction from a literal alone would stop at the first
    // NUL. The first two lines take 12 bytes with their NUL and the last takes 7, which makes 19;
    // the number must change with the text.
    const std::string text("[S]\nK=ab\0cd\nN=1\0 2\n", 19);
    const SettingsFile file = parse(text);
    EXPECT_EQ(file.readText("S", "K", ""), "ab");
    // The NUL ended only the value of K: the line after it is still parsed, and its own value
    // stops at "1".
    EXPECT_EQ(file.readInt("S", "N", 5), 1);
}

TEST(Settings, Utf8AndCp932Files)
{
    // FONT_NAME in a UTF-8 file is converted to CP932; in a CP932 file it is kept.
    const SettingsFile utf8 = parse("[MESSAGE]\nFONT_NAME=ＭＳ ゴシック\nFILE_MSGBASE1=画像.bmp\n");
    EXPECT_TRUE(utf8.isUtf8());
    EXPECT_EQ(utf8.readTextCp932("MESSAGE", "FONT_NAME", "ＭＳ 明朝", 32),
              "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E");
    EXPECT_EQ(utf8.readText("MESSAGE", "FILE_MSGBASE1", ""), "画像.bmp");  // file names stay bytes

    // The value starts with byte 82, which cannot begin a UTF-8 character, so the whole file is
    // not valid UTF-8 and its bytes are taken as CP932.
    const SettingsFile cp932 = parse("[MESSAGE]\nFONT_NAME=\x82\x6C\x82\x72 \x96\xBE\x92\xA9\n");
    EXPECT_FALSE(cp932.isUtf8());
    EXPECT_EQ(cp932.readTextCp932("MESSAGE", "FONT_NAME", "x", 32), "\x82\x6C\x82\x72 \x96\xBE\x92\xA9");

    // The default is a UTF-8 literal and comes back in CP932.
    EXPECT_EQ(SettingsFile().readTextCp932("MESSAGE", "FONT_NAME", "ＭＳ 明朝", 32),
              "\x82\x6C\x82\x72 \x96\xBE\x92\xA9");

    // The cut never leaves half a character: 5 bytes of room hold two 2-byte characters.
    EXPECT_EQ(cp932.readTextCp932("MESSAGE", "FONT_NAME", "", 6), "\x82\x6C\x82\x72 ");
    // Size 4 leaves 3 bytes of room. The second character needs bytes 3 and 4, so it is dropped
    // whole and 2 bytes remain. Size 3 leaves exactly those 2 bytes, with the same result.
    EXPECT_EQ(cp932.readTextCp932("MESSAGE", "FONT_NAME", "", 4), "\x82\x6C");
    EXPECT_EQ(cp932.readTextCp932("MESSAGE", "FONT_NAME", "", 3), "\x82\x6C");
    // A character with no CP932 form becomes '?'.
    EXPECT_EQ(parse("[M]\nF=a😀b\n").readTextCp932("M", "F", ""), "a?b");
}

TEST(Settings, Cp932SectionNameWithBracketTrailByte)
{
    // ゾ is 83 5D in CP932: its second byte is ']'.
    const SettingsFile file = parse("[\x83\x5D\x83\x93]\nK=1\n");
    EXPECT_FALSE(file.isUtf8());
    // The heading has to be walked character by character. A plain search for the byte ']' would
    // end the name after 83, and this lookup would return 0.
    EXPECT_EQ(file.readInt("\x83\x5D\x83\x93", "K", 0), 1);
    // The shortened name that such a search would produce must not exist as a section.
    EXPECT_EQ(file.readInt("\x83", "K", 0), 0);
}

TEST(Settings, BytesThatAreNotTextReadWithoutCrash)
{
    // The seed is fixed and the generator's sequence is set by the C++ standard, so each run tests
    // the same bytes and a failure can be repeated.
    std::mt19937 random(12345);
    std::string garbage(200000, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    // Real keys after the garbage are still found when they start a line.
    const std::string tail = "\n[NETWORK]\nPORT=4000\n";
    // The tail begins with a line end, so its heading starts a line whatever the last garbage byte
    // was.
    const SettingsFile withTail = parse(garbage + tail);
    EXPECT_EQ(withTail.readInt("NETWORK", "PORT", -1), 4000);
    const SettingsFile file = parse(garbage);
    EXPECT_EQ(file.readInt("MARKER", "NUM", -1), -1);

    const std::string nuls(4096, '\0');
    // A file of nothing but NUL bytes has no section and no key, so the default comes back.
    EXPECT_EQ(parse(nuls).readText("CAMERA", "CAM_CON", "d"), "d");

    // A value of 1 MiB is cut to 259 bytes when it is read, and the key on the next line must
    // still be found.
    const std::string hugeLine = "[S]\nK=" + std::string(1 << 20, 'v') + "\nL=2\n";
    const SettingsFile big = parse(hugeLine);
    EXPECT_EQ(big.readText("S", "K", "").size(), 259u);
    EXPECT_EQ(big.readInt("S", "L", 0), 2);
    // The heading has no ']', so the name runs to the end of the line. It is about a million
    // letters long and must not be taken for the section "S", so K reads as its default 7.
    const std::string hugeSection = "[" + std::string(1 << 20, 'S') + "\nK=1\n";
    EXPECT_EQ(parse(hugeSection).readInt("S", "K", 7), 7);

    // Many sections and keys: each is a lookup, not a scan (this would take minutes if quadratic).
    std::string many;
    for (int i = 0; i < 100000; ++i)
        many += "[S" + std::to_string(i) + "]\nK" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    const SettingsFile manyFile = parse(many);
    // Asks for the very last key, with a default of 0 that differs from the stored 99999.
    EXPECT_EQ(manyFile.readInt("S99999", "K99999", 0), 99999);

    // A null pointer with length 0 is accepted as an empty file.
    EXPECT_EQ(SettingsFile::fromBytes(nullptr, 0).readInt("S", "K", 3), 3);
}

TEST(Settings, NumberedNames)
{
    // The number is appended in plain decimal with no padding, so 3 gives one digit and 12 gives
    // two. The four-argument form does this twice, with the second text between the numbers.
    EXPECT_EQ(numberedName("FILE_PAT", 3), "FILE_PAT3");
    EXPECT_EQ(numberedName("SIZE_PAT", 12), "SIZE_PAT12");
    EXPECT_EQ(numberedName("MODEL", 2, "_ACTION", 1), "MODEL2_ACTION1");
    EXPECT_EQ(numberedName("MODEL", 10, "_ACTION", 11), "MODEL10_ACTION11");
    EXPECT_EQ(numberedName("X", -1), "X-1");
}

// Runs each test inside a fresh temporary folder. The current directory belongs to the whole
// process, so it has to be put back, or later tests would start in a folder that was only meant
// for this one.
class SettingsFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = folder_.path();
        // Must be stored before the directory is changed, since TearDown returns to it.
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    // Runs before the fixture's members are destroyed, so the process has left the folder by the
    // time folder_ goes.
    void TearDown() override { std::filesystem::current_path(old_); }
    // Binary mode writes the bytes as given, which the CR LF and UTF-16 texts depend on. An ASSERT
    // that fails returns from this function only; the calling test goes on.
    static void write(const std::string& path, const std::string& text)
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    TempFolder folder_{"kestrel-settings-"};
    std::filesystem::path dir_;
    std::filesystem::path old_;
};

TEST_F(SettingsFileOnDisk, PathIsCurrentDirectoryAndFileName)
{
    EXPECT_EQ(buildSettingsPath(), (std::filesystem::current_path() / "Kestrel.ini").string());
}

TEST_F(SettingsFileOnDisk, AFileThatCannotBeReadIsNamed)
{
    // The reason the one read of the file leaves in the record; "" when it was read.
    auto problem = [](const std::string& path) {
        // A new record for each call, so a reason seen by one check cannot come from an earlier
        // one.
        Failure failure;
        SettingsFile::fromPath(path, failure);
        // The failed state and the reason text have to agree in both directions.
        EXPECT_EQ(failure.failed(), !failure.reason.empty());
        if (failure.failed()) {
            EXPECT_EQ(failure.what, "Kestrel.ini");
            EXPECT_EQ(failure.name, path);
        }
        return failure.reason;
    };
    const std::string path = buildSettingsPath();
    // This must come before the write below, while the folder holds no settings file.
    EXPECT_EQ(problem(path), "Kestrel.ini not found at " + path + "; every setting takes its default");
    // The same folder is now passed as if it were the file. It exists, so the reason is the
    // system's error text and not "not found".
    EXPECT_EQ(problem(dir_.string()),
              "Kestrel.ini at " + dir_.string() + " cannot be read (Is a directory); every setting takes its default");
    write(path, "[MARKER]\nNUM=1\n");
    EXPECT_EQ(problem(path), "");
    // Opening a FIFO for reading normally waits for a writer, and there is none here. The reader
    // has to notice the file type, or this test would hang.
    const std::string fifo = (dir_ / "fifo.ini").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(problem(fifo),
              "Kestrel.ini at " + fifo + " is a FIFO, not a regular file; every setting takes its default");
    // The overload without a record must also return without waiting, and then reads defaults.
    EXPECT_EQ(SettingsFile::fromPath(fifo).readInt("MARKER", "NUM", -1), -1);
    // After the byte-order mark come '[' and 'M', then the unit D800, stored low byte first as 00
    // D8. The next unit is ']', which is no second half for it, so the conversion fails. The
    // length 10 is given because the text contains NUL bytes.
    write(path, std::string("\xFF\xFE[\0M\0\0\xD8]\0", 10));  // an unpaired surrogate
    EXPECT_EQ(problem(path),
              "Kestrel.ini at " + path + " is UTF-16LE text that does not convert; every setting takes its default");
    // A file that is read after a failed one leaves no failure behind; UTF-16 is read too.
    write(path, std::string("\xFF\xFE[\0M\0]\0\n\0N\0=\0"
                            "2\0",
                            16));
    Failure failure;
    // The record is filled beforehand, so the last check passes only if the successful read clears
    // it.
    failure.set("earlier", "", "left over");
    EXPECT_EQ(SettingsFile::fromPath(path, failure).readInt("M", "N", -1), 2);
    EXPECT_FALSE(failure.failed());
}

TEST(Settings, Utf16AndEveryLineEndReadTheSame)
{
    auto utf16 = [](const std::string& ascii, bool little) {
        // The text starts with the byte-order mark, FF FE for little-endian and FE FF for
        // big-endian, which tells the reader the byte order.
        std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
        // An ASCII character becomes two bytes, one of them zero: 'M' is 4D 00 in little-endian
        // and 00 4D in big-endian. This would not be right for characters beyond ASCII.
        for (char c : ascii) out += little ? std::string{c, '\0'} : std::string{'\0', c};
        return out;
    };
    const std::string text = "[MARKER]\nNUM=3\nFILE_PAT1=patt.a\n[NETWORK]\nPORT=5000\n";
    // The bare CR form is a copy with each line end replaced one for one. The CR LF form grows by
    // a byte per line, so it starts empty and is built up below.
    std::string cr = text, crlf;
    std::replace(cr.begin(), cr.end(), '\n', '\r');
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"LF", text},
        {"CR LF", crlf},
        {"bare CR", cr},
        {"UTF-16LE", utf16(text, true)},
        {"UTF-16BE", utf16(text, false)},
        {"UTF-16LE with CR LF", utf16(crlf, true)},
    };
    for (const auto& c : cases) {
        const SettingsFile file = SettingsFile::fromBytes(c.bytes.data(), c.bytes.size());
        // The three reads cover both sections and text as well as numbers. If a line end were
        // missed, the second heading or its key would be swallowed by the line before.
        EXPECT_EQ(file.readInt("MARKER", "NUM", -1), 3) << c.what;
        EXPECT_EQ(file.readText("MARKER", "FILE_PAT1", ""), "patt.a") << c.what;
        EXPECT_EQ(file.readInt("NETWORK", "PORT", -1), 5000) << c.what;
    }
}

TEST_F(SettingsFileOnDisk, ReadsThroughThePath)
{
    const std::string path = buildSettingsPath();
    EXPECT_EQ(readSettingsInt(path, "MARKER", "NUM", -1), -1);  // no file yet
    write(path, "[MARKER]\r\nNUM=2\r\nFILE_PAT1=patt.a\r\nSIZE_PAT1=12\r\n");
    // The same path now gives the new value, so the earlier miss must not be remembered between
    // calls.
    EXPECT_EQ(readSettingsInt(path, "MARKER", "NUM", -1), 2);
    EXPECT_EQ(readSettingsText(path, "MARKER", "FILE_PAT1", ""), "patt.a");
    EXPECT_EQ(readSettingsText(path, "MARKER", "FILE_PAT2", ""), "");  // only FILE_PAT1 present
    EXPECT_EQ(readSettingsDecimal(path, "MARKER", "SIZE_PAT1", "40.0"), 12.0);
    EXPECT_EQ(readSettingsDecimal(path, "MARKER", "SIZE_PAT2", "40.0"), 40.0);
    // Names given in lower case match the upper-case ones in the file on this route too.
    EXPECT_EQ(SettingsFile::fromPath(path).readInt("marker", "num", 0), 2);
    // A directory in place of the file reads as a missing file.
    EXPECT_EQ(SettingsFile::fromPath(dir_.string()).readInt("MARKER", "NUM", -1), -1);
}
