#pragma once

// Kestrel, the viewer: runs start-up, the frame loop and shutdown; returns the exit status.
int viewerMain(int argc, char** argv);
