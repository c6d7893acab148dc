/*
 * Reads the marker detection threshold from the settings, falling back to the default with a
 * console line when the text cannot be parsed.
 */
#include "detect_threshold.h"

#include <cstdio>
#include <string>

#include "common/setting_values.h"
#include "tracking/tracking.h"

int readDetectThreshold(const SettingsFile& ini)
{
    // Read as text, since AUTO is allowed beside numbers.
    const std::string text = ini.readText("MARKER", "THRESHOLD", "");
    if (text.empty()) return kDefaultDetectThreshold;
    int threshold = kDefaultDetectThreshold;
    if (parseThresholdText(text.c_str(), &threshold) < 0) {
        std::printf(
            "Kestrel.ini [MARKER] THRESHOLD=\"%s\" is neither a number 0..255 nor AUTO: the default %d is used\n",
            shownSettingValue(text).c_str(), kDefaultDetectThreshold);
        std::fflush(stdout);
        return kDefaultDetectThreshold;
    }
    return threshold;
}
