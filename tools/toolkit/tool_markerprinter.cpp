/*
 * Turns a pattern picture into a printable marker sheet and writes it as a PNG that carries its
 * dpi. Options are read and checked before the picture is loaded, so wrong arguments end with 2
 * before a file is opened, while a picture that cannot be read or written ends with 1. Millimetres
 * become pixels through dpi / 25.4.
 */
#include "toolkit/cli.h"
#include "toolkit/markers.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <ostream>

namespace {

const char* const kUsage =
    "Usage: markerprinter PATTERN_PICTURE -o OUT.png [--size MM] [--margin MM] [--dpi DPI]\n"
    "Makes a printable marker: a black square whose inner half is the pattern picture, inside a\n"
    "white margin. The PNG carries its resolution, so printing it at 100% gives the size asked for.\n"
    "  --size MM     side of the black square in millimetres (default 80)\n"
    "  --margin MM   white margin on each side in millimetres (default a quarter of the size)\n"
    "  --dpi DPI     printer resolution in dots per inch (default 300)\n";

}  // namespace

int markerPrinterMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    ArgReader a(args);
    if (a.flag("help") || a.flag("h")) {
        out << kUsage;
        return 0;
    }
    std::string output;
    a.value("o", output) || a.value("output", output);
    double size = 80, dpi = 300, margin = -1;
    a.number("size", size);
    a.number("dpi", dpi);
    // hasMargin, not the value -1, decides whether the default applies, so a negative margin typed
    // by the user still reaches the range check.
    const bool hasMargin = a.number("margin", margin);
    const auto rest = a.rest();
    if (!a.ok()) {
        err << "markerprinter: " << a.error() << "\n" << kUsage;
        return 2;
    }
    // Has to follow the reading of --size: 80 mm gives a 20 mm margin.
    if (!hasMargin) margin = size / 4;
    if (rest.size() != 1 || output.empty()) {
        err << "markerprinter: give one PATTERN_PICTURE and -o OUT.png\n" << kUsage;
        return 2;
    }
    if (size < 1 || size > 2000 || dpi < 10 || dpi > 4800 || margin < 0 || margin > 1000) {
        err << "markerprinter: --size must be 1..2000 mm, --margin 0..1000 mm and --dpi 10..4800\n";
        return 2;
    }
    // Width of the whole sheet with both margins; the defaults give 120 * 300 / 25.4, about 1417
    // pixels. Checked before the sheet is built, so a huge request fails early.
    const double pixels = (size + 2 * margin) * dpi / 25.4;
    if (pixels > 20000) {
        err << "markerprinter: the picture would be " << long(pixels) << " pixels wide; lower --size or --dpi\n";
        return 2;
    }
    cv::Mat pattern = cv::imread(rest[0], cv::IMREAD_COLOR);
    if (pattern.empty()) {
        err << "markerprinter: " << rest[0] << ": cannot read the picture (missing, or not PNG/JPEG/BMP)\n";
        return 1;
    }
    const cv::Mat sheet = printableMarker(pattern, size, margin, dpi);
    std::string error;
    if (!writePngWithDpi(output, sheet, dpi, error)) {
        err << "markerprinter: " << error << "\n";
        return 1;
    }
    // Rounded to a multiple of 4, so a quarter of the side is a whole number of pixels: 80 mm at
    // 300 dpi is 944.9, which becomes 944 and is reported as about 79.93 mm. It is worked out here
    // again, so it must agree with the rounding in printableMarker.
    const int side = std::max(4, int(std::lround(size * dpi / 25.4 / 4)) * 4);
    out << "markerprinter: wrote " << output << " (" << sheet.cols << "x" << sheet.rows << " pixels at " << dpi
        << " dpi; black square " << side << " pixels = " << side * 25.4 / dpi << " mm)\n";
    return 0;
}
