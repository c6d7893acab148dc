/*
 * Runs the viewer unless a command-line option already gave an exit status.
 */
#include "viewer/viewer.h"
#include "viewer/viewer_options.h"

int main(int argc, char** argv)
{
    if (const int status = handleViewerOptions(argc, argv); status >= 0) return status;
    return viewerMain(argc, argv);
}
