#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

// The sending end: one IPv4 UDP socket, never bound, and the viewer's address.
class UdpCommandSender {
public:
    UdpCommandSender() = default;
    UdpCommandSender(const UdpCommandSender&) = delete;
    UdpCommandSender& operator=(const UdpCommandSender&) = delete;
    virtual ~UdpCommandSender();

    // Creates the socket and resolves host (a name or a dotted IPv4 address; the first IPv4
    // address is used). Throws the int -1 when the host cannot be resolved.
    void open(const std::string& host, std::uint16_t port, std::int32_t maxDataSize);

    // Sends text as exactly one datagram of its bytes. Returns -1 without sending when the
    // limit is not negative and the text is longer; otherwise the result of sendto.
    int sendCommand(std::string_view text);

private:
    int socketHandle = -1;
    sockaddr_in destination{};
    std::int32_t maxDataSize = -1;  // bytes; negative: no limit
};
