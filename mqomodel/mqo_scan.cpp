#include "mqomodel/mqo_scan.h"

#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstring>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

size_t skipBlanks(std::string_view text, size_t i) {
    while (i < text.size() && isBlank(text[i])) ++i;
    return i;
}

// Lead bytes of two-byte Shift-JIS characters.
bool isSjisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

}  // namespace

bool MqoLineReader::next(std::string_view& line) {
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

size_t MqoLineReader::takeBytes(size_t count, const char** start) {
    size_t n = count < size_ - pos_ ? count : size_ - pos_;
    *start = data_ + pos_;
    pos_ += n;
    return n;
}

size_t mqoParseInt(std::string_view text, int& value) {
    size_t i = skipBlanks(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    size_t digits = i;
    long long v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (v <= INT_MAX) v = v * 10 + (text[i] - '0');
        ++i;
    }
    if (i == digits) return 0;
    if (negative) v = -v;
    value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return i;
}

template <typename T>
static size_t parseReal(std::string_view text, T& value) {
    size_t i = skipBlanks(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // from_chars takes a '-' itself; a second sign is not a number.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) return 0;
    T v{};
    auto result = std::from_chars(text.data() + i, text.data() + text.size(), v, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument) return 0;
    // Values beyond the type's range are read as 0 rather than as an infinity.
    if (result.ec == std::errc::result_out_of_range) v = T(0);
    value = negative ? -v : v;
    return static_cast<size_t>(result.ptr - text.data());
}

size_t mqoParseDouble(std::string_view text, double& value) { return parseReal(text, value); }
size_t mqoParseFloat(std::string_view text, float& value) { return parseReal(text, value); }

int mqoScan(std::string_view text, const char* format, ...) {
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

bool mqoCopyName(std::string_view text, char* field, size_t fieldSize) {
    if (fieldSize == 0) return !text.empty();
    size_t limit = fieldSize - 1;
    bool cut = text.size() > limit;
    size_t n = 0;
    // Walk characters so a two-byte character that does not fit is left out whole.
    while (n < text.size()) {
        size_t step = (isSjisLead(static_cast<unsigned char>(text[n])) && n + 1 < text.size()) ? 2 : 1;
        if (n + step > limit) break;
        n += step;
    }
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
    return cut;
}

bool mqoQuotedArgument(std::string_view line, std::string_view keyword, std::string_view& name) {
    size_t at = line.find(keyword);
    if (at == std::string_view::npos) return false;
    size_t open = line.find('"', at + keyword.size());
    if (open == std::string_view::npos) return false;
    size_t from = open + 1;
    while (true) {
        size_t close = line.find('"', from);
        if (close == std::string_view::npos) return false;
        if (close + 1 < line.size() && line[close + 1] == ')') {
            name = line.substr(open + 1, close - open - 1);
            return true;
        }
        from = close + 1;
    }
}
