#include "common/settings.h"

#include "common/console_text.h"
#include "common/cp932_text.h"
#include "common/file_read.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

bool isBlank(unsigned char c)
{
    // 0x1A is the old end-of-file mark, which the Windows reader treats as a blank.
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == 0x1A;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && isBlank(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

unsigned char asciiLower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// The form in which names are compared: ASCII letters in lower case. In a CP932 file the
// second byte of a two-byte character is left alone, since it may look like a letter.
std::string foldName(std::string_view name, bool cp932)
{
    std::string folded(name);
    for (std::size_t i = 0; i < folded.size(); ++i) {
        const auto c = static_cast<unsigned char>(folded[i]);
        if (cp932 && isCp932LeadByte(c)) ++i;
        else folded[i] = static_cast<char>(asciiLower(c));
    }
    return folded;
}

// Whole-buffer UTF-8 check (overlong forms and surrogates count as invalid).
bool isValidUtf8(const unsigned char* s, std::size_t n)
{
    for (std::size_t i = 0; i < n;) {
        const std::size_t len = utf8SequenceLength(s + i, n - i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// A value ends at its first NUL, as a C string would.
std::string_view untilNul(std::string_view s)
{
    const std::size_t nul = s.find('\0');
    return nul == std::string_view::npos ? s : s.substr(0, nul);
}

std::string cutTo(std::string_view s, std::size_t bufferSize)
{
    if (bufferSize == 0) return std::string();
    return std::string(s.substr(0, std::min(s.size(), bufferSize - 1)));
}

// The charset of a file that starts with a UTF-16 byte-order mark; nullptr for any other.
const char* utf16Charset(const unsigned char* bytes, std::size_t length)
{
    if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return "UTF-16LE";
    if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return "UTF-16BE";
    return nullptr;
}

// Largest settings file read: a show of many markers and bases is a few hundred KB.
constexpr FileReadLimit kSettingsFileLimit{std::size_t(16) << 20, OverLimit::refuse};

}  // namespace

std::string buildSettingsPath()
{
    // The path is built by resizing and appending only: GCC 12 in Release reports a false
    // -Wrestrict for assigning a literal to the string here.
    std::string path;
    std::size_t size = 256;
    for (int attempt = 0; attempt < 8; ++attempt, size *= 4) {
        path.assign(size, '\0');
        if (getcwd(path.data(), path.size()) != nullptr) {
            path.resize(std::strlen(path.c_str()));
            break;
        }
        path.clear();
        if (errno != ERANGE) break;
    }
    if (path.empty()) path.push_back('.');
    if (path.back() != '/') path.push_back('/');
    path.append(kSettingsFileName);
    return path;
}

std::string numberedName(std::string_view base, int number) { return std::string(base) + std::to_string(number); }

std::string numberedName(std::string_view first, int firstNumber, std::string_view second, int secondNumber)
{
    return std::string(first) + std::to_string(firstNumber) + std::string(second) + std::to_string(secondNumber);
}

double parseDecimalText(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Gathers "digits.digits" and lets from_chars round it correctly, whatever the locale.
    std::string number;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') number += text[i++];
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::string fraction;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') fraction += text[i++];
        if (!fraction.empty()) number += "." + fraction;
    }
    if (number.empty()) return 0.0;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        // Too large, or so small that it underflows: decide by the first non-zero digit.
        const std::size_t firstNonZero = number.find_first_of("123456789");
        const std::size_t dot = number.find('.');
        const bool large = firstNonZero != std::string::npos && (dot == std::string::npos || firstNonZero < dot);
        value = large ? DBL_MAX : 0.0;
    } else if (ec != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

SettingsFile SettingsFile::fromBytes(const void* data, std::size_t length)
{
    SettingsFile file;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (bytes == nullptr) length = 0;
    // A file saved as UTF-16 (Notepad's "Unicode") is read as the same text in UTF-8; one that
    // does not convert gives no settings (fromPath says so).
    if (const char* charset = utf16Charset(bytes, length)) {
        std::string utf8;
        if (!textToUtf8Strict(std::string_view(reinterpret_cast<const char*>(bytes) + 2, length - 2), charset, utf8))
            return file;
        return fromBytes(utf8.data(), utf8.size());
    }
    std::size_t pos = 0;
    if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) pos = 3;
    file.utf8_ = isValidUtf8(bytes + pos, length - pos);
    const std::string_view all(reinterpret_cast<const char*>(bytes), length);

    const bool cp932 = !file.utf8_;
    Section* current = nullptr;  // nullptr: before any section, or in a repeated section
    while (pos < length) {
        // Lines end in LF, CR LF, or a bare CR (old Mac editors).
        std::size_t end = all.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = length;
        const std::string_view line = trim(all.substr(pos, end - pos));
        pos = end + (end + 1 < length && all[end] == '\r' && all[end + 1] == '\n' ? 2 : 1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            // The name runs to the first ']' (a CP932 trail byte can look like one).
            std::size_t close = line.size();
            for (std::size_t i = 1; i < line.size(); ++i) {
                const auto c = static_cast<unsigned char>(line[i]);
                if (cp932 && isCp932LeadByte(c)) {
                    ++i;
                    continue;
                }
                if (c == ']') {
                    close = i;
                    break;
                }
            }
            const std::string name = foldName(trim(line.substr(1, close - 1)), cp932);
            const auto [it, added] = file.sectionIndex_.emplace(name, file.sections_.size());
            (void)it;
            if (added) {
                file.sections_.emplace_back();
                current = &file.sections_.back();
            } else {
                current = nullptr;  // the first section of a name wins
            }
            continue;
        }
        if (current == nullptr) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        current->entries.emplace(foldName(trim(line.substr(0, eq)), cp932), std::string(value));  // first key wins
    }
    return file;
}

SettingsFile SettingsFile::fromPath(const std::string& path, Failure& failure)
{
    failure.clear();
    auto unusable = [&](const std::string& sentence) {
        failure.set(kSettingsFileName, path, sentence + "; every setting takes its default");
        return SettingsFile();
    };
    const std::string shown = fileNameToUtf8(path);
    std::string bytes;
    const FileReadFailure read = readFileBytes(path.c_str(), bytes, kSettingsFileLimit);
    // A file that cannot be opened (a folder included) is named by its errno; one that opened
    // and then failed, by what went wrong.
    const bool notOpened =
        read.step == FileReadFailure::Step::open || (read.step == FileReadFailure::Step::read && read.error == EISDIR);
    if (notOpened && read.error == ENOENT) return unusable("Kestrel.ini not found at " + shown);
    if (notOpened) return unusable("Kestrel.ini at " + shown + " cannot be read (" + std::strerror(read.error) + ")");
    if (read.failed()) return unusable("Kestrel.ini at " + shown + " " + read.text());
    const auto* start = reinterpret_cast<const unsigned char*>(bytes.data());
    if (const char* charset = utf16Charset(start, bytes.size())) {
        std::string utf8;
        if (!textToUtf8Strict(std::string_view(bytes).substr(2), charset, utf8))
            return unusable("Kestrel.ini at " + shown + " is " + charset + " text that does not convert");
        return fromBytes(utf8.data(), utf8.size());
    }
    return fromBytes(bytes.data(), bytes.size());
}

SettingsFile SettingsFile::fromPath(const std::string& path)
{
    Failure unused;
    return fromPath(path, unused);
}

const std::string* SettingsFile::findValue(std::string_view section, std::string_view key) const
{
    const auto s = sectionIndex_.find(foldName(trim(section), false));
    if (s == sectionIndex_.end()) return nullptr;
    const auto& entries = sections_[s->second].entries;
    const auto e = entries.find(foldName(trim(key), false));
    return e == entries.end() ? nullptr : &e->second;
}

bool SettingsFile::hasKey(std::string_view section, std::string_view key) const
{
    return findValue(section, key) != nullptr;
}

int SettingsFile::readInt(std::string_view section, std::string_view key, int defaultValue) const
{
    const std::string* found = findValue(section, key);
    if (found == nullptr) return defaultValue;
    const std::string_view value = untilNul(*found);
    if (value.empty()) return defaultValue;
    std::size_t i = 0;
    while (i < value.size() && isBlank(static_cast<unsigned char>(value[i]))) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    std::uint32_t result = 0;  // unsigned: overflow wraps instead of being undefined
    while (i < value.size() && value[i] >= '0' && value[i] <= '9')
        result = result * 10u + static_cast<std::uint32_t>(value[i++] - '0');
    if (negative) result = 0u - result;
    return static_cast<int>(result);
}

std::string SettingsFile::readText(std::string_view section, std::string_view key, std::string_view defaultText,
                                   std::size_t bufferSize) const
{
    const std::string* found = findValue(section, key);
    return cutTo(untilNul(found ? std::string_view(*found) : defaultText), bufferSize);
}

std::string SettingsFile::readTextCp932(std::string_view section, std::string_view key,
                                        std::string_view defaultTextUtf8, std::size_t bufferSize) const
{
    if (bufferSize == 0) return std::string();
    const std::string* found = findValue(section, key);
    std::string cp932;
    if (found == nullptr) cp932 = utf8ToCp932Lossy(untilNul(defaultTextUtf8));
    else if (utf8_) cp932 = utf8ToCp932Lossy(untilNul(*found));
    else cp932 = std::string(untilNul(*found));
    return std::string(std::string_view(cp932).substr(0, cp932PrefixLength(cp932, bufferSize - 1)));
}

double SettingsFile::readDecimal(std::string_view section, std::string_view key, std::string_view defaultText) const
{
    return parseDecimalText(readText(section, key, defaultText, kSettingsTextBufferSize));
}

int readSettingsInt(const std::string& path, std::string_view section, std::string_view key, int defaultValue)
{
    return SettingsFile::fromPath(path).readInt(section, key, defaultValue);
}

std::string readSettingsText(const std::string& path, std::string_view section, std::string_view key,
                             std::string_view defaultText, std::size_t bufferSize)
{
    return SettingsFile::fromPath(path).readText(section, key, defaultText, bufferSize);
}

double readSettingsDecimal(const std::string& path, std::string_view section, std::string_view key,
                           std::string_view defaultText)
{
    return SettingsFile::fromPath(path).readDecimal(section, key, defaultText);
}
