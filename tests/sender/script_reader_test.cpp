#include "sender/script_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> piecesOf(std::string bytes, std::size_t maxChars)
{
    std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    EXPECT_NE(file, nullptr);
    ScriptPieceReader reader(file);
    std::vector<std::string> pieces;
    std::string piece;
    while (reader.next(maxChars, piece) && pieces.size() < 1000)
        pieces.push_back(piece);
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
    const std::vector<Case> cases = {
        {"", 29, {}},
        {"1000\nabc\n", 29, {"1000\n", "abc\n"}},
        {"last line without end", 29, {"last line without end"}},
        {line29 + "\n", 29, {line29, "\n"}},
        {line40 + "\n", 29, {std::string(29, 'b'), std::string(11, 'c') + "\n"}},
        {"ab\r\ncd\r\n", 29, {"ab\n", "cd\n"}},
        {"a\rb\n", 29, {"a\rb\n"}},           // a lone carriage return stays
        {"ab\r", 29, {"ab\r"}},
        {"abcd\r\n", 4, {"abcd", "\n"}},       // CR LF counts as one character
        {"\n\n", 1, {"\n", "\n"}},
        {std::string("a\0b\ncd\n", 7), 29, {"a", "cd\n"}},  // text ends at a NUL
    };
    for (const Case& c : cases)
        EXPECT_EQ(piecesOf(c.bytes, c.maxChars), c.pieces) << c.bytes;
}

TEST(ScriptPieceReader, CommentAndEmptyPiecesAreSkipped)
{
    EXPECT_TRUE(isSkippedPiece(""));
    EXPECT_TRUE(isSkippedPiece("# demo\n"));
    EXPECT_TRUE(isSkippedPiece("\n"));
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
    const Case cases[] = {
        {"1000\n", 1000},   {"0\n", 0},        {"250 ms\n", 250},   {"  \t42\n", 42},
        {"+7", 7},          {"-5\n", -5},      {"abc\n", 0},        {"10SG/003 abc/\n", 10},
        {"- 5\n", 0},       {"", 0},           {"99999999999999999999\n", 2147483647},
        {"-99999999999999999999\n", -2147483647 - 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(delayLineValue(c.line), c.value) << c.line;
}
