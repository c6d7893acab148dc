// Open Sound Control into a running receiver over real sockets on 127.0.0.1: every address
// against its datagram (same lines, same tables), bundles as one change, ping, state, the
// bad-input lines, and TCP clients with SLIP framing.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "osc_client.h"
#include "receiver_support.h"

using namespace receiver_test;
using namespace osc_test;

namespace {

constexpr int kSentinelMarker = 2;  // marker 3: the datagram rig's "all done" signal

// Raises the marker count to 3, which leaves marker 3 free as the sentinel while the cases work on
// markers 1 and 2.
std::string oscIni(const std::string& osc = "PORT=0\nTCP=1\n")
{
    std::string ini = defaultIni("[OSC]\n" + osc);
    ini.replace(ini.find("NUM=2"), 5, "NUM=3");
    return ini;
}

// One viewer's receiver with its tables.
struct Rig {
    // The settings are written and the tables built before the receiver starts on them. The
    // outcome of the wait is kept in ready because a gtest ASSERT cannot be used in a constructor;
    // the tests check it instead.
    explicit Rig(ScratchDir& dir, const std::string& ini = oscIni())
    {
        state = makeState(dir.write("Kestrel.ini", ini), 3);
        state->shared.startupDone.store(1);
        receiver = std::make_unique<RunningReceiver>(*state);
        ready = receiver->waitReady();
    }
    ~Rig() { receiver->stop(); }
    std::uint16_t oscPort() const { return static_cast<std::uint16_t>(state->shared.osc.port.load()); }

    // Declared before the receiver, so it is destroyed after it: the receiver works on these
    // tables.
    std::unique_ptr<ViewerState> state;
    std::unique_ptr<RunningReceiver> receiver;
    bool ready = false;
};

// Everything the commands change, as text, so two rigs compare in one line.
std::string dumpTables(ViewerState& s)
{
    // The whole text is made under one lock, so it cannot mix values from before and after a
    // command.
    return locked(s, [&] {
        std::string out;
        char line[512];
        for (const MarkerControl& c : s.shared.markerControls) {
            std::snprintf(line, sizeof line, "request %d %d %d\n", c.requestedAction, c.requestedPlayState,
                          static_cast<int>(c.switchTiming));
            out += line;
            for (const ActionSettings& a : c.settings) {
                std::snprintf(line, sizeof line, " fps %d shadow %d disp %d t %.3f %.3f %.3f r %.3f %.3f %.3f %.3f\n",
                              a.fps, a.shadowOn, a.displayOn, a.translate[0], a.translate[1], a.translate[2],
                              a.rotateAngle, a.rotateAxis[0], a.rotateAxis[1], a.rotateAxis[2]);
                out += line;
            }
        }
        for (const MarkerText& t : s.shared.markerTexts) {
            // The pixels are reduced to one number by xor and multiply per byte, which depends on
            // their order too. Equal images give equal numbers, and a difference in the drawn text
            // shows up in the dump without printing the image.
            std::size_t hash = 1469598103934665603ull;
            for (const unsigned char b : t.pixels) hash = (hash ^ b) * 1099511628211ull;
            std::snprintf(line, sizeof line, "text base %d size %d disp %.3f pos %.3f %.3f %.3f dirty %d pixels %zx\n",
                          t.baseIndex, t.textureSize, t.displaySize, t.position[0], t.position[1], t.position[2],
                          t.textureDirty, hash);
            out += line;
        }
        // Left in the buffer and appended by the return below.
        std::snprintf(line, sizeof line, "light %.3f %.3f %.3f\n", s.shared.lightPosition[0], s.shared.lightPosition[1],
                      s.shared.lightPosition[2]);
        return out + line;
    });
}

// Drops the receivers' echo lines ("udp recv -> ...", "osc recv -> ..."): what is left is what
// the command application printed.
std::string withoutEcho(const std::string& out)
{
    // Each match runs to the end of its line, newline included, so no blank lines remain. The
    // lines about TCP clients go as well, since the datagram rig has no counterpart for them.
    return std::regex_replace(out, std::regex("((udp|osc) recv -> |osc tcp client )[^\n]*\n"), "");
}

// What a rig printed for a datagram, up to its sentinel.
std::string applyDatagram(Rig& rig, const std::string& datagram)
{
    // A datagram gets no answer, so a second command serves as the end mark: it sets marker 3 to
    // 42 frames per second, and once the table shows 42 the datagram sent before it has been dealt
    // with.
    UdpClient client(rig.receiver->port());
    testing::internal::CaptureStdout();
    client.send(datagram);
    bool done = false;
    // The sentinel is sent again if it seems lost, at most 50 times with a 200 ms wait, about 10
    // seconds in all.
    for (int attempt = 0; attempt < 50 && !done; ++attempt) {
        client.send("0BPT/03/21FS/01 42/");
        done = waitFor(
            [&] {
                return locked(*rig.state,
                              [&] { return rig.state->shared.markerControls[kSentinelMarker].settings[0].fps == 42; });
            },
            200);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(done);
    // Cutting at the first echo of the sentinel also removes the output of its repeats.
    const std::size_t at = out.find("udp recv -> 0BPT/03/21FS/");
    out = at == std::string::npos ? out : out.substr(0, at);
    // Back to the starting value, or the dump of this rig would differ from that of the OSC rig,
    // which has no sentinel.
    locked(*rig.state, [&] { return rig.state->shared.markerControls[kSentinelMarker].settings[0].fps = 10; });
    return out;
}

// What a rig printed for OSC packets, up to the answer of a ping sent after them.
std::string applyOsc(Rig& rig, const std::vector<std::string>& packets, bool tcp = false)
{
    // The ping goes through the same socket as the packets, so its pong comes after they have been
    // handled. No sentinel is needed, and the tables stay as the packets left them.
    OscPeer peer(rig.oscPort(), tcp);
    EXPECT_TRUE(peer.ok());
    testing::internal::CaptureStdout();
    for (const std::string& p : packets) peer.send(p);
    const bool done = peer.roundTrip();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(done);
    // The echo of the ping marks the end of the output that belongs to the packets.
    const std::size_t at = out.find("osc recv -> /kestrel/ping");
    return at == std::string::npos ? out : out.substr(0, at);
}

// One command in both forms: the OSC messages on one side, and on the other a single datagram that
// may string several commands together.
struct SameAsDatagramCase {
    const char* name;
    std::vector<std::string> osc;
    std::string datagram;
    bool printsALine;  // the command application prints a change line for it
    // False where the effect lies outside what dumpTables prints, as for a model part; there the
    // printed line is the evidence.
    bool changesTables = true;
};

// Left-out OSC arguments must match the datagram's explicit values: an action without timing
// equals a final 1, a text without a base equals base 01, and the short form of fps addresses
// action 01. Several cases mix oscInt and oscFloat because both kinds of number are to be
// accepted. Text lengths in the datagram count CP932 bytes: five Japanese characters make 010.
std::vector<SameAsDatagramCase> sameAsDatagramCases()
{
    // Sent after the font, height, weight and colour commands. The dump has no such fields, so
    // their effect can be seen only in the pixels of a text drawn afterwards.
    const std::string hello = message("/kestrel/marker/1/text", oscString("Ab"));
    return {
        {"action", {message("/kestrel/marker/2/action", oscInt(2))}, "0BPT/02/20CT/02 2 1/", true},
        {"action at the clip's end, floats",
         {message("/kestrel/marker/2/action", oscFloat(2), oscFloat(2))},
         "0BPT/02/20CT/02 2 2/",
         true},
        {"action once", {message("/kestrel/marker/1/action/once", oscInt(1))}, "0BPT/01/20CT/01 1 1/", true},
        {"text", {hello}, "0BPT/01/1-BS/01/10SG/002 Ab/", false},
        {"Japanese text on base 2",
         {message("/kestrel/marker/2/text", oscString("こんにちは"), oscInt(2))},
         "0BPT/02/1-BS/02/10SG/010 " + cp932("こんにちは") + "/",
         false},
        {"erase",
         {hello, message("/kestrel/marker/1/text/erase")},
         "0BPT/01/1-BS/01/10SG/002 Ab/0BPT/01/1-BS/03/10SG/000 /",
         true},
        {"text position",
         {message("/kestrel/marker/1/text/position", oscFloat(1.5), oscInt(-2), oscFloat(3))},
         "0BPT/01/1-BS/01/11PR/+001.5 -002.0 +003.0/",
         true},
        {"text size",
         {message("/kestrel/marker/2/text/size", oscInt(20), oscInt(2))},
         "0BPT/02/1-BS/02/12DS/+020.0/",
         true},
        {"font, then a text",
         {message("/kestrel/marker/1/font", oscString("IPAMincho")), hello},
         "0BPT/01/13FT/09 IPAMincho/0BPT/01/1-BS/01/10SG/002 Ab/",
         false},
        {"font height, then a text",
         {message("/kestrel/marker/1/font/height", oscFloat(12)), hello},
         "0BPT/01/14SZ/12/0BPT/01/1-BS/01/10SG/002 Ab/",
         false},
        {"font weight, then a text",
         {message("/kestrel/marker/1/font/weight", oscInt(700)), hello},
         "0BPT/01/15WT/0700/0BPT/01/1-BS/01/10SG/002 Ab/",
         false},
        {"colour, then a text",
         {message("/kestrel/marker/1/colour", oscInt(255), oscFloat(0), oscInt(0)), hello},
         "0BPT/01/16CL/255 000 000/0BPT/01/1-BS/01/10SG/002 Ab/",
         false},
        {"fps", {message("/kestrel/marker/2/action/2/fps", oscInt(25))}, "0BPT/02/21FS/02 25/", true},
        {"fps, short form", {message("/kestrel/marker/2/fps", oscFloat(5))}, "0BPT/02/21FS/01 05/", true},
        {"offset",
         {message("/kestrel/marker/1/offset", oscInt(10), oscFloat(-20.5), oscFloat(30))},
         "0BPT/01/22PR/01 +010.0 -020.5 +030.0/",
         true},
        {"rotation",
         {message("/kestrel/marker/2/action/2/rotation", oscInt(45), oscInt(0), oscInt(0), oscFloat(1))},
         "0BPT/02/25AG/02 +045.0 +000.0 +000.0 +001.0/",
         true},
        {"display", {message("/kestrel/marker/2/action/1/display", oscInt(0))}, "0BPT/02/23DP/01 0/", true},
        {"shadow", {message("/kestrel/marker/1/shadow", oscFloat(0))}, "0BPT/01/24SW/01 0/", true},
        {"part",
         {message("/kestrel/marker/1/part", oscInt(1), oscString("arm"))},
         "0BPT/01/26OP/01 1 03 arm/",
         true,
         false},
        {"light",
         {message("/kestrel/light", oscInt(100), oscFloat(-200), oscFloat(300.5))},
         "30PR/+100.0 -200.0 +300.5/",
         false},
    };
}

class OscReceiver : public ::testing::Test {
protected:
    // The expected lines hold Japanese text in UTF-8, so the console charset is fixed for each
    // test and set back to empty afterwards.
    void SetUp() override { setConsoleCharset("UTF-8"); }
    void TearDown() override { setConsoleCharset(""); }
    ScratchDir dir;
};

// For each case one rig takes the datagram and two fresh ones take the OSC form, over UDP and over
// TCP. Lines and tables must agree with those of the datagram rig, which serves as the reference.
TEST_F(OscReceiver, EveryAddressMakesTheChangeAndLinesOfItsDatagram)
{
    for (const SameAsDatagramCase& c : sameAsDatagramCases()) {
        SCOPED_TRACE(c.name);
        Rig byDatagram(dir);
        ASSERT_TRUE(byDatagram.ready);
        // Kept for the last check: two rigs that both ignored the command would also have equal
        // tables.
        const std::string fresh = dumpTables(*byDatagram.state);
        const std::string datagramLines = withoutEcho(applyDatagram(byDatagram, c.datagram));
        for (int udpOrTcp = 0; udpOrTcp < 2; ++udpOrTcp) {
            SCOPED_TRACE(udpOrTcp ? "tcp" : "udp");
            Rig byOsc(dir);
            ASSERT_TRUE(byOsc.ready);
            const std::string oscLines = applyOsc(byOsc, c.osc, udpOrTcp == 1);
            EXPECT_EQ(withoutEcho(oscLines), datagramLines);
            // Guards the comparison above, which two empty outputs would pass.
            EXPECT_EQ(c.printsALine, !datagramLines.empty()) << datagramLines;
            // The echo is searched in the unfiltered output and shows that the command really
            // arrived as OSC.
            EXPECT_NE(oscLines.find("osc recv -> /kestrel/"), std::string::npos) << oscLines;
            EXPECT_EQ(dumpTables(*byOsc.state), dumpTables(*byDatagram.state));
        }
        if (c.changesTables) { EXPECT_NE(dumpTables(*byDatagram.state), fresh) << "the command changed nothing"; }
    }
}

// Each bundle sets three values in different tables to the same number while a second thread keeps
// comparing them. If the receiver released the lock between two messages of a bundle, that thread
// could find them unequal.
TEST_F(OscReceiver, ABundleOfThreeChangesIsSeenWholeOrNotAtAll)
{
    Rig rig(dir);
    ASSERT_TRUE(rig.ready);
    auto bundle = [](int v) {
        return bundleOf({message("/kestrel/light", oscInt(v), oscInt(v), oscInt(v)),
                         message("/kestrel/marker/2/action/1/fps", oscInt(v)),
                         message("/kestrel/marker/1/offset", oscInt(v), oscInt(v), oscInt(v))});
    };
    // The tables start at light 0, fps 10, offset 1: bring them in line before any frame looks.
    OscPeer peer(rig.oscPort());
    locked(*rig.state, [&] {
        rig.state->shared.lightPosition[0] = 10;
        rig.state->shared.markerControls[0].settings[0].translate[2] = 10;
        return 0;
    });
    // A frame's view of the three values, read under the lock as a frame reads them.
    std::atomic<bool> stop{false};
    // views counts the looks taken, mixed those that found the three values unequal.
    std::atomic<int> mixed{0}, views{0};
    std::thread frames([&] {
        while (!stop.load()) {
            locked(*rig.state, [&] {
                const SharedState& s = rig.state->shared;
                const int light = static_cast<int>(s.lightPosition[0]);
                const int fps = s.markerControls[1].settings[0].fps;
                // The offset's third component stands for the whole offset; the initial lines
                // above bring just the compared values to 10, which fps already has.
                const int offset = static_cast<int>(s.markerControls[0].settings[0].translate[2]);
                if (light != fps || fps != offset) ++mixed;
                return ++views;
            });
            // A frame's other work, outside the lock.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    testing::internal::CaptureStdout();
    // Alternating between 20 and 30 makes each bundle a real change. The last round, 299, is odd
    // and leaves 30, the value checked at the end.
    for (int round = 0; round < 300; ++round) {
        peer.send(bundle(round % 2 == 0 ? 20 : 30));
        // Every 50 bundles the sender waits for the receiver, so datagrams do not pile up in the
        // socket's buffer. The last wait falls on the last round, so everything is applied before
        // the output is read. EXPECT rather than ASSERT: an early return would destroy the thread
        // object while it is still joinable, which terminates the program.
        if (round % 50 == 49) { EXPECT_TRUE(peer.roundTrip()); }
    }
    const std::string out = testing::internal::GetCapturedStdout();
    stop.store(true);
    // Joined before the counters are judged and before the rig it reads from goes away.
    frames.join();
    EXPECT_EQ(mixed.load(), 0) << "a frame saw part of a bundle (" << views.load() << " views)";
    // Without a single view, zero mixed views would prove nothing.
    EXPECT_GT(views.load(), 0);
    EXPECT_EQ(locked(*rig.state, [&] { return rig.state->shared.markerControls[1].settings[0].fps; }), 30);
    // Shows that bundles were applied one after another as separate changes, not merely that the
    // final value arrived.
    EXPECT_NE(out.find("change action [0]->[0]   fps[20]->[30]"), std::string::npos);
}

TEST_F(OscReceiver, PingIsAnsweredWithPongToTheSender)
{
    Rig rig(dir);
    ASSERT_TRUE(rig.ready);
    for (const bool tcp : {false, true}) {
        OscPeer peer(rig.oscPort(), tcp);
        ASSERT_TRUE(peer.ok());
        testing::internal::CaptureStdout();
        ASSERT_TRUE(peer.send(message("/kestrel/ping")));
        const std::optional<OscMessage> pong = peer.receive();
        // Ends the capture before the ASSERT, whose early return would leave stdout captured for
        // the following tests. The text itself is not needed.
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(pong.has_value()) << (tcp ? "tcp" : "udp");
        EXPECT_EQ(pong->address, "/kestrel/pong");
        EXPECT_TRUE(pong->arguments.empty());
    }
}

// Combines three sources: action and visibility as published for a frame, a text set by OSC and a
// text set by datagram.
TEST_F(OscReceiver, StateGivesEveryMarkersActionVisibilityAndText)
{
    Rig rig(dir);
    ASSERT_TRUE(rig.ready);
    // Stands in for a drawn frame. Actions are counted from 0 here and from 1 in the reply, so {1,
    // 1} for marker 1 is reported as "2 1" and {0, 0} as "1 0".
    rig.state->shared.osc.publish({}, {{1, 1}, {0, 0}, {0, 0}});
    OscPeer peer(rig.oscPort());
    testing::internal::CaptureStdout();
    peer.send(message("/kestrel/marker/2/text", oscString("日本語")));
    // This goes to the other port, so its order relative to the OSC messages is open; the wait
    // below makes sure the text is in the table before the state is asked for. The text for marker
    // 2 needs no wait, as it shares the socket with the request.
    UdpClient(rig.receiver->port()).send("0BPT/01/1-BS/01/10SG/003 abc/");
    ASSERT_TRUE(
        waitFor([&] { return locked(*rig.state, [&] { return rig.state->shared.markerTexts[0].baseIndex == 0; }); }));
    peer.send(message("/kestrel/state"));
    std::vector<std::string> got;
    // receiveAddress drops what it skips, so this loop also requires the replies to come in marker
    // order.
    for (int m = 1; m <= 3; ++m) {
        const std::optional<OscMessage> s = peer.receiveAddress("/kestrel/marker/" + std::to_string(m) + "/state");
        ASSERT_TRUE(s.has_value()) << m;
        got.push_back(describeOscMessage(*s));
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(got,
              (std::vector<std::string>{"/kestrel/marker/1/state 2 1 \"abc\"", "/kestrel/marker/2/state 1 0 \"日本語\"",
                                        "/kestrel/marker/3/state 1 0 \"\""}));
}

// A packet that has to be refused, with the exact line printed for it.
struct BadInputCase {
    const char* name;
    std::string packet;
    std::string line;  // what the receiver prints; FROM stands for the sender's address
};

TEST_F(OscReceiver, BadInputPrintsOneLineAndAppliesNothing)
{
    // Valid in itself. Inside the bundle with a bad message it must stay without effect, which the
    // comparison of the tables checks.
    const std::string good = message("/kestrel/light", oscInt(1), oscInt(2), oscInt(3));
    // The cases cover the packet's form, the address, the arguments' type, count and range, and
    // the text's encoding. In the short bundle the header takes 16 bytes and the element's size 4,
    // so cutting at 28 leaves 8 of the 36 bytes announced.
    const std::vector<BadInputCase> cases = {
        {"malformed", "/ab",
         "osc from FROM: malformed packet: a packet of 3 bytes (OSC needs a non-zero multiple of 4) -> not applied\n"},
        {"unknown address", message("/kestrel/jump", oscInt(1)),
         "osc [/kestrel/jump 1]: unknown address -> not applied\n"},
        {"wrong type", message("/kestrel/marker/1/action", oscString("x")),
         "osc [/kestrel/marker/1/action \"x\"]: argument 1 (action) is a string, a number is needed -> not applied\n"},
        {"wrong count", message("/kestrel/light", oscInt(1)),
         "osc [/kestrel/light 1]: takes 3 arguments (x y z), got 1 argument -> not applied\n"},
        {"marker out of range", message("/kestrel/marker/4/shadow", oscInt(0)),
         "osc [/kestrel/marker/4/shadow 0]: marker 4 is not configured (1..3) -> not applied\n"},
        {"text without a CP932 form", message("/kestrel/marker/1/text", oscString("\xF0\x9F\x98\x80")),
         "osc [/kestrel/marker/1/text \"\xF0\x9F\x98\x80\"]: argument 1 (text) has a character with no CP932 form: "
         "\xF0\x9F\x98\x80 -> not applied\n"},
        {"bundle with one bad message", bundleOf({good, message("/kestrel/marker/9/action", oscInt(1))}),
         "osc [/kestrel/marker/9/action 1]: marker 9 is not configured (1..3) -> bundle not applied\n"},
        {"bundle cut short", bundleOf({good}).substr(0, 28),
         "osc from FROM: malformed packet: a bundle element of 36 bytes runs past the end of the packet -> not "
         "applied\n"},
    };
    // One rig serves all cases, as each must leave the tables as they were.
    Rig rig(dir);
    ASSERT_TRUE(rig.ready);
    const std::string before = dumpTables(*rig.state);
    for (const BadInputCase& c : cases) {
        SCOPED_TRACE(c.name);
        OscPeer peer(rig.oscPort());
        // Malformed packets are reported with the sender's address, so the peer's own port is
        // needed to build the expected line.
        const std::string from = "127.0.0.1:" + std::to_string(peer.localPort());
        testing::internal::CaptureStdout();
        peer.send(c.packet);
        EXPECT_TRUE(peer.roundTrip());
        std::string out = testing::internal::GetCapturedStdout();
        // What comes before the echo of the ping belongs to the bad packet; without that echo the
        // whole output is kept.
        out = out.substr(0, out.find("osc recv -> /kestrel/ping"));
        std::string line = c.line;
        if (line.find("FROM") != std::string::npos) line.replace(line.find("FROM"), 4, from);
        // Equality, not a search: a second line or an echo of the refused message would fail here.
        EXPECT_EQ(out, line);
        EXPECT_EQ(dumpTables(*rig.state), before);
    }
}

// Two TCP clients at once: one sends broken frames and leaves in the middle of a packet, while the
// other's command must still be applied and its pings answered.
TEST_F(OscReceiver, TcpClientSendingGarbageOrLeavingMidPacketDoesNotDisturbAnother)
{
    Rig rig(dir);
    ASSERT_TRUE(rig.ready);
    OscPeer good(rig.oscPort(), true), bad(rig.oscPort(), true);
    ASSERT_TRUE(good.ok() && bad.ok());
    testing::internal::CaptureStdout();
    // Proves that the good connection is being served before the other begins to misbehave.
    ASSERT_TRUE(good.roundTrip());
    // Garbage: an escape that is none, a packet that is no OSC, then an unframed tail.
    bad.send(std::string("\xC0\x01\xDB\x02\xC0", 5), true);
    // The 8 bytes between the frame marks are a multiple of 4, so the packet passes the length
    // rule and is refused for its content.
    bad.send(std::string("\xC0garbage!\xC0", 10), true);
    good.send(message("/kestrel/marker/2/action", oscInt(2)));
    // Opens a frame without closing it: after the frame mark, 11 bytes are pending when the
    // connection closes, the number expected in the log below.
    bad.send(std::string("\xC0/kestrel/li", 12), true);
    bad.close();
    ASSERT_TRUE(good.roundTrip());
    // The end of the other connection may be seen a poll later.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(good.roundTrip());
    const std::string out = testing::internal::GetCapturedStdout();
    // Action 2 is stored as index 1, counted from 0.
    EXPECT_EQ(locked(*rig.state, [&] { return rig.state->shared.markerControls[1].requestedAction; }), 1);
    EXPECT_NE(out.find("-> packet dropped"), std::string::npos) << out;
    EXPECT_NE(out.find("malformed packet: neither a message"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("osc tcp client 127\\.0\\.0\\.1:[0-9]+ left in the middle of a "
                                                  "packet \\(11 bytes dropped\\)")))
        << out;
    EXPECT_NE(out.find("change action [0]->[1]"), std::string::npos) << out;
}

// The default settings carry no OSC section, so the receiver becomes ready without opening an OSC
// port, and the port stays 0. In the other tests PORT=0 in that section does open one, and the
// shared state then holds the port really in use.
TEST_F(OscReceiver, WithoutAnOscPortNothingListens)
{
    Rig rig(dir, defaultIni());
    ASSERT_TRUE(rig.ready);
    EXPECT_EQ(rig.state->shared.osc.port.load(), 0);
    EXPECT_FALSE(rig.state->shared.osc.active.load());
}

}  // namespace
