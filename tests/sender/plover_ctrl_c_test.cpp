// Ctrl+C on a terminal: it stops a playing script, and ends the process anywhere else.

#include "plover_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

const std::string kMainPrompt = "処理内容は…（終了：９）";
const std::string kFilePrompt = "ファイルは(“CTRL + C”で読み込み中断)　＞";

}  // namespace

TEST(PloverCtrlC, DuringPlaybackStopsTheFileOnly)
{
    PloverSandbox sandbox;
    sandbox.writeFile("Kestrel.ini", sandbox.standardIni(""));
    // The pause is long so that the Ctrl+C below lands inside it even on a loaded machine.
    sandbox.writeFile("show.txt", "0\n0BPT/01/14SZ/20/\n4000\n0BPT/01/14SZ/21/\n0\n0BPT/01/14SZ/22/\n");
    PloverTerminal terminal(sandbox);
    ASSERT_TRUE(terminal.waitFor(" input send hostname :"));
    terminal.type("127.0.0.1\n");
    ASSERT_TRUE(terminal.waitFor(kMainPrompt));
    terminal.type("1\n");
    ASSERT_TRUE(terminal.waitFor(kFilePrompt));
    terminal.type("show.txt\n");
    ASSERT_TRUE(terminal.waitFor("　スリープ　4000 みり秒\n"));
    terminal.type("\x03");
    ASSERT_TRUE(terminal.waitFor("Ctrl+C pressed\n"));
    // The pause runs to its end, the next piece is read and dropped, and the main menu is back.
    ASSERT_TRUE(terminal.waitFor(kMainPrompt));
    terminal.type("9\n");
    const PloverRun run = terminal.finish();
    EXPECT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output.find("0BPT/01/14SZ/21/"), std::string::npos) << run.output;
    EXPECT_EQ(sandbox.takeDatagrams(), std::vector<std::string>{"0BPT/01/14SZ/20/\n"});
}

TEST(PloverCtrlC, OutsidePlaybackEndsTheProcess)
{
    struct Case {
        const char* name;
        const char* answers;  // typed after the host
        std::string waitFor;
    };
    const Case cases[] = {
        {"main menu", "", ""},
        {"file name prompt", "1\n", kFilePrompt},
        {"command-line menu", "0\n", "光源設定：３\n" + kMainPrompt},
        {"marker prompt", "0\n1\n", "マーカ入力　今(-1) 範囲( 1 ～ 2 )\n"},
        {"after a playback", "1\nshow.txt\n",
         "　送信　0BPT/01/14SZ/20/\n\nコマンドライン入力：０　ファイル入力：１\n" + kMainPrompt},
    };
    for (const Case& c : cases) {
        PloverSandbox sandbox;
        sandbox.writeFile("Kestrel.ini", sandbox.standardIni(""));
        sandbox.writeFile("show.txt", "0\n0BPT/01/14SZ/20/\n");
        PloverTerminal terminal(sandbox);
        ASSERT_TRUE(terminal.waitFor(" input send hostname :")) << c.name;
        terminal.type("127.0.0.1\n");
        ASSERT_TRUE(terminal.waitFor(kMainPrompt)) << c.name;
        terminal.type(c.answers);
        ASSERT_TRUE(terminal.waitFor(c.waitFor)) << c.name << "\n" << terminal.output();
        terminal.type("\x03");
        const PloverRun run = terminal.finish();
        EXPECT_FALSE(run.exited) << c.name;
        EXPECT_EQ(run.termSignal, SIGINT) << c.name;
        EXPECT_EQ(run.output.find("Ctrl+C pressed"), std::string::npos) << c.name;
    }
}
