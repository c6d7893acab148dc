// The UDP endpoint on 127.0.0.1 with ports the system picks: the bound port, a port taken
// twice with and without sharing, close-on-exec, the receive buffer, the multicast range, and
// the socket's ownership when an endpoint is moved.

#include "common/udp_endpoint.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// Port 0 asks the system for a free port, so the tests do not depend on a fixed one being unused.
UdpEndpointSetup loopback(std::uint16_t port = 0, bool share = false)
{
    UdpEndpointSetup setup;
    setup.port = port;
    // The address is given in host byte order, as the constant is defined, and the port likewise.
    // sendTo fills a raw socket address itself and has to convert both.
    setup.address = INADDR_LOOPBACK;
    setup.shareAddress = share;
    return setup;
}

// Sends bytes to port on 127.0.0.1 from a socket of its own.
void sendTo(int port, const std::string& bytes)
{
    // The ASSERT below needs a function that returns void. When it fails, only this helper is left
    // and the test goes on.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

TEST(UdpEndpoint, BindsAPortTheSystemPicksAndReceivesOnIt)
{
    UdpEndpoint endpoint;
    ASSERT_EQ(endpoint.open(loopback()), 0);
    ASSERT_TRUE(endpoint.isOpen());
    const int port = endpoint.boundPort();
    ASSERT_GT(port, 0);
    EXPECT_NE(::fcntl(endpoint.fd(), F_GETFD) & FD_CLOEXEC, 0) << "a child process would inherit the socket";
    sendTo(port, "0BPT/01/");
    // Zeroed and longer than the 8-byte message, so a zero byte follows the received text and it
    // can be read as a C string.
    char buffer[16] = {};
    EXPECT_EQ(::recv(endpoint.fd(), buffer, sizeof buffer, 0), 8);
    EXPECT_EQ(std::string(buffer), "0BPT/01/");
}

TEST(UdpEndpoint, ATakenPortIsRefusedUnlessBothShareIt)
{
    const struct {
        const char* name;
        bool share;
        int error;
    } cases[] = {{"not shared", false, EADDRINUSE}, {"shared by both", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UdpEndpoint first;
        // The first endpoint takes a port the system picks, and the second then asks for that port
        // by number with the same share flag.
        ASSERT_EQ(first.open(loopback(0, c.share)), 0);
        UdpEndpoint second;
        EXPECT_EQ(second.open(loopback(static_cast<std::uint16_t>(first.boundPort()), c.share)), c.error);
        // A failed bind leaves the socket open, to be bound again later.
        EXPECT_TRUE(second.isOpen());
        // A socket that is open but not bound reports port 0.
        EXPECT_EQ(second.boundPort(), c.error == 0 ? first.boundPort() : 0);
        if (c.error != 0) {
            EXPECT_EQ(second.bind(0, INADDR_LOOPBACK), 0);
            EXPECT_GT(second.boundPort(), 0);
        }
    }
}

TEST(UdpEndpoint, TheReceiveBufferIsAskedFor)
{
    UdpEndpoint plain;
    ASSERT_EQ(plain.open(loopback()), 0);
    UdpEndpointSetup setup = loopback();
    setup.receiveBufferBytes = 1024 * 1024;
    UdpEndpoint large;
    ASSERT_EQ(large.open(setup), 0);
    int plainBytes = 0, largeBytes = 0;
    socklen_t size = sizeof plainBytes;
    ASSERT_EQ(::getsockopt(plain.fd(), SOL_SOCKET, SO_RCVBUF, &plainBytes, &size), 0);
    // getsockopt writes the length it used back into size, so it is set again before the second
    // call.
    size = sizeof largeBytes;
    ASSERT_EQ(::getsockopt(large.fd(), SOL_SOCKET, SO_RCVBUF, &largeBytes, &size), 0);
    // The system may grant less than asked (net.core.rmem_max) but never less than its default.
    EXPECT_GE(largeBytes, plainBytes);
}

TEST(UdpEndpoint, MovingHandsOverTheSocketAndClosesItOnce)
{
    UdpEndpoint first;
    ASSERT_EQ(first.open(loopback()), 0);
    // The number is kept so the socket can be followed through both moves and checked after it is
    // closed.
    const int fd = first.fd();
    UdpEndpoint second(std::move(first));
    EXPECT_FALSE(first.isOpen());
    EXPECT_EQ(second.fd(), fd);
    UdpEndpoint third;
    // The target of the move assignment holds a socket of its own, which the assignment must close
    // before or while taking the other.
    ASSERT_EQ(third.open(loopback()), 0);
    const int replaced = third.fd();
    third = std::move(second);
    EXPECT_EQ(third.fd(), fd);
    // fcntl fails on a closed descriptor. No descriptor is opened in between, so the old number
    // cannot have been given out again.
    EXPECT_EQ(::fcntl(replaced, F_GETFD), -1) << "the socket it held before was not closed";
    third.close();
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(third.boundPort(), 0);
}

TEST(UdpEndpoint, MulticastRange)
{
    // The range is a first byte of 224 to 239, and the rows sit on both sides of each end. Blanks
    // are not trimmed, and names or short forms such as "239.1.2" are refused.
    const struct {
        const char* text;
        bool group;
    } cases[] = {
        {"224.0.0.0", true},   {"239.255.255.255", true}, {"239.1.2.3", true},        {"223.255.255.255", false},
        {"240.0.0.0", false},  {"127.0.0.1", false},      {"255.255.255.255", false}, {" 239.1.2.3", false},
        {"239.1.2.3 ", false}, {"239.1.2", false},        {"localhost", false},       {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<in_addr> group = multicastGroupAddress(c.text);
        EXPECT_EQ(group.has_value(), c.group);
        in_addr address{};
        // Texts that are no complete address have nothing to pass to isMulticastAddress, so only
        // the parsing function is checked for them. For the rest both functions must agree.
        if (::inet_pton(AF_INET, c.text, &address) == 1) { EXPECT_EQ(isMulticastAddress(address), c.group); }
    }
}

}  // namespace
