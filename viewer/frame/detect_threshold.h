#pragma once

// The detection threshold of the viewer: [MARKER] THRESHOLD in Kestrel.ini, optional.

#include "common/settings.h"

inline constexpr int kDefaultDetectThreshold = 100;

// A whole number 0..255 (a fixed threshold) or AUTO in any case (kThresholdAuto: chosen
// region by region). Absent or empty: 100. Anything else is refused with one console line
// naming the key and the value, and 100 is used.
int readDetectThreshold(const SettingsFile& ini);
