/*
 * Checks how CP932 text is measured and cut on character boundaries, where a character takes one
 * or two bytes and its first byte decides which. One table walks the edges of the lead-byte
 * ranges, another cuts strings at byte limits, and the last test measures a lead byte that has no
 * trail byte after it.
 */
#include "common/cp932_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LeadEdge {
    unsigned char byte;
    bool lead;
};

// Both ends of both lead-byte ranges and the bytes just outside them.
constexpr LeadEdge kLeadEdges[] = {
    {0x80, false}, {0x81, true}, {0x9F, true}, {0xA0, false}, {0xDF, false}, {0xE0, true}, {0xFC, true}, {0xFD, false},
};

TEST(Cp932Text, LeadByteRangeEdges)
{
    for (const LeadEdge& edge : kLeadEdges) {
        SCOPED_TRACE(static_cast<int>(edge.byte));
        EXPECT_EQ(isCp932LeadByte(edge.byte), edge.lead);
        // The cast is needed because braces reject narrowing from unsigned char. Two bytes follow
        // the edge byte, so a lead byte has a trail.
        const std::string text{static_cast<char>(edge.byte), 'x', 'y'};
        EXPECT_EQ(cp932CharLength(text, 0), edge.lead ? 2u : 1u);
        // A cut after one byte keeps a single-byte character and leaves a two-byte one out whole.
        EXPECT_EQ(cp932PrefixLength(text, 1), edge.lead ? 0u : 1u);
        // Two bytes hold either one whole two-byte character or two single-byte ones.
        EXPECT_EQ(cp932PrefixLength(text, 2), 2u);
    }
}

struct CutCase {
    const char* name;
    std::string text;
    // May exceed the text's size: a limit of 10 on four bytes gives 4.
    std::size_t maxBytes;
    // Matters only when the text ends in a lead byte: "a\x82" with limit 3 gives 2 under
    // keepIfTwoFit but 1 under dropped.
    Cp932LoneLead loneLead;
    std::size_t expected;
};

TEST(Cp932Text, PrefixCuts)
{
    using L = Cp932LoneLead;
    const std::string kana = "\x82\xA0";  // one two-byte character
    const CutCase cases[] = {
        {"empty text", "", 5, L::oneByte, 0},
        {"cut at 0", "ab", 0, L::oneByte, 0},
        {"cut at 0 before a lead byte", kana, 0, L::oneByte, 0},
        {"cut at 1 of ASCII", "ab", 1, L::oneByte, 1},
        {"cut at 1 inside a character", kana + "b", 1, L::oneByte, 0},
        {"cut just before a lead byte", "a" + kana, 1, L::oneByte, 1},
        {"cut that would split the character", "a" + kana, 2, L::oneByte, 1},
        {"cut just after a two-byte character", "a" + kana + "b", 3, L::oneByte, 3},
        {"room for everything", "a" + kana + "b", 10, L::oneByte, 4},
        {"trail byte that looks like a lead byte",
         "\x81\x81"
         "a",
         2, L::oneByte, 2},
        {"lone lead byte at the end: one byte", "a\x82", 2, L::oneByte, 2},
        {"lone lead byte at the end: two bytes do not fit", "a\x82", 2, L::keepIfTwoFit, 1},
        {"lone lead byte at the end: two bytes fit", "a\x82", 3, L::keepIfTwoFit, 2},
        {"lone lead byte at the end: dropped", "a\x82", 3, L::dropped, 1},
        {"lone lead byte alone: dropped", "\xE0", 5, L::dropped, 0},
        {"lead byte before the end is not lone", kana, 2, L::dropped, 2},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cp932PrefixLength(c.text, c.maxBytes, c.loneLead), c.expected);
    }
}

TEST(Cp932Text, LoneLeadByteCountsAsOneByte)
{
    // Offset 1 is the last byte, so a length of 2 would step past the end.
    EXPECT_EQ(cp932CharLength("a\x82", 1), 1u);
    EXPECT_EQ(cp932CharLength("\x82\xA0", 0), 2u);
}

}  // namespace
