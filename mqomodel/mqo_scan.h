// Text helpers of the model readers: a line reader over a byte buffer and a small scanf-like
// matcher over one line that never reads outside it.
#pragma once

#include <cstddef>
#include <string_view>

// Splits a buffer into lines ('\n' ends a line; a '\r' before it is dropped).
class MqoLineReader {
public:
    MqoLineReader(const char* data, size_t size) : data_(data), size_(size) {}
    // Next line without its end; false at the end of the buffer.
    bool next(std::string_view& line);
    // 1-based number of the line last returned.
    int lineNumber() const { return lineNumber_; }
    // Bytes not yet read.
    size_t remaining() const { return size_ - pos_; }
    // Takes up to count raw bytes; returns how many were taken and where they start.
    size_t takeBytes(size_t count, const char** start);

private:
    const char* data_;
    size_t size_;
    size_t pos_ = 0;
    int lineNumber_ = 0;
};

inline bool mqoContains(std::string_view line, std::string_view word)
{
    return line.find(word) != std::string_view::npos;
}

// '{' minus '}' in text, not counting those inside quoted names: a Shift-JIS name can hold the
// byte of '}' as the second byte of a character (マ is 83 7D).
int mqoBraceBalance(std::string_view text);
// True when text holds c outside quoted names.
bool mqoHasUnquoted(std::string_view text, char c);
// True when text holds a '}' outside quoted names: the line that closes a chunk or a list.
inline bool mqoClosesChunk(std::string_view text) { return mqoHasUnquoted(text, '}'); }

// Like sscanf on one line, for the formats the readers use: "%d" (int*), "%f" (float*),
// "%lf" (double*), whitespace in the format skipping any whitespace, other characters matched
// exactly. Returns the number of values stored.
int mqoScan(std::string_view text, const char* format, ...);

// Parses a decimal integer after optional blanks (saturating); returns characters used, 0 if none.
size_t mqoParseInt(std::string_view text, int& value);
// Parses a real number after optional blanks; returns characters used, 0 if none.
size_t mqoParseDouble(std::string_view text, double& value);
size_t mqoParseFloat(std::string_view text, float& value);

// Copies text into a field of fieldSize bytes, cut so that no Shift-JIS character is split.
// Returns true when it had to cut.
bool mqoCopyName(std::string_view text, char* field, size_t fieldSize);

// The name inside a quoted argument such as tex("name"): the characters after the first '"'
// following the keyword up to the next '"' that is followed by ')'. False when unterminated.
bool mqoQuotedArgument(std::string_view line, std::string_view keyword, std::string_view& name);
