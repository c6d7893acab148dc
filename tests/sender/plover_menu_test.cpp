// The command-line menus: what each step sends, byte for byte, and what the operator sees.

#include "plover_process.h"

#include "common/console_text.h"
#include "common/expect.h"
#include "common/failure.h"
#include "common/settings.h"
#include "command_menu.h"
#include "console_input.h"
#include "sender_config.h"
#include "udp_command_sender.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// CP932 bytes, written out so the oracle does not depend on the converter under test.
const std::string kKonnichiwaCp932 = "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd";  // こんにちは
// The name holds an ASCII space between its double-byte characters, so it is 2+2+1+2+2 = 9 bytes
// for 5 characters. The font case below therefore expects the length field 09.
const std::string kMsMinchoCp932 = "\x82\x6c\x82\x72\x20\x96\xbe\x92\xa9";        // ＭＳ 明朝
// One character of two bytes, which is why the part name case expects the length 02.
const std::string kUdeCp932 = "\x98\x72";                                         // 腕

// One row of the table: a complete typed session and the datagrams it must cause. The name only
// labels failures, since every row runs inside the same test.
struct SendCase {
    const char* name;
    // It starts at the main menu, so its first 0 picks the command-line menu and not a message or
    // an action.
    std::string input;  // after the host line
    // In sending order, and compared as a whole list, so an extra, missing or swapped datagram
    // fails the case. The menu commands end at their last slash, without a line end.
    std::vector<std::string> datagrams;
};

// Answers after the host: 0 = command-line menu; the trailing 9s climb back out and end Plover.
const std::vector<SendCase>& sendCases()
{
    // To follow a row, take "message to a chosen base": 0 command-line menu, 0 message menu, 1
    // marker, 1 message input, 1 change base, 0 and 4 refused because the bases run from 1 to 3, 3
    // accepted, 2 enter a message, then hi. That gives BS/03 and the length 002, and four 9s leave
    // the four open menus. Values may share a line or be spread over several. A message or a name
    // is read from the line after its menu choice, and the rest of the choice's own line is
    // ignored.
    static const std::vector<SendCase> cases = {
        {"message text", "0\n0\n1\n1\n2\nhello\n9\n9\n9\n9\n", {"0BPT/01/1-BS/01/10SG/005 hello/"}},
        {"message text with blanks and slash",
         "0\n0\n2\n1\n2 ignored rest\n a/b c \n9\n9\n9\n9\n",
         {"0BPT/02/1-BS/01/10SG/007  a/b c /"}},
        {"Japanese message counts CP932 bytes",
         "0\n0\n1\n1\n2\nこんにちは\n9\n9\n9\n9\n",
         {"0BPT/01/1-BS/01/10SG/010 " + kKonnichiwaCp932 + "/"}},
        {"empty message", "0\n0\n1\n1\n2\n\n9\n9\n9\n9\n", {"0BPT/01/1-BS/01/10SG/000 /"}},
        {"message to a chosen base", "0\n0\n1\n1\n1\n0\n4\n3\n2\nhi\n9\n9\n9\n9\n", {"0BPT/01/1-BS/03/10SG/002 hi/"}},
        {"erase sends base count + 1 and an empty text", "0\n0\n2\n1\n3\n9\n9\n9\n9\n", {"0BPT/02/1-BS/04/10SG/000 /"}},
        {"text position", "0\n0\n1\n2\n2\n1.5 -2 100\n9\n9\n9\n9\n", {"0BPT/01/1-BS/01/11PR/+001.5 -002.0 +100.0/"}},
        {"text position on base 2, values on several lines",
         "0\n0\n1\n2\n1\n2\n2\n1\n2\n\n3\n9\n9\n9\n9\n",
         {"0BPT/01/1-BS/02/11PR/+001.0 +002.0 +003.0/"}},
        {"text size", "0\n0\n1\n2\n3\n10\n9\n9\n9\n9\n", {"0BPT/01/1-BS/01/12DS/+010.0/"}},
        {"action change typed ahead", "0\n1\n1\n1 3 2 1\n9\n9\n9\n", {"0BPT/01/20CT/03 2 1/"}},
        {"action change repeats its range prompts",
         "0\n1\n2\n1\n0\n3\n2\n5\n0\n2\n7\n2\n9\n9\n9\n",
         {"0BPT/02/20CT/02 2 2/"}},
        {"fps", "0\n1\n1\n2\n30\n9\n9\n9\n", {"0BPT/01/21FS/01 30/"}},
        {"fps uses the action chosen before",
         "0\n1\n1\n1 2 1 1\n2 15\n9\n9\n9\n",
         {"0BPT/01/20CT/02 1 1/", "0BPT/01/21FS/02 15/"}},
        {"action position", "0\n1\n1\n3\n1 2 3\n9\n9\n9\n", {"0BPT/01/22PR/01 +001.0 +002.0 +003.0/"}},
        {"action angle", "0\n1\n1\n4\n90 0 1 0\n9\n9\n9\n", {"0BPT/01/25AG/01 +090.0 +000.0 +001.0 +000.0/"}},
        {"whole display", "0\n1\n1\n5\n0\n9\n9\n9\n", {"0BPT/01/23DP/01 0/"}},
        {"part display", "0\n1\n1\n6\nbody\n1\n9\n9\n9\n", {"0BPT/01/26OP/01 1 04 body/"}},
        {"Japanese part name", "0\n1\n2\n6 rest\n腕\n0\n9\n9\n9\n", {"0BPT/02/26OP/01 0 02 " + kUdeCp932 + "/"}},
        {"shadow", "0\n1\n1\n7\n1\n9\n9\n9\n", {"0BPT/01/24SW/01 1/"}},
        {"character size", "0\n2\n1\n0\n20\n9\n9\n9\n", {"0BPT/01/14SZ/20/"}},
        {"character weight", "0\n2\n1\n1\n700\n9\n9\n9\n", {"0BPT/01/15WT/0700/"}},
        {"font name", "0\n2\n2\n2\nＭＳ 明朝\n9\n9\n9\n", {"0BPT/02/13FT/09 " + kMsMinchoCp932 + "/"}},
        {"colour", "0\n2\n1\n3\n255 0 128\n9\n9\n9\n", {"0BPT/01/16CL/255 000 128/"}},
        {"light alone, no marker", "0\n3\n0\n0 1000 30\n9\n9\n9\n", {"30PR/+000.0 +999.9 +030.0/"}},
        {"marker carries over between menus", "0\n1\n2\n9\n2\n0\n12\n9\n9\n9\n", {"0BPT/02/14SZ/12/"}},
        {"marker change inside the message menu",
         "0\n0\n1\n0\n2\n1\n2\nx\n9\n9\n9\n9\n",
         {"0BPT/02/1-BS/01/10SG/001 x/"}},
        {"values are not range checked",
         "0\n1\n1\n2\n-5\n5\n7\n9\n9\n9\n",
         {"0BPT/01/21FS/01 -5/", "0BPT/01/23DP/01 7/"}},
        {"a non-number value is discarded and asked again", "0\n1\n1\n2\nfast\n25\n9\n9\n9\n", {"0BPT/01/21FS/01 25/"}},
        {"a non-number among three asks all three again",
         "0\n3\n0\n1 x\n4 5 6\n9\n9\n9\n",
         {"30PR/+004.0 +005.0 +006.0/"}},
    };
    return cases;
}

}  // namespace

// Each case is a fresh Plover process, so no marker, base or action chosen in one case can reach
// the next, although they share the sandbox and its settings file.
TEST(PloverMenus, EveryStepSendsItsCommandsAsOneDatagram)
{
    PloverSandbox sandbox;
    // The limit is raised because several expected commands are longer than the default of 30
    // bytes. A text position is 42 bytes and would be dropped.
    sandbox.writeFile("Kestrel.ini", sandbox.standardIni("MAXDATASIZE=100\n"));
    for (const SendCase& c : sendCases()) {
        const PloverRun run = sandbox.run("127.0.0.1\n" + c.input);
        EXPECT_TRUE(run.exited) << c.name;
        EXPECT_EQ(run.exitStatus, 0) << c.name;
        EXPECT_EQ(run.datagrams, c.datagrams) << c.name;
        // The exit status alone does not show that the 9s matched the open menus. If a case has
        // too few of them Plover reaches the end of its input and prints this text, so its absence
        // proves that the answers themselves ended the run.
        EXPECT_EQ(run.output.find("入力が終わりました"), std::string::npos) << c.name << ": the input ran out";
    }
}

// Checks the limit from both sides: a command of exactly 30 bytes is sent and one of 31 is not.
// The whole command counts, with its keys, length field and closing slash.
TEST(PloverMenus, DefaultLimitOfThirtyBytes)
{
    PloverSandbox sandbox;
    // No MAXDATASIZE line is added, so the built-in default applies.
    sandbox.writeFile("Kestrel.ini", sandbox.standardIni(""));
    // Same shape as SendCase, but these rows need the small limit and would give other datagrams
    // in the test above.
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> datagrams;
    };
    // The fixed parts decide how much text fits. A message command has 25 bytes before the text
    // and 1 after it, so hell makes 30 and hello 31. A font command has 16 and 1, which leaves 13
    // for the name, and a part command has 21 and 1, which leaves 8. After a dropped command the
    // menu carries on, so the later answers in a row still send theirs.
    const Case cases[] = {
        {"31-byte message is dropped, 30-byte one sent",
         "0\n0\n1\n1\n2\nhello\n2\nhell\n9\n9\n9\n9\n",
         {"0BPT/01/1-BS/01/10SG/004 hell/"}},
        {"text position (42 bytes) never goes",
         "0\n0\n1\n2\n2\n1 2 3\n3\n5\n9\n9\n9\n9\n",
         {"0BPT/01/1-BS/01/12DS/+005.0/"}},
        {"action position and angle never go",
         "0\n1\n1\n3\n1 2 3\n4\n1 2 3 4\n5\n1\n9\n9\n9\n",
         {"0BPT/01/23DP/01 1/"}},
        {"part name up to 8 bytes",
         "0\n1\n1\n6\nabcdefghi\n1\n6\nabcdefgh\n1\n9\n9\n9\n",
         {"0BPT/01/26OP/01 1 08 abcdefgh/"}},
        {"font name up to 13 bytes",
         "0\n2\n1\n2\nabcdefghijklmn\n2\nabcdefghijklm\n9\n9\n9\n",
         {"0BPT/01/13FT/13 abcdefghijklm/"}},
        {"light position goes", "0\n3\n0\n1 2 3\n9\n9\n9\n", {"30PR/+001.0 +002.0 +003.0/"}},
    };
    for (const Case& c : cases) {
        const PloverRun run = sandbox.run("127.0.0.1\n" + c.input);
        EXPECT_EQ(run.exitStatus, 0) << c.name;
        EXPECT_EQ(run.datagrams, c.datagrams) << c.name;
    }
    // A dropped command says so, with its size, the limit and the key.
    const PloverRun run = sandbox.run("127.0.0.1\n0\n0\n1\n1\n2\nHello World!\n9\n9\n9\n9\n");
    // Hello World! is 12 bytes, and 25 + 12 + 1 = 38, the size named in the notice below.
    EXPECT_TRUE(run.datagrams.empty());
    EXPECT_NE(run.output.find("（38 バイトのコマンドは NETWORK/MAXDATASIZE の 30 バイトを超えるため送りません）\n"),
              std::string::npos)
        << run.output;
}

// An angle command is 44 bytes, over the default limit, so it only arrives if a negative value
// switches the check off.
TEST(PloverMenus, NegativeLimitSendsAnyLength)
{
    PloverSandbox sandbox;
    sandbox.writeFile("Kestrel.ini", sandbox.standardIni("MAXDATASIZE=-1\n"));
    const PloverRun run = sandbox.run("127.0.0.1\n0\n1\n1\n4\n1 2 3 4\n9\n9\n9\n");
    EXPECT_EQ(run.datagrams, std::vector<std::string>{"0BPT/01/25AG/01 +001.0 +002.0 +003.0 +004.0/"});
}

TEST(PloverMenusDeathTest, ConsoleInputExpectsOpenStreams)
{
    // Without the check the null stream would not stop the process with this message, so the death
    // expected below could not be seen.
    if (!kestrelExpectationsChecked()) GTEST_SKIP() << "expectations are compiled out in this build";
    EXPECT_DEATH(ConsoleInput(nullptr, stdout), "programming error: give ConsoleInput an open input and output stream");
}

namespace {

// These texts are compared with the complete console output, so every space counts, including the
// mix of ASCII and full-width ones. Prompts that end without a line break are followed directly by
// the next text, because typed answers do not appear in the captured output.
const std::string kHostPrompt = " input send hostname :";
const std::string kMainMenu = "コマンドライン入力：０　ファイル入力：１\n処理内容は…（終了：９）";
const std::string kCommandMenu =
    "メッセージ入力：０　アクション設定：１　フォント設定：２　光源設定：３\n処理内容は…（終了：９）";
// It differs from the prompt of the two upper menus only by its two leading spaces.
const std::string kSubPrompt = "  処理内容は…（終了：９）";

// Pass -1 for a marker that has not been chosen yet. The range 1 to 2 is fixed here and fits the
// standard settings only, so a test with another marker count has to spell the line out.
std::string markerPrompt(int current) { return "マーカ入力　今(" + std::to_string(current) + ") 範囲( 1 ～ 2 )\n"; }
std::string messageMenu(int marker)
{
    return "処理対象マーカ　" + std::to_string(marker) + "\n  マーカ変更：０　メッセージ入力：１　表示位置変更：２\n" +
           kSubPrompt;
}
// The two menus on one message base differ in their title and their last options.
std::string baseMenu(const std::string& title, int marker, int base, const std::string& ownOptions)
{
    return title + " 　処理対象マーカ　" + std::to_string(marker) + "\n  マーカ変更：０　メッセージベース変更(" +
           std::to_string(base) + ")：１　" + ownOptions + "\n" + kSubPrompt;
}
// The gap between the last two options is a full-width space here but two ASCII spaces in the
// display position menu. Do not unify them.
std::string messageInputMenu(int marker, int base)
{
    return baseMenu("メッセージ入力", marker, base, "メッセージ入力：２　消去：３");
}
std::string displayPositionMenu(int marker, int base)
{
    return baseMenu("表示位置変更", marker, base, "表示位置設定：２  表示サイズ変更：３");
}
// Shows the action that FPS, position, angle and the other action commands will address, so an
// expected transcript also proves when the action changes or falls back to 1.
std::string actionMenu(int marker, int action)
{
    return "アクション変更 　処理対象マーカ　" + std::to_string(marker) + "    対象アクション　" +
           std::to_string(action) +
           "\n  マーカ変更：０　アクション：１  ＦＰＳ：２　表示位置：３　表示角度：４\n"
           "  全体表示有無：５　パーツ表示有無：６　影：７　\n" +
           kSubPrompt;
}
// Neither this menu nor the light menu shows the marker. Which marker a font command goes to can
// be seen only in its datagram.
const std::string kFontMenu =
    "フォント変更　\n  文字サイズ：０　文字ウェイト：１  フォント名称：２　色：３\n" + kSubPrompt;
const std::string kLightMenu = "光源変更　\n  位置変更：０\n" + kSubPrompt;
// The upper end is the configured number of bases, so with none configured the line reads 1 to 0.
std::string basePrompt(int count) { return "メッセージベース範囲( 1 ～ " + std::to_string(count) + " )\n"; }

// Plover on the standard settings with a limit of 100 bytes; it must end with status 0.
PloverRun runStandard(const std::string& input)
{
    // A new sandbox for each call, so no datagram from another run can be mixed in.
    PloverSandbox sandbox;
    sandbox.writeFile("Kestrel.ini", sandbox.standardIni("MAXDATASIZE=100\n"));
    PloverRun run = sandbox.run(input);
    // This has to be an EXPECT: the ASSERT macros return without a value and do not compile in a
    // function that returns one. A failed run is therefore still handed to the caller and
    // compared.
    EXPECT_EQ(run.exitStatus, 0);
    return run;
}

}  // namespace

TEST(PloverMenus, MessageMenusTranscript)
{
    // First visit asks for the marker (shown as -1); 0 and 3 are refused. The base starts at 1 on
    // every entry to the message input menu, whatever was chosen before or in the other menu.
    const PloverRun run = runStandard(
        "127.0.0.1\n0\n0\n0\n3\n1\n1\n1\n5\n2\n2\nabc\n9\n2\n1\n3\n3\n7\n9\n"
        "1\n9\n9\n0\n9\n9\n0\n0\n2\n9\n9\n9\n");
    // The marker prompt comes three times: once for the first question and once more after each of
    // the refused answers 0 and 3. Refusals print no text of their own, they only repeat the
    // question.
    const std::string expected = kHostPrompt + kMainMenu + kCommandMenu + markerPrompt(-1) + markerPrompt(-1) +
                                 markerPrompt(-1) + messageMenu(1) + messageInputMenu(1, 1) + basePrompt(3) +
                                 basePrompt(3) + messageInputMenu(1, 2) + "送信メッセージ ＞" + messageInputMenu(1, 2) +
                                 messageMenu(1) + displayPositionMenu(1, 1) + basePrompt(3) +
                                 displayPositionMenu(1, 3) + "　表示サイズ　＞ " + displayPositionMenu(1, 3) +
                                 messageMenu(1) + messageInputMenu(1, 1) + messageMenu(1) + kCommandMenu +
                                 // The same stay in the command-line menu reuses marker 1.
                                 messageMenu(1) + kCommandMenu + kMainMenu +
                                 // Back from the main menu the marker is forgotten.
                                 kCommandMenu + markerPrompt(-1) + messageMenu(2) + kCommandMenu + kMainMenu;
    EXPECT_EQ(run.output, expected);
    // The text goes to base 2 and the size to base 3, because each of the two menus keeps its own
    // base during its stay.
    EXPECT_EQ(run.datagrams,
              (std::vector<std::string>{"0BPT/01/1-BS/02/10SG/003 abc/", "0BPT/01/1-BS/03/12DS/+007.0/"}));
}

// Walks through the other three menus in one session. In the action part, 4 is refused as an
// action of marker 2 and 3 as a repeat attribute, and each brings back only its own question, not
// the whole sequence.
TEST(PloverMenus, ActionFontAndLightTranscript)
{
    const PloverRun run = runStandard(
        "127.0.0.1\n0\n1\n2\n1\n4\n2\n3\n2\n1\n8\n-1\n10\n0\n1\n2\n30\n6\nhead\n1\n9\n"
        "2\n0\n12\n1\n400\n2\nIPA\n3\n1 2 3\n9\n3\n0\n1 2 3\n9\n9\n9\n");
    // The four equal action menus in a row are the one after the completed change, then one for
    // each of the unknown choices 8, -1 and 10.
    const std::string expected =
        kHostPrompt + kMainMenu + kCommandMenu + markerPrompt(-1) + actionMenu(2, 1) + "　アクション範囲( 1 ～ 2 )\n" +
        "　アクション範囲( 1 ～ 2 )\n" + "　リピート属性　１：１回再生　２：リピート\n" +
        "　リピート属性　１：１回再生　２：リピート\n" + "　切り替えタイミング　１：即　２：再生終了後\n" +
        actionMenu(2, 2) + actionMenu(2, 2) + actionMenu(2, 2) + actionMenu(2, 2) +
        // A marker change puts the action back to 1.
        markerPrompt(2) + actionMenu(1, 1) + "　ＦＰＳ　＞ " + actionMenu(1, 1) + "　パーツ名　＞ " +
        "　表示　１：有　０：無　＞ " + actionMenu(1, 1) + kCommandMenu + kFontMenu + "　文字サイズ　＞" + kFontMenu +
        "　文字ウェイト（標準＝４００）０～１０００　＞" + kFontMenu + "　フォント名称  ＞" + kFontMenu +
        "　色　Ｒ　Ｇ　Ｂ（それぞれ０～２５５）　＞ " + kFontMenu + kCommandMenu + kLightMenu +
        "　位置　Ｘ　Ｙ　Ｚ　＞ " + kLightMenu + kCommandMenu + kMainMenu;
    EXPECT_EQ(run.output, expected);
    // The first command still carries marker 2. The later ones carry marker 1, including the font
    // commands, because the change made inside the action menu stays in force after leaving it.
    // The light command has no marker at all.
    EXPECT_EQ(run.datagrams, (std::vector<std::string>{
                                 "0BPT/02/20CT/02 2 1/",
                                 "0BPT/01/21FS/01 30/",
                                 "0BPT/01/26OP/01 1 04 head/",
                                 "0BPT/01/14SZ/12/",
                                 "0BPT/01/15WT/0400/",
                                 "0BPT/01/13FT/03 IPA/",
                                 "0BPT/01/16CL/001 002 003/",
                                 "30PR/+001.0 +002.0 +003.0/",
                             }));
}

// With an empty range no number can be accepted, so the operator would be stuck at the question if
// 9 did not lead back to the menu.
TEST(PloverMenus, EmptyRangesOfferAWayBack)
{
    PloverSandbox sandbox;
    // No message bases, and marker 1 without actions (ACTION_NUM missing reads -1).
    sandbox.writeFile("Kestrel.ini", "[MARKER]\nNUM=1\n[MESSAGE]\nNUM=0\n[NETWORK]\nPORT=" +
                                         std::to_string(sandbox.port()) + "\nMAXDATASIZE=100\n");
    // At the base question 5 is refused and 9 goes back, then ok is sent. At the action question 1
    // is refused and 9 goes back, then 5 is sent as the FPS.
    const PloverRun run = sandbox.run("127.0.0.1\n0\n0\n1\n1\n1\n5\n9\n2\nok\n9\n9\n1\n1\n1\n9\n2\n5\n9\n9\n9\n");
    EXPECT_EQ(run.exitStatus, 0);
    const std::string noBase = "メッセージベース範囲( 1 ～ 0 )\n（メッセージベースがありません　戻る：９）\n";
    // A missing ACTION_NUM is shown as it was read, as the upper end -1.
    const std::string noAction = "　アクション範囲( 1 ～ -1 )\n（アクションがありません　戻る：９）\n";
    const std::string expected = kHostPrompt + kMainMenu + kCommandMenu + "マーカ入力　今(-1) 範囲( 1 ～ 1 )\n" +
                                 messageMenu(1) + messageInputMenu(1, 1) + noBase + noBase + messageInputMenu(1, 1) +
                                 "送信メッセージ ＞" + messageInputMenu(1, 1) + messageMenu(1) + kCommandMenu +
                                 actionMenu(1, 1) + noAction + noAction + actionMenu(1, 1) + "　ＦＰＳ　＞ " +
                                 actionMenu(1, 1) + kCommandMenu + kMainMenu;
    EXPECT_EQ(run.output, expected);
    // Base 1 and action 1 are the starting values of their menus and are sent even though the
    // settings offer neither. The ranges limit what can be chosen, not what is sent.
    EXPECT_EQ(run.datagrams, (std::vector<std::string>{"0BPT/01/1-BS/01/10SG/002 ok/", "0BPT/01/21FS/01 05/"}));
}

// Covers what happens to texts that are too long or cannot be converted: a message is cut to 255
// bytes, a name over 99 bytes is refused, and a text with a character outside CP932 is not sent at
// all.
TEST(PloverMenus, OperatorTextsInCp932)
{
    PloverSandbox sandbox;
    sandbox.writeFile("Kestrel.ini", sandbox.standardIni("MAXDATASIZE=1000\n"));
    const std::string longAscii(300, 'a');
    std::string longJapanese;
    for (int i = 0; i < 128; ++i) longJapanese += "あ";  // 256 CP932 bytes: cut to 127 characters, never half of one
    // One byte over the limit for names. Dropping the first byte with substr(1) gives the longest
    // name that is still sent.
    const std::string hundredBytes(100, 'n');
    // Three messages, then two font names, then a part name with its flag. Of these six entries,
    // the emoji message, the 100-byte font name and the 100-byte part name send nothing, which
    // leaves three datagrams.
    const PloverRun run =
        sandbox.run("127.0.0.1\n0\n0\n1\n1\n2\n" + longAscii + "\n2\n" + longJapanese + "\n2\nsmile 😀\n9\n9\n2\n2\n" +
                    hundredBytes + "\n2\n" + hundredBytes.substr(1) + "\n9\n1\n6\n" + hundredBytes + "\n1\n9\n9\n9\n");
    EXPECT_EQ(run.exitStatus, 0);
    std::string cutJapanese;
    // 127 characters of 2 bytes are 254 bytes. The 255th byte would hold half a character, so it
    // stays unused and the length field says 254.
    for (int i = 0; i < 127; ++i) cutJapanese += "\x82\xa0";
    // Stops the test here if the count is wrong, because the next lines index the list.
    ASSERT_EQ(run.datagrams.size(), 3u);
    EXPECT_EQ(run.datagrams[0], "0BPT/01/1-BS/01/10SG/255 " + std::string(255, 'a') + "/");
    EXPECT_EQ(run.datagrams[1], "0BPT/01/1-BS/01/10SG/254 " + cutJapanese + "/");
    EXPECT_EQ(run.datagrams[2], "0BPT/01/13FT/99 " + hundredBytes.substr(1) + "/");
    EXPECT_NE(run.output.find("（255バイトを超えた分は切り捨てました）\n"), std::string::npos);
    EXPECT_NE(run.output.find("文字「😀」はShift-JIS（CP932）にない文字なので送信できません。"), std::string::npos);
    // The flag is still asked after a refused part name, so the answers after it stay in step.
    EXPECT_NE(run.output.find("（99バイトを超える名称は送れません）\n　表示　１：有　０：無　＞ "), std::string::npos);
}

// Every menu driven in-process by a table of answer sequences, each under several settings and
// console charsets, and cut short at every line end: the console bytes, the datagrams and how
// the run ended are compared with a committed transcript (tests/sender/menu_transcripts.txt).
// PLOVER_WRITE_MENU_TRANSCRIPTS=1 writes that file anew from the code under test.

namespace {

// What one in-process run of the menus left behind. All three parts go into the hash of the run.
struct MenuRun {
    std::string output;  // console bytes
    std::vector<std::string> datagrams;
    // True when the answers ran out before the menu was left, false when the menu returned by a
    // choice.
    bool inputEnded = false;
};

// Runs the command-line menu on the given console bytes, catching standard output at its fd
// and the datagrams at the sandbox's socket (no size limit).
MenuRun runMenus(const PloverSandbox& sandbox, const SenderConfig& config, const std::string& consoleInput)
{
    // The answers are written to a file in full before the menu starts, so reading past the last
    // one gives the end of input instead of waiting.
    std::FILE* in = std::tmpfile();
    std::FILE* captured = std::tmpfile();
    if (in == nullptr || captured == nullptr) throw std::runtime_error("tmpfile failed");
    std::fwrite(consoleInput.data(), 1, consoleInput.size(), in);
    std::rewind(in);
    // Text already buffered for the real standard output must go out now, or it would land in the
    // captured file at the next flush.
    std::fflush(stdout);
    // Keeps the real standard output reachable, since the next line points its descriptor at the
    // temporary file.
    const int savedStdout = dup(STDOUT_FILENO);
    dup2(fileno(captured), STDOUT_FILENO);
    MenuRun run;
    UdpCommandSender sender;
    Failure failure;
    // The -1 turns the size limit off, so the transcript shows every command the menus build,
    // however long.
    if (!sender.open("127.0.0.1", sandbox.port(), -1, 1, failure)) throw std::runtime_error(failure.reason);
    {
        // The block ends the life of the ConsoleInput while both of its streams are still open and
        // the output is still redirected.
        ConsoleInput input(in, stdout);
        // The menu returns false when its input ended, hence the negation.
        run.inputEnded = !runCommandLineMenu(config, sender, input);
    }
    // This must come before the descriptor is restored. Otherwise the end of the menu's text would
    // still sit in the buffer and appear on the real console, missing from the capture.
    std::fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    // The duplicated descriptor shares its file position with this stream, so the position stands
    // behind the text just written.
    std::rewind(captured);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, captured)) > 0) run.output.append(buffer, n);
    std::fclose(captured);
    std::fclose(in);
    // Emptied after every run, so the next run on the same sandbox starts without old datagrams.
    run.datagrams = sandbox.takeDatagrams();
    return run;
}

// Printable ASCII and valid UTF-8 as they are; line ends, backslashes and other bytes escaped.
std::string escapeBytes(std::string_view bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        // Plain char may be signed, and then bytes from 0x80 up would be negative and miss the
        // comparisons below.
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Doubled so that a typed backslash cannot be mistaken for the start of an escape.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (c >= 0x80) {
            // The remaining length is passed so that a character cut off at the end of the text is
            // not read beyond it.
            const std::size_t len =
                utf8SequenceLength(reinterpret_cast<const unsigned char*>(bytes.data() + i), bytes.size() - i);
            // Only a complete multi-byte character is copied as it is. The CP932 bytes 82 B1 are
            // both continuation bytes in UTF-8 and cannot start a character, so they come out as
            // \x82\xB1.
            if (len > 1) {
                out.append(bytes.substr(i, len));
                i += len;
                continue;
            }
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            // Control characters other than the line feed end up here. A carriage return becomes
            // \x0D.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
        // Reached by the single-byte cases only. A multi-byte character has already moved the
        // index by its own length.
        ++i;
    }
    return out;
}

// Takes the hash so far and returns the new one, so several pieces can be chained. The
// multiplication wraps around at 64 bits, which is well defined for an unsigned type.
std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes)
{
    for (const char c : bytes) {
        // Without the cast a byte from 0x80 up would be sign-extended where char is signed, and
        // the recorded hashes would differ between platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

std::string hashOf(const MenuRun& run)
{
    // The starting value is the usual 64-bit FNV offset basis. Changing it, or the order of the
    // pieces below, makes every recorded hash invalid.
    std::uint64_t hash = fnv1a(0xCBF29CE484222325ull, run.output);
    for (const std::string& datagram : run.datagrams) {
        // The length between two separators marks where a datagram starts. Without it, ab followed
        // by c would hash the same as a followed by bc.
        hash = fnv1a(hash, "\x1F" + std::to_string(datagram.size()) + "\x1F");
        hash = fnv1a(hash, datagram);
    }
    // The literal is split because a hex escape takes all hex digits that follow it, and the e of
    // ended would become part of it.
    hash = fnv1a(hash, run.inputEnded ? "\x1E"
                                        "ended"
                                      : "\x1E"
                                        "returned");
    // Room for the 16 digits and the terminator. The zero padding gives every hash the same width,
    // and the cast makes the argument match the format on platforms where the 64-bit type is
    // unsigned long.
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// One answer sequence for the in-process runs. The name becomes part of the case line in the
// transcript, so renaming a script changes the recorded file.
struct MenuScript {
    const char* name;
    std::string answers;  // UTF-8; given to the menus in the console's charset
};

// These answers start inside the command-line menu, so they have neither the host line nor the 0
// that the tables above need first. Every script runs under all the settings. An answer such as
// marker 2 is refused where only one marker exists, and the answers after it then meet other
// questions, which the transcript records as well.
const std::vector<MenuScript>& menuScripts()
{
    const std::string longAscii(300, 'a');
    std::string longJapanese;
    for (int i = 0; i < 128; ++i) longJapanese += "あ";
    // 66000 bytes in UTF-8 and 44000 in CP932, so it is far beyond the 255 bytes of a message in
    // both charsets.
    std::string hugeJapanese;  // beyond the typed-line limit, cut inside a character
    for (int i = 0; i < 22000; ++i) hugeJapanese += "い";
    const std::string hundred(100, 'n');
    static const std::vector<MenuScript> scripts = {
        {"leave at once", "9\n"},
        {"command menu refusals", "x\n4\n-1\n10\n8\n\n\n99999999999\n0x1\n9.0\n1e1\n+9\n"},
        {"command menu leading zero", "09\n"},
        {"marker prompt refusals", "0\n0\n3\nabc\n-1\n1.0\n\n2\n9\n9\n"},
        {"message menu refusals and marker change", "0\n1\n3\n5\n-1\nz\n0\n0\n2\n9\n0\n9\n9\n"},
        {"message texts", "0\n1\n1\n2\nhello\n2 ignored rest\n a/b c \n2\nこんにちは\n2\n\n2\r\nwin\r\n9\n9\n9\n"},
        {"message text refusals",
         "0\n1\n1\n2\nsmile 😀\n2\n" + longAscii + "\n2\n" + longJapanese + "\n2\n" + hugeJapanese + "\n9\n9\n9\n"},
        {"message base prompt", "0\n1\n1\n1\n0\n4\nx\n-3\n\n3\n2\nhi\n1\n1\n2\nyo\n3\n9\n1\n2\nagain\n9\n9\n9\n"},
        {"erase", "0\n2\n1\n3\n3\n0\n1\n3\n9\n9\n9\n"},
        {"input menu refusals", "0\n1\n1\n4\n8\n-2\nq\n9\n9\n9\n"},
        {"display position",
         "0\n1\n2\n2\n1.5 -2 100\n2\n1\n2\n\n3\n2\n1 x\n4 5 6\n2\ninf 1 2\n1e3 -1e3 0.04\n9\n9\n9\n"},
        {"display size and base", "0\n2\n2\n3\n10\n1\n0\n5\n2\n3\nabc\n-7.25\n0\n1\n4\n5\n9\n9\n9\n"},
        {"display menu refusals", "0\n1\n2\n4\n-1\n10\nw\n9\n9\n9\n"},
        {"action change", "1\n1\n1\n3\n2\n1\n1\n0\n4\nx\n2\n0\n3\ny\n2\n1\n1 2 1 1\n9\n9\n"},
        {"action change typed ahead", "1\n2\n1 3 2 1\n1 2 2 2\n9\n9\n"},
        {"action values", "1\n1\n2\nfast\n25\n3\n1 2 3\n4\n90 0 1 0\n5\n0\n7\n1\n2\n-5\n5\n7\n9\n9\n"},
        {"action value refusals", "1\n1\n3\n1 2 nope\n7 8 9\n4\n1 2 3 x\n1 2 3 4\n5\nyes\n1\n7\nno\n0\n9\n9\n"},
        {"action marker change resets the action", "1\n1\n1 3 1 1\n0\n0\n2\n2 12\n1 2 2 1\n0\n1\n9\n9\n"},
        {"action menu refusals", "1\n1\n8\n-1\n10\nr\n\n9\n9\n"},
        {"part display", "1\n1\n6\nbody\n1\n6 rest\n腕\n0\n6\n" + hundred + "\n1\n6\nface 😀\nx\n1\n6\n\n0\n9\n9\n"},
        {"font values", "2\n1\n0\n20\n1\n700\n3\n255 0 128\n3\n1 x\n1 2 3\n0\nbig\n-4\n9\n9\n"},
        {"font names",
         "2\n2\n2\nＭＳ 明朝\n2 tail\nIPA\n2\n" + hundred + "\n2\n" + hundred.substr(1) + "\n2\nbad 😀\n2\n\n9\n9\n"},
        {"font menu refusals", "2\n1\n4\n-1\n8\nf\n9\n9\n"},
        {"light", "3\n0\n0 1000 30\n0\n1 x\n4 5 6\n1\n-1\n9\n9\n"},
        {"marker carries over between menus", "1\n2\n9\n2\n0\n12\n9\n0\n9\n3\n9\n9\n"},
        {"no bases and no actions", "0\n1\n1\n1\n5\n9\n2\nok\n9\n2\n1\n9\n9\n9\n1\n1\n1\n9\n2\n5\n9\n9\n"},
        {"typed ahead through menus", "0 1 1 1 2 1 1 9 9\n"},
    };
    return scripts;
}

// A named settings file for the in-process runs. The name serves as the file name and as the first
// part of the case key.
struct MenuSettings {
    const char* name;
    std::string ini;
};

const std::vector<MenuSettings>& menuSettings()
{
    // None of these has a NETWORK section, since runMenus gives the port and the limit to the
    // sender directly. The mixed settings give marker 1 a single action, marker 2 none and marker
    // 3 twelve, so the range differs with the marker and reaches two digits.
    static const std::vector<MenuSettings> settings = {
        {"standard", "[MARKER]\nNUM=2\n[MODEL1]\nACTION_NUM=3\n[MODEL2]\nACTION_NUM=2\n[MESSAGE]\nNUM=3\n"},
        {"empty", "[MARKER]\nNUM=1\n[MESSAGE]\nNUM=0\n"},
        {"mixed",
         "[MARKER]\nNUM=3\n[MODEL1]\nACTION_NUM=1\n[MODEL2]\nACTION_NUM=0\n[MODEL3]\nACTION_NUM=12\n"
         "[MESSAGE]\nNUM=1\n"},
    };
    return settings;
}

const char* const kConsoleCharsets[] = {"UTF-8", "CP932"};

// The answers as the operator's terminal sends them; what has no form there stays UTF-8.
std::string toConsoleBytes(const std::string& utf8, const char* charset)
{
    std::string bytes;
    // If the conversion fails the whole text stays UTF-8, not just the character that has no CP932
    // form.
    if (std::string(charset) == "CP932" && utf8ToCp932(utf8, bytes)) return bytes;
    return utf8;
}

// The transcript of every run: full text for the standard settings on a UTF-8 console, a hash
// of output, datagrams and ending for the rest and for every input cut short at a line end.
std::string menuTranscripts()
{
    PloverSandbox sandbox;
    std::string out;
    for (const MenuSettings& settings : menuSettings()) {
        const std::string path = sandbox.dir() + "/" + settings.name + ".ini";
        sandbox.writeFile(std::string(settings.name) + ".ini", settings.ini);
        Failure failure;
        const std::unique_ptr<const SenderConfig> read =
            SenderConfig::read(SettingsFile::fromPath(path), path, failure);
        if (!read) throw std::runtime_error(path + ": " + failure.reason);
        const SenderConfig& config = *read;
        for (const char* charset : kConsoleCharsets) {
            setConsoleCharset(charset);
            for (const MenuScript& script : menuScripts()) {
                const std::string answers = toConsoleBytes(script.answers, charset);
                const std::string key = std::string(settings.name) + " | " + charset + " | " + script.name;
                const MenuRun whole = runMenus(sandbox, config, answers);
                out += "case " + key + "\n";
                // In this combination a change can be read directly in the transcript. In the
                // others it shows only as a different hash.
                if (std::string(settings.name) == "standard" && std::string(charset) == "UTF-8") {
                    out += "output " + escapeBytes(whole.output) + "\n";
                    for (const std::string& datagram : whole.datagrams)
                        out += "datagram " + escapeBytes(datagram) + "\n";
                    out += whole.inputEnded ? "ended\n" : "returned\n";
                }
                out += "hash " + hashOf(whole) + "\n";
                std::string cuts;
                // Searching for the line feed byte works in both charsets, because it is never the
                // second byte of a CP932 character.
                for (std::size_t end = answers.find('\n'); end != std::string::npos;
                     end = answers.find('\n', end + 1)) {
                    // A cut after the last line end would repeat the whole run, so it is left out.
                    // For the answers 1, 2 and 9 the cuts are the first line, the first two lines
                    // and, below, no input at all, which makes three hashes.
                    if (end + 1 == answers.size()) break;
                    cuts += " " + hashOf(runMenus(sandbox, config, answers.substr(0, end + 1)));
                }
                cuts += " " + hashOf(runMenus(sandbox, config, ""));
                out += "cut" + cuts + "\n";
            }
        }
    }
    // The charset set in the loop would otherwise stay in force for later tests in the same
    // process.
    setConsoleCharset("");
    return out;
}

// Cuts the transcript into one string per case, so that a difference is reported for its own case.
// Line feeds inside output and datagrams are escaped, so a real line starting with case can only
// be a heading. An empty transcript gives no cases.
std::vector<std::string> splitCases(const std::string& transcript)
{
    std::vector<std::string> cases;
    std::size_t start = 0;
    while (start < transcript.size()) {
        std::size_t next = transcript.find("\ncase ", start);
        // One past the line feed, so that it stays with the case before it and the pieces joined
        // together give the text back unchanged.
        next = next == std::string::npos ? transcript.size() : next + 1;
        cases.push_back(transcript.substr(start, next - start));
        start = next;
    }
    return cases;
}

}  // namespace

// A new script, setting or charset changes the number of cases, so the transcript has to be
// written anew along with it.
TEST(PloverMenus, EveryAnswerSequenceGivesTheRecordedTranscript)
{
    const std::string fixturePath = std::string(KESTREL_SOURCE_DIR) + "/tests/sender/menu_transcripts.txt";
    const std::string actual = menuTranscripts();
    // Only the exact value 1 records. With anything else the test compares as usual.
    if (const char* write = std::getenv("PLOVER_WRITE_MENU_TRANSCRIPTS"); write && std::string(write) == "1") {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the test reports that it was written. Binary mode here and when reading keeps the
        // line ends as they are.
        std::ofstream(fixturePath, std::ios::binary) << actual;
        // A run that has just written its own expectations proves nothing, so it counts as skipped
        // and not as passed.
        GTEST_SKIP() << "wrote " << fixturePath;
    }
    std::ifstream file(fixturePath, std::ios::binary);
    ASSERT_TRUE(file) << fixturePath;
    const std::string expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::vector<std::string> expectedCases = splitCases(expected);
    const std::vector<std::string> actualCases = splitCases(actual);
    // Has to stop the test on a difference, because the loop below uses one index for both lists.
    ASSERT_EQ(actualCases.size(), expectedCases.size());
    // Goes on after a mismatch, so one run shows every case that changed.
    for (std::size_t i = 0; i < expectedCases.size(); ++i) EXPECT_EQ(actualCases[i], expectedCases[i]);
}
