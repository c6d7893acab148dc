#include "viewer/viewer_exit.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "common/console_text.h"
#include "common/settings.h"

void viewerExit(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void viewerFail(const std::string& line)
{
    static std::atomic<bool> failing{false};
    if (failing.exchange(true)) {
        for (;;) pause();
    }
    consolePrintf("Kestrel: %s\n", line.c_str());
    viewerExit(1);
}

std::string settingPlace(std::string_view section, std::string_view key, std::string_view settingsPath)
{
    return "[" + std::string(section) + "] " + std::string(key) + " in " + fileNameToUtf8(settingsPath);
}

std::string countProblem(const SettingsFile& ini, std::string_view section, std::string_view key, int value,
                         int most, std::string_view thing, std::string_view settingsPath)
{
    const std::string place = "[" + std::string(section) + "] " + std::string(key);
    const std::string in = " in " + fileNameToUtf8(settingsPath);
    if (value > most)
        return place + " is " + std::to_string(value) + in + "; at most " + std::to_string(most) + " " +
               std::string(thing) + "s can be used";
    if (value >= 1)
        return "";
    const std::string is = ini.hasKey(section, key) ? "is " + std::to_string(value) : "is missing";
    return place + " " + is + in + "; at least 1 " + std::string(thing) + " is needed";
}
