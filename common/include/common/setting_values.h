#pragma once

// Optional Kestrel.ini keys read strictly: a value that is not what the key takes is refused
// with one console line naming the key, the value as written and what is used instead, e.g.
//   Kestrel.ini [MARKER] HOLD_MS="abc" is not a whole number 0..60000: the default 0 is used
// An absent or empty key gives the default without a line.

#include <cstdio>
#include <initializer_list>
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

// For a key whose value stays what the integer reader gives (keys older than these readers):
// when the key is present and its text is not a whole number within minimum..maximum (nor
// one of `alsoAccepted`), one line naming the key, the value as written and `used` (what the
// program goes on with), e.g.
//   Kestrel.ini [DEBUG] SHOW_MARKERS="yes" is not a whole number 0..1: 0 (off) is used
// Returns false when the line was printed (to `to`).
bool checkIntSetting(const SettingsFile& ini, std::string_view section, std::string_view key, long long minimum,
                     long long maximum, const std::string& used, std::initializer_list<long long> alsoAccepted = {},
                     std::FILE* to = stdout);

// The parsers behind the readers, for values that come from elsewhere (tool options): false
// when the text is not entirely such a number or lies outside the range.
bool parseWholeNumber(std::string_view text, long long minimum, long long maximum, long long* value);
bool parseDecimalNumber(std::string_view text, double minimum, double maximum, double* value);
