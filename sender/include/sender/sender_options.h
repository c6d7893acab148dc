#pragma once

// Plover's command line: --help and --version print and end the program; any other argument is
// refused. Returns the exit status, or -1 when Plover is to run (no arguments).
int handleSenderOptions(int argc, char** argv);
