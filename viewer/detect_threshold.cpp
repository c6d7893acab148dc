/*
 * Reads the marker detection threshold from the settings. An absent or empty value quietly gives
 * the default; text that parseThresholdText refuses gives it too, after a console line quoting the
 * text.
 */
#include "detect_threshold.h"

#include <cstdio>
#include <string>

#include "tracking/tracking.h"

namespace {

// The value as the console can show it whatever its encoding: other bytes than printable
// ASCII as \xNN.
std::string shown(const std::string& text)
{
    std::string out;
    // Unsigned, so that byte 0xE9 prints as \xE9 and not sign-extended. The backslash is escaped
    // as \x5C, which keeps it distinct from an escape.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

}  // namespace

int readDetectThreshold(const SettingsFile& ini)
{
    const std::string text = ini.readText("MARKER", "THRESHOLD", "");
    if (text.empty()) return kDefaultDetectThreshold;
    int threshold = kDefaultDetectThreshold;
    if (parseThresholdText(text.c_str(), &threshold) < 0) {
        std::printf(
            "Kestrel.ini [MARKER] THRESHOLD=\"%s\" is neither a number 0..255 nor AUTO: the default %d is used\n",
            shown(text).c_str(), kDefaultDetectThreshold);
        std::fflush(stdout);
        return kDefaultDetectThreshold;
    }
    return threshold;
}

int readDetectThreshold(const char* settingsPath) { return readDetectThreshold(SettingsFile::fromPath(settingsPath)); }
