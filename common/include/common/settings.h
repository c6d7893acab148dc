#pragma once

// Reader of Kestrel.ini, the settings file both programs share.
//
// The file is a Windows profile ("ini") file and reads with the results of the Windows
// profile functions: section and key names compare case-insensitively (ASCII); blanks
// around names and values are trimmed; one pair of enclosing quotes (" or ') is stripped
// from a value; the first matching section and the first matching key in it win; lines
// whose first non-blank byte is ';' are comments; lines end in LF or CR LF; a UTF-8
// byte-order mark is skipped. A key written with an empty value ("KEY=") is present and
// reads as an empty text; the integer reader gives its default for it.
//
// Values are bytes as the file holds them. A file that is valid UTF-8 is taken as UTF-8,
// any other as CP932; readTextCp932 gives a value in CP932 whichever the file is.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/failure.h"

inline constexpr const char* kSettingsFileName = "Kestrel.ini";

// Buffer size, in bytes, of a text value unless the caller says otherwise; a value is
// cut to bufferSize - 1 bytes.
inline constexpr std::size_t kSettingsTextBufferSize = 260;

// The settings path: the current working directory, "/", "Kestrel.ini".
std::string buildSettingsPath();

// "%s%d": numberedName("FILE_PAT", 3) is "FILE_PAT3".
std::string numberedName(std::string_view base, int number);
// "%s%d%s%d": numberedName("MODEL", 2, "_ACTION", 1) is "MODEL2_ACTION1".
std::string numberedName(std::string_view first, int firstNumber, std::string_view second, int secondNumber);

// Optional sign, integer digits, then after '.' the fraction digits; the sign applies to
// the whole value ("-0.5" is -0.5). Leading blanks are skipped; reading stops at the first
// byte that does not fit; a text without digits reads 0. Values beyond the range of a
// double read as the largest finite double of that sign.
double parseDecimalText(std::string_view text);

class SettingsFile {
public:
    // A file with no content: every key reads its default.
    SettingsFile() = default;

    // Parses the bytes of a settings file. Any bytes are accepted.
    static SettingsFile fromBytes(const void* data, std::size_t length);
    // Reads the file at path, opening it once; a file that is missing or cannot be read gives
    // an empty SettingsFile (every key reads its default) and fills failure: {"Kestrel.ini",
    // path, a line (UTF-8, no line end) that names the path and says that every setting takes
    // its default, e.g. "Kestrel.ini not found at /dir/Kestrel.ini; every setting takes its
    // default"}. The programs print that line after their name.
    static SettingsFile fromPath(const std::string& path, Failure& failure);
    // The same for a caller that does not say why a file gave nothing.
    static SettingsFile fromPath(const std::string& path);

    // Leading decimal integer of the value (optional sign; wraps modulo 2^32 like the
    // Windows reader), 0 when the value has no digits; defaultValue when the section or
    // key is missing or the value is empty.
    int readInt(std::string_view section, std::string_view key, int defaultValue) const;

    // The value's bytes, or defaultText when the key is missing, cut to bufferSize - 1
    // bytes (bufferSize 0 gives ""). A value ends at its first NUL byte.
    std::string readText(std::string_view section, std::string_view key, std::string_view defaultText,
                         std::size_t bufferSize = kSettingsTextBufferSize) const;

    // Like readText, but the result is CP932: a value of a UTF-8 file is converted (a
    // character with no CP932 form becomes '?'), a value of a CP932 file is kept as it is,
    // and the default, a UTF-8 text, is converted. The cut to bufferSize - 1 bytes never
    // splits a two-byte character.
    std::string readTextCp932(std::string_view section, std::string_view key, std::string_view defaultTextUtf8,
                              std::size_t bufferSize = kSettingsTextBufferSize) const;

    // The value read as text (260-byte buffer) and converted with parseDecimalText;
    // defaultText when the key is missing.
    double readDecimal(std::string_view section, std::string_view key, std::string_view defaultText) const;

    // True when the bytes were valid UTF-8 (so also for pure ASCII files), false for CP932.
    bool isUtf8() const { return utf8_; }

    // True when the value is present in the file (even when empty).
    bool hasKey(std::string_view section, std::string_view key) const;

private:
    struct Section {
        std::unordered_map<std::string, std::string> entries;  // folded key -> value
    };

    const std::string* findValue(std::string_view section, std::string_view key) const;

    std::vector<Section> sections_;
    std::unordered_map<std::string, std::size_t> sectionIndex_;  // folded name -> index in sections_
    bool utf8_ = true;
};

// The same readers through a path, for code that reads the file key by key; each call
// reads the file anew. A missing file gives the defaults.
int readSettingsInt(const std::string& path, std::string_view section, std::string_view key, int defaultValue);
std::string readSettingsText(const std::string& path, std::string_view section, std::string_view key,
                             std::string_view defaultText, std::size_t bufferSize = kSettingsTextBufferSize);
double readSettingsDecimal(const std::string& path, std::string_view section, std::string_view key,
                           std::string_view defaultText);
