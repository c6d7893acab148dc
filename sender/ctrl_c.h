#pragma once

#include <atomic>

// Shared with the SIGINT handler. playbackActive is true while a script file plays;
// stopRequested is set by the handler during playback and consumed by the player.
extern std::atomic<bool> playbackActive;
extern std::atomic<bool> stopRequested;

// Installs the SIGINT handler for the rest of the process. While playbackActive is false a
// Ctrl+C ends the process through the default action; while it is true the handler writes
// "Ctrl+C pressed" and sets stopRequested.
void installCtrlCHandler();
