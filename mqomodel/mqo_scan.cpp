/*
 * Turns the bytes of a model file into lines, and lines into numbers, names and brace counts,
 * without copying text until a name is stored. The reader hands out views into the caller's buffer
 * and shares one position between its line reads and its raw block reads, so a binary block has to
 * be taken right after the line that announces it. The number parsers return how many characters
 * they used, with 0 meaning no number, and the scanner builds on them to match a whole pattern.
 * Quotes are tracked within one line at a time.
 */
#include "mqo_scan.h"

#include "common/cp932_text.h"

#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

size_t skipBlanks(std::string_view text, size_t i)
{
    while (i < text.size() && isBlank(text[i])) ++i;
    return i;
}

}  // namespace

// Braces inside quotes do not count, so a line such as Object "a{" { gives 1. The result may be
// negative when a line closes more than it opens; callers add it to a running depth.
int mqoBraceBalance(std::string_view text)
{
    int balance = 0;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '{') ++balance;
        if (c == '}') --balance;
    }
    return balance;
}

bool mqoHasUnquoted(std::string_view text, char c)
{
    if (text.find(c) == std::string_view::npos) return false;
    // Lists (vertices, faces) hold no quotes: the common case needs no walk.
    if (text.find('"') == std::string_view::npos) return true;
    bool quoted = false;
    for (char d : text) {
        if (d == '"') quoted = !quoted;
        if (!quoted && d == c) return true;
    }
    return false;
}

// A last line without a newline is still returned, while a newline at the very end of the data
// yields no extra empty line. Only one '\r' is cut, and the view stays valid only as long as the
// buffer does.
bool MqoLineReader::next(std::string_view& line)
{
    if (pos_ >= size_) return false;
    const char* start = data_ + pos_;
    const void* nl = std::memchr(start, '\n', size_ - pos_);
    size_t length = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : size_ - pos_;
    pos_ += length + (nl ? 1 : 0);
    if (length > 0 && start[length - 1] == '\r') --length;
    line = std::string_view(start, length);
    ++lineNumber_;
    return true;
}

size_t MqoLineReader::takeBytes(size_t count, const char** start)
{
    // pos_ never exceeds size_, so the subtraction cannot wrap, and a declared count larger than
    // the file is cut to what remains.
    size_t n = count < size_ - pos_ ? count : size_ - pos_;
    *start = data_ + pos_;
    // lineNumber_ stays as it is: newline bytes inside a binary block are not counted as lines.
    pos_ += n;
    return n;
}

// Returns the characters used, leading blanks and sign included, or 0 with value untouched when no
// digit follows.
size_t mqoParseInt(std::string_view text, int& value)
{
    size_t i = skipBlanks(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    size_t digits = i;
    long long v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Once v passes INT_MAX it stops growing, which keeps it far from overflow, but the
        // remaining digits are still consumed. "99999999999" is used up whole and clamped to
        // INT_MAX below.
        if (v <= INT_MAX) v = v * 10 + (text[i] - '0');
        ++i;
    }
    if (i == digits) return 0;
    if (negative) v = -v;
    value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return i;
}

// Powers of ten that float and double hold exactly.
constexpr float floatPowers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr double doublePowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common short forms ("-12.3456", "140", "5e-1") without the general conversion: when the
// digits and the power of ten are both exact in T, one multiplication or division rounds
// correctly, so the result is the same as from_chars. False sends the text to from_chars.
template <typename T>
bool fastReal(const char* p, const char* end, T& value, const char** stop)
{
    constexpr uint64_t exactLimit = sizeof(T) == 4 ? (1u << 24) : (1ull << 53);
    constexpr int powerLimit = sizeof(T) == 4 ? 10 : 22;
    uint64_t mantissa = 0;
    int exponent = 0;
    const char* first = p;
    // A character below '0' becomes a huge unsigned value, so one comparison tests both ends of
    // the digit range.
    while (p < end && static_cast<unsigned>(*p - '0') < 10)
        mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
    size_t digits = static_cast<size_t>(p - first);
    if (p < end && *p == '.') {
        const char* fraction = ++p;
        while (p < end && static_cast<unsigned>(*p - '0') < 10)
            mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
        exponent = -static_cast<int>(p - fraction);
        digits += static_cast<size_t>(p - fraction);
    }
    if (digits == 0) return false;
    // More digits than a 64-bit integer holds for sure (leading zeros included).
    if (digits > 19) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        bool negative = false;
        if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
        // An 'e' without digits after it is not part of the number: "5e" reads as 5 and stops at
        // the 'e'.
        if (q < end && *q >= '0' && *q <= '9') {
            int e = 0;
            while (q < end && *q >= '0' && *q <= '9') {
                // The cap keeps e from overflowing; an exponent this large is refused further down
                // anyway unless the mantissa is 0.
                if (e < 10000) e = e * 10 + (*q - '0');
                ++q;
            }
            exponent += negative ? -e : e;
            p = q;
        }
    }
    // Trailing zeros would push a simple number past the exact limit: "1.50000000" starts as
    // 150000000 with exponent -8 and shrinks to 15 with exponent -1.
    while (mantissa && mantissa % 10 == 0 && exponent < 0) {
        mantissa /= 10;
        ++exponent;
    }
    if (mantissa == 0) {
        value = T(0);
    } else {
        if (mantissa > exactLimit || exponent > powerLimit || exponent < -powerLimit) return false;
        const T m = static_cast<T>(mantissa);
        const T power = sizeof(T) == 4 ? static_cast<T>(floatPowers[exponent < 0 ? -exponent : exponent])
                                       : static_cast<T>(doublePowers[exponent < 0 ? -exponent : exponent]);
        // "12.3456" arrives as 123456 with exponent -4 and becomes 123456 / 10000. Dividing
        // matters, because 0.0001 itself has no exact binary form.
        value = exponent < 0 ? m / power : m * power;
    }
    *stop = p;
    return true;
}

// The sign is taken off here because from_chars does not accept a '+'. The returned length is
// counted from the start of text, so callers can drop that prefix and parse on.
template <typename T>
static size_t parseReal(std::string_view text, T& value)
{
    size_t i = skipBlanks(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // from_chars takes a '-' itself; a second sign is not a number.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) return 0;
    T v{};
    const char* stop = nullptr;
    if (fastReal(text.data() + i, text.data() + text.size(), v, &stop)) {
        value = negative ? -v : v;
        return static_cast<size_t>(stop - text.data());
    }
    auto result = std::from_chars(text.data() + i, text.data() + text.size(), v, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument) return 0;
    // Values beyond the type's range are read as 0 rather than as an infinity.
    if (result.ec == std::errc::result_out_of_range) v = T(0);
    value = negative ? -v : v;
    return static_cast<size_t>(result.ptr - text.data());
}

size_t mqoParseDouble(std::string_view text, double& value) { return parseReal(text, value); }
size_t mqoParseFloat(std::string_view text, float& value) { return parseReal(text, value); }

// Returns the number of values stored and stops at the first mismatch, leaving later targets as
// the caller set them. A blank in the format matches any run of blanks, even none, while other
// characters must match exactly. With "Material %d", "Material 3 {" gives 1 and "MaterialEx2 {"
// gives 0. The pointers must fit the format: int for %d, float for %f, double for %lf.
int mqoScan(std::string_view text, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    size_t i = 0;
    int stored = 0;
    const char* f = format;
    while (*f) {
        if (isBlank(*f)) {
            i = skipBlanks(text, i);
            ++f;
            continue;
        }
        if (*f == '%') {
            ++f;
            bool isLong = false;
            if (*f == 'l') {
                isLong = true;
                ++f;
            }
            std::string_view rest = text.substr(i);
            size_t used = 0;
            if (*f == 'd') {
                int v = 0;
                used = mqoParseInt(rest, v);
                if (used) *va_arg(args, int*) = v;
            } else if (*f == 'f' && isLong) {
                double v = 0;
                used = mqoParseDouble(rest, v);
                if (used) *va_arg(args, double*) = v;
            } else if (*f == 'f') {
                float v = 0;
                used = mqoParseFloat(rest, v);
                if (used) *va_arg(args, float*) = v;
            }
            if (!used) break;
            i += used;
            ++stored;
            ++f;
            continue;
        }
        if (i < text.size() && text[i] == *f) {
            ++i;
            ++f;
        } else {
            break;
        }
    }
    va_end(args);
    return stored;
}

bool mqoCopyName(std::string_view text, char* field, size_t fieldSize)
{
    // Without this check fieldSize - 1 would wrap to a huge limit.
    if (fieldSize == 0) return !text.empty();
    size_t limit = fieldSize - 1;
    bool cut = text.size() > limit;
    // A two-byte character that does not fit is left out whole.
    size_t n = cp932PrefixLength(text, limit);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
    return cut;
}

bool mqoQuotedArgument(std::string_view line, std::string_view keyword, std::string_view& name)
{
    size_t at = line.find(keyword);
    if (at == std::string_view::npos) return false;
    size_t open = line.find('"', at + keyword.size());
    if (open == std::string_view::npos) return false;
    size_t from = open + 1;
    while (true) {
        size_t close = line.find('"', from);
        if (close == std::string_view::npos) return false;
        // Only a quote directly followed by ')' ends the name, so tex("a"b.bmp") gives a"b.bmp.
        // Any other quote is kept as part of the name and the search goes on behind it.
        if (close + 1 < line.size() && line[close + 1] == ')') {
            name = line.substr(open + 1, close - open - 1);
            return true;
        }
        from = close + 1;
    }
}
