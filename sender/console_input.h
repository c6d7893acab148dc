#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

// Thrown when standard input ends while the program waits for an answer.
struct InputEnded {};

// The operator's answers: white-space separated numbers and words, and whole text lines.
// Every read first flushes the console output so the prompt is on the screen.
class ConsoleInput {
public:
    ConsoleInput(std::FILE* in, std::FILE* out) : in(in), out(out) {}

    // One word that must be a whole decimal integer (optional sign, fits in int). Anything else
    // is consumed and gives nothing. Throws InputEnded when input ends before a word.
    std::optional<int> readInt();

    // One word that must be a whole finite decimal floating-point number; as readInt otherwise.
    std::optional<double> readReal();

    // One word, leading white space skipped. At most maxLength bytes are kept; tooLong tells
    // whether the word was longer. Throws InputEnded when input ends before a word.
    std::string readWord(std::size_t maxLength, bool* tooLong = nullptr);

    // Discards the rest of the current line, then returns the next line without its line end
    // (and without a carriage return before it). At most maxLength bytes are kept, the rest of
    // the line is discarded; tooLong tells whether that happened. Throws InputEnded when input
    // ends before the line starts.
    std::string readTextLine(std::size_t maxLength, bool* tooLong = nullptr);

private:
    int next();
    std::FILE* in;
    std::FILE* out;
};
