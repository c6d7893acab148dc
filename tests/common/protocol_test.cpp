/*
 * Tests a slash-separated text protocol in both directions: the build functions that write
 * commands, and the parser that turns a datagram into CommandHandler calls. RecordingHandler notes
 * calls as short rounded lines for the table tests, which go through parseExact to get status,
 * calls and console output together. ExactHandler notes values to 17 digits, so that a generated
 * corpus can be compared with a recorded fixture. Marker and base selections hold for the commands
 * after them within one datagram, and a format error ends decoding while the calls already made
 * stand.
 */
#include "common/protocol.h"
#include "common/settings.h"
#include "every_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Two decimals are enough here because the protocol carries tenths: a sent 999.9 is recorded as
// 999.90. snprintf cuts off a value too long for the buffer rather than overrunning it.
std::string real(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    return buffer;
}

// Writes every call down as one line of text, so a test compares whole sequences of calls.
class RecordingHandler : public CommandHandler {
public:
    // In the order the parser made them, which the tests compare as well as the content.
    std::vector<std::string> calls;
    // Results for the next showMessageText calls, in order; true once they run out.
    std::vector<bool> showResults;

    bool showMessageText(int marker, int base, std::string_view text) override
    {
        // The text is copied into the line at once, so the record does not depend on how long the
        // bytes behind the view live.
        calls.push_back("show " + std::to_string(marker) + " " + std::to_string(base) + " [" + std::string(text) + "]");
        if (showResults.empty()) return true;
        const bool result = showResults.front();
        // Each answer is used up by one call, so the next text gets the next entry.
        showResults.erase(showResults.begin());
        return result;
    }
    void applyTextLayout(int marker, int base, const TextLayoutChange& c) override
    {
        // There is no third branch: a kind other than Position is written down as a size, so a new
        // kind needs its own case here.
        if (c.kind == TextLayoutChange::Kind::Position)
            calls.push_back("textpos " + std::to_string(marker) + " " + std::to_string(base) + " " + real(c.x) + " " +
                            real(c.y) + " " + real(c.z));
        else calls.push_back("textsize " + std::to_string(marker) + " " + std::to_string(base) + " " + real(c.size));
    }
    void setFontFace(int marker, std::string_view faceName) override
    {
        calls.push_back("face " + std::to_string(marker) + " [" + std::string(faceName) + "]");
    }
    void setFontHeight(int marker, int height) override
    {
        calls.push_back("height " + std::to_string(marker) + " " + std::to_string(height));
    }
    void setFontWeight(int marker, int weight) override
    {
        calls.push_back("weight " + std::to_string(marker) + " " + std::to_string(weight));
    }
    void setTextColour(int marker, int r, int g, int b) override
    {
        calls.push_back("colour " + std::to_string(marker) + " " + std::to_string(r) + " " + std::to_string(g) + " " +
                        std::to_string(b));
    }
    void applyActionChange(int marker, const ActionChange& c) override
    {
        // The handler receives marker and action counted from 0, while the datagram counts from 1:
        // 20CT/03 after 0BPT/02 is recorded as "action 1 2".
        const std::string head = std::to_string(marker) + " " + std::to_string(c.action);
        // Only the fields that belong to the kind are written. Without a default branch, a new
        // kind would leave no line at all.
        switch (c.kind) {
            case ActionChange::Kind::Change:
                calls.push_back("action " + head + " repeat " + std::to_string(c.repeat) + " timing " +
                                std::to_string(c.timing));
                break;
            case ActionChange::Kind::Fps: calls.push_back("fps " + head + " " + std::to_string(c.fps)); break;
            case ActionChange::Kind::Translation:
                calls.push_back("trans " + head + " " + real(c.x) + " " + real(c.y) + " " + real(c.z));
                break;
            case ActionChange::Kind::Display: calls.push_back("disp " + head + " " + std::to_string(c.flag)); break;
            case ActionChange::Kind::Shadow: calls.push_back("shadow " + head + " " + std::to_string(c.flag)); break;
            case ActionChange::Kind::Rotation:
                calls.push_back("rotate " + head + " " + real(c.angle) + " " + real(c.x) + " " + real(c.y) + " " +
                                real(c.z));
                break;
            case ActionChange::Kind::PartDisplay:
                calls.push_back("part " + head + " " + std::to_string(c.flag) + " [" + std::string(c.partName) + "]");
                break;
        }
    }
    void setLightPosition(double x, double y, double z) override
    {
        calls.push_back("light " + real(x) + " " + real(y) + " " + real(z));
    }
};

// What one datagram led to. The strings are copies, so a test can still look at them after the
// handler and the buffer are gone.
struct Parsed {
    DatagramStatus status;
    std::vector<std::string> calls;
    std::string printed;
};

// Parses a copy of the datagram in a buffer of exactly its size, so that a read past the end
// is caught by the address sanitizer.
Parsed parseExact(const std::string& datagram, int markerCount = 3, std::vector<bool> showResults = {})
{
    RecordingHandler handler;
    handler.showResults = std::move(showResults);
    std::vector<char> exact(datagram.begin(), datagram.end());
    // Capturing starts just before the parser runs and must be closed by GetCapturedStdout, since
    // gtest allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    // Parsing is a statement of its own, so the captured output is fetched only after the parser
    // has finished writing.
    const DatagramStatus status = parseDatagram(exact.data(), exact.size(), markerCount, handler);
    return Parsed{status, handler.calls, testing::internal::GetCapturedStdout()};
}

// The complete console lines, line feed included. The Datagrams test also derives the expected
// status from them, so they must match the parser's output byte for byte.
const char* const kFormatError = " UDP format error\n";
const char* const kErased = " 消去（もしかしたらUDP format error）\n";

}  // namespace

TEST(RealField, Format)
{
    // A field is a sign, three digits, a point and one digit. 999.96 would round to 1000.0 and no
    // longer fit, so values beyond the range stop at 999.9 with their sign, infinities included;
    // NaN becomes zero. The double nearest to -12.35 lies just short of the half, yet -012.4 is
    // expected, so formatting with a plain %.1f would fail that row.
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {5, "+005.0"},
        {12.34, "+012.3"},
        {-0.5, "-000.5"},
        {1234, "+999.9"},
        {9.96, "+010.0"},
        {99.97, "+100.0"},
        {999.96, "+999.9"},
        {-1000, "-999.9"},
        {0, "+000.0"},
        {999.9, "+999.9"},
        {999.94, "+999.9"},
        {-999.9, "-999.9"},
        {0.04, "+000.0"},
        {0.05, "+000.1"},
        {-12.35, "-012.4"},
        {1e300, "+999.9"},
        {-1e-300, "-000.0"},
        {100, "+100.0"},
        {std::numeric_limits<double>::infinity(), "+999.9"},
        {-std::numeric_limits<double>::infinity(), "-999.9"},
        {std::numeric_limits<double>::quiet_NaN(), "+000.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string field = formatRealField(c.value);
        EXPECT_EQ(field, c.expected);
        // The layouts place reals at fixed offsets, so one character more or less would shift the
        // fields after it.
        EXPECT_EQ(field.size(), 6u);
    }
}

TEST(RealField, EveryTenthRoundTripsThroughTheReader)
{
    // Walks all 19999 tenths from -999.9 to 999.9. Counting in integers avoids the error that
    // repeatedly adding 0.1 would build up.
    for (int tenths = -9999; tenths <= 9999; ++tenths) {
        const double value = tenths / 10.0;
        const std::string field = formatRealField(value);
        ASSERT_EQ(field.size(), 6u) << value;
        // Tenths have no exact binary form in general, so a tiny tolerance is allowed. It is far
        // below the 0.1 between neighbouring values, so a wrong digit still fails.
        ASSERT_NEAR(parseDecimalText(field), value, 1e-9) << field;
    }
}

TEST(Builders, WriteTheLayouts)
{
    // Lengths count bytes, not characters: the text of three two-byte characters is announced as
    // 006. buildTripleCommand writes a two-digit number before the reals when given one and none
    // for nullopt, and the named position builders must give the same text.
    const struct {
        std::string built;
        const char* expected;
    } cases[] = {
        {buildMarkerSelect(2), "0BPT/02/"},
        {buildBaseSelect(1), "1-BS/01/"},
        {buildMessageText("Hello"), "10SG/005 Hello/"},
        {buildMessageText(""), "10SG/000 /"},
        {buildMessageText("\x83\x65\x83\x58\x83\x67"), "10SG/006 \x83\x65\x83\x58\x83\x67/"},
        {buildTripleCommand("11PR/", std::nullopt, 1, -2.5, 3), "11PR/+001.0 -002.5 +003.0/"},
        {buildTripleCommand("22PR/", 3, 0, 999.9, -12.34), "22PR/03 +000.0 +999.9 -012.3/"},
        {buildTripleCommand("30PR/", std::nullopt, 0, 1000, 30), "30PR/+000.0 +999.9 +030.0/"},
        {buildTextPosition(1, -2.5, 3), "11PR/+001.0 -002.5 +003.0/"},
        {buildActionPosition(3, 0, 999.9, -12.34), "22PR/03 +000.0 +999.9 -012.3/"},
        {buildLightPosition(0, 1000, 30), "30PR/+000.0 +999.9 +030.0/"},
        {buildTextSize(20), "12DS/+020.0/"},
        {buildFontName("MS Gothic"), "13FT/09 MS Gothic/"},
        {buildFontSize(20), "14SZ/20/"},
        {buildFontWeight(700), "15WT/0700/"},
        {buildTextColour(255, 0, 7), "16CL/255 000 007/"},
        {buildActionChange(3, 2, 1), "20CT/03 2 1/"},
        {buildActionFps(1, 30), "21FS/01 30/"},
        {buildActionDisplay(2, 0), "23DP/02 0/"},
        {buildActionShadow(2, 1), "24SW/02 1/"},
        {buildActionRotation(1, 90, 0, 1, 0), "25AG/01 +090.0 +000.0 +001.0 +000.0/"},
        {buildPartDisplay(1, 1, "body"), "26OP/01 1 04 body/"},
        // No range checks: a value wider than its field writes a wider field.
        {buildMarkerSelect(100), "0BPT/100/"},
        {buildFontWeight(12345), "15WT/12345/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.built, c.expected);
    }
}

TEST(Protocol, EveryCommandRoundTrips)
{
    // The selections before each command are marker 2 and base 3, so the handler sees 1 and 2. A
    // text may contain slashes because its length, not the next slash, says where it ends. Reals
    // come back as they were sent: 1000 arrives as 999.90, and 12.25 as 12.30 because a half
    // rounds away from zero. For the colour, 999 leaves 999 - 768 = 231, and 256 leaves 0.
    const struct {
        std::string commands;  // after 0BPT/02/1-BS/03/
        // Null for the 999-byte text, whose expected line is put together in the loop.
        const char* call;
    } cases[] = {
        {buildMessageText("Hello world/ //"), "show 1 2 [Hello world/ //]"},
        {buildMessageText("\x83\x65\x83\x58\x83\x67"), "show 1 2 [\x83\x65\x83\x58\x83\x67]"},
        {buildMessageText(""), "show 1 2 []"},
        {buildMessageText(std::string(999, 'm')), nullptr},  // checked below
        {buildTripleCommand("11PR/", std::nullopt, 1.5, -2.5, 999.9), "textpos 1 2 1.50 -2.50 999.90"},
        {buildTextSize(-0.5), "textsize 1 2 -0.50"},
        {buildFontName("\x82\x6C\x82\x72 \x96\xBE\x92\xA9"), "face 1 [\x82\x6C\x82\x72 \x96\xBE\x92\xA9]"},
        {buildFontName(""), "face 1 []"},
        {buildFontSize(99), "height 1 99"},
        {buildFontWeight(900), "weight 1 900"},
        {buildTextColour(255, 128, 0), "colour 1 255 128 0"},
        {buildTextColour(999, 256, 511), "colour 1 231 0 255"},  // low 8 bits
        {buildActionChange(3, 2, 1), "action 1 2 repeat 2 timing 1"},
        {buildActionChange(99, 1, 2), "action 1 98 repeat 1 timing 2"},
        {buildActionFps(1, 30), "fps 1 0 30"},
        {buildTripleCommand("22PR/", 4, -999.9, 0.1, 42), "trans 1 3 -999.90 0.10 42.00"},
        {buildActionDisplay(2, 0), "disp 1 1 0"},
        {buildActionShadow(2, 1), "shadow 1 1 1"},
        {buildActionRotation(5, -90, 0, 1, 0.5), "rotate 1 4 -90.00 0.00 1.00 0.50"},
        {buildPartDisplay(1, 1, "body"), "part 1 0 1 [body]"},
        {buildPartDisplay(7, 0, "a/b c"), "part 1 6 0 [a/b c]"},
        {buildTripleCommand("30PR/", std::nullopt, 0, 1000, 30), "light 0.00 999.90 30.00"},
        {buildTextPosition(-3, 0.04, 12.25), "textpos 1 2 -3.00 0.00 12.30"},
        {buildActionPosition(1, 7, -8, 9), "trans 1 0 7.00 -8.00 9.00"},
        {buildLightPosition(-1, 2, -3), "light -1.00 2.00 -3.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commands);
        const Parsed parsed = parseExact(buildMarkerSelect(2) + buildBaseSelect(3) + c.commands);
        EXPECT_EQ(parsed.status, DatagramStatus::Ok);
        EXPECT_EQ(parsed.printed, "");
        // Stops the test here when the count is wrong, because the lines below index the first
        // call.
        ASSERT_EQ(parsed.calls.size(), 1u);
        if (c.call) EXPECT_EQ(parsed.calls[0], c.call);
        else EXPECT_EQ(parsed.calls[0], "show 1 2 [" + std::string(999, 'm') + "]");
    }
}

TEST(Protocol, Datagrams)
{
    // The length is given because a string built from the bare literal would end at the embedded
    // NUL. It counts 8 bytes for each selection, 9 for the code and length of the text command, 5
    // for the text and 1 for the closing slash. The escape ends before the c, which is not an
    // octal digit.
    const std::string nulText("0BPT/01/1-BS/01/10SG/005 ab\0cd/", 31);
    // Leftover bytes without a slash at index 4 end decoding silently, as a line feed or XYZ does;
    // once that slash is there, anything malformed is a format error. Fields have fixed widths: in
    // 14SZ/2/15WT the two-character field is "2/", and the 1 after it stands where the closing
    // slash is due, so no height is set. A length of abc reads as 0, which fits only if the slash
    // follows directly.
    const struct {
        const char* name;
        std::string datagram;
        // Calls expected before decoding stops; a row with a format error may still list the
        // commands that came before it.
        std::vector<std::string> calls;
        const char* printed;
        // With 3 markers, 01 to 03 are valid and reach the handler as 0 to 2, while 00 and 04 are
        // format errors. Base numbers are not checked this way: 00 arrives as -1.
        int markerCount = 3;
        bool textShown = true;  // what the handler answers to showMessageText
    } cases[] = {
        {"example: show text", "0BPT/02/1-BS/01/10SG/005 Hello/", {"show 1 0 [Hello]"}, ""},
        {"example: change action", "0BPT/01/20CT/03 2 1/", {"action 0 2 repeat 2 timing 1"}, ""},
        {"example: light", "30PR/+000.0 +999.9 +030.0/", {"light 0.00 999.90 30.00"}, ""},
        {"marker select alone", "0BPT/01/", {}, ""},
        {"base select without marker", "1-BS/01/", {}, kFormatError},
        {"line feed ends silently", "0BPT/01/14SZ/20/\n", {"height 0 20"}, ""},
        {"CR LF ends silently", "0BPT/01/14SZ/20/\r\n", {"height 0 20"}, ""},
        {"trailing bytes end silently", "0BPT/01/23DP/01 0/XYZ", {"disp 0 0 0"}, ""},
        {"text with slash and blank", "0BPT/01/1-BS/01/10SG/005 a/b c/", {"show 0 0 [a/b c]"}, ""},
        {"length beyond datagram", "0BPT/01/1-BS/01/10SG/010 short/", {}, kFormatError},
        {"unknown group 2 command", "0BPT/01/29XX/01/", {}, kFormatError},
        {"unknown group 1 command", "0BPT/01/17XX/01/", {}, kFormatError},
        {"unknown group 3 command", "31XX/01/", {}, kFormatError},
        {"unknown group", "9ABC/01/", {}, kFormatError},
        {"light needs no marker", "30PR/+001.0 -002.5 +003.0/", {"light 1.00 -2.50 3.00"}, ""},
        {"two markers in one datagram",
         "0BPT/01/20CT/02 1 1/0BPT/02/20CT/01 2 2/",
         {"action 0 1 repeat 1 timing 1", "action 1 0 repeat 2 timing 2"},
         ""},
        {"marker 0", "0BPT/00/", {}, kFormatError},
        {"marker count + 1", "0BPT/04/", {}, kFormatError},
        {"last marker", "0BPT/03/14SZ/10/", {"height 2 10"}, ""},
        {"negative marker", "0BPT/-1/", {}, kFormatError},
        {"action before marker", "20CT/01 1 1/", {}, kFormatError},
        {"text before base", "0BPT/01/10SG/001 a/", {}, kFormatError},
        {"position before base", "0BPT/01/11PR/+001.0 +002.0 +003.0/", {}, kFormatError},
        {"size before base", "0BPT/01/12DS/+001.0/", {}, kFormatError},
        {"font needs no base", "0BPT/01/13FT/02 ab/", {"face 0 [ab]"}, ""},
        {"earlier commands stay", "0BPT/01/14SZ/20/15WT/07/", {"height 0 20"}, kFormatError},
        {"nothing after error", "0BPT/01/14SZ/2/15WT/0700/", {}, kFormatError},
        {"negative length", "0BPT/01/1-BS/01/10SG/-01 /", {}, kFormatError},
        {"negative font length", "0BPT/01/13FT/-1 a/", {}, kFormatError},
        {"negative part length", "0BPT/01/26OP/01 1 -1 x/", {}, kFormatError},
        {"length of non-digits reads 0", "0BPT/01/1-BS/01/10SG/abc /", {"show 0 0 []"}, ""},
        {"length of non-digits, text follows", "0BPT/01/1-BS/01/10SG/abc xy/", {}, kFormatError},
        {"NUL ends the text", nulText, {"show 0 0 [ab]"}, ""},
        {"empty datagram", "", {}, ""},
        {"four bytes", "0BPT", {}, ""},
        {"no slash at 4", "0BPTX01/", {}, ""},
        {"missing slash at 7", "0BPT/01X", {}, kFormatError},
        {"command cut short", "0BPT/01/22PR/01 +001.0 +002.0", {}, kFormatError},
        {"blank replaced", "0BPT/01/20CT/01x1 1/", {}, kFormatError},
        {"wide field from the sender", "0BPT/100/", {}, kFormatError},
        {"erase", "0BPT/01/1-BS/04/10SG/000 /", {"show 0 3 []"}, kErased, 3, false},
        {"base 00 is passed on", "0BPT/01/1-BS/00/12DS/+001.0/", {"textsize 0 -1 1.00"}, ""},
        {"selection does not carry over", "14SZ/20/", {}, kFormatError},
        {"field with leading blank", "0BPT/ 1/14SZ/ 9/", {"height 0 9"}, ""},
        {"field with trailing junk", "0BPT/1x/14SZ/2a/", {"height 0 2"}, ""},
        {"no markers configured", "0BPT/01/", {}, kFormatError, 0},
        {"mnemonic is not checked",
         "0XYZ/02/14ab/05/30zz/+001.0 +002.0 +003.0/",
         {"height 1 5", "light 1.00 2.00 3.00"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The single answer serves the first text of a row; RecordingHandler says true to later
        // ones.
        const Parsed parsed = parseExact(c.datagram, c.markerCount, {c.textShown});
        EXPECT_EQ(parsed.calls, c.calls);
        EXPECT_EQ(parsed.printed, c.printed);
        // Derived from the printed line, so a row cannot name a status and a line that disagree,
        // and the parser must keep the two in step.
        const DatagramStatus expected = std::string(c.printed) == kFormatError ? DatagramStatus::FormatError
                                        : std::string(c.printed) == kErased    ? DatagramStatus::Erased
                                                                               : DatagramStatus::Ok;
        EXPECT_EQ(parsed.status, expected);
    }
}

TEST(Protocol, EraseLineReportsTheLastTextOnly)
{
    const std::string twoTexts = "0BPT/01/1-BS/01/10SG/001 a/10SG/001 b/";
    // A later text that is shown cancels an earlier failure, as the second row has it. Two
    // failures still print one line, not two.
    const struct {
        std::vector<bool> results;
        const char* printed;
    } cases[] = {
        {{true, true}, ""},
        {{false, true}, ""},
        {{true, false}, kErased},
        {{false, false}, kErased},
    };
    for (const auto& c : cases) {
        const Parsed parsed = parseExact(twoTexts, 1, c.results);
        EXPECT_EQ(parsed.printed, c.printed);
        // A failed text does not stop the datagram: the second one reaches the handler in every
        // row.
        EXPECT_EQ(parsed.calls.size(), 2u);
    }
    // A format error after a failed text prints the format error only.
    const Parsed both = parseExact("0BPT/01/1-BS/01/10SG/001 a/9ABC/", 1, {false});
    // The text before the bad command had failed, yet its line gives way to the error's.
    EXPECT_EQ(both.printed, kFormatError);
}

TEST(Protocol, EveryPrefixOfAMixedDatagramIsSafe)
{
    const std::string full = buildEveryCommand("Hello there");
    const Parsed whole = parseExact(full, 1);
    ASSERT_EQ(whole.status, DatagramStatus::Ok);
    // One call for each command in the mixed datagram that reaches the handler. The number has to
    // follow when buildEveryCommand gains or loses such a command.
    ASSERT_EQ(whole.calls.size(), 15u);
    // Each cut is copied into a buffer of exactly n bytes, so reading one byte past a cut-off
    // field touches memory outside it.
    for (std::size_t n = 0; n < full.size(); ++n) {
        const Parsed part = parseExact(full.substr(0, n), 1);
        // The calls made are always the first ones of the whole datagram.
        ASSERT_LE(part.calls.size(), whole.calls.size());
        // A command that was cut short may end decoding but must not produce a call with half-read
        // values. The size check above also keeps the index within the whole datagram's calls.
        for (std::size_t i = 0; i < part.calls.size(); ++i) ASSERT_EQ(part.calls[i], whole.calls[i]) << n;
    }
}

TEST(Protocol, RandomBytesAreSafe)
{
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(2024);
    RecordingHandler handler;
    // The decoder's results are ignored in these rounds. The test is that it returns at all and,
    // under a sanitizer, that it stays within the buffer.
    for (int round = 0; round < 20; ++round) {
        // 65535 is the largest number the 16-bit length field of UDP can hold.
        std::vector<char> bytes(65535);
        // Half the rounds use only protocol characters, which reach far more of the parser.
        const char alphabet[] = "0123-/ +.9BPTSGX";
        // One is taken off the size so that the literal's closing NUL is not drawn. In the other
        // rounds the cast keeps the low 8 bits of the random number.
        for (char& b : bytes) b = round % 2 ? alphabet[random() % (sizeof alphabet - 1)] : static_cast<char>(random());
        (void)decodeDatagram(bytes.data(), bytes.size(), 3, handler);
    }
    // A run of valid commands fills a whole datagram.
    std::string many;
    while (many.size() + 12 < 65535) many += "30PR/+001.0 +002.0 +003.0/";
    std::vector<char> exact(many.begin(), many.end());
    // Random rounds may have recorded calls, which would upset the count below.
    handler.calls.clear();
    EXPECT_EQ(decodeDatagram(exact.data(), exact.size(), 3, handler), DatagramStatus::Ok);
    // One command takes 26 bytes: 5 for the code and its slash, 20 for three reals with two
    // blanks, and 1 for the closing slash.
    EXPECT_EQ(handler.calls.size(), many.size() / 26);
    // A null buffer must count as an empty datagram, even when the size says 10.
    EXPECT_EQ(decodeDatagram(nullptr, 10, 3, handler), DatagramStatus::Ok);
}

namespace {

// Every call with its values written exactly (reals to 17 digits, texts byte for byte), for
// comparing the decoder's whole behaviour with a transcript made earlier.
class ExactHandler : public CommandHandler {
public:
    std::string calls;

    bool showMessageText(int marker, int base, std::string_view text) override
    {
        add("show %d %d", marker, base);
        addText(text);
        // Bases arrive counted from 0, so 1-BS/03 is the first one refused. A base of 00 arrives
        // as -1 and counts as shown.
        return base < 2;  // as the viewer with two bases: a text beyond them erases
    }
    void applyTextLayout(int marker, int base, const TextLayoutChange& c) override
    {
        if (c.kind == TextLayoutChange::Kind::Position)
            add("textpos %d %d %.17g %.17g %.17g", marker, base, c.x, c.y, c.z);
        else add("textsize %d %d %.17g", marker, base, c.size);
    }
    void setFontFace(int marker, std::string_view faceName) override
    {
        add("face %d", marker);
        addText(faceName);
    }
    void setFontHeight(int marker, int height) override { add("height %d %d", marker, height); }
    void setFontWeight(int marker, int weight) override { add("weight %d %d", marker, weight); }
    void setTextColour(int marker, int r, int g, int b) override { add("colour %d %d %d %d", marker, r, g, b); }
    void applyActionChange(int marker, const ActionChange& c) override
    {
        // All fields are written whatever the kind, so the fixture also pins the values of fields
        // a kind does not use. The kind is written as its number, so reordering the enumerators
        // changes the transcript.
        add("action %d kind %d action %d repeat %d timing %d fps %d flag %d angle %.17g xyz %.17g %.17g %.17g", marker,
            static_cast<int>(c.kind), c.action, c.repeat, c.timing, c.fps, c.flag, c.angle, c.x, c.y, c.z);
        addText(c.partName);
    }
    void setLightPosition(double x, double y, double z) override { add("light %.17g %.17g %.17g", x, y, z); }

private:
    // The attribute lets the compiler check arguments against the format. The hidden this pointer
    // counts as the first parameter, hence 2 and 3.
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        // Holds numbers and short words only; texts of arbitrary length go through addText and so
        // are not cut at 512 bytes.
        char buffer[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        calls += "; ";
        calls += buffer;
    }
    void addText(std::string_view text) { calls += " [" + escaped(text) + "]"; }

public:
    // Public and static because the corpus test escapes the datagram and the console output with
    // it too.
    static std::string escaped(std::string_view bytes)
    {
        std::string out;
        for (const char ch : bytes) {
            // Where char is signed, a byte such as 0x82 would be negative and print as more than
            // two hex digits.
            const auto b = static_cast<unsigned char>(ch);
            // The backslash is escaped as well, so an escape in the transcript cannot be confused
            // with the same characters in the data. A line feed becomes \x0A, which keeps each
            // datagram on one transcript line.
            if (b < 0x20 || b >= 0x7F || b == '\\') {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", b);
                out += hex;
            } else {
                out += ch;
            }
        }
        return out;
    }
};

// Valid commands and broken variants of each: every prefix, and each byte of the command
// replaced by a character that upsets a field (blank, slash, sign, large digit, letter, NUL).
std::vector<std::string> datagramCorpus()
{
    const std::string select = buildMarkerSelect(2) + buildBaseSelect(1);
    const std::vector<std::string> commands = {
        buildMarkerSelect(3),
        buildBaseSelect(2),
        buildBaseSelect(3),
        buildMessageText("Hello"),
        buildMessageText(std::string("a\0b", 3)),
        buildMessageText("\x82\xA0\x82\xA2"),
        buildBaseSelect(3) + buildMessageText("Bye"),  // a base beyond the handler's: erased
        buildTripleCommand("11PR/", std::nullopt, -1.5, 20, 999.9),
        buildTextSize(-0.5),
        buildFontName("IPAGothic"),
        buildFontSize(12),
        buildFontWeight(700),
        buildTextColour(255, 0, 128),
        buildActionChange(3, 2, 1),
        buildActionFps(2, 30),
        buildTripleCommand("22PR/", 4, 12.5, -40, 0.5),
        buildActionDisplay(1, 1),
        buildActionShadow(2, 0),
        buildActionRotation(1, 45, 0, -0.1, 1),
        buildPartDisplay(1, 1, "arm"),
        buildPartDisplay(2, 0, ""),
        buildTripleCommand("30PR/", std::nullopt, 1, 2, 3),
    };
    // Follows each command so the transcript shows whether decoding goes on at the right byte
    // after it.
    const std::string next = buildFontSize(9);
    std::vector<std::string> corpus;
    for (const std::string& command : commands) {
        const std::string whole = select + command + next;
        // Starts after the selections and includes the full length, so both the bare selections
        // and the unbroken datagram are in the corpus.
        for (std::size_t n = select.size(); n <= whole.size(); ++n) corpus.push_back(whole.substr(0, n));
        for (std::size_t i = 0; i < command.size(); ++i)
            for (const char replacement : {' ', '/', '-', '9', 'x', '\0'}) {
                // Putting in the character already there would only give the valid command again.
                if (command[i] == replacement) continue;
                std::string broken = select + command;
                broken[select.size() + i] = replacement;
                corpus.push_back(broken);
            }
        corpus.push_back(command);                         // without selections
        corpus.push_back(buildMarkerSelect(1) + command);  // without a base
    }
    // Selections out of range, codes that are not commands, and the empty datagram.
    for (const char* special : {"",
                                "/",
                                "0BPT/",
                                "0BPT/00/",
                                "0BPT/04/",
                                "0BPT/-1/",
                                "0BPT/ 3/",
                                "0XYZ/02/",
                                "0BPT/2 /",
                                "1-BS/00/14SZ/09/",
                                "0BPT/01/1-BS/00/10SG/001 a/",
                                "0BPT/01/1-BS/-5/11PR/+001.0 +002.0 +003.0/",
                                "0BPT/01/17XX/",
                                "0BPT/01/27XX/",
                                "0BPT/01/31PR/",
                                "30XX/+001.0 +002.0 +003.0/",
                                "4ABC/",
                                "a/",
                                "0BPT/01/1-BS/01/10SG/",
                                "0BPT/01/1-BS/01/10SG/-01 /",
                                "0BPT/01/1-BS/01/10SG/999 abc/",
                                "0BPT/01/13FT/05 abc/",
                                "0BPT/01/14SZ/+5/",
                                "0BPT/01/15WT/  -7/",
                                "0BPT/01/16CL/999 -01 256/",
                                "0BPT/01/20CT/-1 9 x/",
                                "0BPT/01/21FS/00 --/",
                                "0BPT/01/22PR/01 abcdef +1.0.0 ++++++/",
                                "0BPT/01/26OP/01 1 -1 /",
                                "0BPT/01/26OP/01 1 99 a/",
                                "0BPT/01/1-BS/01/10SG/001 a/10SG/001 b/",
                                "0BPT/01/1-BS/03/10SG/001 a/1-BS/01/10SG/001 b/",
                                "0BPT/01/1-BS/01/10SG/001 a/1-BS/03/10SG/001 b/",
                                "0BPT/01/1-BS/03/10SG/001 a/9ABC/",
                                "0BPT/01/1-BS/03/10SG/001 a/14SZ/09/",
                                "0BPT/01/14SZ/09/x",
                                "0BPT/01/14SZ/09/0BPT"})
        corpus.push_back(special);
    // The order is part of the fixture, because the transcript is compared line by line. Adding,
    // removing or moving an entry means recording the fixture again.
    return corpus;
}

// These words are written into the transcript, so rewording one changes the fixture.
const char* statusName(DatagramStatus status)
{
    switch (status) {
        case DatagramStatus::Ok: return "ok";
        case DatagramStatus::FormatError: return "format error";
        case DatagramStatus::Erased: return "erased";
    }
    return "?";
}

// Returns an empty string when the file cannot be opened. The caller takes empty as missing, so an
// empty fixture is reported the same way.
std::string readWholeFile(const std::string& path)
{
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

}  // namespace

// The whole corpus decodes exactly as recorded in the fixture: the same calls with the same
// values, the same status and the same console line. DATAGRAM_CORPUS_OUT=path writes the
// transcript this build gives, to make the fixture again after an intended change.
TEST(Protocol, CorpusDecodesAsRecorded)
{
    std::string transcript;
    for (const std::string& datagram : datagramCorpus()) {
        // A new handler for each datagram keeps its calls on its own line. The copy below has
        // exactly the datagram's size, as in parseExact.
        ExactHandler handler;
        std::vector<char> exact(datagram.begin(), datagram.end());
        testing::internal::CaptureStdout();
        const DatagramStatus status = parseDatagram(exact.data(), exact.size(), 3, handler);
        const std::string printed = testing::internal::GetCapturedStdout();
        transcript += "[" + ExactHandler::escaped(datagram) + "] " + statusName(status) + " [" +
                      ExactHandler::escaped(printed) + "]" + handler.calls + "\n";
    }
    // Written before the comparison, so a run that fails because of an intended change still
    // leaves the new transcript behind.
    if (const char* out = std::getenv("DATAGRAM_CORPUS_OUT")) {
        std::FILE* f = std::fopen(out, "wb");
        ASSERT_NE(f, nullptr) << out;
        std::fwrite(transcript.data(), 1, transcript.size(), f);
        std::fclose(f);
    }
    const std::string expected =
        readWholeFile(std::string(KESTREL_SOURCE_DIR) + "/tests/common/fixtures/datagram_corpus.txt");
    ASSERT_FALSE(expected.empty()) << "tests/common/fixtures/datagram_corpus.txt is missing";
    // Line by line, so a difference names its datagram.
    std::size_t a = 0, b = 0;
    int line = 1;
    while (a < transcript.size() && b < expected.size()) {
        // Transcript lines all end in a line feed, so ae is always found. The fixture may lack its
        // last one; then be is npos, substr takes the rest and b moves to the end.
        const std::size_t ae = transcript.find('\n', a), be = expected.find('\n', b);
        ASSERT_EQ(transcript.substr(a, ae - a), expected.substr(b, be - b)) << "line " << line;
        a = ae + 1;
        b = be == std::string::npos ? expected.size() : be + 1;
        ++line;
    }
    // The loop ends when either side is used up. Both remainders are 0 if the line counts match;
    // otherwise the longer side has bytes left.
    EXPECT_EQ(transcript.size() - a, expected.size() - b) << "the corpus and the fixture differ in length";
}
