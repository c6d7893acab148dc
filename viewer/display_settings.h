#pragma once

// The [DISPLAY] keys of Kestrel.ini and the -geometry option, read into the window's options,
// and the keys that change the window at run time.

#include <string>

#include "display/display_options.h"

// Keeps the value of a -geometry option in argv (called before glutInit takes it away).
void rememberGeometryOption(int argc, char** argv);

// Why the X display the program would use (-display in argv, else DISPLAY) cannot be opened,
// or "" when it can.
std::string displayProblem(int argc, char** argv);

// [DISPLAY] FULLSCREEN, OUTPUT, WINDOW, ZOOM, FIT, CURSOR, MIRROR; a bad value is refused
// with a line and its default used.
DisplayOptions readDisplayOptions(const char* settingsPath);

// Key f: full screen on and off; key c: letterbox or crop. False for any other key.
bool handleDisplayKey(unsigned char key);
