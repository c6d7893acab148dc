#pragma once

// Kestrel's own word on a missing display, before the window toolkit's terser one.

// Why there is no display to open ("" when DISPLAY is set or -display is on the command line).
const char* missingDisplayProblem(int argc, char** argv);
