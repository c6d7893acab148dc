/*
 * Builds OSC packets as byte strings and exchanges them with a receiver over one socket per
 * OscPeer. Incoming bytes are SLIP-decoded on TCP or taken as whole datagrams on UDP, then take()
 * decodes them and queues their messages in pending_, from which receive hands them out in arrival
 * order. receiveAddress and roundTrip sit on top of receive and throw away the messages they skip,
 * so a test must read a push it cares about before it makes a round trip.
 */
#pragma once

// A test's Open Sound Control peer on 127.0.0.1: UDP or TCP (SLIP), sends packets and waits
// for the packets that come back.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "osc/osc.h"

namespace osc_test {

// Port 0 is useful for bind: the kernel then picks a free port, which localPort reads back.
inline sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Most significant byte first, as OSC sizes are written: 36 becomes 00 00 00 24 in hex.
inline std::string bigEndian(std::uint32_t v)
{
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    return std::string(b, 4);
}

// "#bundle", time tag "immediately", then each element with its size.
inline std::string bundleOf(const std::vector<std::string>& elements)
{
    // The explicit length 8 keeps the terminating zero, which belongs to the OSC string and would
    // be lost with a plain C string.
    std::string out("#bundle\0", 8);
    out += bigEndian(0) + bigEndian(1);
    for (const std::string& e : elements) out += bigEndian(static_cast<std::uint32_t>(e.size())) + e;
    return out;
}

// Appends the arguments in the order given; they are OSC arguments already, such as the results of
// oscInt or oscString.
template <typename... Args>
std::string message(const std::string& address, Args... args)
{
    OscMessage m = oscMessage(address);
    (m.arguments.push_back(args), ...);
    return encodeOscMessage(m);
}

class OscPeer {
public:
    // tcp: connects to 127.0.0.1:port; otherwise a UDP socket of its own port.
    OscPeer(std::uint16_t port, bool tcp = false) : tcp_(tcp), to_(loopback(port))
    {
        fd_ = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        if (tcp) connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) == 0;
        else {
            sockaddr_in local = loopback(0);
            // Binding at once, not at the first send, gives the socket its port early. For UDP
            // ok() therefore says only that the bind worked, not that someone listens.
            connected_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
        }
    }
    ~OscPeer()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return connected_; }
    std::uint16_t localPort() const
    {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }
    // UDP: one datagram; TCP: the packet SLIP-framed (raw: the bytes as they are).
    bool send(const std::string& packet, bool raw = false) const
    {
        // A datagram keeps its own boundaries, so UDP needs no framing and ignores raw.
        if (!tcp_)
            return ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to_),
                            sizeof to_) == static_cast<ssize_t>(packet.size());
        const std::string bytes = raw ? packet : slipEncode(packet);
        // MSG_NOSIGNAL turns a connection closed by the other side into a false result instead of
        // a SIGPIPE that would end the test process.
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    void close()
    {
        if (fd_ >= 0) ::close(fd_);
        // Stops the destructor from closing the same number again after it may have been reused.
        fd_ = -1;
    }
    // The next message that arrives within timeoutMs, or none.
    std::optional<OscMessage> receive(int timeoutMs = 5000)
    {
        // One fixed deadline for the whole call, so packets that yield no message cannot prolong
        // the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (pending_.empty()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the deadline check above.
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            unsigned char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // On TCP, 0 means the other side has closed, so waiting on would be pointless.
            if (n <= 0) return std::nullopt;
            // A TCP read may hold part of a packet or several; slip_ is a member so that its state
            // carries over to the next read.
            if (tcp_)
                slip_.feed(
                    buffer, static_cast<std::size_t>(n), [this](const std::string& p) { take(p); },
                    [](const std::string&) {});
            else take(std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n)));
        }
        OscMessage m = pending_.front();
        pending_.erase(pending_.begin());
        return m;
    }
    // Waits for a message with this address, skipping others; none after timeoutMs.
    std::optional<OscMessage> receiveAddress(const std::string& address, int timeoutMs = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            std::optional<OscMessage> m = receive(static_cast<int>(left));
            if (!m) return std::nullopt;
            if (m->address == address) return m;
        }
        return std::nullopt;
    }
    // A ping answered: everything sent before it has been dealt with.
    bool roundTrip() { return send(message("/kestrel/ping")) && receiveAddress("/kestrel/pong").has_value(); }

private:
    // A bundle may queue several messages at once; a packet that does not decode is dropped
    // silently and shows up only as a missing answer.
    void take(const std::string& packet)
    {
        OscPacket decoded;
        Failure failure;
        if (decodeOscPacket(reinterpret_cast<const unsigned char*>(packet.data()), packet.size(), decoded, failure))
            for (OscMessage& m : decoded.messages) pending_.push_back(std::move(m));
    }

    bool tcp_;
    sockaddr_in to_;
    int fd_ = -1;
    bool connected_ = false;
    SlipDecoder slip_;
    std::vector<OscMessage> pending_;
};

}  // namespace osc_test
