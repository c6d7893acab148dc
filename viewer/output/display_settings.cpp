/*
 * Builds the window's options from the [DISPLAY] section and the command line, and handles the
 * keys that alter the running window. The -geometry value waits in a file-level string between the
 * two steps, so rememberGeometryOption must run before readDisplayOptions for it to reach the
 * result. A refused WINDOW or FIT costs a console line and leaves the default standing.
 */
#include "display_settings.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/setting_values.h"

namespace {

std::string g_geometry;  // the -geometry option's value, empty when not given

constexpr int kMaxWindowSide = 16384;  // pixels

// WINDOW=WxH; false with a line when it is something else.
bool readWindowSize(const SettingsFile& ini, DisplayOptions* options)
{
    const std::string text = ini.readText("DISPLAY", "WINDOW", "");
    if (text.empty()) return true;
    WindowGeometry g;
    // A text that also carries a position is refused, as is a side over the limit: 16384x1000
    // passes, 16385x1000 does not.
    if (!parseWindowGeometry(text, &g) || !g.hasSize || g.hasPosition || g.width > kMaxWindowSide ||
        g.height > kMaxWindowSide) {
        std::printf(
            "Kestrel.ini [DISPLAY] WINDOW=\"%s\" is not a size WxH (1 to %d pixels a side): the window "
            "takes the image size\n",
            shownSettingValue(text).c_str(), kMaxWindowSide);
        return false;
    }
    options->windowWidth = g.width;
    options->windowHeight = g.height;
    return true;
}

bool readFit(const SettingsFile& ini)
{
    std::string text = ini.readText("DISPLAY", "FIT", "");
    // Without the unsigned char cast, a byte above 127 could reach tolower as a negative number,
    // which is undefined.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text.empty() || text == "letterbox") return false;
    if (text == "crop") return true;
    std::printf("Kestrel.ini [DISPLAY] FIT=\"%s\" is neither letterbox nor crop: letterbox is used\n",
                shownSettingValue(text).c_str());
    return false;
}

}  // namespace

void rememberGeometryOption(int argc, char** argv)
{
    // Stops one short of argc so that argv[i + 1] exists; the last of several -geometry options
    // wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-geometry") == 0) g_geometry = argv[i + 1];
}

bool displayOpens(int argc, char** argv, Failure& failure)
{
    const char* name = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-display") == 0) name = argv[i + 1];
    return xDisplayOpens(name, failure);
}

DisplayOptions readDisplayOptions(const SettingsFile& ini)
{
    DisplayOptions o;
    o.fullScreen = readCheckedSwitch(ini, "DISPLAY", "FULLSCREEN", false);
    o.output = ini.readText("DISPLAY", "OUTPUT", "");
    // The result can be ignored: a refusal leaves the size fields as DisplayOptions initialises
    // them.
    readWindowSize(ini, &o);
    o.zoom = readCheckedDecimal(ini, "DISPLAY", "ZOOM", 1.0, 0.1, 8.0);
    o.crop = readFit(ini);
    o.cursor = readCheckedSwitch(ini, "DISPLAY", "CURSOR", true);
    o.mirror = readCheckedSwitch(ini, "DISPLAY", "MIRROR", false);
    o.geometry = g_geometry;
    return o;
}

bool handleDisplayKey(unsigned char key)
{
    switch (key) {
        case 'f':
        case 'F': windowToggleFullScreen(); return true;
        case 'c':
        case 'C': windowToggleCrop(); return true;
        default: return false;
    }
}
