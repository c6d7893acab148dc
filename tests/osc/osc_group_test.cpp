// One OSC message sent to a multicast group reaches every viewer that joined it. Multicast is
// sent only inside a network namespace the test makes for itself (the test runs itself again
// under unshare -n, where loopback is the only link).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "osc_client.h"
#include "receiver_support.h"

using namespace receiver_test;
using namespace osc_test;

namespace {

// Set only for the inner run; its presence decides which half of the test is executed.
constexpr const char* kNamespaceVariable = "KESTREL_OSC_NETNS";
constexpr const char* kGroup = "239.77.1.2";
constexpr int kCommandPort = 47201;  // any ports will do in a namespace of our own
constexpr int kOscPort = 47202;

int runShell(const std::string& command) { return std::system(command.c_str()); }

// The outer half starts this same program again in a new network namespace and judges it by exit
// status and log; the inner half starts two receivers and sends to their group.
TEST(OscGroup, OneMessageToTheGroupReachesEveryViewer)
{
    if (std::getenv(kNamespaceVariable) == nullptr) {
        // Tries the namespace with a command that does nothing, so a machine that forbids it gives
        // a skip and not a failure.
        if (runShell("unshare -n true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no network namespace can be made here (unshare -n needs root or user namespaces)";
        ScratchDir dir;
        const std::string log = dir.path() + "/inner.log";
        // Resolved here, because inside the shell command /proc/self would be another process.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const int status =
            runShell(std::string(kNamespaceVariable) + "=1 unshare -n '" + self +
                     "' --gtest_filter=OscGroup.OneMessageToTheGroupReachesEveryViewer >'" + log + "' 2>&1");
        std::ifstream in(log);
        std::stringstream out;
        out << in.rdbuf();
        // A skipped inner test still exits with 0, so the skip has to be found in its log and
        // passed on.
        if (out.str().find("[  SKIPPED ] 1 test") != std::string::npos) GTEST_SKIP() << out.str();
        EXPECT_EQ(status, 0) << out.str();
        // Status 0 alone would also come from a filter that matches no test; this line proves that
        // one ran.
        EXPECT_NE(out.str().find("[  PASSED  ] 1 test"), std::string::npos) << out.str();
        return;
    }
    // Inside: loopback alone, with multicast routed to it.
    if (runShell("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo") != 0)
        GTEST_SKIP() << "loopback could not be set up for multicast in the namespace";

    const std::string network = "PORT=" + std::to_string(kCommandPort) + "\nGROUP=" + std::string(kGroup) + "\n";
    const std::string osc = "[OSC]\nPORT=" + std::to_string(kOscPort) + "\n";
    // Both viewers get the same ports and group, each with its own folder and settings file.
    ScratchDir dirA, dirB;
    auto a = makeState(dirA.write("Kestrel.ini", defaultIni(osc, network)));
    auto b = makeState(dirB.write("Kestrel.ini", defaultIni(osc, network)));
    a->shared.startupDone.store(1);
    b->shared.startupDone.store(1);
    // Capturing begins before the receivers start, so that their lines about joining the group are
    // caught.
    testing::internal::CaptureStdout();
    RunningReceiver receiverA(*a), receiverB(*b);
    ASSERT_TRUE(receiverA.waitReady());
    ASSERT_TRUE(receiverB.waitReady());

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kOscPort);
    ::inet_pton(AF_INET, kGroup, &to.sin_addr);
    const std::string packet = message("/kestrel/light", oscInt(7), oscInt(8), oscInt(9));
    // Each viewer's table is read under its own lock, and both must show the new light.
    auto bothLit = [&] {
        return locked(*a, [&] { return a->shared.lightPosition[0] == 7.0; }) &&
               locked(*b, [&] { return b->shared.lightPosition[0] == 7.0; });
    };
    bool lit = false;
    // Datagrams may be lost, so the message is repeated, up to 20 times with 250 ms of waiting
    // each, about 5 seconds. Setting the same light again changes nothing.
    for (int attempt = 0; attempt < 20 && !lit; ++attempt) {
        ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        lit = waitFor(bothLit, 250);
    }
    ::close(fd);
    receiverA.stop(false);
    receiverB.stop(false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(lit) << out;
    EXPECT_NE(out.find("osc group [" + std::string(kGroup) + "] port [" + std::to_string(kOscPort) + "] joined"),
              std::string::npos)
        << out;
}

}  // namespace
