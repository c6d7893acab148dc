#include "viewer/viewer_exit.h"

#include <cstdio>
#include <cstdlib>

void viewerExit(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
