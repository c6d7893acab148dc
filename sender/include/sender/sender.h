#pragma once

// Plover, the operator's console: settings, host, menus or script; returns the exit status.
int senderMain(int argc, char** argv);
