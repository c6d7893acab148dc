/*
 * Cuts a script into the pieces the player works through, each ending at a line end or at the size
 * limit. detectScriptEncoding reads the file and rewinds it, so it must run before a reader takes
 * its first byte. ScriptPieceReader does no character conversion; Utf8ScriptPieceReader takes a
 * line, corrects the length fields of its counted texts, converts it to CP932 and queues the
 * resulting pieces. Both treat line ends and NUL bytes alike, because the player handles their
 * pieces in the same way.
 */
#include "script_reader.h"

#include <climits>
#include <cstring>

#include <sys/stat.h>

#include "common/console_text.h"
#include "common/cp932_text.h"

// Turns CR LF into one LF and keeps a CR that stands before anything else. At most one byte is
// pushed back at a time, which is all that ungetc guarantees.
int ScriptPieceReader::get()
{
    const int c = std::getc(file);
    if (c != '\r') return c;
    const int after = std::getc(file);
    if (after == '\n') return '\n';
    if (after != EOF) std::ungetc(after, file);
    return c;
}

// Works like fgets: the line end stays in the piece, and a longer line continues in the next call.
// Bytes after a NUL are dropped but still count towards maxChars. The result tells whether a byte
// was read, so a piece starting with a NUL comes back empty without looking like the end of the
// file. A maxChars of 0 would look like that end.
bool ScriptPieceReader::next(std::size_t maxChars, std::string& piece)
{
    piece.clear();
    bool any = false;
    bool ended = false;  // a NUL was met: the rest of this read is not part of the text
    std::size_t count = 0;
    while (count < maxChars) {
        const int c = get();
        if (c == EOF) break;
        any = true;
        ++count;
        if (c == '\0') ended = true;
        if (!ended) piece.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return any;
}

// A line of spaces is not skipped; where a delay is due it reads as 0.
bool isSkippedPiece(std::string_view piece) { return piece.empty() || piece.front() == '#' || piece.front() == '\n'; }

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
        // Clamping at each digit keeps value from overflowing on a long run of digits. The cap is
        // one above INT_MAX so that -2147483648 still comes out exactly; a positive 3000000000
        // stops at 2147483648 and is lowered to INT_MAX below.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

namespace {

constexpr std::size_t kMaxUtf8LineBytes = 1 << 20;  // a longer line is read in parts

// Scans for UTF-8 validity. Returns the bytes of an unfinished sequence at the end that more
// input may complete (0 at the end of input), or -1 when the text is not UTF-8.
long scanUtf8(std::string_view bytes, bool endOfInput, bool& nonAscii)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        nonAscii = true;
        const std::size_t len = utf8SequenceLength(s + i, bytes.size() - i);
        if (len == 0) {
            // Up to three bytes at the end may be a character split between two reads, so they are
            // handed back for another try. A byte that is wrong in itself is then refused on a
            // later call, at the latest at the end of input.
            if (!endOfInput && bytes.size() - i < 4) return static_cast<long>(bytes.size() - i);
            return -1;
        }
        i += len;
    }
    return 0;
}

// Length of the UTF-8 character at text[at] (1 for ASCII); the text is valid UTF-8.
std::size_t characterLength(std::string_view text, std::size_t at)
{
    const std::size_t len =
        utf8SequenceLength(reinterpret_cast<const unsigned char*>(text.data() + at), text.size() - at);
    // Never 0, so loops that step by this length always advance.
    return len == 0 ? 1 : len;
}

// Where the counted text starting at `start` ends for a length `n` written as each reading,
// or npos when it does not end right before a "/".
std::size_t endAsCp932Bytes(std::string_view line, std::size_t start, int n)
{
    std::size_t at = start;
    int bytes = 0;
    while (bytes < n && at < line.size()) {
        const std::size_t len = characterLength(line, at);
        std::string cp932;
        if (!utf8ToCp932(line.substr(at, len), cp932)) return std::string_view::npos;
        bytes += static_cast<int>(cp932.size());
        at += len;
    }
    // A two-byte character can carry the count past n: with n = 3, "テスト" goes from 2 to 4 bytes,
    // and this reading fails.
    return bytes == n && at < line.size() && line[at] == '/' ? at : std::string_view::npos;
}

std::size_t endAsCharacters(std::string_view line, std::size_t start, int n)
{
    std::size_t at = start;
    for (int i = 0; i < n; ++i) {
        if (at >= line.size()) return std::string_view::npos;
        at += characterLength(line, at);
    }
    return at < line.size() && line[at] == '/' ? at : std::string_view::npos;
}

std::size_t endAsUtf8Bytes(std::string_view line, std::size_t start, int n)
{
    const std::size_t at = start + static_cast<std::size_t>(n);
    // In valid UTF-8 a "/" byte is never part of a longer character, so a match is also a
    // character boundary.
    return at < line.size() && line[at] == '/' ? at : std::string_view::npos;
}

// Length of a command that carries no counted text, by its first two characters; 0 for a
// counted-text command or a code that is not one.
std::size_t fixedCommandLength(char group, char which)
{
    // The caller steps by this length straight to the next command, so a wrong value here puts
    // every later command of the line out of step. Codes with a counted text must give 0, or
    // countedField is never asked about them.
    switch (group) {
        case '0': return 8;
        case '1':
            switch (which) {
                case '-': return 8;
                case '1': return 26;
                case '2': return 12;
                case '4': return 8;
                case '5': return 10;
                case '6': return 17;
                default: return 0;
            }
        case '2':
            switch (which) {
                case '0': return 12;
                case '1': return 11;
                case '2': return 29;
                case '3':
                case '4': return 10;
                case '5': return 36;
                default: return 0;
            }
        case '3': return which == '0' ? 26 : 0;
        default: return 0;
    }
}

struct CountedField {
    std::size_t lengthAt;  // offset of the length field in the command
    std::size_t width;     // digits of the length field
};

// Sets field only when it returns true.
bool countedField(char group, char which, CountedField& field)
{
    if (group == '1' && which == '0') field = {5, 3};        // 10SG
    else if (group == '1' && which == '3') field = {5, 2};   // 13FT
    else if (group == '2' && which == '6') field = {10, 2};  // 26OP
    else return false;
    return true;
}

}  // namespace

ScriptEncoding detectScriptEncoding(std::string_view bytes)
{
    bool nonAscii = false;
    // Plain ASCII counts as Bytes. A leading byte order mark is itself non-ASCII, so a file with
    // one and otherwise only ASCII counts as Utf8, whose reader drops the mark.
    return scanUtf8(bytes, true, nonAscii) == 0 && nonAscii ? ScriptEncoding::Utf8 : ScriptEncoding::Bytes;
}

ScriptEncoding detectScriptEncoding(std::FILE* file)
{
    struct stat info {};
    // The file is read here and again by the player, so one that may not rewind is left before any
    // byte is taken.
    if (::fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return ScriptEncoding::Bytes;
    bool nonAscii = false;
    bool valid = true;
    std::string window;
    char chunk[65536];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        window.append(chunk, got);
        const bool end = got == 0;
        const long rest = scanUtf8(window, end, nonAscii);
        if (rest < 0) {
            valid = false;
            break;
        }
        // Only the unfinished character stays, to be completed by the next chunk: if two bytes of
        // a three-byte character end this one, rest is 2 and those two bytes lead the next window.
        window.erase(0, window.size() - static_cast<std::size_t>(rest));
        if (end) break;
    }
    std::clearerr(file);
    // The reader that follows uses the same stream and must start at the first byte.
    if (std::fseek(file, 0, SEEK_SET) != 0) return ScriptEncoding::Bytes;
    return valid && nonAscii ? ScriptEncoding::Utf8 : ScriptEncoding::Bytes;
}

// Walks the line command by command and rewrites each length field as the CP932 byte count of its
// text. "10SG/003 テスト/" counts characters and "10SG/009 テスト/" counts UTF-8 bytes; both become
// "10SG/006 テスト/". At the first command it cannot follow it stops, and the rest of the line is
// copied unchanged.
std::string fitCountedTextLengths(std::string_view line)
{
    std::string out;
    std::size_t p = 0;
    while (p + 5 <= line.size() && line[p + 4] == '/') {
        const char group = line[p];
        const char which = line[p + 1];
        if (const std::size_t fixed = fixedCommandLength(group, which)) {
            if (p + fixed > line.size()) break;
            out.append(line.substr(p, fixed));
            p += fixed;
            continue;
        }
        CountedField field;
        if (!countedField(group, which, field)) break;
        const std::size_t textAt = field.lengthAt + field.width + 1;
        if (p + textAt > line.size() || line[p + textAt - 1] != ' ') break;
        int n = 0;
        bool digits = true;
        for (std::size_t k = 0; k < field.width; ++k) {
            const char c = line[p + field.lengthAt + k];
            digits = digits && c >= '0' && c <= '9';
            n = n * 10 + (c - '0');
        }
        if (!digits) break;
        const std::size_t start = p + textAt;
        // The order matters, as a text may itself contain "/" and fit more than one reading. CP932
        // bytes come first, so a length that is already right for the protocol stays as it is.
        std::size_t end = endAsCp932Bytes(line, start, n);
        if (end == std::string_view::npos) end = endAsCharacters(line, start, n);
        if (end == std::string_view::npos) end = endAsUtf8Bytes(line, start, n);
        std::string cp932;
        if (end == std::string_view::npos || !utf8ToCp932(line.substr(start, end - start), cp932)) break;
        char written[8];
        std::snprintf(written, sizeof written, "%0*zu", static_cast<int>(field.width), cp932.size());
        // The new count may need more digits than the field has: 60 two-byte characters make 120,
        // too wide for two digits. The command then stays as written.
        if (std::strlen(written) != field.width) break;
        out.append(line.substr(p, field.lengthAt));
        out.append(written);
        // Copies the blank, the text and its closing "/"; the search guaranteed that "/" at end.
        out.append(line.substr(p + field.lengthAt + field.width, end + 1 - (p + field.lengthAt + field.width)));
        p = end + 1;
    }
    out.append(line.substr(p));
    return out;
}

int Utf8ScriptPieceReader::getByte()
{
    if (!lookahead.empty()) {
        const int c = static_cast<unsigned char>(lookahead.front());
        lookahead.erase(0, 1);
        return c;
    }
    return std::getc(file);
}

bool Utf8ScriptPieceReader::readLine(std::string& line)
{
    line.clear();
    if (atStart) {
        atStart = false;
        char mark[3];
        const std::size_t got = std::fread(mark, 1, sizeof mark, file);
        // Without a byte order mark these bytes belong to the first line and are given back. A
        // file shorter than three bytes also lands here.
        if (!(got == 3 && std::memcmp(mark, "\xEF\xBB\xBF", 3) == 0)) lookahead.assign(mark, got);
    }
    // The later parts of a line cut at the cap keep its number, so refusals name the line as it
    // stands in the file.
    if (!lineOpen) ++lineNumber;
    for (;;) {
        int c = getByte();
        if (c == EOF) {
            lineOpen = false;
            return !line.empty();
        }
        if (c == '\r') {
            const int after = getByte();
            if (after == '\n') c = '\n';
            else if (after != EOF) lookahead.insert(lookahead.begin(), static_cast<char>(after));
        }
        // Past the cap the line is cut at the next character boundary.
        if (line.size() >= kMaxUtf8LineBytes && (c & 0xC0) != 0x80) {
            // Goes in front of a byte already put back after a lone CR, which keeps the two in
            // file order.
            lookahead.insert(lookahead.begin(), static_cast<char>(c));
            lineOpen = true;
            return true;
        }
        line.push_back(static_cast<char>(c));
        if (c == '\n') {
            lineOpen = false;
            return true;
        }
    }
}

// Reads a new line only when the queue is empty, so maxChars applies when a line is cut, not when
// its pieces are handed out. maxChars must be at least 1, or the cutting loop never advances.
bool Utf8ScriptPieceReader::next(std::size_t maxChars, std::string& piece, ScriptRefusal& refusal)
{
    refusal = ScriptRefusal{};
    piece.clear();
    while (pending.empty()) {
        std::string line;
        if (!readLine(line)) return false;
        std::string cp932;
        std::string refused;
        if (!utf8ToCp932(fitCountedTextLengths(line), cp932, &refused)) {
            refusal.line = lineNumber;
            refusal.character = refused;
            // The player still needs the line's text: it skips comment lines before it looks at
            // the refusal, and reads a delay from the digits even if the line holds an unsendable
            // character.
            piece = line;
            return true;
        }
        // The pieces a CP932 file of this line would give, kept whole character by character.
        std::size_t at = 0;
        while (at < cp932.size()) {
            std::size_t end = at + cp932PrefixLength(std::string_view(cp932).substr(at), maxChars);
            if (end == at) end = at + maxChars;  // one byte only: the character must be split
            std::string text = cp932.substr(at, end - at);
            const std::size_t nul = text.find('\0');
            // Only the text is shortened; at still moves past the whole piece, as in
            // ScriptPieceReader::next. An emptied piece is queued too, and the player skips it.
            if (nul != std::string::npos) text.resize(nul);
            pending.push_back(std::move(text));
            at = end;
        }
    }
    piece = std::move(pending.front());
    pending.pop_front();
    return true;
}

std::string scriptRefusalLine(const ScriptRefusal& refusal)
{
    std::string why = cp932RefusalLine(refusal.character);
    // Drops the line end so that the closing sentence follows on the same console line.
    if (!why.empty() && why.back() == '\n') why.pop_back();
    return "スクリプト " + std::to_string(refusal.line) + " 行目：" + why + "この行は送りません。\n";
}
