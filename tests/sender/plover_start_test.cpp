// Start-up, host prompt, main menu, end of input.

#include "plover_process.h"

#include "common/failure.h"
#include "common/settings.h"
#include "sender_config.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

namespace {

const std::string kHostPrompt = " input send hostname :";
const std::string kMainMenu = "コマンドライン入力：０　ファイル入力：１\n処理内容は…（終了：９）";
// The leading line feed closes the prompt line that is still open when the input runs out.
const std::string kInputEnded = "\n入力が終わりました。終了します\n";

}  // namespace

// The marker count has no usable default, so a missing count fails just as 0 or a negative one
// does. The expected output holds no host prompt: settings are judged first, and the answers given
// to the run are never asked for.
TEST(PloverStart, SettingsThatFailEndWithInitialFaild)
{
    struct Case {
        const char* name;
        std::string ini;  // empty: no file at all
    };
    const Case cases[] = {
        {"no settings file", ""},
        {"marker count missing", "[MESSAGE]\nNUM=3\n"},
        {"marker count 0", "[MARKER]\nNUM=0\n"},
        {"marker count negative", "[MARKER]\nNUM=-4\n"},
        {"marker count beyond any allocation", "[MARKER]\nNUM=2000000000\n"},
    };
    for (const Case& c : cases) {
        PloverSandbox sandbox;
        // An empty text writes nothing, so that case meets a missing file and not an empty one.
        if (!c.ini.empty()) sandbox.writeFile("Kestrel.ini", c.ini);
        const PloverRun run = sandbox.run("127.0.0.1\n9\n");
        EXPECT_TRUE(run.exited) << c.name;
        EXPECT_EQ(run.exitStatus, 255) << c.name;
        // Without the file Plover first says where it looked.
        const std::string notFound = c.ini.empty() ? "Plover: Kestrel.ini not found at " +
                                                         std::filesystem::canonical(sandbox.dir()).string() +
                                                         "/Kestrel.ini; every setting takes its default\n"
                                                   : "";
        EXPECT_EQ(run.output, notFound + "initial faild\n") << c.name;
    }
}

// Calls the settings reader inside the test process, where the failure record can be examined; the
// binary itself prints only a short line for these values.
TEST(PloverStart, SettingsThatFailSayWhatInTheFailureRecord)
{
    PloverSandbox sandbox;
    // MARKER/NUM as written; "" leaves the key out.
    for (const std::string written : {"", "0", "-4", "2000000000"}) {
        // The same file is overwritten on each pass. 2000000000 still fits an int, so it is turned
        // down by the range of 1 to 1000000 and not for being unreadable as a number.
        sandbox.writeFile("Kestrel.ini", written.empty() ? "[MESSAGE]\nNUM=3\n" : "[MARKER]\nNUM=" + written + "\n");
        Failure failure;
        EXPECT_EQ(SenderConfig::read(SettingsFile::fromPath(sandbox.dir() + "/Kestrel.ini"),
                                     sandbox.dir() + "/Kestrel.ini", failure),
                  nullptr)
            << written;
        EXPECT_EQ(failure.what, "Kestrel.ini [MARKER] NUM");
        // Holds the value as written in the file, and is empty when the key is absent.
        EXPECT_EQ(failure.name, written);
        EXPECT_EQ(failure.reason, "not a marker count of 1 ... 1000000");
    }
    sandbox.writeFile("Kestrel.ini", "[MARKER]\nNUM=2\n[MODEL2]\nACTION_NUM=5\n");
    Failure failure;
    const std::unique_ptr<SenderConfig> config = SenderConfig::read(
        SettingsFile::fromPath(sandbox.dir() + "/Kestrel.ini"), sandbox.dir() + "/Kestrel.ini", failure);
    // The lines below dereference the config, so the test has to stop here on null.
    ASSERT_NE(config, nullptr);
    EXPECT_FALSE(failure.failed());
    EXPECT_EQ(config->markerCount, 2);
    // Indexes start at 0 while section names start at 1: index 0 is MODEL1, which this file leaves
    // out and which therefore reads -1, and index 1 is MODEL2 with its 5.
    EXPECT_EQ(config->actionCount(0), -1);
    EXPECT_EQ(config->actionCount(1), 5);
    EXPECT_EQ(config->maxDataSize, 30);
}

TEST(PloverStart, AnUnreadableSettingsFileIsNamedWithTheReason)
{
    PloverSandbox sandbox;
    // A directory under the file's name fails to read for every user, whereas removed permissions
    // would not stop a test run as root.
    mkdir((sandbox.dir() + "/Kestrel.ini").c_str(), 0755);
    const PloverRun run = sandbox.run("127.0.0.1\n9\n");
    // canonical resolves symbolic links, so the path matches even if the temporary folder is
    // reached through one. With every setting at its default the marker count is missing too,
    // hence the second line.
    EXPECT_EQ(run.output, "Plover: Kestrel.ini at " + std::filesystem::canonical(sandbox.dir()).string() +
                              "/Kestrel.ini cannot be read (Is a directory); every setting takes its default\n"
                              "initial faild\n");
}

TEST(PloverStart, UnresolvableHostEndsWithStatus255AndALineNamingWhatWasTried)
{
    PloverSandbox sandbox;
    sandbox.writeFile("Kestrel.ini", sandbox.standardIni(""));
    struct Case {
        const char* answer;
        // Pieces only, because the reason after each one is the resolver's own wording and differs
        // between systems.
        std::vector<std::string> named;  // what the line names
    };
    // Names under .invalid are reserved and never resolve. "nosuch.invalid:5000" must be reported
    // twice, once as a whole name and once split into host and port 5000. The list ",,," holds
    // only empty names, so there is nothing to resolve.
    const Case cases[] = {
        {"no-such-host.invalid", {"ホスト名を解決できません：IPv4 の名前解決 \"no-such-host.invalid\": "}},
        {"127.0.0.1:0", {"ホスト名を解決できません：IPv4 の名前解決 \"127.0.0.1:0\": "}},
        {"::1", {"ホスト名を解決できません：IPv4 の名前解決 \"::1\": "}},
        {"nosuch.invalid:5000", {"IPv4 の名前解決 \"nosuch.invalid:5000\": ", "; \"nosuch.invalid\" とポート 5000: "}},
        {",,,", {"送り先がありません：\",,,\" に解決できるホスト名がありません\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const PloverRun run = sandbox.run(std::string(c.answer) + "\n9\n");
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.exitStatus, 255);
        // A match at position 0 means that the output starts with the prompt.
        EXPECT_EQ(run.output.rfind(kHostPrompt, 0), 0u);
        for (const std::string& piece : c.named) EXPECT_NE(run.output.find(piece), std::string::npos) << run.output;
        // The prompt has no line feed of its own, so a count of one shows that the message is a
        // single line and that no menu followed.
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        EXPECT_TRUE(run.datagrams.empty());
    }
    // The whole of it, where no resolver's wording is in the line.
    const PloverRun none = sandbox.run(",,,\n9\n");
    EXPECT_EQ(none.output, kHostPrompt + "送り先がありません：\",,,\" に解決できるホスト名がありません\n");
}

TEST(PloverStart, OverlongHostNameIsRefused)
{
    PloverSandbox sandbox;
    sandbox.writeFile("Kestrel.ini", sandbox.standardIni(""));
    const std::string name255(255, 'h');
    // 255 + 1 characters, one over the limit.
    const PloverRun refused = sandbox.run(name255 + "h\n9\n");
    EXPECT_EQ(refused.exitStatus, 255);
    EXPECT_EQ(refused.output, kHostPrompt + "\nホスト名が長すぎます（255文字まで）\n");

    // 255 characters pass the length test and fail only in resolution.
    const PloverRun unresolved = sandbox.run(name255 + "\n9\n");
    EXPECT_EQ(unresolved.exitStatus, 255);
    EXPECT_EQ(
        unresolved.output.rfind(kHostPrompt + "ホスト名を解決できません：IPv4 の名前解決 \"" + name255 + "\": ", 0),
        0u);
}

TEST(PloverStart, MainMenuShowsAgainUntilNine)
{
    PloverSandbox sandbox;
    sandbox.writeFile("Kestrel.ini", sandbox.standardIni(""));
    // Leading blanks before the host, other numbers, a non-number and a number with junk.
    const PloverRun run = sandbox.run("  \n\t127.0.0.1 2 -1 8\nabc 12x 10\n9\n");
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0);
    std::string expected = kHostPrompt;
    // The menu appears before each of the seven answers 2, -1, 8, abc, 12x, 10 and 9. Answers are
    // words separated by blanks or line ends, and "12x" counts as one answer; read as a number
    // with a leftover, it would add an eighth menu.
    for (int i = 0; i < 7; ++i) expected += kMainMenu;
    EXPECT_EQ(run.output, expected);
    EXPECT_TRUE(run.datagrams.empty());
}

TEST(PloverStart, EndOfInputEndsWithStatusZeroAndALine)
{
    struct Case {
        const char* input;
        std::string output;
    };
    const std::string commandMenu =
        "メッセージ入力：０　アクション設定：１　フォント設定：２　光源設定：３\n処理内容は…（終了：９）";
    // The input ends one level deeper in each case: at the host prompt, the main menu, the command
    // menu, and inside a position. There "1 2" gives two of the three coordinates, so no datagram
    // may be sent.
    const Case cases[] = {
        {"", kHostPrompt + kInputEnded},
        {"127.0.0.1\n", kHostPrompt + kMainMenu + kInputEnded},
        {"127.0.0.1\n0\n", kHostPrompt + kMainMenu + commandMenu + kInputEnded},
        {"127.0.0.1\n0\n3\n0\n1 2", kHostPrompt + kMainMenu + commandMenu +
                                        "光源変更　\n  位置変更：０\n  処理内容は…（終了：９）"
                                        "　位置　Ｘ　Ｙ　Ｚ　＞ " +
                                        kInputEnded},
    };
    for (const Case& c : cases) {
        PloverSandbox sandbox;
        sandbox.writeFile("Kestrel.ini", sandbox.standardIni(""));
        const PloverRun run = sandbox.run(c.input);
        EXPECT_TRUE(run.exited) << c.input;
        EXPECT_EQ(run.exitStatus, 0) << c.input;
        EXPECT_EQ(run.output, c.output) << c.input;
        EXPECT_TRUE(run.datagrams.empty()) << c.input;
    }
}

TEST(PloverStart, HostNamesAndDefaultPort)
{
    // A name resolves like an address.
    {
        PloverSandbox sandbox;
        sandbox.writeFile("Kestrel.ini", sandbox.standardIni(""));
        // The answers go down through command input (0), light source (3) and position (0); the
        // three 9s then leave the light menu, the command menu and the main menu.
        const PloverRun run = sandbox.run("localhost\n0\n3\n0\n1 2 3\n9\n9\n9\n");
        EXPECT_EQ(run.exitStatus, 0);
        ASSERT_EQ(run.datagrams.size(), 1u);
        // Each coordinate is sent with its sign, three digits and one decimal, so 1 becomes
        // +001.0. Unlike a line from a script, the command ends without a line feed.
        EXPECT_EQ(run.datagrams[0], "30PR/+001.0 +002.0 +003.0/");
    }
    // PORT missing: the datagrams go to port 65535 (when this machine lets the test bind it).
    {
        PloverSandbox sandbox;
        // The sandbox's own socket sits on another port, so this part needs a second catcher.
        const int catcher = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(65535);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(catcher, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(catcher);
            GTEST_SKIP() << "port 65535 is taken on this machine";
        }
        // There is no NETWORK section here, so the port is left to its default.
        sandbox.writeFile("Kestrel.ini", "[MARKER]\nNUM=1\n[MESSAGE]\nNUM=1\n");
        const PloverRun run = sandbox.run("127.0.0.1\n0\n3\n0\n1 2 3\n9\n9\n9\n");
        EXPECT_EQ(run.exitStatus, 0);
        char buffer[256];
        // Plover has already ended, so there is nothing to wait for; if no datagram came, this
        // gives -1 at once instead of blocking.
        const ssize_t got = recv(catcher, buffer, sizeof buffer, MSG_DONTWAIT);
        // Closed before the assertion, which leaves the test when it fails.
        close(catcher);
        ASSERT_GT(got, 0);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), "30PR/+001.0 +002.0 +003.0/");
    }
}

TEST(PloverStart, MulticastHopsThatAreNoNumberAreNamed)
{
    PloverSandbox sandbox;
    // Text that is no number falls back to 0, while a number outside 0 to 255 falls back to 1.
    const struct {
        const char* ttl;
        std::string line;  // "" nothing before the host prompt
    } cases[] = {
        {"TTL=4\n", ""},
        {"TTL=abc\n", "Kestrel.ini [NETWORK] TTL=\"abc\" is not a whole number 0..255: 0 is used\n"},
        {"TTL=300\n", "Kestrel.ini [NETWORK] TTL=\"300\" is not a whole number 0..255: 1 is used\n"},
    };
    for (const auto& c : cases) {
        sandbox.writeFile("Kestrel.ini", sandbox.standardIni(c.ttl));
        const PloverRun run = sandbox.run("127.0.0.1\n9\n");
        EXPECT_EQ(run.exitStatus, 0) << c.ttl;
        // Tests the start of the output. For TTL=4 the line is empty, so the prompt itself must
        // come first, which shows that nothing was reported.
        EXPECT_EQ(run.output.rfind(c.line + " input send hostname :", 0), 0u) << run.output;
    }
}
