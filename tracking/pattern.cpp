/*
 * Converts marker patterns between their text form and the brightness array, and builds the four
 * orientations from one upright image. Reading and writing walk the values in the same order,
 * orientation, channel, row, then column, so text from patternFormat parses back to the same
 * pattern. patternSave formats the whole text in memory before writing it. Parsing reports failure
 * through the caller's record, while saving prints to stderr.
 */
#include "tracking/tracking.h"

#include <cerrno>
#include <cstring>
#include <fstream>

int patternParse(const char* text, std::size_t length, Pattern* out, Failure& failure)
{
    auto fail = [&](const std::string& why) {
        failure.set("pattern", "", why);
        return -1;
    };
    if (!text) return fail("no data");
    // Filled locally and copied out only after the last value, so a failed parse leaves the
    // caller's pattern untouched.
    Pattern p;
    std::size_t at = 0;
    int line = 1;
    constexpr int kValues = 4 * 3 * 16 * 16;
    for (int n = 0; n < kValues; ++n) {
        while (at < length && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n' ||
                               text[at] == '\v' || text[at] == '\f')) {
            if (text[at] == '\n') ++line;
            ++at;
        }
        if (at >= length)
            return fail("line " + std::to_string(line) + ": data ends after " + std::to_string(n) + " of " +
                        std::to_string(kValues) + " values");
        if (text[at] < '0' || text[at] > '9') return fail("line " + std::to_string(line) + ": not a number");
        int value = 0;
        while (at < length && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + (text[at] - '0');
            // Checked after each digit, so a long run of digits is refused before value can
            // overflow.
            if (value > 255) return fail("line " + std::to_string(line) + ": value above 255");
            ++at;
        }
        // A number must end at a blank or at the end of the data, so "12a" and "1.5" are refused.
        if (at < length && !(text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n' ||
                             text[at] == '\v' || text[at] == '\f'))
            return fail("line " + std::to_string(line) + ": not a number");
        // For n = 1000 this gives orientation 1, channel 0, row 14, column 8.
        const int orientation = n / 768, channel = (n / 256) % 3, row = (n / 16) % 16, column = n % 16;
        p.brightness[orientation][channel][row][column] = static_cast<std::uint8_t>(value);
    }
    if (out) *out = p;
    return 0;
}

Pattern patternFromUpright(const std::uint8_t bgr[16][16][3])
{
    Pattern p;
    for (int ch = 0; ch < 3; ++ch)
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) p.brightness[0][ch][r][c] = bgr[r][c][ch];
    // Each turn reads the one before it, so o must ascend; the upright top-right cell [0][15]
    // lands at [0][0].
    for (int o = 1; o < 4; ++o)
        for (int ch = 0; ch < 3; ++ch)
            for (int r = 0; r < 16; ++r)
                for (int c = 0; c < 16; ++c) p.brightness[o][ch][r][c] = p.brightness[o - 1][ch][c][15 - r];
    return p;
}

std::string patternFormat(const Pattern& pattern)
{
    std::string text;
    text.reserve(4 * 3 * 16 * 16 * 4 + 64);
    char buffer[8];
    for (int o = 0; o < 4; ++o) {
        for (int ch = 0; ch < 3; ++ch)
            for (int r = 0; r < 16; ++r) {
                for (int c = 0; c < 16; ++c) {
                    // Width 4 leaves a blank before even 255, which keeps neighbouring values
                    // apart for the parser.
                    std::snprintf(buffer, sizeof buffer, "%4d", pattern.brightness[o][ch][r][c]);
                    text += buffer;
                }
                text += '\n';
            }
        text += '\n';
    }
    return text;
}

int patternSave(const char* path, const Pattern& pattern)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::fprintf(stderr, "tracking: pattern file \"%s\": cannot create (%s)\n", path, std::strerror(errno));
        return -1;
    }
    const std::string text = patternFormat(pattern);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a late write error shows in the check below.
    out.close();
    if (!out) {
        std::fprintf(stderr, "tracking: pattern file \"%s\": write failed\n", path);
        return -1;
    }
    return 0;
}
