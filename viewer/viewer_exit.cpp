/*
 * Ends the process and words the reason for it. Both viewerFail forms lead to one printed line and
 * then viewerExit, so code after such a call never runs. The two settings helpers only build text
 * or fill a Failure, and their caller decides whether to stop.
 */
#include "viewer_exit.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "common/console_text.h"
#include "common/settings.h"

void viewerExit(int status)
{
    // _Exit does not flush stdio buffers, so lines printed just before would be lost without these
    // two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void viewerFail(const std::string& line)
{
    static std::atomic<bool> failing{false};
    // exchange returns the old value, so exactly one thread sees false and goes on to print. The
    // loop is needed because pause returns after a handled signal, and this function must not
    // return.
    if (failing.exchange(true)) {
        for (;;) pause();
    }
    consolePrintf("Kestrel: %s\n", line.c_str());
    viewerExit(1);
}

void viewerFail(std::string_view stage, const Failure& failure)
{
    std::string line(stage);
    line.append(": ").append(failure.reason);
    viewerFail(line);
}

std::string settingPlace(std::string_view section, std::string_view key, std::string_view settingsPath)
{
    std::string place = "[";
    place.append(section).append("] ").append(key).append(" in ").append(fileNameToUtf8(settingsPath));
    return place;
}

bool countUsable(const SettingsFile& ini, std::string_view section, std::string_view key, int value, int most,
                 std::string_view thing, std::string_view settingsPath, Failure& failure)
{
    if (value >= 1 && value <= most) return true;
    std::string place = "[";
    place.append(section).append("] ").append(key);
    std::string in = " in ";
    in.append(fileNameToUtf8(settingsPath));
    const std::string written = ini.readText(section, key, "");
    // With most 16, a value of 20 gives "[MARKER] NUM is 20 in ...; at most 16 markers can be
    // used". The plural is a bare "s", so thing must be a noun that takes one.
    if (value > most)
        return failure.set(place, written,
                           place + " is " + std::to_string(value) + in + "; at most " + std::to_string(most) + " " +
                               std::string(thing) + "s can be used");
    // A key written as 0 reads "is 0", while an absent one reads "is missing".
    const std::string is = ini.hasKey(section, key) ? "is " + std::to_string(value) : "is missing";
    return failure.set(place, written, place + " " + is + in + "; at least 1 " + std::string(thing) + " is needed");
}
