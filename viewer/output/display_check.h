#pragma once

// Kestrel's own word on a missing display, before the window toolkit's terser one.

#include "common/failure.h"

// True when DISPLAY is set or -display is on the command line; otherwise false with failure
// saying there is no display to open.
bool displayIsNamed(int argc, char** argv, Failure& failure);
