#include "common/console_text.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <vector>

namespace {

// The console's charset: the locale's, found at its first use, or the one a test set.
std::mutex charsetMutex;
std::string activeCharset;  // guarded by charsetMutex; "" until it is known

std::string consoleCharsetForCodeset(std::string_view codeset)
{
    std::string upper(codeset);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The C/POSIX locale names plain ASCII, which means "no charset given".
    if (upper.empty() || upper == "ANSI_X3.4-1968" || upper == "ASCII" || upper == "US-ASCII") return "UTF-8";
    // A Shift-JIS terminal is a Windows-style one: CP932 has the characters plain Shift-JIS
    // lacks (the full-width tilde of the prompts, NEC and IBM extensions) at the same bytes.
    for (const char* name : {"SHIFT_JIS", "SHIFT-JIS", "SJIS", "MS_KANJI", "CSSHIFTJIS", "WINDOWS-31J", "CP932"})
        if (upper == name) return "CP932";
    return std::string(codeset);
}

std::string localeCharset()
{
    // newlocale leaves the process locale alone: the programs never call setlocale.
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) loc = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    std::string name;
    if (loc != static_cast<locale_t>(nullptr)) {
        const char* codeset = nl_langinfo_l(CODESET, loc);
        if (codeset != nullptr) name = codeset;
        freelocale(loc);
    }
    return consoleCharsetForCodeset(name);
}

// Asking the locale reads the environment and locale files: it is done once, not per line.
std::string consoleCharset()
{
    std::lock_guard<std::mutex> lock(charsetMutex);
    if (activeCharset.empty()) activeCharset = localeCharset();
    return activeCharset;
}

void appendEscape(std::string& out, unsigned char byte)
{
    static const char hex[] = "0123456789ABCDEF";
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 15];
}

// Open conversion descriptors, kept per thread (a descriptor must not be shared between
// threads) and per pair of charsets, since opening one costs far more than a conversion.
class ConverterCache {
public:
    ~ConverterCache()
    {
        for (Slot& slot : slots_)
            if (slot.cd != invalid()) iconv_close(slot.cd);
    }
    iconv_t get(const char* to, const char* from)
    {
        for (Slot& slot : slots_)
            if (slot.to == to && slot.from == from) {
                if (slot.cd != invalid())
                    iconv(slot.cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
                return slot.cd;
            }
        if (slots_.size() >= 16) {  // charsets come from a short list; never grow without bound
            if (slots_.front().cd != invalid()) iconv_close(slots_.front().cd);
            slots_.erase(slots_.begin());
        }
        slots_.push_back(Slot{to, from, iconv_open(to, from)});
        return slots_.back().cd;
    }
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }

private:
    struct Slot {
        std::string to;
        std::string from;
        iconv_t cd;
    };
    std::vector<Slot> slots_;
};

thread_local ConverterCache converters;

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(converters.get(to, from)) {}
    bool ok() const { return cd_ != ConverterCache::invalid(); }

    // Converts one piece; returns the bytes converted from input (stops at the first byte
    // sequence that does not convert).
    std::size_t convert(const char* input, std::size_t length, std::string& out)
    {
        char* in = const_cast<char*>(input);
        std::size_t inLeft = length;
        char buffer[1024];
        while (inLeft > 0) {
            char* o = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t r = iconv(cd_, &in, &inLeft, &o, &outLeft);
            out.append(buffer, static_cast<std::size_t>(o - buffer));
            if (r == static_cast<std::size_t>(-1) && errno != E2BIG) break;
        }
        // Flush any shift state so that the next piece starts clean.
        char* o = buffer;
        std::size_t outLeft = sizeof buffer;
        iconv(cd_, nullptr, nullptr, &o, &outLeft);
        out.append(buffer, static_cast<std::size_t>(o - buffer));
        return length - inLeft;
    }

private:
    iconv_t cd_;
};

enum class OnBad { Escape, Question, Fail };

// Converts text; on a byte sequence that does not convert either escapes its first byte and
// goes on (Escape), writes '?' for a whole valid UTF-8 character that the target lacks and
// escapes other bytes (Question), or stops (Fail, returning false and the offset in badAt).
bool convertText(const char* to, const char* from, std::string_view text, std::string& out, OnBad onBad,
                 std::size_t* badAt = nullptr)
{
    out.clear();
    Iconv cd(to, from);
    if (!cd.ok()) {
        // An unknown charset: show ASCII as is and escape the rest.
        for (unsigned char c : text) {
            if (c < 0x80) out += static_cast<char>(c);
            else if (onBad == OnBad::Fail) {
                if (badAt) *badAt = 0;
                return false;
            } else appendEscape(out, c);
        }
        return true;
    }
    std::size_t pos = 0;
    const bool fromUtf8 = strcmp(from, "UTF-8") == 0;
    while (pos < text.size()) {
        pos += cd.convert(text.data() + pos, text.size() - pos, out);
        if (pos >= text.size()) break;
        if (onBad == OnBad::Fail) {
            if (badAt) *badAt = pos;
            return false;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(text.data() + pos);
        if (onBad == OnBad::Question && fromUtf8) {
            const std::size_t len = utf8SequenceLength(p, text.size() - pos);
            if (len > 0) {
                out += '?';
                pos += len;
                continue;
            }
        }
        appendEscape(out, *p);
        ++pos;
    }
    return true;
}

std::string describeBadCharacter(std::string_view utf8, std::size_t at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data() + at);
    const std::size_t len = utf8SequenceLength(p, utf8.size() - at);
    if (len > 0) return std::string(utf8.substr(at, len));
    std::string escaped;
    appendEscape(escaped, *p);
    return escaped;
}

// UTF-8 -> console. A character the console cannot show becomes '?'; bytes that are not valid
// UTF-8 become \xNN.
std::string utf8ToConsole(std::string_view utf8)
{
    std::string out;
    const std::string charset = consoleCharset();
    // UTF-8 -> UTF-8 still runs through iconv: it finds the bytes that must be escaped.
    convertText(charset.c_str(), "UTF-8", utf8, out, OnBad::Question);
    return out;
}

}  // namespace

std::string fileNameToUtf8(std::string_view name, const char* charset)
{
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t len =
            utf8SequenceLength(reinterpret_cast<const unsigned char*>(name.data() + at), name.size() - at);
        if (len == 0) {
            std::string utf8;
            convertText("UTF-8", charset, name, utf8, OnBad::Escape);
            return utf8;
        }
        at += len;
    }
    return std::string(name);
}

bool textToUtf8Strict(std::string_view text, const char* charset, std::string& utf8)
{
    Iconv probe("UTF-8", charset);
    if (!probe.ok()) return false;
    return convertText("UTF-8", charset, text, utf8, OnBad::Fail);
}

std::size_t utf8SequenceLength(const unsigned char* s, std::size_t n)
{
    const unsigned char c = s[0];
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (n < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

void setConsoleCharset(std::string_view codeset)
{
    std::lock_guard<std::mutex> lock(charsetMutex);
    activeCharset = codeset.empty() ? std::string() : consoleCharsetForCodeset(codeset);
}

std::string consoleToUtf8(std::string_view consoleText)
{
    std::string out;
    const std::string charset = consoleCharset();
    convertText("UTF-8", charset.c_str(), consoleText, out, OnBad::Escape);
    return out;
}

void consoleWrite(std::string_view utf8)
{
    const std::string text = utf8ToConsole(utf8);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

namespace {

// printf into text; false when the format cannot be applied.
bool formatText(std::string& text, const char* utf8Format, va_list args)
{
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, utf8Format, args);
    if (n < 0) {
        va_end(copy);
        return false;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(n));
    } else {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), utf8Format, copy);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(copy);
    return true;
}

}  // namespace

std::string consoleFormat(const char* utf8Format, ...)
{
    std::string text;
    va_list args;
    va_start(args, utf8Format);
    formatText(text, utf8Format, args);
    va_end(args);
    return text;
}

void consolePrintf(const char* utf8Format, ...)
{
    std::string text;
    va_list args;
    va_start(args, utf8Format);
    const bool formatted = formatText(text, utf8Format, args);
    va_end(args);
    if (formatted) consoleWrite(text);
}

bool utf8ToCp932(std::string_view utf8, std::string& cp932, std::string* refusedCharacter)
{
    std::size_t badAt = 0;
    if (convertText("CP932", "UTF-8", utf8, cp932, OnBad::Fail, &badAt)) return true;
    if (refusedCharacter) *refusedCharacter = describeBadCharacter(utf8, badAt);
    cp932.clear();
    return false;
}

std::string utf8ToCp932Lossy(std::string_view utf8)
{
    std::string cp932;
    convertText("CP932", "UTF-8", utf8, cp932, OnBad::Question);
    return cp932;
}

bool consoleToCp932(std::string_view consoleText, std::string& cp932, std::string* refusedCharacter)
{
    const std::string charset = consoleCharset();
    std::string utf8;
    std::size_t badAt = 0;
    if (!convertText("UTF-8", charset.c_str(), consoleText, utf8, OnBad::Fail, &badAt)) {
        if (refusedCharacter) {
            refusedCharacter->clear();
            appendEscape(*refusedCharacter, static_cast<unsigned char>(consoleText[badAt]));
        }
        cp932.clear();
        return false;
    }
    return utf8ToCp932(utf8, cp932, refusedCharacter);
}

std::string cp932ToUtf8(std::string_view cp932)
{
    std::string out;
    convertText("UTF-8", "CP932", cp932, out, OnBad::Escape);
    return out;
}

std::string cp932ToConsole(std::string_view cp932)
{
    // Control bytes are escaped first so that a received text cannot steer the terminal.
    // CP932 trail bytes are never below 0x40, so a control byte is always a character of its own.
    std::string utf8 = cp932ToUtf8(cp932);
    std::string safe;
    safe.reserve(utf8.size());
    for (unsigned char c : utf8) {
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) appendEscape(safe, c);
        else safe += static_cast<char>(c);
    }
    return utf8ToConsole(safe);
}

std::u32string cp932ToCodePoints(std::string_view cp932)
{
    std::u32string out;
    Iconv cd("UTF-32LE", "CP932");
    if (!cd.ok()) {
        for (unsigned char c : cp932) out += c < 0x80 ? static_cast<char32_t>(c) : U'?';
        return out;
    }
    std::string utf32;
    for (std::size_t pos = 0; pos < cp932.size();) {
        pos += cd.convert(cp932.data() + pos, cp932.size() - pos, utf32);
        if (pos >= cp932.size()) break;
        utf32.append("?\0\0\0", 4);  // a byte that is no character, or a character cut at the end
        ++pos;
    }
    out.reserve(utf32.size() / 4);
    for (std::size_t i = 0; i + 4 <= utf32.size(); i += 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(utf32.data() + i);
        out += static_cast<char32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24));
    }
    return out;
}

std::string cp932RefusalLine(std::string_view refusedCharacter)
{
    return "文字「" + std::string(refusedCharacter) + "」はShift-JIS（CP932）にない文字なので送信できません。\n";
}
