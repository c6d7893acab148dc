// Feeds arbitrary bytes to the Open Sound Control decoding path: the packet (message or bundle)
// decoder, the translation of each message into command text, and the datagram parser over
// that text; the same bytes also go through the SLIP stream decoder. A translation must always
// give command text the parser takes whole, for markers and actions that exist.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/protocol.h"
#include "osc/osc.h"

namespace {

constexpr int kMarkers = 3;
constexpr int kActions[kMarkers] = {1, 2, 0};

class CheckingHandler : public CommandHandler {
public:
    bool showMessageText(int marker, int, std::string_view text) override
    {
        checkMarker(marker);
        for (const char c : text) sum += static_cast<unsigned char>(c);
        return true;
    }
    void applyTextLayout(int marker, int, const TextLayoutChange&) override { checkMarker(marker); }
    void setFontFace(int marker, std::string_view) override { checkMarker(marker); }
    void setFontHeight(int marker, int) override { checkMarker(marker); }
    void setFontWeight(int marker, int) override { checkMarker(marker); }
    void setTextColour(int marker, int, int, int) override { checkMarker(marker); }
    void applyActionChange(int marker, const ActionChange& c) override
    {
        checkMarker(marker);
        if (c.action < 0 || c.action >= kActions[marker]) __builtin_trap();  // checked before translation
    }
    void setLightPosition(double, double, double) override {}
    unsigned sum = 0;

private:
    static void checkMarker(int marker)
    {
        if (marker < 0 || marker >= kMarkers) __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    OscCommandLimits limits;
    limits.markerCount = kMarkers;
    limits.baseCount = 2;
    limits.actionCounts = {kActions[0], kActions[1], kActions[2]};
    limits.requestedActions = {0, 1, 5};  // marker 3 last asked for an action it does not have

    OscPacket packet;
    Failure failure;
    CheckingHandler handler;
    // The listener decodes every packet into the same reused packet and gathers the command
    // texts in one reused buffer: both must give what a fresh decode and translation give.
    static OscPacket reused;
    static std::string gathered;
    const bool fresh = decodeOscPacket(data, size, packet, failure);
    if (decodeOscPacket(data, size, reused, failure) != fresh) __builtin_trap();
    gathered.clear();
    if (fresh) {
        if (reused.bundle != packet.bundle || reused.messages.size() != packet.messages.size()) __builtin_trap();
        for (std::size_t i = 0; i < packet.messages.size(); ++i)
            if (describeOscMessage(reused.messages[i]) != describeOscMessage(packet.messages[i])) __builtin_trap();
    }
    if (fresh) {
        for (const OscMessage& m : packet.messages) {
            OscRequest request;
            OscRequest appended;
            const std::size_t before = gathered.size();
            const bool added = appendOscCommands(m, limits, appended, gathered, failure);
            if (!translateOscMessage(m, limits, request, failure)) {
                if (added || gathered.size() != before) __builtin_trap();
                continue;
            }
            if (!added || appended.kind != request.kind || appended.port != request.port ||
                gathered.compare(before, std::string::npos, request.datagram) != 0)
                __builtin_trap();
            (void)describeOscMessage(m);
            if (request.kind != OscRequestKind::Command) continue;
            if (decodeDatagram(request.datagram.data(), request.datagram.size(), kMarkers, handler) ==
                DatagramStatus::FormatError)
                __builtin_trap();  // a translation made text the parser refuses
            // What the viewer sends back is made by the same encoder: it must decode again.
            const std::string again = encodeOscMessage(m);
            OscPacket round;
            if (!again.empty() &&
                !decodeOscPacket(reinterpret_cast<const unsigned char*>(again.data()), again.size(), round, failure))
                __builtin_trap();
        }
    }

    SlipDecoder slip(1024);
    slip.feed(
        data, size,
        [&](const std::string& p) {
            OscPacket inner;
            (void)decodeOscPacket(reinterpret_cast<const unsigned char*>(p.data()), p.size(), inner, failure);
        },
        [](const std::string&) {});
    return 0;
}
