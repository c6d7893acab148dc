// The command-line menus: what each step sends, byte for byte, and what the operator sees.

#include "plover_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// CP932 bytes, written out so the oracle does not depend on the converter under test.
const std::string kKonnichiwaCp932 = "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd";  // こんにちは
const std::string kMsMinchoCp932 = "\x82\x6c\x82\x72\x20\x96\xbe\x92\xa9";           // ＭＳ 明朝
const std::string kUdeCp932 = "\x98\x72";                                            // 腕

struct SendCase {
    const char* name;
    std::string input;  // after the host line
    std::vector<std::string> datagrams;
};

// Answers after the host: 0 = command-line menu; the trailing 9s climb back out and end Plover.
const std::vector<SendCase>& sendCases()
{
    static const std::vector<SendCase> cases = {
        {"message text", "0\n0\n1\n1\n2\nhello\n9\n9\n9\n9\n", {"0BPT/01/1-BS/01/10SG/005 hello/"}},
        {"message text with blanks and slash", "0\n0\n2\n1\n2 ignored rest\n a/b c \n9\n9\n9\n9\n",
         {"0BPT/02/1-BS/01/10SG/007  a/b c /"}},
        {"Japanese message counts CP932 bytes", "0\n0\n1\n1\n2\nこんにちは\n9\n9\n9\n9\n",
         {"0BPT/01/1-BS/01/10SG/010 " + kKonnichiwaCp932 + "/"}},
        {"empty message", "0\n0\n1\n1\n2\n\n9\n9\n9\n9\n", {"0BPT/01/1-BS/01/10SG/000 /"}},
        {"message to a chosen base", "0\n0\n1\n1\n1\n0\n4\n3\n2\nhi\n9\n9\n9\n9\n",
         {"0BPT/01/1-BS/03/10SG/002 hi/"}},
        {"erase sends base count + 1 and an empty text", "0\n0\n2\n1\n3\n9\n9\n9\n9\n",
         {"0BPT/02/1-BS/04/10SG/000 /"}},
        {"text position", "0\n0\n1\n2\n2\n1.5 -2 100\n9\n9\n9\n9\n",
         {"0BPT/01/1-BS/01/11PR/+001.5 -002.0 +100.0/"}},
        {"text position on base 2, values on several lines", "0\n0\n1\n2\n1\n2\n2\n1\n2\n\n3\n9\n9\n9\n9\n",
         {"0BPT/01/1-BS/02/11PR/+001.0 +002.0 +003.0/"}},
        {"text size", "0\n0\n1\n2\n3\n10\n9\n9\n9\n9\n", {"0BPT/01/1-BS/01/12DS/+010.0/"}},
        {"action change typed ahead", "0\n1\n1\n1 3 2 1\n9\n9\n9\n", {"0BPT/01/20CT/03 2 1/"}},
        {"action change repeats its range prompts", "0\n1\n2\n1\n0\n3\n2\n5\n0\n2\n7\n2\n9\n9\n9\n",
         {"0BPT/02/20CT/02 2 2/"}},
        {"fps", "0\n1\n1\n2\n30\n9\n9\n9\n", {"0BPT/01/21FS/01 30/"}},
        {"fps uses the action chosen before", "0\n1\n1\n1 2 1 1\n2 15\n9\n9\n9\n",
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
        {"marker change inside the message menu", "0\n0\n1\n0\n2\n1\n2\nx\n9\n9\n9\n9\n",
         {"0BPT/02/1-BS/01/10SG/001 x/"}},
        {"values are not range checked", "0\n1\n1\n2\n-5\n5\n7\n9\n9\n9\n",
         {"0BPT/01/21FS/01 -5/", "0BPT/01/23DP/01 7/"}},
        {"a non-number value is discarded and asked again", "0\n1\n1\n2\nfast\n25\n9\n9\n9\n",
         {"0BPT/01/21FS/01 25/"}},
        {"a non-number among three asks all three again", "0\n3\n0\n1 x\n4 5 6\n9\n9\n9\n",
         {"30PR/+004.0 +005.0 +006.0/"}},
    };
    return cases;
}

}  // namespace

TEST(PloverMenus, EveryStepSendsItsCommandsAsOneDatagram)
{
    PloverSandbox sandbox;
    sandbox.writeFile("Kestrel.ini", sandbox.standardIni("MAXDATASIZE=100\n"));
    for (const SendCase& c : sendCases()) {
        const PloverRun run = sandbox.run("127.0.0.1\n" + c.input);
        EXPECT_TRUE(run.exited) << c.name;
        EXPECT_EQ(run.exitStatus, 0) << c.name;
        EXPECT_EQ(run.datagrams, c.datagrams) << c.name;
        EXPECT_EQ(run.output.find("入力が終わりました"), std::string::npos) << c.name << ": the input ran out";
    }
}

TEST(PloverMenus, DefaultLimitOfThirtyBytes)
{
    PloverSandbox sandbox;
    sandbox.writeFile("Kestrel.ini", sandbox.standardIni(""));
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> datagrams;
    };
    const Case cases[] = {
        {"31-byte message is dropped, 30-byte one sent", "0\n0\n1\n1\n2\nhello\n2\nhell\n9\n9\n9\n9\n",
         {"0BPT/01/1-BS/01/10SG/004 hell/"}},
        {"text position (42 bytes) never goes", "0\n0\n1\n2\n2\n1 2 3\n3\n5\n9\n9\n9\n9\n",
         {"0BPT/01/1-BS/01/12DS/+005.0/"}},
        {"action position and angle never go", "0\n1\n1\n3\n1 2 3\n4\n1 2 3 4\n5\n1\n9\n9\n9\n", {"0BPT/01/23DP/01 1/"}},
        {"part name up to 8 bytes", "0\n1\n1\n6\nabcdefghi\n1\n6\nabcdefgh\n1\n9\n9\n9\n",
         {"0BPT/01/26OP/01 1 08 abcdefgh/"}},
        {"font name up to 13 bytes", "0\n2\n1\n2\nabcdefghijklmn\n2\nabcdefghijklm\n9\n9\n9\n",
         {"0BPT/01/13FT/13 abcdefghijklm/"}},
        {"light position goes", "0\n3\n0\n1 2 3\n9\n9\n9\n", {"30PR/+001.0 +002.0 +003.0/"}},
    };
    for (const Case& c : cases) {
        const PloverRun run = sandbox.run("127.0.0.1\n" + c.input);
        EXPECT_EQ(run.exitStatus, 0) << c.name;
        EXPECT_EQ(run.datagrams, c.datagrams) << c.name;
    }
}

TEST(PloverMenus, NegativeLimitSendsAnyLength)
{
    PloverSandbox sandbox;
    sandbox.writeFile("Kestrel.ini", sandbox.standardIni("MAXDATASIZE=-1\n"));
    const PloverRun run = sandbox.run("127.0.0.1\n0\n1\n1\n4\n1 2 3 4\n9\n9\n9\n");
    EXPECT_EQ(run.datagrams, std::vector<std::string>{"0BPT/01/25AG/01 +001.0 +002.0 +003.0 +004.0/"});
}

namespace {

const std::string kHostPrompt = " input send hostname :";
const std::string kMainMenu = "コマンドライン入力：０　ファイル入力：１\n処理内容は…（終了：９）";
const std::string kCommandMenu = "メッセージ入力：０　アクション設定：１　フォント設定：２　光源設定：３\n処理内容は…（終了：９）";
const std::string kSubPrompt = "  処理内容は…（終了：９）";

std::string markerPrompt(int current)
{
    return "マーカ入力　今(" + std::to_string(current) + ") 範囲( 1 ～ 2 )\n";
}
std::string messageMenu(int marker)
{
    return "処理対象マーカ　" + std::to_string(marker) + "\n  マーカ変更：０　メッセージ入力：１　表示位置変更：２\n" +
           kSubPrompt;
}
std::string messageInputMenu(int marker, int base)
{
    return "メッセージ入力 　処理対象マーカ　" + std::to_string(marker) + "\n  マーカ変更：０　メッセージベース変更(" +
           std::to_string(base) + ")：１　メッセージ入力：２　消去：３\n" + kSubPrompt;
}
std::string displayPositionMenu(int marker, int base)
{
    return "表示位置変更 　処理対象マーカ　" + std::to_string(marker) + "\n  マーカ変更：０　メッセージベース変更(" +
           std::to_string(base) + ")：１　表示位置設定：２  表示サイズ変更：３\n" + kSubPrompt;
}
std::string actionMenu(int marker, int action)
{
    return "アクション変更 　処理対象マーカ　" + std::to_string(marker) + "    対象アクション　" + std::to_string(action) +
           "\n  マーカ変更：０　アクション：１  ＦＰＳ：２　表示位置：３　表示角度：４\n"
           "  全体表示有無：５　パーツ表示有無：６　影：７　\n" +
           kSubPrompt;
}
const std::string kFontMenu = "フォント変更　\n  文字サイズ：０　文字ウェイト：１  フォント名称：２　色：３\n" + kSubPrompt;
const std::string kLightMenu = "光源変更　\n  位置変更：０\n" + kSubPrompt;
std::string basePrompt(int count)
{
    return "メッセージベース範囲( 1 ～ " + std::to_string(count) + " )\n";
}

}  // namespace

TEST(PloverMenus, MessageMenusTranscript)
{
    PloverSandbox sandbox;
    sandbox.writeFile("Kestrel.ini", sandbox.standardIni("MAXDATASIZE=100\n"));
    // First visit asks for the marker (shown as -1); 0 and 3 are refused. The base starts at 1 on
    // every entry to the message input menu, whatever was chosen before or in the other menu.
    const PloverRun run = sandbox.run("127.0.0.1\n0\n0\n0\n3\n1\n1\n1\n5\n2\n2\nabc\n9\n2\n1\n3\n3\n7\n9\n"
                                      "1\n9\n9\n0\n9\n9\n0\n0\n2\n9\n9\n9\n");
    EXPECT_EQ(run.exitStatus, 0);
    const std::string expected =
        kHostPrompt + kMainMenu + kCommandMenu + markerPrompt(-1) + markerPrompt(-1) + markerPrompt(-1) +
        messageMenu(1) + messageInputMenu(1, 1) + basePrompt(3) + basePrompt(3) + messageInputMenu(1, 2) +
        "送信メッセージ ＞" + messageInputMenu(1, 2) + messageMenu(1) + displayPositionMenu(1, 1) + basePrompt(3) +
        displayPositionMenu(1, 3) + "　表示サイズ　＞ " + displayPositionMenu(1, 3) + messageMenu(1) +
        messageInputMenu(1, 1) + messageMenu(1) + kCommandMenu +
        // The same stay in the command-line menu reuses marker 1.
        messageMenu(1) + kCommandMenu + kMainMenu +
        // Back from the main menu the marker is forgotten.
        kCommandMenu + markerPrompt(-1) + messageMenu(2) + kCommandMenu + kMainMenu;
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.datagrams, (std::vector<std::string>{"0BPT/01/1-BS/02/10SG/003 abc/", "0BPT/01/1-BS/03/12DS/+007.0/"}));
}

TEST(PloverMenus, ActionFontAndLightTranscript)
{
    PloverSandbox sandbox;
    sandbox.writeFile("Kestrel.ini", sandbox.standardIni("MAXDATASIZE=100\n"));
    const PloverRun run = sandbox.run("127.0.0.1\n0\n1\n2\n1\n4\n2\n3\n2\n1\n8\n-1\n10\n0\n1\n2\n30\n6\nhead\n1\n9\n"
                                      "2\n0\n12\n1\n400\n2\nIPA\n3\n1 2 3\n9\n3\n0\n1 2 3\n9\n9\n9\n");
    EXPECT_EQ(run.exitStatus, 0);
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

TEST(PloverMenus, EmptyRangesOfferAWayBack)
{
    PloverSandbox sandbox;
    // No message bases, and marker 1 without actions (ACTION_NUM missing reads -1).
    sandbox.writeFile("Kestrel.ini", "[MARKER]\nNUM=1\n[MESSAGE]\nNUM=0\n[NETWORK]\nPORT=" +
                                         std::to_string(sandbox.port()) + "\nMAXDATASIZE=100\n");
    const PloverRun run = sandbox.run("127.0.0.1\n0\n0\n1\n1\n1\n5\n9\n2\nok\n9\n9\n1\n1\n1\n9\n2\n5\n9\n9\n9\n");
    EXPECT_EQ(run.exitStatus, 0);
    const std::string noBase = "メッセージベース範囲( 1 ～ 0 )\n（メッセージベースがありません　戻る：９）\n";
    const std::string noAction = "　アクション範囲( 1 ～ -1 )\n（アクションがありません　戻る：９）\n";
    const std::string expected =
        kHostPrompt + kMainMenu + kCommandMenu + "マーカ入力　今(-1) 範囲( 1 ～ 1 )\n" + messageMenu(1) +
        messageInputMenu(1, 1) + noBase + noBase + messageInputMenu(1, 1) + "送信メッセージ ＞" +
        messageInputMenu(1, 1) + messageMenu(1) + kCommandMenu + actionMenu(1, 1) + noAction + noAction +
        actionMenu(1, 1) + "　ＦＰＳ　＞ " + actionMenu(1, 1) + kCommandMenu + kMainMenu;
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.datagrams, (std::vector<std::string>{"0BPT/01/1-BS/01/10SG/002 ok/", "0BPT/01/21FS/01 05/"}));
}

TEST(PloverMenus, OperatorTextsInCp932)
{
    PloverSandbox sandbox;
    sandbox.writeFile("Kestrel.ini", sandbox.standardIni("MAXDATASIZE=1000\n"));
    const std::string longAscii(300, 'a');
    std::string longJapanese;
    for (int i = 0; i < 128; ++i)
        longJapanese += "あ";  // 256 CP932 bytes: cut to 127 characters, never half of one
    const std::string hundredBytes(100, 'n');
    const PloverRun run = sandbox.run("127.0.0.1\n0\n0\n1\n1\n2\n" + longAscii + "\n2\n" + longJapanese +
                                      "\n2\nsmile 😀\n9\n9\n2\n2\n" + hundredBytes + "\n2\n" + hundredBytes.substr(1) +
                                      "\n9\n1\n6\n" + hundredBytes + "\n1\n9\n9\n9\n");
    EXPECT_EQ(run.exitStatus, 0);
    std::string cutJapanese;
    for (int i = 0; i < 127; ++i)
        cutJapanese += "\x82\xa0";
    ASSERT_EQ(run.datagrams.size(), 3u);
    EXPECT_EQ(run.datagrams[0], "0BPT/01/1-BS/01/10SG/255 " + std::string(255, 'a') + "/");
    EXPECT_EQ(run.datagrams[1], "0BPT/01/1-BS/01/10SG/254 " + cutJapanese + "/");
    EXPECT_EQ(run.datagrams[2], "0BPT/01/13FT/99 " + hundredBytes.substr(1) + "/");
    EXPECT_NE(run.output.find("（255バイトを超えた分は切り捨てました）\n"), std::string::npos);
    EXPECT_NE(run.output.find("文字「😀」はShift-JIS（CP932）にない文字なので送信できません。"), std::string::npos);
    // The flag is still asked after a refused part name, so the answers after it stay in step.
    EXPECT_NE(run.output.find("（99バイトを超える名称は送れません）\n　表示　１：有　０：無　＞ "), std::string::npos);
}
