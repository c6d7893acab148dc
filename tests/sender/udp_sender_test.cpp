// What the sending end says when a command does not leave.

#include "udp_command_sender.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// A UDP socket on 127.0.0.1 at a port the system picks, so the sender has a real destination.
struct Catcher {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    std::uint16_t port = 0;
    Catcher()
    {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at);
        socklen_t length = sizeof at;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
        port = ntohs(at.sin_port);
    }
    ~Catcher() { ::close(fd); }
};

TEST(UdpCommandSenderFailures, EveryRefusedSendSaysWhy)
{
    Catcher catcher;
    struct Case {
        const char* name;
        std::int32_t maxDataSize;
        std::size_t length;
        std::string line;  // "" = sent
    };
    const std::string to = "127.0.0.1:" + std::to_string(catcher.port);
    const Case cases[] = {
        {"within the limit", 30, 30, ""},
        {"over the limit", 30, 31, "（31 バイトのコマンドは NETWORK/MAXDATASIZE の 30 バイトを超えるため送りません）"},
        {"no limit, larger than a datagram can be", -1, 70000, "（" + to + " に送れません: Message too long）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdpCommandSender sender;
        sender.open("127.0.0.1", catcher.port, c.maxDataSize);
        const int result = sender.sendCommand(std::string(c.length, 'x'));
        EXPECT_EQ(result < 0, !c.line.empty());
        EXPECT_EQ(sender.lastFailure().reason, c.line);
        EXPECT_EQ(sender.lastFailure().failed(), !c.line.empty());
    }
}

}  // namespace
