#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// Reads a script file in pieces, the way a text-mode line read returns them: the characters up
// to and including the next line feed, but never more than a given count. A carriage return
// right before a line feed is dropped, so CR LF and LF files read alike. A NUL byte ends the
// piece's text (the rest of that read is lost), as it would in a C string buffer.
class ScriptPieceReader {
public:
    explicit ScriptPieceReader(std::FILE* file) : file(file) {}

    // Reads the next piece of at most maxChars characters (maxChars >= 1) into piece.
    // Returns false at the end of the file, when nothing more could be read.
    bool next(std::size_t maxChars, std::string& piece);

private:
    int get();
    std::FILE* file;
};

// A piece that is empty or starts with '#' or a line feed is a comment and is skipped.
bool isSkippedPiece(std::string_view piece);

// The pause of a delay line, in milliseconds: the decimal integer at its start (leading white
// space, optional sign, digits up to the first non-digit), 0 when there are no digits; values
// beyond the int range are clamped to it.
int delayLineValue(std::string_view piece);
