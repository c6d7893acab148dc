/*
 * Checks how the bytes of a script become pieces to play, without starting Plover. Two helpers
 * present a string as a file in memory and pull pieces until the reader reports the end, one for
 * the plain byte reader and one for the UTF-8 reader with its refusals. The remaining tests call
 * the helper functions directly: which pieces are skipped, what delay a line means, which encoding
 * a script has and how counted lengths are corrected. The UTF-8 reader is held to the pieces that
 * the CP932 form of the same script would give.
 */
#include "script_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The string is taken by value because fmemopen works on a writable buffer, which must live as
// long as the file.
std::vector<std::string> piecesOf(std::string bytes, std::size_t maxChars)
{
    std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    EXPECT_NE(file, nullptr);
    ScriptPieceReader reader(file);
    // The loop stops at 1000 pieces, so a reader that never reports its end fails the comparison
    // instead of hanging the test.
    std::vector<std::string> pieces;
    std::string piece;
    while (reader.next(maxChars, piece) && pieces.size() < 1000) pieces.push_back(piece);
    std::fclose(file);
    return pieces;
}

}  // namespace

TEST(ScriptPieceReader, SplitsLinesAndLongLines)
{
    struct Case {
        std::string bytes;
        std::size_t maxChars;
        std::vector<std::string> pieces;
    };
    const std::string line29(29, 'a');
    const std::string line40 = std::string(29, 'b') + std::string(11, 'c');
    // The line feed counts towards the limit: 29 letters fill a piece and leave "\n" as the next
    // one. CR is dropped only directly before LF. At a NUL the rest of the line is lost, so "b"
    // never appears and the next piece is "cd". That string is built with an explicit length of 7,
    // since a plain literal would end at the NUL.
    const std::vector<Case> cases = {
        {"", 29, {}},
        {"1000\nabc\n", 29, {"1000\n", "abc\n"}},
        {"last line without end", 29, {"last line without end"}},
        {line29 + "\n", 29, {line29, "\n"}},
        {line40 + "\n", 29, {std::string(29, 'b'), std::string(11, 'c') + "\n"}},
        {"ab\r\ncd\r\n", 29, {"ab\n", "cd\n"}},
        {"a\rb\n", 29, {"a\rb\n"}},  // a lone carriage return stays
        {"ab\r", 29, {"ab\r"}},
        {"abcd\r\n", 4, {"abcd", "\n"}},  // CR LF counts as one character
        {"\n\n", 1, {"\n", "\n"}},
        {std::string("a\0b\ncd\n", 7), 29, {"a", "cd\n"}},  // text ends at a NUL
    };
    for (const Case& c : cases) EXPECT_EQ(piecesOf(c.bytes, c.maxChars), c.pieces) << c.bytes;
}

TEST(ScriptPieceReader, CommentAndEmptyPiecesAreSkipped)
{
    EXPECT_TRUE(isSkippedPiece(""));
    EXPECT_TRUE(isSkippedPiece("# demo\n"));
    EXPECT_TRUE(isSkippedPiece("\n"));
    // Only an empty piece, a line feed or a "#" in first place is skipped; a line of blanks stays
    // and counts as a delay of 0.
    EXPECT_FALSE(isSkippedPiece(" \n"));
    EXPECT_FALSE(isSkippedPiece("  "));
    EXPECT_FALSE(isSkippedPiece("0\n"));
}

TEST(ScriptPieceReader, DelayLineValue)
{
    struct Case {
        const char* line;
        int value;
    };
    // Leading blanks, one sign and the digits after it are read, and the rest is ignored. The sign
    // must touch the digits, so "- 5" gives 0. Values beyond an int stop at its limits instead of
    // wrapping. The smallest int is written as a subtraction because 2147483648 itself does not
    // fit an int.
    const Case cases[] = {
        {"1000\n", 1000},
        {"0\n", 0},
        {"250 ms\n", 250},
        {"  \t42\n", 42},
        {"+7", 7},
        {"-5\n", -5},
        {"abc\n", 0},
        {"10SG/003 abc/\n", 10},
        {"- 5\n", 0},
        {"", 0},
        {"99999999999999999999\n", 2147483647},
        {"-99999999999999999999\n", -2147483647 - 1},
    };
    for (const Case& c : cases) EXPECT_EQ(delayLineValue(c.line), c.value) << c.line;
}

namespace {

const std::string kHello = "こんにちは";                                     // UTF-8: 15 bytes, 5 characters
const std::string kHelloCp932 = "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd";  // 10 bytes

struct Utf8Piece {
    std::string text;
    // Line number within the script, or 0 if the piece was not refused.
    int refusedLine;
};

// A refused piece is still handed out and does not end the loop, so its line number is kept beside
// its text.
std::vector<Utf8Piece> utf8PiecesOf(std::string bytes, std::size_t maxChars)
{
    std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    EXPECT_NE(file, nullptr);
    Utf8ScriptPieceReader reader(file);
    std::vector<Utf8Piece> pieces;
    std::string piece;
    ScriptRefusal refusal;
    while (reader.next(maxChars, piece, refusal) && pieces.size() < 1000) pieces.push_back({piece, refusal.line});
    std::fclose(file);
    return pieces;
}

}  // namespace

TEST(ScriptEncoding, Utf8OnlyWhenValidAndNotPlainAscii)
{
    // Plain ASCII is the same in both encodings and counts as bytes. One malformed sequence is
    // enough to rule out UTF-8. The byte-order mark stands in a literal of its own because a hex
    // escape would otherwise take in the "0" that follows it.
    const struct {
        std::string bytes;
        ScriptEncoding encoding;
    } cases[] = {
        {"", ScriptEncoding::Bytes},
        {"0\n0BPT/01/14SZ/20/\n", ScriptEncoding::Bytes},
        {"0\n10SG/005 " + kHello + "/\n", ScriptEncoding::Utf8},
        {"\xEF\xBB\xBF"
         "0\n0BPT/01/14SZ/20/\n",
         ScriptEncoding::Utf8},  // a mark alone says UTF-8
        {"0\n10SG/010 " + kHelloCp932 + "/\n", ScriptEncoding::Bytes},
        {"\xE3\x81", ScriptEncoding::Bytes},  // cut in the middle of a character
        {"\xC0\xAF", ScriptEncoding::Bytes},  // overlong form
    };
    for (const auto& c : cases) EXPECT_EQ(detectScriptEncoding(c.bytes), c.encoding) << c.bytes;
}

TEST(ScriptEncoding, FileIsScannedAndRewound)
{
    // Long enough that a character crosses the scan's 64 KiB chunks.
    std::string bytes = std::string(65535, '#') + kHello + "\n";
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    // The first chunk ends after one byte of a three-byte character. A scan that judged each chunk
    // by itself would take that for a cut character and answer Bytes.
    EXPECT_EQ(detectScriptEncoding(file), ScriptEncoding::Utf8);
    // The scan must leave the position at the start, or the reader that follows would find nothing
    // left.
    EXPECT_EQ(std::ftell(file), 0);
    std::fclose(file);
}

TEST(CountedTextLengths, AnyReadingOfTheLengthBecomesTheCp932Length)
{
    const std::string fixed = "0BPT/01/1-BS/01/";
    // In 13FT the five characters of the font name take 2+2+1+2+2 = 9 CP932 bytes, so 05 becomes
    // 09. In the line with several commands, "a/b" is 3 in every reading and stays, while the
    // second text goes from 2 characters to 4 bytes. Delay lines and comments come back unchanged,
    // even when a comment looks like a command.
    const struct {
        std::string line;
        std::string fitted;
    } cases[] = {
        {fixed + "10SG/005 " + kHello + "/\n", fixed + "10SG/010 " + kHello + "/\n"},  // characters
        {fixed + "10SG/015 " + kHello + "/\n", fixed + "10SG/010 " + kHello + "/\n"},  // UTF-8 bytes
        {fixed + "10SG/010 " + kHello + "/\n", fixed + "10SG/010 " + kHello + "/\n"},  // CP932 bytes
        {fixed + "10SG/007 " + kHello + "/\n", fixed + "10SG/007 " + kHello + "/\n"},  // fits none: as written
        {"0BPT/01/13FT/05 ＭＳ 明朝/", "0BPT/01/13FT/09 ＭＳ 明朝/"},
        {"0BPT/01/26OP/01 1 02 腕/", "0BPT/01/26OP/01 1 02 腕/"},
        {"0BPT/01/26OP/01 1 03 腕/", "0BPT/01/26OP/01 1 02 腕/"},
        // Every command of the line is walked; the text may hold "/" and blanks.
        {fixed + "10SG/003 a/b/14SZ/20/1-BS/02/10SG/002 ねこ/", fixed + "10SG/003 a/b/14SZ/20/1-BS/02/10SG/004 ねこ/"},
        // A length whose CP932 value needs more digits than its field is left alone.
        {"0BPT/01/13FT/60 " +
             [] {
                 // Sixty of these characters take 120 CP932 bytes, three digits for a field of
                 // two, so the 60 stays as written.
                 std::string s;
                 for (int i = 0; i < 60; ++i) s += "あ";
                 return s;
             }() +
             "/",
         "0BPT/01/13FT/60 " +
             [] {
                 std::string s;
                 for (int i = 0; i < 60; ++i) s += "あ";
                 return s;
             }() +
             "/"},
        {"1000\n", "1000\n"},
        {"# 10SG/005 " + kHello + "/\n", "# 10SG/005 " + kHello + "/\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(fitCountedTextLengths(c.line), c.fitted) << c.line;
}

TEST(Utf8ScriptPieceReader, GivesTheCp932PiecesOfTheSameScript)
{
    const std::string command = "0BPT/01/1-BS/01/10SG/005 " + kHello + "/\n";
    const std::string sent = "0BPT/01/1-BS/01/10SG/010 " + kHelloCp932 + "/\n";  // 37 bytes
    // The limit counts CP932 bytes. The command has 25 bytes before the text, so 29 leaves room
    // for two characters; a limit of 30 would end inside the third, and the piece stops at 29 as
    // well. The other 8 bytes are three characters, "/" and the line feed. A refused piece comes
    // back in its UTF-8 form with the number of its script line.
    const struct {
        const char* name;
        std::string bytes;
        std::size_t maxChars;
        std::vector<std::string> pieces;
        int refusedLine;  // of the refused piece, 0 when none
    } cases[] = {
        {"plain", "0\n" + command, 99, {"0\n", sent}, 0},
        {"byte-order mark and CR LF",
         "\xEF\xBB\xBF"
         "250\r\n" +
             command,
         99,
         {"250\n", sent},
         0},
        {"a long line is cut as its CP932 form would be",
         "0\n" + command,
         29,
         {"0\n", sent.substr(0, 29), sent.substr(29)},
         0},
        {"a piece never splits a character", "0\n" + command, 30, {"0\n", sent.substr(0, 29), sent.substr(29)}, 0},
        {"a character without CP932 form refuses its line",
         "0\n10SG/001 😀/\n0\n",
         99,
         {"0\n", "10SG/001 😀/\n", "0\n"},
         2},
        {"a NUL ends its piece", std::string("0\n10SG/001 \0/\n", 14), 99, {"0\n", "10SG/001 "}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Utf8Piece> pieces = utf8PiecesOf(c.bytes, c.maxChars);
        std::vector<std::string> texts;
        int refused = 0;
        for (const Utf8Piece& p : pieces) {
            texts.push_back(p.text);
            // Keeps the number over the pieces that follow, which report 0; no case here has more
            // than one refused line.
            if (p.refusedLine != 0) refused = p.refusedLine;
        }
        EXPECT_EQ(texts, c.pieces);
        EXPECT_EQ(refused, c.refusedLine);
    }
}
