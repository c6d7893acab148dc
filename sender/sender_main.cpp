#include "sender/sender.h"

#include "common/console_text.h"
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

void runMainMenu(const SenderConfig& config, UdpCommandSender& sender, ConsoleInput& input)
{
    for (;;) {
        playbackActive.store(false);
        consoleWrite("コマンドライン入力：０　ファイル入力：１\n");
        consoleWrite("処理内容は…（終了：９）");
        const std::optional<int> answer = input.readInt();
        if (!answer) continue;
        if (*answer == 9) return;
        if (*answer == 0) runCommandLineMenu(config, sender, input);
        else if (*answer == 1) runScriptPlayback(config, sender, input);
    }
}

}  // namespace

int senderMain(int, char**)
{
    playbackActive.store(false);
    stopRequested.store(false);

    const std::string settingsPath = buildSettingsPath();
    const std::string missing = settingsFileProblem(settingsPath);
    if (!missing.empty()) consoleWrite("Plover: " + missing + "\n");

    std::unique_ptr<SenderConfig> config;
    try {
        config = std::make_unique<SenderConfig>(settingsPath);
    } catch (int) {
        consoleWrite("initial faild\n");
        return -1;
    }

    UdpCommandSender sender;
    ConsoleInput input(stdin, stdout);
    try {
        consoleWrite(" input send hostname :");
        bool tooLong = false;
        const std::string host = input.readWord(kMaxHostNameBytes, &tooLong);
        if (tooLong) {
            consoleWrite("\nホスト名が長すぎます（" + std::to_string(kMaxHostNameBytes) + "文字まで）\n");
            return -1;
        }
        try {
            sender.open(host, config->port, config->maxDataSize, config->multicastTtl);
        } catch (int) {
            return -1;
        }
        installCtrlCHandler();
        runMainMenu(*config, sender, input);
    } catch (const InputEnded&) {
        consoleWrite("\n入力が終わりました。終了します\n");
        return 0;
    }
    config.reset();
    return 0;
}
