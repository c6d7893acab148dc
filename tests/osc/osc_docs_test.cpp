// Every oscsend line of docs/osc.md, run as written (only the ports changed to the test's own)
// with liblo's oscsend against a running receiver: each is taken and applied, none refused.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "osc_client.h"
#include "receiver_support.h"

using namespace receiver_test;
using namespace osc_test;

namespace {

std::vector<std::string> documentedLines()
{
    std::ifstream in(std::string(KESTREL_SOURCE_DIR) + "/docs/osc.md");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("    oscsend localhost 53000 ", 0) == 0) lines.push_back(line.substr(4));
    return lines;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(OscDocs, EveryOscsendLineIsTakenAndApplied)
{
    if (std::system("command -v oscsend >/dev/null 2>&1") != 0) GTEST_SKIP() << "liblo-tools is not installed";
    setConsoleCharset("UTF-8");
    ScratchDir dir;
    std::string ini = defaultIni("[OSC]\nPORT=0\n");
    ini.replace(ini.find("NUM=2"), 5, "NUM=3");
    auto state = makeState(dir.write("Kestrel.ini", ini), 3);
    // Marker 1 with two actions, as the examples assume.
    state->main.markers[0].actionCount = 2;
    state->shared.markerControls[0].settings.resize(2);
    state->shared.startupDone.store(1);
    RunningReceiver receiver(*state);
    ASSERT_TRUE(receiver.waitReady());
    const std::string port = std::to_string(state->shared.osc.port.load());
    OscPeer events(static_cast<std::uint16_t>(state->shared.osc.port.load()));

    const std::vector<std::string> lines = documentedLines();
    ASSERT_GE(lines.size(), 25u) << "docs/osc.md lost its oscsend list";
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const std::string command =
            replaced(replaced(line, " 53000 ", " " + port + " "), "53001", std::to_string(events.localPort()));
        testing::internal::CaptureStdout();
        const int status = std::system(command.c_str());
        const bool done = events.roundTrip();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(done);
        const std::string address = line.substr(std::string("oscsend localhost 53000 ").size());
        EXPECT_NE(out.find("osc recv -> " + address.substr(0, address.find(' '))), std::string::npos) << out;
        EXPECT_EQ(out.find("not applied"), std::string::npos) << out;
        // The erase line of a text erased is expected; the parser's format error is not.
        EXPECT_EQ(("\n" + out).find("\n UDP format error"), std::string::npos) << out;
    }
    receiver.stop();
    setConsoleCharset("");
}

}  // namespace
