/*
 * Accepts a -display argument or a non-empty DISPLAY as enough, without trying to open the
 * display; otherwise returns the message to show.
 */
#include "display_check.h"

#include <cstdlib>
#include <cstring>

const char* missingDisplayProblem(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-display") == 0) return "";
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0') return "";
    return "cannot start: no display: DISPLAY is not set (start Kestrel in the desktop session, or set "
           "DISPLAY, e.g. DISPLAY=:0 Kestrel)";
}
