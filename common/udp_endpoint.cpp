/*
 * Owns one IPv4 datagram socket through fd_, where -1 means none. Opening drops any earlier
 * socket, sets the options and then binds; joinGroup needs the socket that open made. These steps
 * return 0 or the errno of the call that failed.
 */
#include "common/udp_endpoint.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

bool isMulticastAddress(in_addr address) { return (ntohl(address.s_addr) & 0xF0000000u) == 0xE0000000u; }

std::optional<in_addr> multicastGroupAddress(const std::string& text)
{
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1 || !isMulticastAddress(address)) return std::nullopt;
    return address;
}

UdpEndpoint& UdpEndpoint::operator=(UdpEndpoint&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.fd_;
        // Ownership moves: without this, both objects would close the same descriptor.
        other.fd_ = -1;
    }
    return *this;
}

void UdpEndpoint::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int UdpEndpoint::open(const UdpEndpointSetup& setup)
{
    close();
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return errno;
    if (setup.receiveBufferBytes > 0) {
        // Privileged processes may go past net.core.rmem_max; others get what it allows.
        const int bytes = setup.receiveBufferBytes;
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    // Sharing has to be set before bind, which is where the kernel checks for an address already
    // in use.
    if (setup.shareAddress) {
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    }
    // If this fails, the socket stays in fd_ until the next close or open.
    return bind(setup.port, setup.address);
}

int UdpEndpoint::bind(std::uint16_t port, std::uint32_t address)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Address and port arrive in host byte order. With port 0 the kernel picks a free port, which
    // boundPort then tells.
    local.sin_addr.s_addr = htonl(address);
    local.sin_port = htons(port);
    return ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 ? 0 : errno;
}

int UdpEndpoint::boundPort() const
{
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
    return ntohs(bound.sin_port);
}

int UdpEndpoint::joinGroup(in_addr group)
{
    ip_mreq membership{};
    membership.imr_multiaddr = group;
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    return ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0 ? 0 : errno;
}
