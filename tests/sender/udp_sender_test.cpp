// What the sending end says when a command does not leave.

#include "udp_command_sender.h"

#include "common/console_text.h"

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
        Failure opening;
        ASSERT_TRUE(sender.open("127.0.0.1", catcher.port, c.maxDataSize, 1, opening));
        const int result = sender.sendCommand(std::string(c.length, 'x'));
        EXPECT_EQ(result < 0, !c.line.empty());
        EXPECT_EQ(sender.lastFailure().reason, c.line);
        EXPECT_EQ(sender.lastFailure().failed(), !c.line.empty());
    }
}

// No address at all: open says so in its failure record, which Plover prints as its line; the
// names left out of a list have their own lines as they are met.
TEST(UdpCommandSenderFailures, NoAddressIsAReturnedFailure)
{
    setConsoleCharset("UTF-8");
    struct Case {
        const char* host;
        std::string printed;  // by open itself
        std::string reason;   // "" stands for any text after the start below
        std::string start;
    } cases[] = {
        {",,", "", "送り先がありません：\",,\" に解決できるホスト名がありません", ""},
        {"no-such-host.invalid,", "ホスト名を解決できません：no-such-host.invalid（このホストには送りません）\n",
         "送り先がありません：\"no-such-host.invalid,\" に解決できるホスト名がありません", ""},
        {"no-such-host.invalid", "", "", "ホスト名を解決できません：IPv4 の名前解決 \"no-such-host.invalid\": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        UdpCommandSender sender;
        Failure failure;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(sender.open(c.host, 9, 30, 1, failure));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(failure.what, "send to");
        EXPECT_EQ(failure.name, c.host);
        if (c.reason.empty()) EXPECT_EQ(failure.reason.rfind(c.start, 0), 0u) << failure.reason;
        else EXPECT_EQ(failure.reason, c.reason);
        EXPECT_TRUE(sender.destinations().empty());
    }
    setConsoleCharset("");
}

}  // namespace
