#include "viewer/viewer.h"

#include <cstdio>

int viewerMain(int, char**)
{
    std::printf("Kestrel: the viewer is not built yet.\n");
    return 0;
}
