// The receiver over real UDP on 127.0.0.1: every command's effect on the tables and its line,
// the hand-shake, the stop, the bind error, oversized datagrams and a flood of bad input.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "common/protocol.h"
#include "receiver_support.h"

using namespace receiver_test;

namespace {

// Marker 3 (index 2) is the tests' own: a frame-rate change on it shows that everything sent
// before it has been dealt with.
constexpr int kSentinelMarker = 2;

// Fixture that runs a receiver with three markers on its own thread and talks to it through a UDP
// client. The receiver sends no reply, so a test learns that its datagram was dealt with from the
// marker-3 frame rate sent after it. Tests may call start() again for other settings or fresh
// tables.
class ReceiverUdp : public ::testing::Test {
protected:
    // The charset is set before the thread starts, so that CP932 text is echoed as UTF-8 from the
    // first datagram on.
    void SetUp() override
    {
        setConsoleCharset("UTF-8");
        start(defaultIni());
    }
    // The thread is stopped while the state it works on still exists, and the charset goes back
    // after that. The pointer is null if start() threw before it made the receiver.
    void TearDown() override
    {
        if (receiver) receiver->stop();
        setConsoleCharset("");
    }

    // Replaces state, receiver and client with new ones, so every table is back at its defaults.
    // The ini must contain "NUM=2": without it find() gives npos and replace() throws
    // std::out_of_range. The count passed to makeState must match the NUM=3 written here. A failed
    // ASSERT leaves this helper but not the calling test.
    void start(const std::string& ini)
    {
        std::string withThree = ini;
        withThree.replace(withThree.find("NUM=2"), 5, "NUM=3");
        receiver.reset();  // the old receiver ends before its state goes
        state = makeState(dir.write("Kestrel.ini", withThree), 3);
        // Set before the thread runs: until startupDone is 1 the receiver leaves datagrams
        // unapplied, and the sentinel would time out.
        state->shared.startupDone.store(1);
        receiver = std::make_unique<RunningReceiver>(*state);
        ASSERT_TRUE(receiver->waitReady());
        // The port is asked from the running receiver, since with PORT=0 in the ini the system
        // picks it.
        client = std::make_unique<UdpClient>(receiver->port());
    }

    // Sends the marker-3 frame-rate change and waits until it is applied.
    bool sendSentinel()
    {
        // Cycles through 1..99, so the value fits the two digits of the command and differs from
        // the one before: 10 gives 11, 98 gives 99, and 99 gives 0 + 1 = 1. Were a value repeated,
        // the wait would succeed at once on the old setting.
        sentinel = sentinel % 99 + 1;
        char text[32];
        std::snprintf(text, sizeof text, "0BPT/03/21FS/01 %02d/", sentinel);
        // Sent again now and then: a full socket buffer may drop it.
        for (int attempt = 0; attempt < 50; ++attempt) {
            // Sending the same value twice does no harm, as it sets the same frame rate. With 50
            // attempts of 200 ms each, the helper gives up after about 10 seconds.
            client->send(text);
            if (waitFor(
                    [&] {
                        // The receiver thread writes this table, so the test reads it under the
                        // lock.
                        return locked(*state, [&] {
                            return state->shared.markerControls[kSentinelMarker].settings[0].fps == sentinel;
                        });
                    },
                    200))
                return true;
        }
        return false;
    }

    // Sends one datagram, waits until the receiver has dealt with it and returns what it
    // printed for it.
    std::string exchange(const std::string& datagram)
    {
        // The capture must begin before the send, or the first lines printed for the datagram
        // could be missed.
        testing::internal::CaptureStdout();
        client->send(datagram);
        const bool done = sendSentinel();
        std::string out = testing::internal::GetCapturedStdout();
        // Checked after the capture has ended, because gtest prints failures to stdout and the
        // message would otherwise land in the captured text.
        EXPECT_TRUE(done) << "the receiver did not get to the sentinel after " << datagram;
        // Everything from the first sentinel echo on is cut off, including the echoes of repeated
        // sentinels. A datagram passed to exchange() must therefore not itself begin with
        // 0BPT/03/21FS/.
        const std::size_t at = out.find("udp recv -> 0BPT/03/21FS/");
        return at == std::string::npos ? out : out.substr(0, at);
    }

    // The order of these members matters: they are destroyed from the last to the first, so client
    // and receiver go before the state the receiver refers to, and the directory goes at the end.
    ScratchDir dir;
    std::unique_ptr<ViewerState> state;
    std::unique_ptr<RunningReceiver> receiver;
    std::unique_ptr<UdpClient> client;
    // Starts at the default frame rate of 10, so the first value sent, 11, is a visible change.
    int sentinel = 10;
};

// One row of the command table: a datagram for a fresh receiver, the exact text expected after its
// echo, and a check of the tables that is run with the lock held.
struct CommandCase {
    const char* name;
    std::string datagram;
    std::string printed;  // after the "udp recv -> " echo line
    std::function<void(ViewerState&)> check;
};

// Compares markers 1 and 2 and part of the light with the defaults of a fresh state. Marker 3 is
// left out because the sentinel changes its frame rate.
void expectUntouchedExceptSentinel(ViewerState& s)
{
    for (int m = 0; m < 2; ++m) {
        const MarkerControl& c = s.shared.markerControls[m];
        EXPECT_EQ(c.requestedAction, 0);
        EXPECT_EQ(c.requestedPlayState, 0);
        EXPECT_EQ(c.switchTiming, SwitchTiming::None);
        for (const ActionSettings& a : c.settings) {
            EXPECT_EQ(a.fps, 10);
            EXPECT_EQ(a.displayOn, 1);
            EXPECT_EQ(a.shadowOn, 1);
            EXPECT_EQ(a.translate[0], 1.0);
            EXPECT_EQ(a.rotateAngle, 0.0);
        }
        const MarkerText& t = s.shared.markerTexts[m];
        EXPECT_EQ(t.baseIndex, -1);
        EXPECT_EQ(t.displaySize, 30.0);
        EXPECT_EQ(t.position[0], 0.0);
        EXPECT_TRUE(t.pixels.empty());
    }
    EXPECT_EQ(s.shared.lightPosition[0], 0.0);
    EXPECT_EQ(s.shared.lightPosition[1], 1000.0);
}

// The rows, built once on the first call. Markers, actions and bases count from 1 in a datagram
// and from 0 in the tables and the printed lines. The old values in the expected lines are the
// defaults, so each row needs a receiver that has had no other command.
const std::vector<CommandCase>& commandCases()
{
    static const std::vector<CommandCase> cases = {
        {"change action, first request", "0BPT/01/20CT/02 2 1/",
         "change action [0]->[1]  repeat [0]->[2]  timing [0]->[1]\n",
         [](ViewerState& s) {
             // "02 2 1" is action 2, repeat 2, timing 1: the action is stored as index 1 and the
             // repeat negated as -2, although the line prints it as 2.
             EXPECT_EQ(s.shared.markerControls[0].requestedAction, 1);
             EXPECT_EQ(s.shared.markerControls[0].requestedPlayState, -2);
             EXPECT_EQ(s.shared.markerControls[0].switchTiming, SwitchTiming::NextDraw);
         }},
        {"change action beyond the marker's actions is stored", "0BPT/02/20CT/09 1 2/",
         "change action [0]->[8]  repeat [0]->[1]  timing [0]->[2]\n",
         [](ViewerState& s) {
             // Index 8 is stored although marker 2 has just two actions. The commands that change
             // an action's settings behave differently: 21FS for action 5 of marker 1 is ignored
             // further down.
             EXPECT_EQ(s.shared.markerControls[1].requestedAction, 8);
             EXPECT_EQ(s.shared.markerControls[1].requestedPlayState, -1);
             EXPECT_EQ(s.shared.markerControls[1].switchTiming, SwitchTiming::ClipEnd);
         }},
        {"frame rate", "0BPT/02/21FS/02 25/", "change action [0]->[1]   fps[10]->[25]\n",
         [](ViewerState& s) {
             EXPECT_EQ(s.shared.markerControls[1].settings[1].fps, 25);
             // The other action keeps its 10, which shows that the change went to the addressed
             // action alone.
             EXPECT_EQ(s.shared.markerControls[1].settings[0].fps, 10);
         }},
        {"translation", "0BPT/02/22PR/01 +010.0 -002.5 +003.0/", "change action trans [1.0/1.0/1.0]>[10.0/-2.5/3.0]\n",
         [](ViewerState& s) {
             const double* t = s.shared.markerControls[1].settings[0].translate;
             // 10.0, -2.5 and 3.0 have exact double values, so they can be compared without a
             // tolerance.
             EXPECT_EQ(t[0], 10.0);
             EXPECT_EQ(t[1], -2.5);
             EXPECT_EQ(t[2], 3.0);
         }},
        {"display", "0BPT/02/23DP/02 0/", "change action [0]->[1]   disp[1]->[0]\n",
         [](ViewerState& s) { EXPECT_EQ(s.shared.markerControls[1].settings[1].displayOn, 0); }},
        {"shadow", "0BPT/02/24SW/01 0/", "change action [0]->[0]   shadow[1]->[0]\n",
         [](ViewerState& s) { EXPECT_EQ(s.shared.markerControls[1].settings[0].shadowOn, 0); }},
        {"rotation", "0BPT/01/25AG/01 +090.0 +000.0 +000.0 +001.0/",
         "change action rotate [0.0  0.0/0.0/0.0]>[90.0  0.0/0.0/1.0]\n",
         [](ViewerState& s) {
             const ActionSettings& a = s.shared.markerControls[0].settings[0];
             // The first of the four numbers is the angle, the other three are the axis.
             EXPECT_EQ(a.rotateAngle, 90.0);
             EXPECT_EQ(a.rotateAxis[2], 1.0);
         }},
        {"part display changes nothing", "0BPT/01/26OP/01 1 04 body/",
         "頂点配列未使用時には「アクション内のオブジェクトの表示ＯＮ／ＯＦＦ」は使えない\n",
         expectUntouchedExceptSentinel},
        {"action beyond the marker's actions is ignored", "0BPT/01/21FS/05 30/",
         "change action [4]: marker [0] has no such action -> ignored\n", expectUntouchedExceptSentinel},
        {"text size on a never shown text", "0BPT/01/1-BS/01/12DS/+020.0/", "change Text size [30.0]->[20.0]\n",
         [](ViewerState& s) {
             EXPECT_EQ(s.shared.markerTexts[0].displaySize, 20.0);
             // The size is stored, yet baseIndex stays at -1, the value of a marker without a
             // shown text: a size command does not make a text appear.
             EXPECT_EQ(s.shared.markerTexts[0].baseIndex, -1);
         }},
        {"text position", "0BPT/02/1-BS/02/11PR/+001.5 -002.0 +030.0/",
         "change Text trans [0.0/0.0/0.0]>[1.5/-2.0/30.0]\n",
         [](ViewerState& s) {
             EXPECT_EQ(s.shared.markerTexts[1].position[0], 1.5);
             EXPECT_EQ(s.shared.markerTexts[1].position[1], -2.0);
             EXPECT_EQ(s.shared.markerTexts[1].position[2], 30.0);
         }},
        {"text size with a base beyond the bases changes the marker only", "0BPT/01/1-BS/07/12DS/+005.0/",
         "change Text size [30.0]->[5.0]\n",
         [](ViewerState& s) { EXPECT_EQ(s.shared.markerTexts[0].displaySize, 5.0); }},
        {"light", "30PR/+001.0 -002.5 +003.0/", "",
         [](ViewerState& s) {
             // The light command prints nothing beyond the echo, so its effect can be seen in the
             // table alone.
             EXPECT_EQ(s.shared.lightPosition[0], 1.0);
             EXPECT_EQ(s.shared.lightPosition[1], -2.5);
             EXPECT_EQ(s.shared.lightPosition[2], 3.0);
         }},
        {"erase", "0BPT/01/1-BS/03/10SG/000 /", " 消去（もしかしたらUDP format error）\n",
         [](ViewerState& s) { EXPECT_EQ(s.shared.markerTexts[0].baseIndex, -1); }},
        {"base select without a marker", "1-BS/01/", " UDP format error\n", expectUntouchedExceptSentinel},
        {"commands before a malformed one stay applied", "0BPT/01/23DP/01 0/0BPT/01/29XX/",
         "change action [0]->[0]   disp[1]->[0]\n UDP format error\n",
         [](ViewerState& s) { EXPECT_EQ(s.shared.markerControls[0].settings[0].displayOn, 0); }},
        {"two markers in one datagram", "0BPT/01/20CT/01 1 1/0BPT/02/20CT/02 2 2/",
         "change action [0]->[0]  repeat [0]->[1]  timing [0]->[1]\n"
         "change action [0]->[1]  repeat [0]->[2]  timing [0]->[2]\n",
         [](ViewerState& s) {
             // Each 20CT goes to the marker selected just before it: the second 0BPT/02/ moves the
             // target from index 0 to index 1 within the same datagram.
             EXPECT_EQ(s.shared.markerControls[0].requestedPlayState, -1);
             EXPECT_EQ(s.shared.markerControls[1].requestedAction, 1);
         }},
    };
    return cases;
}

// Runs each row against a receiver of its own, since a change left by one row would alter the old
// values in the next row's line.
TEST_F(ReceiverUdp, EveryCommandChangesItsTableAndPrintsItsLine)
{
    for (const CommandCase& c : commandCases()) {
        SCOPED_TRACE(c.name);
        receiver->stop();
        receiver.reset();
        start(defaultIni());
        const std::string out = exchange(c.datagram);
        EXPECT_EQ(out, "udp recv -> " + c.datagram + "\n" + c.printed);
        // locked() passes on what its callable returns. The checks return nothing, so the lambda
        // gives it a 0 that is not used.
        locked(*state, [&] {
            c.check(*state);
            return 0;
        });
    }
}

TEST_F(ReceiverUdp, JapaneseTextIsEchoedForTheConsoleAndShownOnTheMarker)
{
    const std::string text = cp932("こんにちは");
    // Five characters of two bytes each in CP932. The 010 in the command below counts these bytes,
    // not the characters.
    ASSERT_EQ(text.size(), 10u);
    const std::string datagram = "0BPT/01/1-BS/01/10SG/010 " + text + "/";
    // The datagram carries CP932 bytes, while the expected echo is UTF-8, the charset chosen in
    // SetUp.
    EXPECT_EQ(exchange(datagram), "udp recv -> 0BPT/01/1-BS/01/10SG/010 こんにちは/\n");
    locked(*state, [&] {
        const MarkerText& t = state->shared.markerTexts[0];
        EXPECT_EQ(t.baseIndex, 0);
        EXPECT_EQ(t.textureSize, 256);
        EXPECT_EQ(t.textureDirty, 1);
        // 15.0 instead of the default 30.0 shows that showing a text takes over the layout of its
        // base.
        EXPECT_EQ(t.displaySize, 15.0);  // SIZE1
        EXPECT_EQ(t.position[0], 1.0);   // TRANS_X1 ...
        EXPECT_EQ(t.position[2], 3.0);
        // Four bytes a pixel: 256 x 256 x 4 = 262144.
        EXPECT_EQ(t.pixels.size(), 256u * 256u * 4u);
        int ink = 0;
        // The fourth byte of a pixel is its alpha; each pixel with full alpha adds 1.
        for (std::size_t i = 0; i < t.pixels.size(); i += 4) ink += t.pixels[i + 3] == 255;
        // A loose lower bound: it shows that glyphs were drawn without tying the test to their
        // exact shapes.
        EXPECT_GT(ink, 100);
        return 0;
    });
}

// Colour, size and position are sent before marker 2 has a text, and the text shown afterwards
// must use them. This shows that they are kept between datagrams.
TEST_F(ReceiverUdp, ColourAndLayoutCommandsFeedTheNextText)
{
    exchange("0BPT/02/16CL/255 000 000/0BPT/02/1-BS/02/12DS/+005.0/0BPT/02/1-BS/02/11PR/+000.0 +000.0 +040.0/");
    exchange("0BPT/02/1-BS/02/10SG/002 AB/");
    locked(*state, [&] {
        const MarkerText& t = state->shared.markerTexts[1];
        EXPECT_EQ(t.baseIndex, 1);
        EXPECT_EQ(t.displaySize, 5.0);  // stored in base 2 by 12DS
        EXPECT_EQ(t.position[2], 40.0);
        // One opaque pixel with red at 255 and green at 0 is enough, since pixels at the edge of a
        // glyph may be blended.
        bool red = false;
        for (std::size_t i = 0; i < t.pixels.size(); i += 4)
            red |= t.pixels[i] == 255 && t.pixels[i + 1] == 0 && t.pixels[i + 3] == 255;
        EXPECT_TRUE(red);
        return 0;
    });
}

// Ink pixels of marker 1's shown text.
int inkOf(ViewerState& state)
{
    // Takes the lock itself and starts at index 3, the alpha of the first pixel. An empty buffer
    // gives 0.
    return locked(state, [&] {
        int ink = 0;
        const std::vector<unsigned char>& p = state.shared.markerTexts[0].pixels;
        for (std::size_t i = 3; i < p.size(); i += 4) ink += p[i] == 255;
        return ink;
    });
}

// Sends each font command alone, checks that the shown pixels stay as they were, then shows the
// same text again and compares the ink. The commands add up: the weight step runs with the face
// and height set by the steps before it.
TEST_F(ReceiverUdp, FontCommandsChangeTheNextTextOnly)
{
    // Three characters of two bytes each, hence the length 006.
    const std::string show = "0BPT/01/1-BS/01/10SG/006 " + cp932("明朝体") + "/";
    exchange(show);
    const std::vector<unsigned char> mincho = locked(*state, [&] { return state->shared.markerTexts[0].pixels; });
    const int minchoInk = inkOf(*state);
    // All steps are measured against this count; with 0 the comparisons "more than" and "more than
    // twice" would say next to nothing.
    ASSERT_GT(minchoInk, 0);

    struct Step {
        const char* name;
        std::string command;  // sent alone first: the shown text must not change
        std::function<bool(int ink)> nextTextIs;
    } steps[] = {
        {"13FT face", "0BPT/01/13FT/09 MS Gothic/", [&](int ink) { return ink != minchoInk; }},
        {"14SZ height", "0BPT/01/14SZ/70/", [&](int ink) { return ink > 2 * minchoInk; }},
        {"15WT weight", "0BPT/01/15WT/0700/", [&](int ink) { return ink > minchoInk; }},
    };
    int previous = minchoInk;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The lambda returns the vector by value, so this is a copy that later changes by the
        // receiver thread do not touch.
        const std::vector<unsigned char> before = locked(*state, [&] { return state->shared.markerTexts[0].pixels; });
        EXPECT_EQ(exchange(step.command), "udp recv -> " + step.command + "\n");
        EXPECT_EQ(locked(*state, [&] { return state->shared.markerTexts[0].pixels; }), before);
        exchange(show);
        const int ink = inkOf(*state);
        EXPECT_TRUE(step.nextTextIs(ink)) << ink << " ink pixels, first text " << minchoInk;
        // Needed besides the comparison with the first text: the greater height alone already
        // gives more ink than that, so the weight step would pass without having any effect. A
        // difference from the previous step shows that the step itself did something.
        EXPECT_NE(ink, previous);
        previous = ink;
    }
}

TEST_F(ReceiverUdp, DatagramLongerThanMaxDataSizeIsNotParsed)
{
    receiver->stop();
    // The limit of 40 still lets the sentinel through, as "0BPT/03/21FS/01 11/" has 19 bytes.
    start(defaultIni("", "PORT=0\nMAXDATASIZE=40\n"));
    // 48 bytes: two valid commands, which would be applied if the datagram were cut at 40.
    const std::string tooLong = "0BPT/01/20CT/01 1 1/0BPT/01/23DP/01 0/1234567890";
    ASSERT_GT(tooLong.size(), 40u);
    const std::string out = exchange(tooLong);
    EXPECT_EQ(out.find("udp recv -> 0BPT/01/20CT"), std::string::npos) << out;
    locked(*state, [&] {
        // Still None, so the first command was not applied either, although it lies entirely
        // within the first 40 bytes.
        EXPECT_EQ(state->shared.markerControls[0].switchTiming, SwitchTiming::None);
        return 0;
    });
    // A datagram of exactly 40 bytes is taken.
    const std::string exact = "0BPT/01/20CT/01 1 1/0BPT/01/23DP/01 0/xx";
    // 20 bytes for the first command, 18 for the second and 2 for the "xx". The "xx" is no
    // command, but the two before it are applied all the same.
    ASSERT_EQ(exact.size(), 40u);
    exchange(exact);
    locked(*state, [&] {
        EXPECT_EQ(state->shared.markerControls[0].switchTiming, SwitchTiming::NextDraw);
        EXPECT_EQ(state->shared.markerControls[0].settings[0].displayOn, 0);
        return 0;
    });
}

// startupDone is left unset at first. The receiver binds and reports ready without it, but must
// hold back what arrives.
TEST(ReceiverLife, DatagramSentBeforeStartupDoneIsAppliedAfterIt)
{
    ScratchDir dir;
    auto state = makeState(dir.write("Kestrel.ini", defaultIni()));
    RunningReceiver receiver(*state);
    ASSERT_TRUE(receiver.waitReady());
    UdpClient client(receiver.port());
    ASSERT_TRUE(client.send("30PR/+001.0 +002.0 +003.0/"));
    // Gives the receiver time to apply the datagram too early; without the wait the next check
    // would pass simply because nothing had been read yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(locked(*state, [&] { return state->shared.lightPosition[0]; }), 0.0);
    state->shared.startupDone.store(1);
    // The datagram is not sent again, so the change proves that the first one was kept and not
    // thrown away.
    EXPECT_TRUE(waitFor([&] { return locked(*state, [&] { return state->shared.lightPosition[0] == 1.0; }); }));
}

// No client exists here, so the test sends no commands and the receiver has to notice the stop by
// itself.
TEST(ReceiverLife, StopEndsTheThreadWithoutADatagram)
{
    ScratchDir dir;
    auto state = makeState(dir.write("Kestrel.ini", defaultIni()));
    state->shared.startupDone.store(1);
    // Begins before the receiver is made, because its thread prints the start line as soon as it
    // runs.
    testing::internal::CaptureStdout();
    RunningReceiver receiver(*state);
    ASSERT_TRUE(receiver.waitReady());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // inside a select wait
    const auto before = std::chrono::steady_clock::now();
    receiver.stop(false);
    const auto took = std::chrono::steady_clock::now() - before;
    const std::string out = testing::internal::GetCapturedStdout();
    // The receiver looks at the stop flag once a second; a thread that missed it would hang here.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(receiver.result(), kReceiverEnded);
    EXPECT_EQ(out, "start udpThread\nend udpThread\n");
}

// The second receiver runs on the test's own thread: without BIND_RETRY, runReceiver returns as
// soon as the bind has failed.
TEST(ReceiverLife, SecondReceiverOnTheSamePortReportsTheBindError)
{
    ScratchDir dir;
    auto first = makeState(dir.write("Kestrel.ini", defaultIni()));
    RunningReceiver running(*first);
    ASSERT_TRUE(running.waitReady());

    ScratchDir dir2;
    const std::string port = std::to_string(running.port());
    auto second = makeState(dir2.write("Kestrel.ini", defaultIni("", "PORT=" + port + "\n")));
    testing::internal::CaptureStdout();
    const int result = runReceiver(second->config, second->shared);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, kReceiverBindFailed);
    // A failed bind sets receiverReady to -1, which whoever waits for the start can tell from 0,
    // the value while nothing has been decided.
    EXPECT_EQ(second->shared.receiverReady.load(), -1);
    // The socket number differs from run to run and is matched as digits, and the error number
    // comes from EADDRINUSE. regex_match covers the whole output, so an extra line would fail the
    // test.
    const std::regex line("start udpThread\nudpThread sock\\[[0-9]+\\] port\\[" + port + "\\] bind error\\[" +
                          std::to_string(EADDRINUSE) + "\\] -> end\nudpThread: UDP port " + port +
                          " is already taken by another program \\(another Kestrel\\?\\): commands from Plover do "
                          "not arrive; close that program or set another \\[NETWORK\\] PORT in Kestrel.ini \\(and in "
                          "Plover's\\), or set \\[NETWORK\\] BIND_RETRY=5 to keep trying\nend udpThread\n");
    EXPECT_TRUE(std::regex_match(out, line)) << out;
}

// With BIND_RETRY the receiver keeps trying a taken port; once the other program lets it go
// the port is bound and commands are applied.
TEST(ReceiverLife, TakenPortIsBoundWhenFreedWithBindRetry)
{
    ScratchDir dir;
    auto first = makeState(dir.write("Kestrel.ini", defaultIni()));
    auto holder = std::make_unique<RunningReceiver>(*first);
    ASSERT_TRUE(holder->waitReady());
    // Noted now, because the holder is destroyed before the port is used again.
    const std::uint16_t port = holder->port();

    ScratchDir dir2;
    auto second =
        makeState(dir2.write("Kestrel.ini", defaultIni("", "PORT=" + std::to_string(port) + "\nBIND_RETRY=1\n")));
    second->shared.startupDone.store(1);
    testing::internal::CaptureStdout();
    RunningReceiver retrying(*second);
    EXPECT_FALSE(retrying.waitReady()) << "the port is still taken";
    EXPECT_EQ(second->shared.receiverReady.load(), -1) << "the start-up must not wait for the retries";
    // Longer than the retry interval of 1 s, so at least one retry should meet the port while it
    // is still taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Ending the holder closes its socket and frees the port for the next retry.
    holder.reset();
    EXPECT_TRUE(waitFor([&] { return retrying.port() == port; }, 10000));
    UdpClient client(port);
    // The command is sent again on each poll, as a single datagram could be lost. Repeats set the
    // same position.
    EXPECT_TRUE(waitFor(
        [&] {
            client.send("30PR/+001.0 +002.0 +003.0/");
            return locked(*second, [&] { return second->shared.lightPosition[0] == 1.0; });
        },
        5000));
    retrying.stop();
    // The holder ended during the capture and its lines are mixed in, so the checks below search
    // for single lines and do not compare the whole text.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("is already taken by another program (another Kestrel?): commands from Plover do not "
                       "arrive; trying again every 1 s\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("udpThread port[" + std::to_string(port) + "] bound after "), std::string::npos) << out;
    EXPECT_EQ(retrying.result(), kReceiverEnded);
}

// A receiver that cannot make its socket (here: no descriptor left) says so and ends as one
// that cannot bind does. Run in a child process, whose descriptor limit is lowered.
TEST(ReceiverLifeDeathTest, ASocketThatCannotBeMadeIsToldAndEndsTheReceiver)
{
    // In this style the child runs the test program afresh up to the statement below, which suits
    // a process that may already have had threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDir dir;
    auto state = makeState(dir.write("Kestrel.ini", defaultIni()));
    // The child points stdout at stderr, where gtest reads, then finds the lowest free descriptor
    // and makes it the limit. If 0 to 2 are open, dup gives 3, and with a limit of 3 no further
    // descriptor can be opened, so the socket call fails with error 24. The exit code is 0 only if
    // both the result and receiverReady report the failure.
    EXPECT_EXIT(
        {
            ::dup2(2, 1);  // the receiver's lines, where the death test reads them
            consolePrintf("console ready\n");
            const int lowest = ::dup(2);
            ::close(lowest);
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = static_cast<rlim_t>(lowest);
            ::setrlimit(RLIMIT_NOFILE, &limit);
            const int result = runReceiver(state->config, state->shared);
            std::exit(result == kReceiverBindFailed && state->shared.receiverReady.load() == -1 ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "start udpThread\nudpThread socket error\\[24\\] -> end\nudpThread: no UDP socket can be made \\(Too "
        "many open files\\): commands from Plover do not arrive\nend udpThread\n");
}

TEST(ReceiverLife, MissingMessageSettingsEndTheReceiverBeforeItBinds)
{
    ScratchDir dir;
    // In turn: no message section, no marker section, and a marker count of 0. Each of them must
    // end the receiver.
    for (const std::string& ini : {std::string("[MARKER]\nNUM=2\n"), std::string("[MESSAGE]\nNUM=2\n"),
                                   std::string("[MARKER]\nNUM=0\n[MESSAGE]\nNUM=1\n")}) {
        auto state = makeState(dir.write("Kestrel.ini", ini));
        Failure failure;
        testing::internal::CaptureStdout();
        // Unlike a failed bind, this end prints nothing and leaves receiverReady at 0. The cause
        // is handed back through failure.
        EXPECT_EQ(runReceiver(state->config, state->shared, nullptr, failure), kReceiverNoSettings);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(state->shared.receiverReady.load(), 0);
        EXPECT_NE(failure.reason.find(" NUM is "), std::string::npos) << failure.reason;
    }
}

TEST(ReceiverSettingsTest, PortAndSizeTakeTheLow16BitsAndDefaultTo65535)
{
    ScratchDir dir;
    // Numbers outside the range wrap: 70000 - 65536 = 4464, -1 becomes 65535 and -2 becomes 65534.
    // A missing key gives 65535.
    struct Case {
        const char* network;
        int port;
        int size;
    } cases[] = {
        {"", 65535, 65535},
        {"[NETWORK]\nPORT=5000\nMAXDATASIZE=30\n", 5000, 30},
        {"[NETWORK]\nPORT=70000\nMAXDATASIZE=-1\n", 70000 & 0xFFFF, 65535},
        {"[NETWORK]\nPORT=-2\n", 65534, 65535},
    };
    for (const Case& c : cases) {
        const ReceiverSettings s = readReceiverSettings(SettingsFile::fromPath(dir.write("Kestrel.ini", c.network)));
        EXPECT_EQ(s.port, c.port) << c.network;
        EXPECT_EQ(s.maxDataSize, c.size) << c.network;
    }
}

// The reader wraps a bad value silently; the report then names the text in the ini and the value
// really used. For example 100000 - 65536 = 34464, while 65536 wraps to 0. A value of -1 is not
// reported, since it gives 65535 just as a missing key does.
TEST(ReceiverSettingsTest, PortAndSizeOutsideWhatFitsAreNamed)
{
    ScratchDir dir;
    struct Case {
        const char* network;
        std::string lines;  // on the error stream; the values used stay those of the reader
    } cases[] = {
        {"", ""},
        {"[NETWORK]\nPORT=5000\nMAXDATASIZE=30\n", ""},
        {"[NETWORK]\nPORT=-1\nMAXDATASIZE=-1\n", ""},
        {"[NETWORK]\nPORT=0\n",
         "Kestrel.ini [NETWORK] PORT=\"0\" is not a whole number 1..65535: port 0 (the system picks a free port) is "
         "used\n"},
        {"[NETWORK]\nPORT=65536\n",
         "Kestrel.ini [NETWORK] PORT=\"65536\" is not a whole number 1..65535: port 0 (the system picks a free port) "
         "is used\n"},
        {"[NETWORK]\nPORT=70000\n",
         "Kestrel.ini [NETWORK] PORT=\"70000\" is not a whole number 1..65535: port 4464 is used\n"},
        {"[NETWORK]\nPORT=abc\n",
         "Kestrel.ini [NETWORK] PORT=\"abc\" is not a whole number 1..65535: port 0 (the system picks a free port) is "
         "used\n"},
        {"[NETWORK]\nMAXDATASIZE=65536\n",
         "Kestrel.ini [NETWORK] MAXDATASIZE=\"65536\" is not a whole number 1..65535: 0 (every datagram is refused) "
         "is used\n"},
        {"[NETWORK]\nMAXDATASIZE=100000\n",
         "Kestrel.ini [NETWORK] MAXDATASIZE=\"100000\" is not a whole number 1..65535: 34464 bytes is used\n"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("Kestrel.ini", c.network);
        const SettingsFile ini = SettingsFile::fromPath(path);
        const ReceiverSettings used = readReceiverSettings(ini);
        // Capturing starts after the settings are read, so only the report's own lines are
        // compared.
        testing::internal::CaptureStderr();
        reportReceiverSettingRanges(ini, used);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.lines) << c.network;
    }
}

// Random commands: valid ones with numbers in and out of range, cut ones, and random bytes.
std::string randomDatagram(std::mt19937& rng)
{
    // Both ends are included, so pick(0, 16) has 17 outcomes and the default branch below stands
    // for 16.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Tenths from -1200.0 to 1200.0, so some values lie beyond the 999.9 that three digits and one
    // decimal can hold.
    auto real = [&] { return pick(-12000, 12000) / 10.0; };
    auto command = [&]() -> std::string {
        switch (pick(0, 16)) {
            // Markers 1 to 3 exist in the flood test, so 0 and 4 are selections that miss.
            case 0: return buildMarkerSelect(pick(0, 4));
            case 1: return buildBaseSelect(pick(0, 4));
            case 2:
                // Just 1 draw in 201 of this case shows a text, each of which means filling a
                // whole pixel buffer; the others select base 1.
                return pick(0, 200) == 0 ? buildMessageText(pick(0, 1) ? "Hi" : "\x82\xa0\xff\x81")
                                         : buildBaseSelect(1);
            case 3: return buildTripleCommand("11PR/", std::nullopt, real(), real(), real());
            case 4: return buildTextSize(real());
            case 5: return buildFontName(pick(0, 1) ? "MS Gothic" : std::string(40, 'x'));
            case 6: return buildFontSize(pick(-5, 120));
            case 7: return buildFontWeight(pick(-100, 12000));
            case 8: return buildTextColour(pick(0, 999), pick(0, 999), pick(0, 999));
            // Repeat and timing go from 0 to 9, which gives the limits -9..0 and 0..9 that the
            // flood test checks afterwards.
            case 9: return buildActionChange(pick(0, 99), pick(0, 9), pick(0, 9));
            case 10: return buildActionFps(pick(0, 99), pick(0, 99));
            case 11: return buildTripleCommand("22PR/", pick(0, 99), real(), real(), real());
            case 12: return buildActionDisplay(pick(0, 4), pick(0, 9));
            case 13: return buildActionShadow(pick(0, 4), pick(0, 9));
            case 14: return buildActionRotation(pick(0, 4), real(), real(), real(), real());
            case 15: return buildPartDisplay(pick(0, 4), pick(0, 1), "body");
            default: return buildTripleCommand("30PR/", std::nullopt, real(), real(), real());
        }
    };
    std::string d;
    // Of the four values, 2 and 3 both reach the default branch, so about half of the datagrams
    // are mostly valid.
    switch (pick(0, 3)) {
        case 0: {  // random bytes
            const int n = pick(0, 120);
            // Zero bytes can occur as well and std::string keeps them; with n = 0 the datagram is
            // empty.
            for (int i = 0; i < n; ++i) d += static_cast<char>(pick(0, 255));
            return d;
        }
        case 1: {  // valid commands cut somewhere
            d = buildMarkerSelect(pick(1, 3)) + command() + command();
            // The new length can be anything from 0 to the full size, so a cut may leave nothing
            // or remove nothing.
            d.resize(static_cast<std::size_t>(pick(0, static_cast<int>(d.size()))));
            return d;
        }
        default:  // mostly valid commands, sometimes with a flipped byte
            d = buildMarkerSelect(pick(1, 3)) + buildBaseSelect(pick(1, 3)) + command() + command() + command();
            // One datagram in five gets a random byte at a random place. The two selects in front
            // keep d from being empty, so size() - 1 is a valid upper end.
            if (pick(0, 4) == 0)
                d[static_cast<std::size_t>(pick(0, static_cast<int>(d.size()) - 1))] = static_cast<char>(pick(0, 255));
            return d;
    }
}

TEST_F(ReceiverUdp, FloodOfMixedDatagramsLeavesTheThreadAliveAndTheTablesConsistent)
{
    // A fixed seed makes the same build send the same datagrams on each run, so a failure can be
    // repeated.
    std::mt19937 rng(20240611);
    // The receiver's many lines go to /dev/null while the flood runs.
    std::fflush(stdout);
    const int savedStdout = ::dup(1);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);
    for (int i = 0; i < 100000; ++i) {
        client->send(randomDatagram(rng));
        // Runs at i = 99, 199 and so on. Its result is not looked at here; the call after the loop
        // decides whether the thread is alive.
        if (i % 100 == 99) sendSentinel();  // lets the receiver keep up instead of losing most datagrams
    }
    const bool alive = sendSentinel();
    // What is still buffered must go to /dev/null before stdout is switched back, or it would
    // appear on the console.
    std::fflush(stdout);
    ::dup2(savedStdout, 1);
    ::close(savedStdout);
    ::close(devNull);
    // Placed after stdout is restored: a failing ASSERT leaves the test at once, and its message
    // would otherwise be lost along with the redirected output.
    ASSERT_TRUE(alive);

    locked(*state, [&] {
        for (int m = 0; m < 3; ++m) {
            const MarkerControl& c = state->shared.markerControls[m];
            // Marker 1 has one action, the other two have two each; the flood must not have added
            // or removed any.
            EXPECT_EQ(c.settings.size(), m == 0 ? 1u : 2u);
            EXPECT_GE(c.requestedPlayState, -9);
            EXPECT_LE(c.requestedPlayState, 0);
            EXPECT_GE(static_cast<int>(c.switchTiming), 0);
            EXPECT_LE(static_cast<int>(c.switchTiming), 9);
            for (const ActionSettings& a : c.settings) {
                // The inputs went up to 1200.0, but no stored value may exceed 999.9, the most the
                // command format can carry.
                EXPECT_LE(std::fabs(a.translate[0]), 999.9);
                EXPECT_LE(std::fabs(a.rotateAngle), 999.9);
            }
            const MarkerText& t = state->shared.markerTexts[m];
            EXPECT_GE(t.baseIndex, -1);
            EXPECT_LE(t.baseIndex, 1);
            if (!t.pixels.empty()) {
                // A text replaced during the flood must leave buffer and texture size in step, at
                // four bytes a pixel.
                EXPECT_EQ(t.pixels.size(), static_cast<std::size_t>(t.textureSize) * t.textureSize * 4);
            }
            EXPECT_LE(std::fabs(t.displaySize), 999.9);
        }
        return 0;
    });
    // Still applying commands as before.
    const std::string old = locked(*state, [&] {
        // The flood leaves values that cannot be known beforehand, so the old half of the expected
        // line is read from the table. The play state is stored as a negative repeat count and is
        // negated again for printing.
        const MarkerControl& c = state->shared.markerControls[0];
        return "[" + std::to_string(c.requestedAction) + "]->[0]  repeat [" + std::to_string(c.requestedPlayState) +
               "]->[2]  timing [" + std::to_string(static_cast<int>(c.switchTiming)) + "]->[2]\n";
    });
    EXPECT_EQ(exchange("0BPT/01/20CT/01 2 2/"), "udp recv -> 0BPT/01/20CT/01 2 2/\nchange action " + old);
}

}  // namespace

namespace {

// The kernel's count of datagrams it dropped on the UDP socket bound to this port (the last
// column of /proc/net/udp), or -1 when the socket is not listed.
long kernelDropsOnPort(std::uint16_t port)
{
    std::FILE* table = std::fopen("/proc/net/udp", "r");
    if (table == nullptr) return -1;
    char line[512];
    long drops = -1;
    char wanted[16];
    // The table gives ports as four hexadecimal digits: port 5000 becomes ":1388 ". Colon and
    // space belong to the match, which makes it the 6 characters compared below.
    std::snprintf(wanted, sizeof wanted, ":%04X ", port);
    while (std::fgets(line, sizeof line, table) != nullptr) {
        const std::string text(line);
        // In a line such as "  12: 0100007F:1388 ..." the first colon ends the slot number and the
        // second stands before the local port. A line without colons, like the heading, gives npos
        // and is skipped.
        const std::size_t local = text.find(':', text.find(':') + 1);  // after "sl:"
        if (local == std::string::npos || text.compare(local, 6, wanted) != 0) continue;
        // Trailing blanks and the newline are passed over first, so that the last space before
        // this point is the one in front of the last column.
        const std::size_t last = text.find_last_not_of(" \n");
        const std::size_t start = text.find_last_of(' ', last);
        drops = std::atol(text.c_str() + start + 1);
    }
    std::fclose(table);
    return drops;
}

std::string readFirstLine(const char* path)
{
    // If the file cannot be opened, the result is an empty string.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

// A burst of short commands sent as fast as the client can: each one moves marker 1's model
// to a new x, so the printed lines show which arrived and in what order.
TEST(ReceiverBurst, FiveThousandShortDatagramsAreAllApplied)
{
    constexpr int kBurst = 5000;
    ScratchDir dir;
    std::string ini = defaultIni();
    ini.replace(ini.find("NUM=2"), 5, "NUM=3");
    auto state = makeState(dir.write("Kestrel.ini", ini), 3);
    state->shared.startupDone.store(1);

    // The console output goes to a file, which is read back line by line once the receiver has
    // ended.
    const std::string log = dir.file("console.txt");
    std::fflush(stdout);
    const int savedStdout = ::dup(1);
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(logFd, 1);

    // Made after stdout has been redirected, so the log holds the receiver's lines from the first
    // one on.
    auto receiver = std::make_unique<RunningReceiver>(*state);
    const bool ready = receiver->waitReady();
    int sent = 0;
    bool sentinelApplied = false;
    if (ready) {
        UdpClient client(receiver->port());
        char text[64];
        for (int i = 0; i < kBurst; ++i) {
            // Each i gives its own x: 1234 becomes +123.4, and the last, 4999, becomes +499.9,
            // which still fits three digits. A lost or swapped datagram therefore shows up in the
            // log.
            std::snprintf(text, sizeof text, "0BPT/01/22PR/01 +%03d.%d +000.0 +000.0/", i / 10, i % 10);
            sent += client.send(text) ? 1 : 0;
        }
        // Marker 3's frame-rate change after the burst: once it is applied, every datagram of the
        // burst that reached the socket has been dealt with.
        for (int attempt = 0; attempt < 100 && !sentinelApplied; ++attempt) {
            // 77 differs from the default of 10, so the wait cannot succeed before the command is
            // applied. Repeating it up to 100 times covers a sentinel dropped by a full buffer.
            client.send("0BPT/03/21FS/01 77/");
            sentinelApplied = waitFor(
                [&] { return locked(*state, [&] { return state->shared.markerControls[2].settings[0].fps == 77; }); },
                200);
        }
    }
    // Read while the receiver still holds its socket, because a closed socket is no longer listed
    // and would give -1.
    const long kernelDrops = ready ? kernelDropsOnPort(receiver->port()) : -1;
    // Ends the thread before stdout is restored, so its last lines still reach the log and the log
    // is complete when it is read.
    receiver.reset();
    std::fflush(stdout);
    ::dup2(savedStdout, 1);
    ::close(savedStdout);
    ::close(logFd);
    // The ASSERTs wait until stdout is back, since leaving the test earlier would keep it pointed
    // at the log.
    ASSERT_TRUE(ready);
    ASSERT_TRUE(sentinelApplied);

    // The x values of the applied moves, in the order they were applied.
    std::ifstream in(log);
    std::string line;
    std::vector<std::string> appliedX;
    int received = 0;
    while (std::getline(in, line)) {
        if (line.rfind("udp recv -> 0BPT/01/22PR/", 0) == 0) ++received;
        if (line.rfind("change action trans [", 0) == 0) {
            // From "change action trans [1.0/1.0/1.0]>[123.4/0.0/0.0]" this takes the text between
            // "]>[" and the next slash, here 123.4.
            const std::size_t at = line.find("]>[");
            appliedX.push_back(line.substr(at + 3, line.find('/', at) - at - 3));
        }
    }
    std::vector<std::string> expectedX;
    // The printed form has no sign and no leading zeros: i = 1234 gives "123.4" and i = 7 gives
    // "0.7".
    for (int i = 0; i < kBurst; ++i) expectedX.push_back(std::to_string(i / 10) + "." + std::to_string(i % 10));
    const int applied = static_cast<int>(appliedX.size());
    std::printf("burst: sent %d, received %d, applied %d, dropped %d (kernel drop count %ld)\n", sent, received,
                applied, sent - applied, kernelDrops);
    RecordProperty("sent", sent);
    RecordProperty("applied", applied);
    RecordProperty("kernel_drops", static_cast<int>(kernelDrops));
    EXPECT_EQ(sent, kBurst);
    EXPECT_EQ(received, kBurst);
    EXPECT_EQ(applied, kBurst);
    EXPECT_EQ(kernelDrops, 0) << "the system may grant a smaller receive buffer than asked: net.core.rmem_max is "
                              << readFirstLine("/proc/sys/net/core/rmem_max") << " bytes";
    // Comparing the lists as a whole also catches a wrong order or a repeated move, which the
    // counts above could miss.
    EXPECT_TRUE(appliedX == expectedX) << "the moves were not applied one for one, in order";
}

// A GROUP that is no multicast address is reported and the receiver goes on as without one:
// bound on its port alone (a second viewer on the port gets the bind error). A real group is
// joined only in the several-screens tests, inside a network namespace of their own.
TEST(ReceiverGroup, GroupThatIsNoMulticastAddressIsReportedAndLeftOut)
{
    ScratchDir dir;
    // The blanks around the address are not part of the value; a missing GROUP gives an empty
    // string.
    EXPECT_EQ(
        readReceiverSettings(SettingsFile::fromPath(dir.write("Kestrel.ini", "[NETWORK]\nGROUP= 239.1.2.3 \n"))).group,
        "239.1.2.3");
    EXPECT_EQ(readReceiverSettings(SettingsFile::fromPath(dir.write("Kestrel.ini", "[NETWORK]\nPORT=5\n"))).group, "");

    // A valid address that is not multicast, a text that is no address, and an address just above
    // the multicast range.
    for (const char* group : {"10.1.2.3", "viewers", "240.0.0.1"}) {
        SCOPED_TRACE(group);
        auto state = makeState(dir.write("Kestrel.ini", defaultIni("", std::string("PORT=0\nGROUP=") + group + "\n")));
        state->shared.startupDone.store(1);
        testing::internal::CaptureStdout();
        RunningReceiver receiver(*state);
        ASSERT_TRUE(receiver.waitReady());
        UdpClient client(receiver.port());
        client.send("30PR/+004.0 +000.0 +000.0/");
        EXPECT_TRUE(waitFor([&] { return locked(*state, [&] { return state->shared.lightPosition[0] == 4.0; }); }));

        ScratchDir dir2;
        auto second = makeState(dir2.write(
            "Kestrel.ini", defaultIni("", "PORT=" + std::to_string(receiver.port()) + "\nGROUP=" + group + "\n")));
        // Its lines fall into the same capture, behind those of the first receiver, which is why
        // only the beginning of the output is compared below.
        EXPECT_EQ(runReceiver(second->config, second->shared), kReceiverBindFailed);
        receiver.stop();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind("start udpThread\nudpThread group [" + std::string(group) +
                                "] is not a multicast address (224.0.0.0 ... 239.255.255.255) -> not joined\n",
                            0),
                  0u)
            << out;
        EXPECT_EQ(out.find("] joined\n"), std::string::npos) << out;
    }
}
