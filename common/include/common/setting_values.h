#pragma once

// Optional Kestrel.ini keys read strictly: a value that is not what the key takes is refused
// with one console line naming the key, the value as written and what is used instead, e.g.
//   Kestrel.ini [MARKER] HOLD_MS="abc" is not a whole number 0..60000: the default 0 is used
// An absent or empty key gives the default without a line.

#include <string>
#include <string_view>

#include "common/settings.h"

// The value as the console can show it whatever its encoding: bytes other than printable
// ASCII (and the backslash) as \xNN.
std::string shownSettingValue(std::string_view text);

// A whole number (optional sign, digits, blanks around) within minimum..maximum.
int readCheckedInt(const SettingsFile& ini, std::string_view section, std::string_view key, int defaultValue,
                   int minimum, int maximum);

// A switch: 0 or 1.
bool readCheckedSwitch(const SettingsFile& ini, std::string_view section, std::string_view key, bool defaultValue);

// A decimal number (optional sign, digits, an optional fraction) within minimum..maximum.
double readCheckedDecimal(const SettingsFile& ini, std::string_view section, std::string_view key, double defaultValue,
                          double minimum, double maximum);

// The parsers behind the readers, for values that come from elsewhere (tool options): false
// when the text is not entirely such a number or lies outside the range.
bool parseWholeNumber(std::string_view text, long long minimum, long long maximum, long long* value);
bool parseDecimalNumber(std::string_view text, double minimum, double maximum, double* value);
