#include "sender/script_reader.h"

#include <climits>

int ScriptPieceReader::get()
{
    const int c = std::getc(file);
    if (c != '\r')
        return c;
    const int after = std::getc(file);
    if (after == '\n')
        return '\n';
    if (after != EOF)
        std::ungetc(after, file);
    return c;
}

bool ScriptPieceReader::next(std::size_t maxChars, std::string& piece)
{
    piece.clear();
    bool any = false;
    bool ended = false;  // a NUL was met: the rest of this read is not part of the text
    std::size_t count = 0;
    while (count < maxChars) {
        const int c = get();
        if (c == EOF)
            break;
        any = true;
        ++count;
        if (c == '\0')
            ended = true;
        if (!ended)
            piece.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    return any;
}

bool isSkippedPiece(std::string_view piece)
{
    return piece.empty() || piece.front() == '#' || piece.front() == '\n';
}

int delayLineValue(std::string_view piece)
{
    std::size_t i = 0;
    while (i < piece.size() && (piece[i] == ' ' || piece[i] == '\t' || piece[i] == '\n' || piece[i] == '\v' ||
                                piece[i] == '\f' || piece[i] == '\r'))
        ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
        negative = piece[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
        value = value * 10 + (piece[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(value);
}
