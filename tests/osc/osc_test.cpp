// The Open Sound Control layer without sockets: packets and bundles, SLIP framing, and the
// translation of every address into the command text the datagram would carry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/console_text.h"
#include "common/expect.h"
#include "common/protocol.h"
#include "osc/osc.h"
#include "osc_client.h"

using namespace osc_test;

namespace {

// The rig is deliberately uneven: marker 1 has one action and marker 2 has two, so action 2 is
// accepted for marker 2 and refused for marker 1.
OscCommandLimits rig()
{
    OscCommandLimits limits;
    limits.markerCount = 2;
    limits.baseCount = 2;
    limits.actionCounts = {1, 2};
    // These indexes start at 0 while addresses and datagrams count from 1. An address that names
    // no action falls back to them, so /kestrel/marker/2/fps uses index 1 and is written as
    // 21FS/02.
    limits.requestedActions = {0, 1};
    return limits;
}

OscMessage msg(const std::string& address, std::vector<OscArgument> args = {})
{
    OscMessage m = oscMessage(address);
    m.arguments = std::move(args);
    return m;
}

// Builds an argument whose type letter is its whole value: 'T' and 'F' act as 1 and 0, and 'N' is
// nil. The number and string fields keep their defaults.
OscArgument tag(char type)
{
    OscArgument a;
    a.type = type;
    return a;
}

// Expected texts go through the same conversion because the length field counts CP932 bytes, not
// characters: the five kana of こんにちは give 010. Pass only text that has a CP932 form.
std::string cp932(const std::string& utf8)
{
    std::string out;
    utf8ToCp932(utf8, out);
    return out;
}

struct TranslationCase {
    OscMessage message;
    std::string datagram;
};

// Checks exact text, so padding, signs and defaults all count. A missing timing becomes 2 and a
// missing base becomes 01, while int32 and float are interchangeable where the value is whole.
// Erase writes base 03 with a zero-length text, although a text message may name only bases 1..2.
TEST(OscTranslation, EveryAddressGivesTheDatagramOfItsCommand)
{
    const std::vector<TranslationCase> cases = {
        {msg("/kestrel/marker/2/action", {oscInt(2)}), "0BPT/02/20CT/02 2 1/"},
        {msg("/kestrel/marker/2/action", {oscFloat(2), oscInt(2)}), "0BPT/02/20CT/02 2 2/"},
        {msg("/kestrel/marker/1/action/once", {oscInt(1), oscFloat(1)}), "0BPT/01/20CT/01 1 1/"},
        {msg("/kestrel/marker/1/text", {oscString("Hello")}), "0BPT/01/1-BS/01/10SG/005 Hello/"},
        {msg("/kestrel/marker/1/text", {oscString("こんにちは"), oscInt(2)}),
         "0BPT/01/1-BS/02/10SG/010 " + cp932("こんにちは") + "/"},
        {msg("/kestrel/marker/2/text/erase"), "0BPT/02/1-BS/03/10SG/000 /"},
        {msg("/kestrel/marker/1/text/position", {oscFloat(1.5), oscInt(-2), oscFloat(3)}),
         "0BPT/01/1-BS/01/11PR/+001.5 -002.0 +003.0/"},
        {msg("/kestrel/marker/1/text/size", {oscInt(20), oscInt(2)}), "0BPT/01/1-BS/02/12DS/+020.0/"},
        {msg("/kestrel/marker/1/font", {oscString("IPAGothic")}), "0BPT/01/13FT/09 IPAGothic/"},
        {msg("/kestrel/marker/1/font/height", {oscFloat(20)}), "0BPT/01/14SZ/20/"},
        {msg("/kestrel/marker/1/font/weight", {oscInt(700)}), "0BPT/01/15WT/0700/"},
        {msg("/kestrel/marker/1/colour", {oscInt(255), oscFloat(0), oscInt(7)}), "0BPT/01/16CL/255 000 007/"},
        {msg("/kestrel/marker/1/color", {oscInt(1), oscInt(2), oscInt(3)}), "0BPT/01/16CL/001 002 003/"},
        {msg("/kestrel/marker/2/action/1/fps", {oscInt(25)}), "0BPT/02/21FS/01 25/"},
        {msg("/kestrel/marker/2/fps", {oscFloat(-1)}), "0BPT/02/21FS/02 -1/"},
        {msg("/kestrel/marker/1/offset", {oscInt(10), oscFloat(-20.5), oscFloat(30)}),
         "0BPT/01/22PR/01 +010.0 -020.5 +030.0/"},
        {msg("/kestrel/marker/2/action/2/rotation", {oscInt(45), oscInt(0), oscInt(0), oscFloat(1)}),
         "0BPT/02/25AG/02 +045.0 +000.0 +000.0 +001.0/"},
        {msg("/kestrel/marker/2/action/1/display", {oscInt(0)}), "0BPT/02/23DP/01 0/"},
        {msg("/kestrel/marker/1/shadow", {tag('F')}), "0BPT/01/24SW/01 0/"},
        {msg("/kestrel/marker/2/shadow", {oscFloat(1)}), "0BPT/02/24SW/02 1/"},
        {msg("/kestrel/marker/1/part", {tag('T'), oscString("arm")}), "0BPT/01/26OP/01 1 03 arm/"},
        {msg("/kestrel/light", {oscInt(100), oscFloat(-200), oscFloat(300.5)}), "30PR/+100.0 -200.0 +300.5/"},
    };
    for (const TranslationCase& c : cases) {
        SCOPED_TRACE(describeOscMessage(c.message));
        // Request and failure are created anew for each case, so a result left by an earlier
        // message can't satisfy the checks of a later one.
        OscRequest request;
        Failure failure;
        // A refusal ends the test here, since the datagram would mean nothing. The trace above
        // names the message and the streamed reason tells why it was refused.
        ASSERT_TRUE(translateOscMessage(c.message, rig(), request, failure)) << failure.reason;
        EXPECT_EQ(request.kind, OscRequestKind::Command);
        EXPECT_EQ(request.datagram, c.datagram);
    }
}

// The marker selection, action switch and rate change are written without the shared builders;
// over every marker, action, repeat, timing and rate they must give the builders' text.
TEST(OscTranslation, FastWrittenCommandsEqualTheBuilders)
{
    // The limits are as wide as the loops below need: 120 markers with 99 actions each, so no
    // message is refused for its range and any mismatch is one of formatting.
    OscCommandLimits limits;
    limits.markerCount = 120;
    limits.baseCount = 1;
    limits.actionCounts.assign(120, 99);
    limits.requestedActions.assign(120, 0);
    // One request serves thousands of translations, so each must replace the previous datagram
    // completely. Appending to it or leaving an old tail would fail the next comparison.
    OscRequest request;
    Failure failure;
    // Steps of 7 visit 18 markers: 1, 8, 15 and so on up to 99, 106, 113 and 120. That covers
    // numbers of one, two and three digits without running all 120.
    for (int m = 1; m <= 120; m += 7) {
        const std::string marker = "/kestrel/marker/" + std::to_string(m);
        for (int a = 1; a <= 99; ++a) {
            for (int timing = 1; timing <= 2; ++timing) {
                ASSERT_TRUE(translateOscMessage(msg(marker + "/action/once", {oscInt(a), oscInt(timing)}), limits,
                                                request, failure));
                // The middle argument of buildActionChange is the repeat mode: 1 for the
                // /action/once address and 2 for plain /action. Action 5 at timing 2 is therefore
                // compared with (5, 1, 2) here and with (5, 2, 2) below.
                ASSERT_EQ(request.datagram, buildMarkerSelect(m) + buildActionChange(a, 1, timing));
                ASSERT_TRUE(translateOscMessage(msg(marker + "/action", {oscInt(a), oscInt(timing)}), limits, request,
                                                failure));
                ASSERT_EQ(request.datagram, buildMarkerSelect(m) + buildActionChange(a, 2, timing));
            }
        }
        // -1..99 is the full range of rates that translation accepts, so the sweep covers the
        // negative sign and both one-digit and two-digit numbers. 100 is among the refusals tested
        // further down.
        for (int fps = -1; fps <= 99; ++fps) {
            ASSERT_TRUE(translateOscMessage(msg(marker + "/action/99/fps", {oscInt(fps)}), limits, request, failure));
            ASSERT_EQ(request.datagram, buildMarkerSelect(m) + buildActionFps(99, fps));
        }
    }
}

TEST(OscTranslation, RequestsThatAreNoCommands)
{
    OscRequest r;
    Failure failure;
    ASSERT_TRUE(translateOscMessage(msg("/kestrel/ping"), rig(), r, failure));
    EXPECT_EQ(r.kind, OscRequestKind::Ping);
    ASSERT_TRUE(translateOscMessage(msg("/kestrel/state"), rig(), r, failure));
    EXPECT_EQ(r.kind, OscRequestKind::State);
    ASSERT_TRUE(translateOscMessage(msg("/kestrel/subscribe"), rig(), r, failure));
    EXPECT_EQ(r.kind, OscRequestKind::Subscribe);
    // -1 marks a subscription that named no port. It can't be mistaken for a requested one,
    // because port arguments outside 1..65535 are refused.
    EXPECT_EQ(r.port, -1);
    ASSERT_TRUE(translateOscMessage(msg("/kestrel/subscribe", {oscFloat(9000)}), rig(), r, failure));
    // The port came as a float and is accepted because 9000.0 is a whole number.
    EXPECT_EQ(r.port, 9000);
    ASSERT_TRUE(translateOscMessage(msg("/kestrel/unsubscribe", {oscInt(9000)}), rig(), r, failure));
    EXPECT_EQ(r.kind, OscRequestKind::Unsubscribe);
}

struct RefusalCase {
    OscMessage message;
    std::string why;
};

// Reasons are compared word for word, so rewording one means changing its case here. Indexes in
// them count from 1, and the allowed range shown comes from rig() where it depends on the
// configuration. The 999-byte limit on text fits the three-digit length field of the 10SG command.
TEST(OscTranslation, BadMessagesAreRefusedWithWhatIsWrong)
{
    const std::vector<RefusalCase> cases = {
        {msg("/kestrel/nothing"), "unknown address"},
        {msg("/other/ping"), "unknown address"},
        {msg("/kestrel/marker/1/action/"), "unknown address"},
        {msg("/kestrel/marker/1/nothing", {oscInt(1)}), "unknown address"},
        {msg("/kestrel/marker/3/action", {oscInt(1)}), "marker 3 is not configured (1..2)"},
        {msg("/kestrel/marker/0/action", {oscInt(1)}), "marker 0 is not configured (1..2)"},
        {msg("/kestrel/marker/x/action", {oscInt(1)}), "marker \"x\" is not a number"},
        {msg("/kestrel/marker/1/action", {oscInt(2)}), "action 2 is not configured for marker 1 (1..1)"},
        {msg("/kestrel/marker/2/action/3/fps", {oscInt(2)}), "action 3 is not configured for marker 2 (1..2)"},
        {msg("/kestrel/marker/1/action", {oscString("1")}), "argument 1 (action) is a string, a number is needed"},
        {msg("/kestrel/marker/1/action", {oscFloat(1.5)}), "argument 1 (action) 1.5 is not a whole number"},
        {msg("/kestrel/marker/1/action", {oscInt(1), oscInt(3)}), "argument 2 (timing) 3 is outside 1..2"},
        {msg("/kestrel/marker/1/action", {oscInt(1), oscInt(1), oscInt(1)}),
         "takes 1 or 2 arguments (action [timing: 1 at once, 2 at the clip's end]), got 3 arguments"},
        {msg("/kestrel/light", {oscInt(1), oscInt(2)}), "takes 3 arguments (x y z), got 2 arguments"},
        {msg("/kestrel/light", {oscInt(1), oscInt(2), oscFloat(1000)}), "argument 3 (z) 1000 is outside -999.9..999.9"},
        {msg("/kestrel/light", {oscInt(1), tag('N'), oscInt(3)}), "argument 2 (y) is nil, a number is needed"},
        {msg("/kestrel/marker/1/text", {oscInt(5)}), "argument 1 (text) is an int32, a string is needed"},
        {msg("/kestrel/marker/1/text", {oscString("ok \xF0\x9F\x98\x80")}),
         "argument 1 (text) has a character with no CP932 form: \xF0\x9F\x98\x80"},
        {msg("/kestrel/marker/1/text", {oscString(std::string(1000, 'a'))}),
         "argument 1 (text) is 1000 bytes in CP932, at most 999"},
        {msg("/kestrel/marker/1/text", {oscString("a"), oscInt(3)}), "argument 2 (base) 3 is outside 1..2"},
        {msg("/kestrel/marker/1/shadow", {oscInt(2)}), "argument 1 (on) 2 is outside 0..1"},
        {msg("/kestrel/marker/1/colour", {oscInt(256), oscInt(0), oscInt(0)}),
         "argument 1 (red) 256 is outside 0..255"},
        {msg("/kestrel/marker/1/fps", {oscInt(100)}), "argument 1 (frames per second) 100 is outside -1..99"},
        {msg("/kestrel/ping", {oscInt(1)}), "takes no arguments, got 1 argument"},
        {msg("/kestrel/subscribe", {oscInt(0)}), "argument 1 (port) 0 is outside 1..65535"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(describeOscMessage(c.message));
        OscRequest request;
        Failure failure;
        EXPECT_FALSE(translateOscMessage(c.message, rig(), request, failure));
        EXPECT_EQ(failure.reason, c.why);
        EXPECT_EQ(failure.what, "OSC message");
        // The failure carries the address exactly as received, even when that address is unknown
        // or its marker part is not a number.
        EXPECT_EQ(failure.name, c.message.address);
    }
}

// Encodes one message with several argument types, decodes it and compares the description, which
// covers the address, the argument order and the values in a single string.
TEST(OscPacket, MessagesRoundTripThroughTheWireForm)
{
    OscMessage m = msg("/kestrel/x", {oscInt(-7), oscFloat(2.5), oscString("日本"), tag('T'), tag('F')});
    OscArgument big;
    big.type = 'h';
    // 2 to the power 40 is 1099511627776, which needs more than 32 bits. Cutting it to an int32
    // anywhere on the way would leave 0.
    big.integer = 1LL << 40;
    m.arguments.push_back(big);
    OscArgument d;
    d.type = 'd';
    // -0.125 is minus one eighth, which binary floating point holds exactly, so the printed value
    // can be compared as text.
    d.real = -0.125;
    m.arguments.push_back(d);
    const std::string wire = encodeOscMessage(m);
    // OSC pads each part of a message to a multiple of 4 bytes, and the decoder refuses packets of
    // any other length.
    ASSERT_EQ(wire.size() % 4, 0u);
    OscPacket packet;
    Failure failure;
    ASSERT_TRUE(decodeOscPacket(reinterpret_cast<const unsigned char*>(wire.data()), wire.size(), packet, failure))
        << failure.reason;
    // This must stop the test on failure, because messages[0] is read just below.
    ASSERT_EQ(packet.messages.size(), 1u);
    EXPECT_FALSE(packet.bundle);
    EXPECT_EQ(describeOscMessage(packet.messages[0]), "/kestrel/x -7 2.5 \"日本\" true false 1099511627776 -0.125");
}

// Control bytes, 0x7F and bytes that are not valid UTF-8 are shown as \x and two hex digits, while
// valid UTF-8 such as 日 stays readable. The backslash is escaped too, as \x5C, so a literal
// backslash in a message can't look like the start of an escape.
TEST(OscPacket, DescriptionEscapesWhatTheConsoleMustNotTakeAsItIs)
{
    OscMessage m = oscMessage(std::string("/a\x01\\b\x7f", 6));
    m.arguments.push_back(oscString("x\ty\xff\xe6\x97\xa5"));
    m.arguments.push_back(oscInt(-2147483648LL));
    EXPECT_EQ(describeOscMessage(m), "/a\\x01\\x5Cb\\x7F \"x\\x09y\\xFF日\" -2147483648");
}

TEST(OscPacket, NestedBundlesAreFlattenedInOrder)
{
    // The inner bundle sits between /a and /d, so its messages must appear at that place in the
    // flat list. Collecting nested bundles first or last would give another order.
    const std::string inner = bundleOf({message("/b"), message("/c", oscInt(3))});
    const std::string outer = bundleOf({message("/a"), inner, message("/d")});
    OscPacket packet;
    Failure failure;
    ASSERT_TRUE(decodeOscPacket(reinterpret_cast<const unsigned char*>(outer.data()), outer.size(), packet, failure));
    EXPECT_TRUE(packet.bundle);
    std::string order;
    for (const OscMessage& m : packet.messages) order += m.address;
    EXPECT_EQ(order, "/a/b/c/d");
}

struct MalformedCase {
    const char* name;
    // A std::string, because the packets contain zero bytes. The literals below pass an explicit
    // length where needed, as construction from a plain literal would stop at the first zero.
    std::string bytes;
    std::string why;
};

TEST(OscPacket, MalformedPacketsAreRefusedWithWhy)
{
    const std::string ping = message("/kestrel/ping");
    std::string deep = message("/x");
    // Wraps /x in one bundle more than the limit. The expected reason spells out 8, so changing
    // kOscMaxBundleDepth means changing that text as well.
    for (int i = 0; i < kOscMaxBundleDepth + 1; ++i) deep = bundleOf({deep});
    std::string pastEnd = bundleOf({ping});
    // A bundle starts with 8 bytes of "#bundle" and its zero, then an 8-byte time tag, so the size
    // of the first element is at offset 16. Overwriting it with 40 claims more bytes than remain.
    pastEnd.replace(16, 4, bigEndian(40));
    const std::vector<MalformedCase> cases = {
        {"empty", "", "a packet of 0 bytes (OSC needs a non-zero multiple of 4)"},
        {"not a multiple of 4", "/ab", "a packet of 3 bytes (OSC needs a non-zero multiple of 4)"},
        {"neither", std::string("abcd\0\0\0\0", 8), "neither a message (starts with '/') nor a bundle (\"#bundle\")"},
        {"address without end", "/abc", "the address has no end"},
        {"no type tags", std::string("/abc\0\0\0\0", 8), "message /abc: it has no type tags"},
        {"argument cut short", std::string("/a\0\0,i\0\0", 8), "message /a: an argument is malformed or cut short"},
        {"element past the end", pastEnd, "a bundle element of 40 bytes runs past the end of the packet"},
        {"element of no bytes", bundleOf({ping}) + std::string(4, '\0'),
         "a packet of 0 bytes (OSC needs a non-zero multiple of 4)"},
        {"too deep", deep, "bundles nested deeper than 8"},
    };
    // A bundle element is held to the same rules as a whole packet, which is why the element of no
    // bytes gives the same reason as the empty packet.
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        OscPacket packet;
        Failure failure;
        EXPECT_FALSE(
            decodeOscPacket(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), packet, failure));
        EXPECT_EQ(failure.reason, c.why);
        EXPECT_EQ(failure.what, "OSC packet");
    }
}

struct SlipCase {
    const char* name;
    std::string stream;
    std::vector<std::string> packets;
    std::vector<std::string> bad;
};

// Feeds each stream one byte at a time, in threes and whole, and expects the same result. After a
// bad packet the decoder must recover at the next end byte, so the "ok" that follows still arrives
// and each fault is reported once.
TEST(OscSlip, StreamsAreCutIntoPacketsWhateverThePieces)
{
    const std::string end("\xC0", 1);
    // In the bad escape case the literal is split after \x41 because a hex escape takes in all hex
    // digits that follow, and the b would become part of it.
    const std::vector<SlipCase> cases = {
        {"two packets", slipEncode("ab") + slipEncode("cd"), {"ab", "cd"}, {}},
        {"escapes", slipEncode(std::string("\xC0\xDB", 2)), {std::string("\xC0\xDB", 2)}, {}},
        {"empty frames ignored", end + end + "x" + end, {"x"}, {}},
        {"bad escape drops one packet",
         end +
             "a\xDB\x41"
             "b" +
             end + "ok" + end,
         {"ok"},
         {"an escape followed by 0x41 (not 0xDC or 0xDD)"}},
        {"end inside an escape", end + "a\xDB" + end + "ok" + end, {"ok"}, {"a packet ends inside an escape"}},
        {"too long", end + std::string(20, 'z') + end + "ok" + end, {"ok"}, {"a packet longer than 16 bytes"}},
    };
    for (const SlipCase& c : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, c.stream.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            // The limit of 16 bytes lets the short packets through and makes the run of 20 z too
            // long.
            SlipDecoder decoder(16);
            std::vector<std::string> packets, bad;
            // The last piece may be shorter. The 7 bytes of "end inside an escape" go in as 3, 3
            // and 1, and the first piece stops right after the escape byte, so the decoder has to
            // remember an open escape between calls.
            for (std::size_t at = 0; at < c.stream.size(); at += piece)
                decoder.feed(
                    reinterpret_cast<const unsigned char*>(c.stream.data()) + at, std::min(piece, c.stream.size() - at),
                    [&](const std::string& p) { packets.push_back(p); },
                    [&](const std::string& why) { bad.push_back(why); });
            EXPECT_EQ(packets, c.packets);
            EXPECT_EQ(bad, c.bad);
            // Each stream finishes with an end byte, so nothing may stay buffered, not even after
            // a dropped packet.
            EXPECT_EQ(decoder.pending(), 0u);
        }
    }
}

}  // namespace

// The DeathTest suffix makes googletest run this suite before the ordinary ones, as death tests
// are best run before other tests start threads.
TEST(OscPacketDeathTest, ALengthWithoutBytesIsAProgrammingError)
{
    // Without the checks the second call would not end the process with this message, so the test
    // is skipped instead of failing.
    if (!kestrelExpectationsChecked()) GTEST_SKIP() << "expectations are not checked in this build";
    OscPacket packet;
    Failure failure;
    EXPECT_FALSE(decodeOscPacket(nullptr, 0, packet, failure));  // no bytes, no length: an empty packet
    // A null pointer with a length is a caller's mistake, not bad input, so it ends the process
    // where malformed bytes would return false. googletest runs the call in a child process and
    // matches the text against its stderr.
    EXPECT_DEATH(decodeOscPacket(nullptr, 8, packet, failure),
                 "programming error: decodeOscPacket was given a length but no bytes");
}
