/*
 * Creates camera parameter files from typed numbers, an OpenCV calibration or chessboard pictures,
 * prints an existing one, and draws the chessboard sheet to photograph. camParamMain reads the
 * options of all modes up front, takes the first plain argument as the mode and runs that mode's
 * block, which does its own checks. The modes that produce a CameraParam end in save, which writes
 * the file and then prints it through display. The show mode uses display alone, and board writes
 * a picture made by chessboardSheet.
 */
#include "toolkit/camera_fit.h"
#include "toolkit/cli.h"
#include "toolkit/markers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace {

const char* const kUsage =
    "Usage:\n"
    "  camparam make --size WxH --focal FX [--focal-y FY] [--centre CX,CY] [--distortion X0,Y0,F,S] -o OUT.dat\n"
    "  camparam opencv CALIBRATION.yml -o OUT.dat [--size WxH]\n"
    "  camparam chessboard --board COLSxROWS --square MM -o OUT.dat PICTURE...\n"
    "  camparam show FILE.dat\n"
    "  camparam board --board COLSxROWS --square MM [--dpi D] -o BOARD.png\n"
    "Writes or prints a camera parameter file (136 bytes, big-endian: size, 3x4 projection\n"
    "matrix, distortion x0, y0, f, s). Pixel centres are at whole coordinates, (0,0) top-left.\n"
    "  make        from focal lengths and centre (pixels); default centre is the image centre\n"
    "              ((W-1)/2, (H-1)/2) and no distortion (f 0, s 1)\n"
    "  opencv      from an OpenCV calibration (camera_matrix, distortion_coefficients); the\n"
    "              distortion is fitted to the four-factor model and the fit error printed\n"
    "  chessboard  calibrates from pictures of a chessboard (COLSxROWS inner corners)\n"
    "  show        prints size, distortion factors and matrix\n"
    "  board       writes a printable chessboard of (COLS+1)x(ROWS+1) squares of MM millimetres on a\n"
    "              square white sheet one square wider than the board on each side (default 300 dpi);\n"
    "              it is also a face for scenerender (marker NAME face BOARD.png SIDE margin 0)\n";

// A chessboard with cols x rows inner corners, centred on a square white sheet that leaves
// at least one square of white around it; squareMm at dpi gives the pixels of a square.
cv::Mat chessboardSheet(int cols, int rows, double squareMm, double dpi, double& sideMm)
{
    // A square is a whole number of pixels, at least 2, so that all squares come out equal: 25 mm
    // at 300 dpi is 295.28, rounded to 295.
    const int cell = std::max(2, int(std::lround(squareMm * dpi / 25.4)));
    // The longer side has max + 1 squares, and two more leave one white square at each end. For
    // 9x6 corners that is 12 cells around 10x7 squares.
    const int cells = std::max(cols, rows) + 3;
    sideMm = cells * squareMm;
    cv::Mat sheet(cells * cell, cells * cell, CV_8UC3, cv::Scalar::all(255));
    // Multiplying before halving allows a margin of half a cell. With 9x6 corners and 295 px
    // cells, x0 is 2 * 295 / 2 = 295 and y0 is 5 * 295 / 2 = 737, rounded down.
    const int x0 = (cells - (cols + 1)) * cell / 2, y0 = (cells - (rows + 1)) * cell / 2;
    // The bounds are inclusive because cols inner corners lie between cols + 1 squares. The
    // top-left square is black.
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= cols; ++c)
            if ((r + c) % 2 == 0) sheet(cv::Rect(x0 + c * cell, y0 + r * cell, cell, cell)).setTo(cv::Scalar::all(0));
    return sheet;
}

// Succeeds for exactly count numbers. On failure out may already be partly overwritten, so callers
// must not use it then.
bool splitNumbers(const std::string& text, int count, double* out)
{
    std::size_t start = 0;
    for (int i = 0; i < count; ++i) {
        const std::size_t end = text.find(',', start);
        // A comma must follow each number but the last: with count 2, "1" fails at i = 0 and
        // "1,2,3" at i = 1.
        if ((end == std::string::npos) != (i == count - 1)) return false;
        if (!parseNumber(text.substr(start, end == std::string::npos ? std::string::npos : end - start), out[i]))
            return false;
        start = end + 1;
    }
    return true;
}

// cameraParamDisplay writes to a FILE*, so its text takes a detour through a temporary file and is
// copied to out in blocks of up to 512 bytes. If no temporary file can be opened, nothing is
// printed and the exit code stays the same.
void display(const CameraParam& c, std::ostream& out)
{
    std::FILE* f = std::tmpfile();
    if (!f) return;
    cameraParamDisplay(c, f);
    // Writing left the position at the end of the file; without going back, fread would find
    // nothing.
    std::rewind(f);
    char buf[512];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.write(buf, std::streamsize(n));
    std::fclose(f);
}

int save(const std::string& path, const CameraParam& c, std::ostream& out, std::ostream& err)
{
    if (cameraParamSave(path.c_str(), c) != 0) {
        err << "camparam: " << path << ": cannot write the camera parameter file\n";
        return 1;
    }
    out << "camparam: wrote " << path << "\n";
    display(c, out);
    return 0;
}

}  // namespace

int camParamMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    ArgReader a(args);
    if (args.empty()) {
        err << "camparam: no mode given: make, opencv, chessboard, show or board\n" << kUsage;
        return 2;
    }
    if (a.flag("help") || a.flag("h")) {
        out << kUsage;
        return 0;
    }
    std::string output, sizeText, centreText, distText, boardText;
    // The long spelling is asked for just when the short one is absent, so -o wins over --output.
    a.value("o", output) || a.value("output", output);
    const bool hasSize = a.value("size", sizeText);
    a.value("centre", centreText) || a.value("center", centreText);
    a.value("distortion", distText);
    a.value("board", boardText);
    double fx = 0, fy = 0, square = 0, dpi = 300;
    a.number("dpi", dpi);
    const bool hasFx = a.number("focal", fx);
    const bool hasFy = a.number("focal-y", fy);
    a.number("square", square);
    const auto rest = a.rest();
    if (!a.ok()) {
        err << "camparam: " << a.error() << "\n" << kUsage;
        return 2;
    }
    const std::string mode = rest.empty() ? "" : rest[0];
    int width = 0, height = 0;
    if (hasSize && !parseSize(sizeText, width, height)) {
        err << "camparam: --size needs WIDTHxHEIGHT, for example 640x480\n";
        return 2;
    }

    // Handled before the check for an output path, since this mode writes no file.
    if (mode == "show") {
        if (rest.size() != 2) {
            err << "camparam: show needs one file\n";
            return 2;
        }
        CameraParam c;
        if (cameraParamLoad(rest[1].c_str(), &c) != 0) {
            err << "camparam: " << rest[1] << ": not a camera parameter file\n";
            return 1;
        }
        display(c, out);
        return 0;
    }
    if (output.empty()) {
        err << "camparam: -o OUT.dat is needed\n";
        return 2;
    }
    if (mode == "board") {
        int cols = 0, rows = 0;
        // The last test bounds the sheet before it is allocated: 25 mm at 300 dpi with 9x6 corners
        // is 295.28 * 12, about 3543 px. parseSize serves here as well, reading 9x6 as it would a
        // picture size.
        if (rest.size() != 1 || !parseSize(boardText, cols, rows) || cols < 2 || rows < 2 || cols > 40 || rows > 40 ||
            square <= 0 || dpi < 10 || dpi > 2400 || square * dpi / 25.4 * (std::max(cols, rows) + 3) > 20000) {
            err << "camparam: board needs --board COLSxROWS (inner corners, 2..40), --square MM and a sheet under "
                   "20000 pixels wide\n";
            return 2;
        }
        double sideMm = 0;
        const cv::Mat sheet = chessboardSheet(cols, rows, square, dpi, sideMm);
        std::string error;
        if (!writePngWithDpi(output, sheet, dpi, error)) {
            err << "camparam: " << error << "\n";
            return 1;
        }
        out << "camparam: wrote " << output << ": " << cols << "x" << rows << " inner corners, " << square
            << " mm squares, sheet " << sideMm << " mm square (" << sheet.cols << " px at " << dpi << " dpi)\n";
        return 0;
    }
    if (mode == "make") {
        if (rest.size() != 1 || !hasSize || !hasFx || fx <= 0 || (hasFy && fy <= 0)) {
            err << "camparam: make needs --size WxH and a positive --focal\n";
            return 2;
        }
        // Dividing by 2.0 keeps the half pixel: a width of 640 gives 319.5, midway between columns
        // 0 and 639. splitNumbers overwrites these defaults when --centre is given.
        double centre[2] = {(width - 1) / 2.0, (height - 1) / 2.0};
        if (!centreText.empty() && !splitNumbers(centreText, 2, centre)) {
            err << "camparam: --centre needs CX,CY\n";
            return 2;
        }
        // Without --focal-y the horizontal focal length serves for both directions.
        CameraParam c = cameraFromIntrinsics(width, height, fx, hasFy ? fy : fx, centre[0], centre[1]);
        if (!distText.empty()) {
            double d[4];
            if (!splitNumbers(distText, 4, d) || d[3] <= 0) {
                err << "camparam: --distortion needs X0,Y0,F,S with S > 0\n";
                return 2;
            }
            for (int k = 0; k < 4; ++k) c.dist[k] = d[k];
        }
        return save(output, c, out, err);
    }
    if (mode == "opencv") {
        if (rest.size() != 2) {
            err << "camparam: opencv needs one calibration file\n";
            return 2;
        }
        cv::Matx33d K;
        std::vector<double> dist;
        std::string error;
        // width and height come in holding the --size values, or 0 when that option was not given.
        if (!readOpenCvCalibration(rest[1], width, height, K, dist, error)) {
            err << "camparam: " << error << "\n";
            return 1;
        }
        DistortionFit fit;
        const CameraParam c = cameraFromOpenCv(width, height, K, dist, &fit);
        out << "camparam: distortion fitted over the image: rms " << fit.rms << " px, max " << fit.max << " px\n";
        return save(output, c, out, err);
    }
    if (mode == "chessboard") {
        int cols = 0, rows = 0;
        if (rest.size() < 2 || !parseSize(boardText, cols, rows) || cols < 2 || rows < 2 || square <= 0) {
            err << "camparam: chessboard needs --board COLSxROWS (inner corners), --square MM and pictures\n";
            return 2;
        }
        CameraParam c;
        ChessboardResult result;
        std::string error;
        // The list starts at begin() + 1 because rest[0] is the mode word. Pictures without a
        // chessboard are named in the output but do not fail the run if the calibration succeeds.
        if (!calibrateFromChessboards({rest.begin() + 1, rest.end()}, cols, rows, square, c, result, error)) {
            err << "camparam: " << error << "\n";
            return 1;
        }
        for (const auto& m : result.missed) out << "camparam: no chessboard found in " << m << "\n";
        out << "camparam: calibrated from " << result.used << " pictures, reprojection rms " << result.rms << " px\n";
        return save(output, c, out, err);
    }
    err << "camparam: unknown mode \"" << mode << "\" (make, opencv, chessboard, show or board)\n" << kUsage;
    return 2;
}
