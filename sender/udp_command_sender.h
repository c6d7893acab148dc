#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"

// The sending end: one IPv4 UDP socket, never bound, and the address of every viewer it
// steers (one for a single host; several for a list; one group for multicast).
class UdpCommandSender {
public:
    UdpCommandSender() = default;
    UdpCommandSender(const UdpCommandSender&) = delete;
    UdpCommandSender& operator=(const UdpCommandSender&) = delete;
    virtual ~UdpCommandSender();

    // Creates the socket and resolves host: a name or a dotted IPv4 address (the first IPv4
    // address is used), or a comma-separated list of them, each optionally ending in
    // ":port". A multicast group (224.0.0.0/4) gets multicastTtl hops (0 ... 255, else 1) and
    // loops back to viewers on this machine; a broadcast address gets SO_BROADCAST. For a
    // list, a name that cannot be resolved is reported by name and left out. When no address
    // can be had, returns false with failure {"send to", host, a line naming what was tried},
    // which the caller prints.
    bool open(const std::string& host, std::uint16_t port, std::int32_t maxDataSize, int multicastTtl,
              Failure& failure);

    // Sends text as exactly one datagram of its bytes to each address, in order. Returns -1
    // without sending when the limit is not negative and the text is longer; otherwise the
    // result of sendto, -1 when any send failed.
    int sendCommand(std::string_view text);
    // Why the last sendCommand returned -1: {"command", the first destination that refused
    // ("" when the limit was passed), the console line (one per refusing destination)};
    // not failed() after a send that worked.
    const Failure& lastFailure() const { return lastFailure_; }

    const std::vector<sockaddr_in>& destinations() const { return destinations_; }

private:
    int socketHandle = -1;
    std::vector<sockaddr_in> destinations_;
    std::int32_t maxDataSize = -1;  // bytes; negative: no limit
    Failure lastFailure_;
};

// One entry of a host answer: the name and, when it ends in ":port", that port.
struct HostEntry {
    std::string name;
    int port = -1;  // -1: the NETWORK/PORT setting
};

// Splits a host answer at its commas; blank entries are left out. "h:5000" gives the port 5000
// only when the part after the last ':' is a number of 1 ... 65535; otherwise the entry is
// taken whole as a name.
std::vector<HostEntry> splitHostAnswer(std::string_view answer);
