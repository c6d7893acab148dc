// The user unit that runs Kestrel in a show folder: systemd-analyze verify finds nothing to say
// about it (with the built Kestrel in place of the installed one), and it says what the
// exhibition needs: the show folder as working folder, restart on failure only, the journal.

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kUnit = fs::path(KESTREL_SOURCE_DIR) / "service" / "kestrel@.service";

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

struct Verified {
    int status = -1;
    std::string output;  // standard output and error
};

// systemd-analyze verify of `unit` as an instance for the show folder "/srv/show" in a user
// manager of its own (a runtime folder of the test's). The manual page it names comes with the
// package and need not be installed here.
Verified verify(const fs::path& dir, const std::string& unit)
{
    const fs::path runtime = dir / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const fs::path file = dir / "kestrel@srv-show.service";
    std::ofstream(file, std::ios::binary) << unit;
    const std::string command = "XDG_RUNTIME_DIR='" + runtime.string() + "' systemd-analyze verify --man=no --user '" +
                                file.string() + "' 2>&1";
    Verified v;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[1024];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) v.output.append(buffer, n);
        const int status = pclose(p);
        v.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return v;
}

bool haveSystemdAnalyze() { return std::system("command -v systemd-analyze >/dev/null 2>&1") == 0; }

TEST(ServiceUnit, VerifiesCleanAndBrokenCopiesAreCaught)
{
    if (!haveSystemdAnalyze()) GTEST_SKIP() << "systemd-analyze is not installed";
    const std::string shipped = readFile(kUnit);
    ASSERT_NE(shipped.find("ExecStart=/usr/bin/Kestrel\n"), std::string::npos);
    const std::string local = replaced(shipped, "ExecStart=/usr/bin/Kestrel", "ExecStart=" KESTREL_PROGRAM);
    const struct {
        const char* what;
        std::string unit;
        bool clean;
    } cases[] = {
        {"as shipped", local, true},
        {"a misspelt restart rule", replaced(local, "Restart=on-failure", "Restart=on-fail"), false},
        {"a program that is not there", replaced(local, "ExecStart=" KESTREL_PROGRAM, "ExecStart=/nonexistent/K"),
         false},
    };
    TempFolder folder("kestrel-service-");
    for (const auto& c : cases) {
        const Verified v = verify(folder.path(), c.unit);
        if (c.clean) {
            EXPECT_EQ(v.status, 0) << c.what << ":\n" << v.output;
            EXPECT_EQ(v.output, "") << c.what;
        } else {
            EXPECT_TRUE(v.status != 0 || !v.output.empty()) << c.what << " was not caught";
        }
    }
}

TEST(ServiceUnit, RunsInTheShowFolderRestartsOnFailureAndLogsToTheJournal)
{
    const std::string unit = readFile(kUnit);
    for (const char* line :
         {"WorkingDirectory=%f\n", "Restart=on-failure\n", "StandardOutput=journal\n", "StandardError=journal\n",
          "PartOf=graphical-session.target\n", "WantedBy=graphical-session.target\n", "StartLimitIntervalSec=0\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << "missing: " << line;
}

}  // namespace
