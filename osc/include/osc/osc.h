#pragma once

// Open Sound Control for the viewer: packets (messages and bundles) in and out, SLIP framing
// for TCP streams, and the translation of each message of the viewer's address space into the
// command text the UDP receiver applies, so that both roads end in the same command handler.
//
// Messages (OSC 1.0 layout), bundles and SLIP are read here; messages are written by liblo. Every decoder
// takes bytes and a length and never reads outside them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"

// One argument of a message. type is its OSC type tag: 'i' and 'h' fill integer, 'f' and 'd'
// fill real, 's' and 'S' fill text; 'T', 'F', 'N' and 'I' carry no value; any other tag
// (blob, char, MIDI, time tag) is kept as a tag only.
struct OscArgument {
    char type = 'N';
    std::int64_t integer = 0;
    double real = 0.0;
    std::string text;  // UTF-8 as sent (not checked here)
};

struct OscMessage {
    std::string address;  // the address pattern as sent
    std::vector<OscArgument> arguments;
};

// A packet's messages in the order they are applied: a bundle's elements in order, nested
// bundles flattened. Time tags are not kept: everything is applied on arrival.
struct OscPacket {
    bool bundle = false;
    std::vector<OscMessage> messages;
};

inline constexpr int kOscMaxBundleDepth = 8;

// Decodes one packet. False, with {"OSC packet", "", reason} in failure (reason in UTF-8, e.g.
// "bundle element of 40 bytes runs past the end of the packet"), when any part of it is
// malformed; packet is then unspecified. The
// packet's messages are overwritten in place, so decoding into the same packet again reuses
// their storage.
bool decodeOscPacket(const unsigned char* bytes, std::size_t length, OscPacket& packet, Failure& failure);

// The wire form of a message (address, type tags and arguments) made by liblo.
std::string encodeOscMessage(const OscMessage& message);

// A message built in place: oscMessage("/kestrel/pong"), then .arguments.push_back(...).
OscMessage oscMessage(std::string address);
OscArgument oscInt(std::int64_t value);
OscArgument oscFloat(double value);
OscArgument oscString(std::string value);

// A message for a console line: address, then each argument (texts quoted, bytes that are not
// printable ASCII as \xNN).
std::string describeOscMessage(const OscMessage& message);
// The same, appended to out (a console line built in a reused buffer).
void appendOscMessageDescription(const OscMessage& message, std::string& out);

// ---- SLIP framing (TCP streams) -------------------------------------------------------------

inline constexpr std::size_t kSlipMaxPacket = 65536;  // bytes of one decoded packet

// The packet framed for a stream: END, the bytes with END and ESC escaped, END.
std::string slipEncode(std::string_view packet);

// Reassembles packets from a stream fed in pieces of any size. A packet longer than maxPacket
// or holding an escape that is no escape is reported through onBad at its closing END and its
// bytes dropped; the stream goes on with the next packet.
class SlipDecoder {
public:
    using PacketFn = std::function<void(const std::string& packet)>;
    using BadFn = std::function<void(const std::string& why)>;
    explicit SlipDecoder(std::size_t maxPacket = kSlipMaxPacket) : maxPacket_(maxPacket) {}
    void feed(const unsigned char* bytes, std::size_t length, const PacketFn& onPacket, const BadFn& onBad);
    // Bytes of a packet begun but not yet closed (a client that ends mid-packet leaves some).
    std::size_t pending() const { return packet_.size(); }

private:
    std::size_t maxPacket_;
    std::string packet_;
    bool escaped_ = false;
    std::string bad_;  // why the current packet is refused; "" while it is sound
};

// ---- The viewer's address space -------------------------------------------------------------

// What the translation checks numbers against; marker, base and action numbers are 1-based in
// addresses and arguments.
struct OscCommandLimits {
    int markerCount = 0;
    int baseCount = 0;
    std::vector<int> actionCounts;      // per marker
    std::vector<int> requestedActions;  // per marker: 0-based action last asked for (short forms)
};

enum class OscRequestKind {
    Command,      // datagram holds the command text to apply
    Ping,         // answer /kestrel/pong
    Subscribe,    // port: where events go (-1: the sender's own port)
    Unsubscribe,  // port as for Subscribe
    State,        // answer with every marker's state
};

struct OscRequest {
    OscRequestKind kind = OscRequestKind::Command;
    std::string datagram;  // CP932 command text, as Plover would send it
    int port = -1;
};

// Translates one message of the address space (table in docs/osc.md). False, with {"OSC
// message", its address, reason} in failure (reason in UTF-8, e.g. "marker 9 is not
// configured (1..2)"), for an unknown address, a wrong type or count of
// arguments, a number out of range, or a text with a character that has no CP932 form.
bool translateOscMessage(const OscMessage& message, const OscCommandLimits& limits, OscRequest& request,
                         Failure& failure);

// The same, but a command's text is appended to commands (request.datagram is left alone), so
// a bundle's commands can be gathered in one reused buffer. On failure commands is as it was.
bool appendOscCommands(const OscMessage& message, const OscCommandLimits& limits, OscRequest& request,
                       std::string& commands, Failure& failure);
