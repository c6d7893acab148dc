#pragma once

// One IPv4 datagram socket set up the way both programs want it: made with SOCK_CLOEXEC, the
// address shared when asked (several viewers on one machine hear one multicast group), a large
// receive buffer asked for, bound to a port of every address (or of one address), its bound
// port read back, a multicast group joined. Each step returns 0 or the errno it failed with,
// so a caller words its own console line (they name the number).

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

// True for the IPv4 multicast range 224.0.0.0 ... 239.255.255.255.
bool isMulticastAddress(in_addr address);

// A dotted IPv4 address in the multicast range; nothing for any other text (a host name, a
// unicast address, blanks around it).
std::optional<in_addr> multicastGroupAddress(const std::string& text);

// What UdpEndpoint::open sets up, in this order: socket, receive buffer, shared address, bind.
struct UdpEndpointSetup {
    std::uint16_t port = 0;              // 0: the system picks a free port
    std::uint32_t address = INADDR_ANY;  // host byte order; INADDR_ANY: every local address
    bool shareAddress = false;           // SO_REUSEADDR and SO_REUSEPORT before the bind
    int receiveBufferBytes = 0;          // asked of the system (it may grant less); 0: its default
};

class UdpEndpoint {
public:
    UdpEndpoint() = default;
    ~UdpEndpoint() { close(); }
    UdpEndpoint(UdpEndpoint&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UdpEndpoint& operator=(UdpEndpoint&& other) noexcept;
    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;

    // Makes the socket and binds it as setup says. Returns 0, or the errno of the step that
    // failed: when the socket itself could not be made isOpen() is false; after a failed bind
    // the socket stays open, so the caller may bind it again later (bind).
    int open(const UdpEndpointSetup& setup);

    // Binds the open socket to port of address (host byte order). 0 or errno.
    int bind(std::uint16_t port, std::uint32_t address = INADDR_ANY);
    // The port the socket is bound to; 0 when it is not bound or cannot be read.
    int boundPort() const;
    // Joins group on every interface. 0 or errno.
    int joinGroup(in_addr group);

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();

private:
    int fd_ = -1;
};
