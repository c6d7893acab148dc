#include "script_playback.h"

#include "common/console_text.h"
#include "common/file_names.h"
#include "common/file_read.h"
#include "common/ticks.h"
#include "console_input.h"
#include "ctrl_c.h"
#include "script_reader.h"
#include "sender_config.h"
#include "udp_command_sender.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Longest file name tried; a longer one cannot name a file.
constexpr std::size_t kMaxFileNameBytes = 4096;

void echoSent(const std::string& piece)
{
    consoleWrite("　送信　");
    const std::string shown = cp932ToConsole(piece);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    consoleWrite("\n");
}

// Opens the script without ever blocking on it (a FIFO without a writer would hold Plover
// where Ctrl+C cannot free it); anything but a regular file is refused with a line.
std::FILE* openScript(const std::string& fileName)
{
    FileReadFailure why;
    const std::string path = resolveFileName(fileName);
    const int fd = fileNameClimbsOut(fileName) ? -1 : openRegularFile(path.c_str(), why);
    if (fd < 0) {
        // A name that does not open goes back to the menu without a word, as it always has.
        if (why.step == FileReadFailure::Step::open) return nullptr;
        const std::string reason =
            fileNameClimbsOut(fileName) ? "a drive name that climbs out of the current folder" : why.text();
        consoleWrite("（ファイル " + consoleToUtf8(fileName) + " を読めません: " + reason + "）\n");
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) ::close(fd);
    return file;
}

}  // namespace

bool runScriptPlayback(const SenderConfig& config, UdpCommandSender& sender, ConsoleInput& input)
{
    consoleWrite("ファイルは(“CTRL + C”で読み込み中断)　＞");
    std::string fileName;
    bool nameTooLong = false;
    if (!input.readWord(kMaxFileNameBytes, fileName, &nameTooLong)) return false;

    // The line buffer holds maxDataSize bytes with its terminator: below 2 no character fits.
    if (config.maxDataSize < 2) {
        consoleWrite("（MAXDATASIZE が " + std::to_string(config.maxDataSize) +
                     " のため、ファイルの行を読めません。再生しません）\n");
        return true;
    }
    const std::size_t pieceLimit = static_cast<std::size_t>(config.maxDataSize) - 1;

    bool expectDelay = true;
    playbackActive.store(true);
    std::FILE* file = nameTooLong ? nullptr : openScript(fileName);
    if (file) {
        // A UTF-8 script is sent as CP932, the protocol's encoding, as typed texts are.
        const bool utf8 = detectScriptEncoding(file) == ScriptEncoding::Utf8;
        ScriptPieceReader reader(file);
        Utf8ScriptPieceReader utf8Reader(file);
        std::string piece;
        ScriptRefusal refusal;
        for (;;) {
            if (!(utf8 ? utf8Reader.next(pieceLimit, piece, refusal) : reader.next(pieceLimit, piece))) {
                playbackActive.store(false);
                break;
            }
            if (stopRequested.load()) {
                stopRequested.store(false);
                playbackActive.store(false);
                break;
            }
            if (isSkippedPiece(piece)) continue;
            if (expectDelay) {
                expectDelay = false;
                // A negative pause has no meaning in a script: it is taken as no pause.
                const int pause = delayLineValue(piece);
                if (pause > 0) {
                    consoleWrite("　スリープ　" + std::to_string(pause) + " みり秒\n");
                    sleepMs(pause);
                }
            } else if (refusal.line != 0) {
                // Nothing of the line can be sent; the next line is a delay line as usual.
                consoleWrite(scriptRefusalLine(refusal));
                expectDelay = true;
            } else {
                const bool sent = sender.sendCommand(piece) >= 0;
                echoSent(piece);
                if (!sent) consoleWrite(sender.lastFailure().reason + "\n");
                expectDelay = true;
            }
        }
        std::fclose(file);
    }
    stopRequested.store(false);
    return true;
}
