#pragma once

// The monitors of the X screen as RandR reports them (xrandr --listmonitors).

#include <string>
#include <vector>

struct Monitor {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;  // screen pixels
};

// The monitors of the display the current GL context draws on; empty when RandR is missing.
std::vector<Monitor> currentMonitors();

// Asks a window manager (if any) to show the current GL window full screen or not; without
// one nothing happens and the window's own size and place are what count.
void askFullScreenState(bool on);
