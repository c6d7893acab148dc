#pragma once

// The [DISPLAY] keys of Kestrel.ini and the -geometry option, read into the window's options,
// and the keys that change the window at run time.

#include <string>

#include "common/failure.h"
#include "common/settings.h"
#include "display/display_options.h"

// Keeps the value of a -geometry option in argv (called before glutInit takes it away).
void rememberGeometryOption(int argc, char** argv);

// True when the X display the program would use (-display in argv, else DISPLAY) can be
// opened; otherwise false with failure saying why (xDisplayOpens).
bool displayOpens(int argc, char** argv, Failure& failure);

// [DISPLAY] FULLSCREEN, OUTPUT, WINDOW, ZOOM, FIT, CURSOR, MIRROR; a bad value is refused
// with a line and its default used.
DisplayOptions readDisplayOptions(const SettingsFile& ini);

// Key f: full screen on and off; key c: letterbox or crop. False for any other key.
bool handleDisplayKey(unsigned char key);
