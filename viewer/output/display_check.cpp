/*
 * Decides from the arguments and the environment alone whether a display has been named: a bare
 * -display is enough, an empty DISPLAY counts as unset, nothing is opened.
 */
#include "display_check.h"

#include <cstdlib>
#include <cstring>

bool displayIsNamed(int argc, char** argv, Failure& failure)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-display") == 0) return true;
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0') return true;
    return failure.set("display", "",
                       "no display: DISPLAY is not set (start Kestrel in the desktop session, or set DISPLAY, e.g. "
                       "DISPLAY=:0 Kestrel)");
}
