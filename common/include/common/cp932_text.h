#pragma once

#include <cstddef>
#include <string_view>

// Code page 932 (Shift-JIS) text: a lead byte 0x81-0x9F or 0xE0-0xFC starts a two-byte character.
bool isCp932LeadByte(unsigned char c);

// What a lead byte that is the last byte of the text counts as when text is cut.
enum class Cp932LoneLead {
    oneByte,       // a character of its own, kept when one byte fits
    keepIfTwoFit,  // a two-byte character: kept only when two bytes would fit
    dropped,       // never kept
};

// Bytes of the character at `at` (1 or 2); a lead byte at the end of the text counts as 1.
std::size_t cp932CharLength(std::string_view text, std::size_t at);

// Length in bytes of the longest prefix of at most maxBytes that does not split a character.
std::size_t cp932PrefixLength(std::string_view text, std::size_t maxBytes,
                              Cp932LoneLead loneLead = Cp932LoneLead::oneByte);
