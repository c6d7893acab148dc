// Script file playback.

#include "plover_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace {

// Whole outputs are compared against these texts. The typed answers do not appear between them,
// because standard input is a pipe and nothing echoes it.
const std::string kHostPrompt = " input send hostname :";
const std::string kMainMenu = "コマンドライン入力：０　ファイル入力：１\n処理内容は…（終了：９）";
const std::string kFilePrompt = "ファイルは(“CTRL + C”で読み込み中断)　＞";

// Expected for delays above zero only; the cases below expect no such line for 0 or a negative
// number.
std::string sleepLine(int ms) { return "　スリープ　" + std::to_string(ms) + " みり秒\n"; }

// The piece brings its own line feed if it has one, so a command sent with its line end is
// followed by an empty line in the output.
std::string sentLine(const std::string& piece) { return "　送信　" + piece + "\n"; }

// Answers the prompts in order: host, 1 for file input, the script name, and 9 at the main menu
// that returns after playback. The optional line goes into the NETWORK section; left empty, Plover
// uses its default limit.
PloverRun play(PloverSandbox& sandbox, const std::string& script, const std::string& maxDataSizeLine = "")
{
    sandbox.writeFile("Kestrel.ini", sandbox.standardIni(maxDataSizeLine));
    sandbox.writeFile("show.txt", script);
    return sandbox.run("127.0.0.1\n1\nshow.txt\n9\n");
}

// One script played in a fresh sandbox, with the datagrams it must send and what it must print.
struct PlaybackCase {
    const char* name;
    std::string script;
    // Compared as a whole list, so an extra, missing or reordered datagram fails the case.
    std::vector<std::string> datagrams;
    std::string echoes;  // what playback prints between the file prompt and the main menu
};

void expectPlayback(const std::vector<PlaybackCase>& cases, const std::string& maxDataSizeLine)
{
    for (const PlaybackCase& c : cases) {
        // A fresh sandbox per case gives each its own directory and port, so no late file or
        // datagram of one case can show up in the next.
        PloverSandbox sandbox;
        const PloverRun run = play(sandbox, c.script, maxDataSizeLine);
        EXPECT_EQ(run.exitStatus, 0) << c.name;
        EXPECT_EQ(run.datagrams, c.datagrams) << c.name;
        // The main menu stands on both sides: once before the file is chosen and once after
        // playback has returned.
        EXPECT_EQ(run.output, kHostPrompt + kMainMenu + kFilePrompt + c.echoes + kMainMenu) << c.name;
    }
}

}  // namespace

// Traces the alternation of delay and command: the comment is skipped, 1000 is a delay, the first
// command is sent, the empty line is skipped without using a turn, 0 is a delay and the second
// command is sent. A limit of 30 allows pieces of 29 characters, so both commands fit with their
// line feed.
TEST(PloverScript, SixLineExample)
{
    PloverSandbox sandbox;
    const PloverRun run =
        play(sandbox, "# demo\n1000\n0BPT/01/21FS/01 30/\n\n0\n0BPT/01/24SW/01 1/\n", "MAXDATASIZE=30\n");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.datagrams, (std::vector<std::string>{"0BPT/01/21FS/01 30/\n", "0BPT/01/24SW/01 1/\n"}));
    EXPECT_EQ(run.datagrams[0].size(), 20u);
    EXPECT_EQ(run.output, kHostPrompt + kMainMenu + kFilePrompt + sleepLine(1000) + sentLine("0BPT/01/21FS/01 30/\n") +
                              sentLine("0BPT/01/24SW/01 1/\n") + kMainMenu);
    // Only a lower bound for the 1000 ms pause, since a busy machine may take longer.
    EXPECT_GE(run.seconds, 1.0);
}

TEST(PloverScript, PiecesDelaysAndCommands)
{
    const std::string line29 = "0BPT/01/1-BS/01/10SG/003 abc/";  // 29 characters
    // The first 29 characters end after "abcd". The rest, "efghijklmn/" and the line feed, starts
    // with no digit and so counts as a delay of 0, which makes the following line a command again.
    const std::string line40 = "0BPT/01/1-BS/01/10SG/014 abcdefghijklmn/";
    // A delay is read from the leading digits, so "10SG/003 abc/" in the delay's place means 10
    // ms. A line of blanks is a delay of 0 and uses up the turn, while comments and empty lines do
    // not. In the long comment, "#" and 28 letters fill one piece of 29, so "12" starts a new
    // piece that is no longer a comment and is read as a delay.
    const std::vector<PlaybackCase> cases = {
        {"29 characters: sent without the line feed, which is skipped after",
         "0\n" + line29 + "\n0\n0BPT/01/14SZ/20/\n",
         {line29, "0BPT/01/14SZ/20/\n"},
         sentLine(line29) + sentLine("0BPT/01/14SZ/20/\n")},
        {"40 characters: first 29 sent, the rest read as the next delay line",
         "0\n" + line40 + "\n0BPT/01/14SZ/20/\n",
         {line40.substr(0, 29), "0BPT/01/14SZ/20/\n"},
         sentLine(line40.substr(0, 29)) + sentLine("0BPT/01/14SZ/20/\n")},
        {"last line without line feed",
         "0\n0BPT/01/23DP/01 0/",
         {"0BPT/01/23DP/01 0/"},
         sentLine("0BPT/01/23DP/01 0/")},
        {"CR LF lines play like LF lines",
         "# c\r\n0\r\n0BPT/01/23DP/01 1/\r\n",
         {"0BPT/01/23DP/01 1/\n"},
         sentLine("0BPT/01/23DP/01 1/\n")},
        {"first significant line is a command: taken as a delay",
         "10SG/003 abc/\n0BPT/01/14SZ/20/\n",
         {"0BPT/01/14SZ/20/\n"},
         sleepLine(10) + sentLine("0BPT/01/14SZ/20/\n")},
        {"text after a delay number",
         "25 ms\n30PR/+001.0 +002.0 +003.0/\n",
         {"30PR/+001.0 +002.0 +003.0/\n"},
         sleepLine(25) + sentLine("30PR/+001.0 +002.0 +003.0/\n")},
        {"a line of blanks is not a comment",
         "  \n0BPT/01/14SZ/20/\n",
         {"0BPT/01/14SZ/20/\n"},
         sentLine("0BPT/01/14SZ/20/\n")},
        {"negative pause does not wait",
         "-100000\n0BPT/01/14SZ/20/\n",
         {"0BPT/01/14SZ/20/\n"},
         sentLine("0BPT/01/14SZ/20/\n")},
        {"only a delay line", "5\n\n# end\n", {}, sleepLine(5)},
        {"long comment: only its first piece is skipped",
         "#" + std::string(28, 'x') + "12\n0BPT/01/14SZ/20/\n",
         {"0BPT/01/14SZ/20/\n"},
         sleepLine(12) + sentLine("0BPT/01/14SZ/20/\n")},
        {"empty file", "", {}, ""},
    };
    expectPlayback(cases, "");  // MAXDATASIZE missing: 30
}

// A name that does not exist leads straight back to the main menu with no message, unlike a name
// that exists but is no regular file, which gets a line.
TEST(PloverScript, MissingFileGoesBackSilently)
{
    PloverSandbox sandbox;
    sandbox.writeFile("Kestrel.ini", sandbox.standardIni(""));
    const PloverRun run = sandbox.run("127.0.0.1\n1\nno-such-script.txt\n9\n");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, kHostPrompt + kMainMenu + kFilePrompt + kMainMenu);
    EXPECT_TRUE(run.datagrams.empty());
}

// Had the turn carried over from a.txt, the "0" line of b.txt would be sent as a command and its
// real command read as a delay.
TEST(PloverScript, EveryPlaybackStartsExpectingADelay)
{
    PloverSandbox sandbox;
    sandbox.writeFile("Kestrel.ini", sandbox.standardIni(""));
    // The first file ends expecting a command; the second must still start with a delay.
    sandbox.writeFile("a.txt", "0\n0BPT/01/14SZ/20/\n0\n");
    sandbox.writeFile("b.txt", "0\n0BPT/01/14SZ/21/\n");
    const PloverRun run = sandbox.run("127.0.0.1\n1\na.txt\n1\nb.txt\n9\n");
    EXPECT_EQ(run.datagrams, (std::vector<std::string>{"0BPT/01/14SZ/20/\n", "0BPT/01/14SZ/21/\n"}));
}

// A limit of n leaves n - 1 characters for a piece, so 1 and below leave none and the script
// cannot be read at all.
TEST(PloverScript, TinyLimitPlaysNothingAndSaysWhy)
{
    for (const char* line : {"MAXDATASIZE=1\n", "MAXDATASIZE=0\n", "MAXDATASIZE=-1\n"}) {
        PloverSandbox sandbox;
        const PloverRun run = play(sandbox, "0\n0BPT/01/14SZ/20/\n", line);
        EXPECT_EQ(run.exitStatus, 0) << line;
        EXPECT_TRUE(run.datagrams.empty()) << line;
        // Cuts off the 12 characters of "MAXDATASIZE=" and the final line feed: "MAXDATASIZE=-1\n"
        // has 15 characters, and 15 - 13 leaves the two of "-1".
        const std::string value = std::string(line).substr(12, std::string(line).size() - 13);
        EXPECT_EQ(run.output, kHostPrompt + kMainMenu + kFilePrompt + "（MAXDATASIZE が " + value +
                                  " のため、ファイルの行を読めません。再生しません）\n" + kMainMenu)
            << line;
    }
}

// Two is the smallest limit that plays anything, with 2 - 1 = 1 character for each piece.
TEST(PloverScript, LimitOfTwoSendsSingleCharacters)
{
    PloverSandbox sandbox;
    const PloverRun run = play(sandbox, "0\nab\n", "MAXDATASIZE=2\n");
    // Pieces of one character: "0", "\n" (skipped), "a" (command), "b" (delay 0), "\n" (skipped).
    EXPECT_EQ(run.datagrams, std::vector<std::string>{"a"});
}

// The limit here is the largest 32-bit int. A buffer sized from it would take about 2 GB for a
// script of 19 bytes.
TEST(PloverScript, HugeLimitPlaysWithoutAHugeBuffer)
{
    PloverSandbox sandbox;
    const PloverRun run = play(sandbox, "0\n0BPT/01/14SZ/20/\n", "MAXDATASIZE=2147483647\n");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.datagrams, std::vector<std::string>{"0BPT/01/14SZ/20/\n"});
}

// The child runs in a UTF-8 locale, so the echo is converted while the datagram keeps the script's
// CP932 bytes. The limit of 100 keeps the 37-byte line in one piece; the default would cut it
// after 29.
TEST(PloverScript, Cp932LinesGoUnchangedAndEchoInTheConsoleEncoding)
{
    PloverSandbox sandbox;
    const std::string konnichiwa = "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd";  // こんにちは in CP932
    const std::string line = "0BPT/01/1-BS/01/10SG/010 " + konnichiwa + "/\n";
    const PloverRun run = play(sandbox, "0\n" + line, "MAXDATASIZE=100\n");
    EXPECT_EQ(run.datagrams, std::vector<std::string>{line});
    EXPECT_EQ(run.output,
              kHostPrompt + kMainMenu + kFilePrompt + sentLine("0BPT/01/1-BS/01/10SG/010 こんにちは/\n") + kMainMenu);
}

TEST(PloverScript, Utf8ScriptsAreSentAsCp932)
{
    const std::string hello = "こんにちは";
    const std::string helloCp932 = "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd";
    const std::string prefix = "0BPT/01/1-BS/01/10SG/";
    const std::string sent = prefix + "010 " + helloCp932 + "/\n";
    const std::string shown = sentLine(prefix + "010 " + hello + "/\n");
    // The text has 5 characters, 15 UTF-8 bytes and 10 CP932 bytes. A length of 005, 015 or 010 is
    // sent as 010, while 007 matches none of them and stays. In a CP932 script even 005 stays, as
    // those bytes are not touched. A refused command still uses its turn, so the next "0" is read
    // as a delay. The emoji in the opening comment causes no refusal, because that line is never
    // sent.
    const std::vector<PlaybackCase> cases = {
        {"UTF-8: the length as characters, UTF-8 bytes or CP932 bytes sends one datagram",
         "# 挨拶 😀\n0\n" + prefix + "005 " + hello + "/\n0\n" + prefix + "015 " + hello + "/\n0\n" + prefix + "010 " +
             hello + "/\n",
         {sent, sent, sent},
         shown + shown + shown},
        {"UTF-8 with a byte-order mark: the first delay reads right",
         "\xEF\xBB\xBF"
         "30\n" +
             prefix + "005 " + hello + "/\n",
         {sent},
         sleepLine(30) + shown},
        {"UTF-8: a length that fits no reading is sent as written",
         "0\n" + prefix + "007 " + hello + "/\n",
         {prefix + "007 " + helloCp932 + "/\n"},
         sentLine(prefix + "007 " + hello + "/\n")},
        {"CP932: sent byte for byte, a character count included",
         "0\n" + prefix + "005 " + helloCp932 + "/\n",
         {prefix + "005 " + helloCp932 + "/\n"},
         sentLine(prefix + "005 " + hello + "/\n")},
        {"UTF-8: a line with a character CP932 lacks is refused and skipped",
         "0\n" + prefix + "004 😀/\n0\n0BPT/01/14SZ/20/\n",
         {"0BPT/01/14SZ/20/\n"},
         "スクリプト 2 行目：文字「😀」はShift-JIS（CP932）にない文字なので送信できません。この行は送りません。\n" +
             sentLine("0BPT/01/14SZ/20/\n")},
    };
    expectPlayback(cases, "MAXDATASIZE=100\n");
}

TEST(PloverScript, ScriptNamedTheWindowsWayIsFound)
{
    // The operator types the name as on Windows: backslash, another case; the file is
    // Scripts/Show.TXT here.
    PloverSandbox sandbox;
    sandbox.writeFile("Kestrel.ini", sandbox.standardIni(""));
    // The directory has to exist first, since opening a file for writing does not create its
    // parent folder.
    std::filesystem::create_directories(sandbox.dir() + "/Scripts");
    sandbox.writeFile("Scripts/Show.TXT", "0\n0BPT/01/14SZ/20/\n");
    // The escaped pair is one backslash in the name that Plover reads.
    const PloverRun run = sandbox.run("127.0.0.1\n1\nscripts\\show.txt\n9\n");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.datagrams, (std::vector<std::string>{"0BPT/01/14SZ/20/\n"}));
    EXPECT_EQ(run.output, kHostPrompt + kMainMenu + kFilePrompt + sentLine("0BPT/01/14SZ/20/\n") + kMainMenu);
}

TEST(PloverScript, ScriptThatIsNoRegularFileIsRefusedWithALine)
{
    PloverSandbox sandbox;
    sandbox.writeFile("Kestrel.ini", sandbox.standardIni(""));
    const std::string fifo = sandbox.dir() + "/show.fifo";
    // Without the FIFO the name would be a missing file, which prints no line, so the test stops
    // here if it cannot be made.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(sandbox.dir() + "/folder");
    struct Case {
        std::string name;
        std::string line;
    };
    // A FIFO without a writer would hold Plover in its open; /dev/zero would never end.
    const Case cases[] = {
        {"show.fifo", "（ファイル show.fifo を読めません: is a FIFO, not a regular file）\n"},
        {"/dev/zero", "（ファイル /dev/zero を読めません: is a device, not a regular file）\n"},
        {"folder", "（ファイル folder を読めません: is a directory）\n"},
    };
    // One sandbox serves all three names, as a run leaves the directory in place and each run
    // starts a new Plover.
    for (const Case& c : cases) {
        const PloverRun run = sandbox.run("127.0.0.1\n1\n" + c.name + "\n9\n");
        // A Plover stuck on the FIFO or reading without end would be killed at the run's time
        // limit and have exited false.
        EXPECT_TRUE(run.exited) << c.name;
        EXPECT_EQ(run.exitStatus, 0) << c.name;
        EXPECT_EQ(run.output, kHostPrompt + kMainMenu + kFilePrompt + c.line + kMainMenu) << c.name;
        EXPECT_TRUE(run.datagrams.empty());
    }
}
