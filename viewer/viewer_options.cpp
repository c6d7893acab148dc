/*
 * Holds the viewer's usage text and passes it with the command line to handleProgramOptions, whose
 * result goes back to the caller unchanged. The text is typed by hand and nothing here ties it to
 * the code that reads the settings, so a renamed key or a changed default has to be changed here
 * too.
 */
#include "viewer/viewer_options.h"

#include "common/program_options.h"
#include "common/settings.h"

int handleViewerOptions(int argc, char** argv)
{
    // buildSettingsPath() is called each time, so the help shows the path worked out for this run.
    // The statement that the camera and window open before a missing count ends the viewer rests
    // on the order in viewerStartup: setupCamera comes before loadMarkers and before the loop that
    // polls for the receiver's failure. Moving those calls would make the text wrong.
    const ProgramUsage usage{
        "Kestrel",
        "[--help] [--version] [X and GLUT options such as -display :1]",
        "Kestrel, the viewer of the rig: it opens the camera named in Kestrel.ini, finds the\n"
        "printed markers in every frame and draws each marker's 3D model, shadow and line of\n"
        "text over it, while it takes commands from Plover over UDP. Esc in its window ends it.\n"
        "\n"
        "It reads Kestrel.ini from the current folder, here:\n"
        "  " +
            buildSettingsPath() +
            "\n"
            "When it has no markers ([MARKER] NUM) or no message bases ([MESSAGE] NUM), Kestrel opens\n"
            "the camera and the window and then ends with a line \"Kestrel: cannot start: ...\" naming\n"
            "the key. It needs a display: DISPLAY must be set (or -display given).\n"
            "\n"
            "The keys that matter most:\n"
            "  [CAMERA]  CAM_CON      video source: /dev/video0, camera:0, /dev/v4l/by-id/..., a video\n"
            "                         file, an image, or a network camera http://, https://, rtsp://\n"
            "            CAM_PARA     camera parameter file\n"
            "            LOST_MODELS  1: models stay over the last picture while the camera is away\n"
            "  [MARKER]  NUM          number of markers; FILE_PATn pattern file, SIZE_PATn side (mm)\n"
            "  [MODELn]  ACTION_NUM   actions of marker n, each in [MODELn_ACTIONa]: FRAME_NUM,\n"
            "                         FRAME_FPS, MQO_SEQ_TYPE, MQO_SEQ_FILE, SCALE, TRANS_X/Y/Z\n"
            "  [NETWORK] PORT         UDP port for Plover's commands (65535 when missing)\n"
            "            MAXDATASIZE  largest command datagram taken, bytes (65535 when missing)\n"
            "            GROUP        a multicast group to join as well, e.g. 239.1.2.3 (optional)\n"
            "            BIND_RETRY   seconds between tries of a port another program holds (optional)\n"
            "  [MESSAGE] NUM          number of text bases; FILE_MSGBASEb, SIZEb, FONT_NAME ...\n"
            "  [LIGHT]   POSITION_X/Y/Z  where the light stands\n",
        true,
    };
    return handleProgramOptions(argc, argv, usage);
}
