/*
 * Reads numeric settings strictly: a value must be a number from end to end and lie within its
 * range, or a line on the console names it and the default stands. The raw text comes from
 * SettingsFile, and the parsers trim it and write their result only on success. The readCheckedInt
 * family returns a usable value whatever the file holds, while checkIntSetting only reports and
 * returns a verdict.
 */
#include "common/setting_values.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Formats like the console shows a number of the key's kind.
std::string numberText(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

void refuse(std::string_view section, std::string_view key, const std::string& value, const std::string& expected,
            const std::string& used)
{
    // The views need not end in a NUL, so each is printed with an explicit length, which printf
    // takes as an int.
    std::printf("Kestrel.ini [%.*s] %.*s=\"%s\" is not %s: the default %s is used\n", static_cast<int>(section.size()),
                section.data(), static_cast<int>(key.size()), key.data(), shownSettingValue(value).c_str(),
                expected.c_str(), used.c_str());
    std::fflush(stdout);
}

}  // namespace

std::string shownSettingValue(std::string_view text)
{
    std::string out;
    // Unsigned, so that a byte from 0x80 up prints as two hex digits and is not sign-extended.
    for (unsigned char c : text) {
        // The backslash is escaped too, so a typed \x41 shows as \x5Cx41 and cannot be mistaken
        // for an escaped byte.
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

bool parseWholeNumber(std::string_view text, long long minimum, long long maximum, long long* value)
{
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Eighteen digits fit in a long long, so the sum below cannot overflow. Leading zeros count
    // towards the limit.
    if (text.empty() || text.size() > 18) return false;
    long long magnitude = 0;
    for (char c : text) {
        if (!isDigit(c)) return false;
        magnitude = magnitude * 10 + (c - '0');
    }
    const long long number = negative ? -magnitude : magnitude;
    if (number < minimum || number > maximum) return false;
    *value = number;
    return true;
}

bool parseDecimalNumber(std::string_view text, double minimum, double maximum, double* value)
{
    text = trimmed(text);
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, while "." and "1e3" fail.
    // This also keeps out the "inf", "nan" and hex forms that strtod would take.
    if (digits == 0 || i != text.size()) return false;
    const double number = std::strtod(std::string(text).c_str(), nullptr);
    // A very long run of digits becomes infinity in strtod and is refused here.
    if (!std::isfinite(number) || number < minimum || number > maximum) return false;
    *value = number;
    return true;
}

int readCheckedInt(const SettingsFile& ini, std::string_view section, std::string_view key, int defaultValue,
                   int minimum, int maximum)
{
    const std::string text = ini.readText(section, key, "");
    long long value = 0;
    // A missing key and a blank value both give the default without a message.
    if (trimmed(text).empty()) return defaultValue;
    // The cast loses nothing, since both bounds are ints.
    if (parseWholeNumber(text, minimum, maximum, &value)) return static_cast<int>(value);
    refuse(section, key, text, "a whole number " + std::to_string(minimum) + ".." + std::to_string(maximum),
           std::to_string(defaultValue));
    return defaultValue;
}

bool checkIntSetting(const SettingsFile& ini, std::string_view section, std::string_view key, long long minimum,
                     long long maximum, const std::string& used, std::initializer_list<long long> alsoAccepted,
                     std::FILE* to)
{
    // A missing key passes, but a key that is present and blank is reported, unlike in
    // readCheckedInt.
    if (!ini.hasKey(section, key)) return true;
    const std::string text = ini.readText(section, key, "");
    long long value = 0;
    if (parseWholeNumber(text, minimum, maximum, &value)) return true;
    // Each extra value is tried as a range of one, so with 0..10 and an extra -1, "-1" passes and
    // "-2" is reported.
    for (long long accepted : alsoAccepted)
        if (parseWholeNumber(text, accepted, accepted, &value)) return true;
    std::fprintf(to, "Kestrel.ini [%.*s] %.*s=\"%s\" is not a whole number %lld..%lld: %s is used\n",
                 static_cast<int>(section.size()), section.data(), static_cast<int>(key.size()), key.data(),
                 shownSettingValue(text).c_str(), minimum, maximum, used.c_str());
    std::fflush(to);
    return false;
}

bool readCheckedSwitch(const SettingsFile& ini, std::string_view section, std::string_view key, bool defaultValue)
{
    const std::string text = ini.readText(section, key, "");
    long long value = 0;
    if (trimmed(text).empty()) return defaultValue;
    if (parseWholeNumber(text, 0, 1, &value)) return value == 1;
    refuse(section, key, text, "0 or 1", defaultValue ? "1" : "0");
    return defaultValue;
}

double readCheckedDecimal(const SettingsFile& ini, std::string_view section, std::string_view key, double defaultValue,
                          double minimum, double maximum)
{
    const std::string text = ini.readText(section, key, "");
    double value = 0.0;
    if (trimmed(text).empty()) return defaultValue;
    if (parseDecimalNumber(text, minimum, maximum, &value)) return value;
    refuse(section, key, text, "a number " + numberText(minimum) + ".." + numberText(maximum),
           numberText(defaultValue));
    return defaultValue;
}
