/*
 * Measures CP932 text in whole characters, walking from the start because a trail byte can look
 * like a lead byte.
 */
#include "common/cp932_text.h"

bool isCp932LeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

std::size_t cp932CharLength(std::string_view text, std::size_t at)
{
    return isCp932LeadByte(static_cast<unsigned char>(text[at])) && at + 1 < text.size() ? 2 : 1;
}

std::size_t cp932PrefixLength(std::string_view text, std::size_t maxBytes, Cp932LoneLead loneLead)
{
    std::size_t end = 0;
    while (end < text.size()) {
        std::size_t width = cp932CharLength(text, end);
        if (end + 1 == text.size() && isCp932LeadByte(static_cast<unsigned char>(text[end]))) {
            if (loneLead == Cp932LoneLead::dropped) break;
            // A lead byte ending the text has width 1 but is charged as two here: at end 9 it
            // needs maxBytes 11.
            if (loneLead == Cp932LoneLead::keepIfTwoFit && end + 2 > maxBytes) break;
        }
        if (end + width > maxBytes) break;
        end += width;
    }
    return end;
}
