#pragma once

#include <cstddef>
#include <cstdio>
#include <deque>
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

// How the bytes of a script file are taken.
enum class ScriptEncoding {
    Bytes,  // ASCII, CP932 or anything that is not UTF-8: every byte is sent as it stands
    Utf8,   // valid UTF-8 that holds non-ASCII bytes (a byte-order mark counts): sent as CP932
};

// The encoding of a whole script. The FILE form reads a regular file to its end and goes back
// to its start; anything that is not a regular file (a pipe, a device) is taken as Bytes.
ScriptEncoding detectScriptEncoding(std::string_view bytes);
ScriptEncoding detectScriptEncoding(std::FILE* file);

// A command line of a UTF-8 script with the length of each counted text (10SG, 13FT, 26OP)
// made the CP932 byte length of its text. The length as written may count the text's UTF-8
// bytes, its characters or its CP932 bytes: the first of CP932 bytes, characters and UTF-8
// bytes that ends the text right before a "/" is taken. A length that fits none, or whose
// CP932 value does not fit its field, is left as written, and so is everything after it.
std::string fitCountedTextLengths(std::string_view utf8Line);

// A script line holding a character that has no CP932 form.
struct ScriptRefusal {
    int line = 0;           // 1-based line of the file; 0: no refusal
    std::string character;  // the character, UTF-8
};

// Reads a UTF-8 script and hands out its text as CP932 in the pieces that the same script
// saved in CP932 would give (a piece never splits a two-byte character unless maxChars is 1).
// A byte-order mark at the start is skipped; CR LF reads as LF; a NUL ends its piece's text.
// A line with a character that has no CP932 form is handed out whole, as UTF-8, with the
// refusal filled in. Lines longer than 1 MiB are taken in parts of about that size.
class Utf8ScriptPieceReader {
public:
    explicit Utf8ScriptPieceReader(std::FILE* file) : file(file) {}

    // Like ScriptPieceReader::next. refusal.line is 0 unless the piece is a refused line.
    bool next(std::size_t maxChars, std::string& piece, ScriptRefusal& refusal);

private:
    int getByte();
    bool readLine(std::string& line);

    std::FILE* file;
    std::string lookahead;            // bytes read ahead, handed out before the file's next ones
    int lineNumber = 0;               // lines begun so far
    bool lineOpen = false;            // the last line read had no line feed yet (cut at the size cap)
    bool atStart = true;              // nothing read yet: a byte-order mark may follow
    std::deque<std::string> pending;  // pieces of the current line not handed out yet
};

// The console line for a refused script line (UTF-8, ends in "\n").
std::string scriptRefusalLine(const ScriptRefusal& refusal);
