// Feeds arbitrary bytes to Plover's script readers as a script file: pieces of every size a
// datagram limit can ask for, the comment test and the delay value of each piece; for text
// that is UTF-8, also the UTF-8 reader and the counted-text length fitting.

#include "script_reader.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    // The first byte picks the piece size, as MAXDATASIZE - 1 would.
    const std::size_t maxChars = 1 + data[0] % 40;
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    std::FILE* file = fmemopen(bytes.empty() ? nullptr : bytes.data(), bytes.size(), "rb");
    if (file == nullptr) return 0;
    ScriptPieceReader reader(file);
    std::string piece;
    std::size_t pieces = 0;
    long long sum = 0;
    while (reader.next(maxChars, piece)) {
        if (piece.size() > maxChars) __builtin_trap();  // a piece never holds more than it was allowed
        if (++pieces > bytes.size() + 1)
            __builtin_trap();  // every piece consumes input: the reader cannot loop forever
        if (!isSkippedPiece(piece)) sum += delayLineValue(piece);
    }
    std::fclose(file);

    if (detectScriptEncoding(std::string(bytes.begin(), bytes.end())) == ScriptEncoding::Utf8) {
        file = fmemopen(bytes.data(), bytes.size(), "rb");
        if (file == nullptr) return 0;
        sum += static_cast<long long>(fitCountedTextLengths(std::string(bytes.begin(), bytes.end())).size());
        Utf8ScriptPieceReader utf8(file);
        ScriptRefusal refusal;
        pieces = 0;
        while (utf8.next(maxChars, piece, refusal)) {
            if (refusal.line == 0 && piece.size() > maxChars) __builtin_trap();
            if (++pieces > bytes.size() + 1) __builtin_trap();
            const std::string fitted = fitCountedTextLengths(piece);
            sum += static_cast<long long>(fitted.size());
        }
        std::fclose(file);
    }
    return static_cast<int>(sum & 0);
}
