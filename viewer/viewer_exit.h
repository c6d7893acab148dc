#pragma once

// Ends the viewer with the given status. Standard output and error are flushed, and no static
// destructor runs: the receiver thread may still be running when start-up gives up, and it
// must not see libraries torn down under it.
[[noreturn]] void viewerExit(int status);
