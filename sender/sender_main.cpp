#include "sender/sender.h"

#include "common/console_text.h"
#include "common/failure.h"
#include "common/settings.h"
#include "command_menu.h"
#include "console_input.h"
#include "ctrl_c.h"
#include "script_playback.h"
#include "sender_config.h"
#include "udp_command_sender.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

// Longest host name taken at the host prompt, in bytes.
constexpr std::size_t kMaxHostNameBytes = 255;

// Runs until the operator answers 9; false when standard input ended first.
bool runMainMenu(const SenderConfig& config, UdpCommandSender& sender, ConsoleInput& input)
{
    for (;;) {
        playbackActive.store(false);
        consoleWrite("コマンドライン入力：０　ファイル入力：１\n");
        consoleWrite("処理内容は…（終了：９）");
        std::optional<int> answer;
        if (!input.readInt(answer)) return false;
        if (!answer) continue;
        if (*answer == 9) return true;
        if (*answer == 0 && !runCommandLineMenu(config, sender, input)) return false;
        if (*answer == 1 && !runScriptPlayback(config, sender, input)) return false;
    }
}

// The last line when standard input ends while a prompt waits.
int endOfInput()
{
    consoleWrite("\n入力が終わりました。終了します\n");
    return 0;
}

}  // namespace

int senderMain(int, char**)
{
    playbackActive.store(false);
    stopRequested.store(false);

    const std::string settingsPath = buildSettingsPath();
    Failure unread;
    const SettingsFile settings = SettingsFile::fromPath(settingsPath, unread);
    if (unread.failed()) consoleWrite("Plover: " + unread.reason + "\n");

    // What failed is not shown: the line stays the one operators know.
    Failure failure;
    std::unique_ptr<SenderConfig> config = SenderConfig::read(settings, settingsPath, failure);
    if (!config) {
        consoleWrite("initial faild\n");
        return -1;
    }

    UdpCommandSender sender;
    ConsoleInput input(stdin, stdout);
    consoleWrite(" input send hostname :");
    std::string host;
    bool tooLong = false;
    if (!input.readWord(kMaxHostNameBytes, host, &tooLong)) return endOfInput();
    if (tooLong) {
        consoleWrite("\nホスト名が長すぎます（" + std::to_string(kMaxHostNameBytes) + "文字まで）\n");
        return -1;
    }
    if (!sender.open(host, config->port, config->maxDataSize, config->multicastTtl, failure)) {
        consoleWrite(failure.reason + "\n");
        return -1;
    }
    installCtrlCHandler();
    if (!runMainMenu(*config, sender, input)) return endOfInput();
    config.reset();
    return 0;
}
