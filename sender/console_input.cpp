/*
 * Turns what the operator types into words, numbers and text lines, reading byte by byte through
 * next(). Numbers go through readWord and then a parser, so a bad number still uses up its word.
 * readWord leaves the blank after a word unread, and readTextLine relies on that: it first skips
 * to the end of the current line, then reads the line after it.
 */
#include "console_input.h"

#include "common/expect.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Longest word kept for number parsing; longer words are no number anyway.
constexpr std::size_t kMaxNumberWord = 64;

std::optional<int> wordAsInt(const std::string& word)
{
    // strtol sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(word.c_str(), &end, 10);
    // With a 64-bit long, 3000000000 passes strtol and is stopped only by the INT_MAX test.
    if (end == word.c_str() || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    // strtol accepts leading blanks; the word has none, but it must start with a sign or digit.
    const char first = word[0];
    if (first != '+' && first != '-' && (first < '0' || first > '9')) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<double> wordAsReal(const std::string& word)
{
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    // The finite test refuses "inf" and "nan", and also 1e999, which strtod turns into infinity.
    if (end == word.c_str() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

ConsoleInput::ConsoleInput(std::FILE* in, std::FILE* out) : in(in), out(out)
{
    KESTREL_EXPECT(in != nullptr && out != nullptr, "give ConsoleInput an open input and output stream");
}

int ConsoleInput::next() { return std::getc(in); }

bool ConsoleInput::readWord(std::size_t maxLength, std::string& word, bool* tooLong)
{
    std::fflush(out);
    word.clear();
    int c = next();
    while (c != EOF && isBlank(c)) c = next();
    if (c == EOF) return false;
    bool cut = false;
    while (c != EOF && !isBlank(c)) {
        // Bytes past the limit are still consumed, or the tail would be taken for the next answer.
        if (word.size() < maxLength) word.push_back(static_cast<char>(c));
        else cut = true;
        c = next();
    }
    // The blank that ended the word stays: a following text line read must see its line end.
    if (c != EOF) std::ungetc(c, in);
    if (tooLong) *tooLong = cut;
    return true;
}

bool ConsoleInput::readInt(std::optional<int>& value) { return readNumber(value, wordAsInt); }

bool ConsoleInput::readReal(std::optional<double>& value) { return readNumber(value, wordAsReal); }

template <typename T>
bool ConsoleInput::readNumber(std::optional<T>& value, std::optional<T> (*parse)(const std::string& word))
{
    std::string word;
    bool tooLong = false;
    if (!readWord(kMaxNumberWord, word, &tooLong)) return false;
    // The kept start of a cut word could parse as a different number, so it is not parsed.
    value = tooLong ? std::nullopt : parse(word);
    return true;
}

bool ConsoleInput::readTextLine(std::size_t maxLength, std::string& line, bool* tooLong)
{
    std::fflush(out);
    line.clear();
    int c = next();
    while (c != EOF && c != '\n') c = next();
    if (c == EOF) return false;
    c = next();
    // An empty line is a valid answer; only the end of input here means that no line started.
    if (c == EOF) return false;
    bool cut = false;
    while (c != EOF && c != '\n') {
        // With maxLength 3, "abc" plus a carriage return fills four bytes and is stripped to
        // "abc", not cut; "abcd" also fills four but is shortened and reported as too long.
        if (line.size() < maxLength + 1)  // one more, for a carriage return to strip
            line.push_back(static_cast<char>(c));
        else cut = true;
        c = next();
    }
    if (!line.empty() && line.back() == '\r' && !cut) line.pop_back();
    if (line.size() > maxLength) {
        line.resize(maxLength);
        cut = true;
    }
    if (tooLong) *tooLong = cut;
    return true;
}
