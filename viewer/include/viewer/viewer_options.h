#pragma once

// Kestrel's command line before start-up: --help and --version print and end the program;
// every other argument goes on to glutInit as before (-display, -geometry ...).
// Returns the exit status, or -1 when the viewer is to run.
int handleViewerOptions(int argc, char** argv);
