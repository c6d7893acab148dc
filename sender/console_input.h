#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

// The operator's answers: white-space separated numbers and words, and whole text lines.
// Every read first flushes the console output so the prompt is on the screen. Every read
// returns false when standard input ends before its answer starts: the caller then stops
// asking and hands that back up to the program's end.
class ConsoleInput {
public:
    ConsoleInput(std::FILE* in, std::FILE* out);

    // One word that must be a whole decimal integer (optional sign, fits in int). Anything else
    // is consumed and leaves value empty.
    [[nodiscard]] bool readInt(std::optional<int>& value);

    // One word that must be a whole finite decimal floating-point number; as readInt otherwise.
    [[nodiscard]] bool readReal(std::optional<double>& value);

    // One word, leading white space skipped. At most maxLength bytes are kept; tooLong tells
    // whether the word was longer.
    [[nodiscard]] bool readWord(std::size_t maxLength, std::string& word, bool* tooLong = nullptr);

    // Discards the rest of the current line, then reads the next line without its line end
    // (and without a carriage return before it). At most maxLength bytes are kept, the rest of
    // the line is discarded; tooLong tells whether that happened. False also when input ends
    // before the next line starts.
    [[nodiscard]] bool readTextLine(std::size_t maxLength, std::string& line, bool* tooLong = nullptr);

private:
    template <typename T>
    bool readNumber(std::optional<T>& value, std::optional<T> (*parse)(const std::string& word));
    int next();
    std::FILE* in;
    std::FILE* out;
};
