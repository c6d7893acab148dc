#pragma once

// Ending the viewer, and the lines that say why it ends.

#include <string>
#include <string_view>

#include "common/failure.h"

class SettingsFile;

// Ends the viewer with the given status. Standard output and error are flushed, and no static
// destructor runs: the receiver thread may still be running when start-up gives up, and it
// must not see libraries torn down under it.
[[noreturn]] void viewerExit(int status);

// Prints "Kestrel: <line>" (UTF-8 text, file names already made UTF-8) and ends the viewer
// with status 1. Only the first thread to call it prints: a second one (the other thread
// failing at the same moment) waits for the process to end.
[[noreturn]] void viewerFail(const std::string& line);
// The same, worded from a failure record: "Kestrel: <stage>: <reason>", e.g. stage "cannot
// start" and the reason a loader or the receiver left in the record.
[[noreturn]] void viewerFail(std::string_view stage, const Failure& failure);

// Where a value comes from: "[SECTION] KEY in <settingsPath>".
std::string settingPlace(std::string_view section, std::string_view key, std::string_view settingsPath);

// True when a count read from the settings can be used (1 <= value <= most); otherwise false
// with failure {"[MARKER] NUM", the value as written, a sentence that says why}, e.g.
// "[MARKER] NUM is missing in /dir/Kestrel.ini; at least 1 marker is needed".
// `thing` names what is counted, in the singular ("marker").
bool countUsable(const SettingsFile& ini, std::string_view section, std::string_view key, int value, int most,
                 std::string_view thing, std::string_view settingsPath, Failure& failure);
