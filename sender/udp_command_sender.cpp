#include "sender/udp_command_sender.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

UdpCommandSender::~UdpCommandSender()
{
    if (socketHandle != -1)
        close(socketHandle);
}

void UdpCommandSender::open(const std::string& host, std::uint16_t port, std::int32_t maxDataSize)
{
    if (socketHandle != -1) {
        close(socketHandle);
        socketHandle = -1;
    }
    socketHandle = socket(AF_INET, SOCK_DGRAM, 0);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        throw -1;
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);

    destination = sockaddr_in{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    destination.sin_addr = address.sin_addr;
    this->maxDataSize = maxDataSize;
}

int UdpCommandSender::sendCommand(std::string_view text)
{
    if (maxDataSize >= 0 && text.size() > static_cast<std::size_t>(maxDataSize))
        return -1;
    return static_cast<int>(sendto(socketHandle, text.data(), text.size(), 0,
                                   reinterpret_cast<const sockaddr*>(&destination), sizeof destination));
}
