/*
 * Converts marker pictures to 16x16 patterns, finds the design inside a bordered marker, and lays
 * out markers for printing. The common geometry is a black square whose middle half, a quarter in
 * from each edge, holds the design. The functions that look for a design take the bounding box of
 * the dark pixels as that square, and the printing function builds it with the same proportions.
 * Thresholds are exclusive: dark means strictly below. The PNG functions carry the resolution, so
 * a print keeps its size in millimetres.
 */
#include "toolkit/markers.h"

#include <opencv2/imgproc.hpp>

#include <png.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

Pattern patternFromPicture(const cv::Mat& bgr)
{
    assert(!bgr.empty() && bgr.type() == CV_8UC3 && "pattern picture must be BGR 8-bit");
    std::uint8_t cells[16][16][3];
    // Area average over each cell's exact share of the picture (works for any size).
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            // Cell edges may fall inside a pixel, which is then shared by weight. In a picture 100
            // pixels wide, cell 0 spans 0 to 6.25, so pixel 6 gives 0.25 of itself to cell 0 and
            // 0.75 to cell 1.
            const double y0 = r * bgr.rows / 16.0, y1 = (r + 1) * bgr.rows / 16.0;
            const double x0 = c * bgr.cols / 16.0, x1 = (c + 1) * bgr.cols / 16.0;
            double sum[3] = {0, 0, 0}, weight = 0;
            for (int y = int(std::floor(y0)); y < int(std::ceil(y1)); ++y) {
                const double wy = std::min(y1, y + 1.0) - std::max(y0, double(y));
                if (wy <= 0) continue;
                for (int x = int(std::floor(x0)); x < int(std::ceil(x1)); ++x) {
                    const double wx = std::min(x1, x + 1.0) - std::max(x0, double(x));
                    if (wx <= 0) continue;
                    const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
                    for (int k = 0; k < 3; ++k) sum[k] += p[k] * wx * wy;
                    weight += wx * wy;
                }
            }
            for (int k = 0; k < 3; ++k) cells[r][c][k] = std::uint8_t(std::lround(sum[k] / weight));
        }
    }
    return patternFromUpright(cells);
}

cv::Mat innerOfMarkerPicture(const cv::Mat& bgr, int threshold)
{
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::Mat dark = grey < threshold;
    const cv::Rect box = cv::boundingRect(dark);
    // Below 4 pixels the quarter rounds down to 0 and there would be no border to cut off. With no
    // dark pixel the box is empty and also ends here.
    if (box.width < 4 || box.height < 4) return {};
    // Taking the rounded quarter off both sides keeps the cut centred: a box 102 wide loses 25 on
    // each side and leaves 52.
    const cv::Rect inner(box.x + box.width / 4, box.y + box.height / 4, box.width - 2 * (box.width / 4),
                         box.height - 2 * (box.height / 4));
    return bgr(inner).clone();
}

namespace {

double darkShare(const cv::Mat& dark, const cv::Rect& area)
{
    // An empty area counts as not dark, which also avoids a division by zero.
    if (area.width <= 0 || area.height <= 0) return 0;
    return double(cv::countNonZero(dark(area))) / (double(area.width) * area.height);
}

}  // namespace

bool findBlackBorder(const cv::Mat& bgr, int threshold, cv::Rect& inner)
{
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    const cv::Mat dark = grey < threshold;
    const cv::Rect box = cv::boundingRect(dark);
    const int side = std::min(box.width, box.height);
    // The sides may differ by a tenth of the longer one, rounded down: 100 x 90 passes, 100 x 89
    // does not.
    if (side < 16 || std::abs(box.width - box.height) > std::max(box.width, box.height) / 10) return false;
    const int band = std::max(2, side / 5);
    const cv::Rect bands[4] = {
        {box.x, box.y, box.width, band},
        {box.x, box.y + box.height - band, box.width, band},
        {box.x, box.y, band, box.height},
        {box.x + box.width - band, box.y, band, box.height},
    };
    // Each edge is tested on its own, so one light side rejects the picture even when the other
    // three are black. A tenth of a band may be light.
    for (const cv::Rect& b : bands)
        if (darkShare(dark, b) < 0.9) return false;
    const cv::Rect half(box.x + box.width / 4, box.y + box.height / 4, box.width - 2 * (box.width / 4),
                        box.height - 2 * (box.height / 4));
    // A solid dark square would pass the border test too; it is told apart here by having almost
    // nothing light in the middle. inner is written only after this last test.
    if (darkShare(dark, half) > 0.97) return false;
    inner = half;
    return true;
}

double turnSimilarity(const Pattern& pattern, int quarterTurns)
{
    // Brings any turn count into 0..3, negative ones included: -1 becomes 3. The result indexes
    // the pattern's stored turns, with 0 the upright one.
    const int turn = ((quarterTurns % 4) + 4) % 4;
    double meanA = 0, meanB = 0;
    const auto* a = &pattern.brightness[0][0][0][0];
    const auto* b = &pattern.brightness[turn][0][0][0];
    constexpr int n = 3 * 16 * 16;
    for (int i = 0; i < n; ++i) {
        meanA += a[i];
        meanB += b[i];
    }
    meanA /= n;
    meanB /= n;
    double ab = 0, aa = 0, bb = 0;
    for (int i = 0; i < n; ++i) {
        // Subtracting each mean, and dividing by both spreads at the end, cancels differences in
        // overall brightness and contrast.
        const double x = a[i] - meanA, y = b[i] - meanB;
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    // aa / n is the variance, so the limit is a standard deviation of 2 levels. It also keeps the
    // division below away from zero.
    if (aa < n * 4.0 || bb < n * 4.0) return std::nan("");  // flat: the detector sees no pattern either
    return ab / std::sqrt(aa * bb);
}

int markerPictureThreshold(const cv::Mat& bgr)
{
    cv::Mat grey, binary;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    // Pixels at or below Otsu's level are the dark class; "darker than" needs one more.
    const double level = cv::threshold(grey, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    // A level of 60 gives 61, so pixels of exactly 60 still count as dark in the functions that
    // take this threshold.
    return int(level) + 1;
}

cv::Mat printableMarker(const cv::Mat& patternBgr, double sideMm, double marginMm, double dpi)
{
    const double pxPerMm = dpi / 25.4;
    // The black square is a whole number of pixels, a multiple of 4 so the border is exact.
    const int side = std::max(4, int(std::lround(sideMm * pxPerMm / 4)) * 4);
    // For 80 mm with a 20 mm margin at 300 dpi, side is 944 (944.9 taken to a multiple of 4),
    // margin 236 and the whole picture 1416 pixels square.
    const int margin = std::max(0, int(std::lround(marginMm * pxPerMm)));
    const int total = side + 2 * margin;
    cv::Mat out(total, total, CV_8UC3, cv::Scalar::all(255));
    out(cv::Rect(margin, margin, side, side)).setTo(cv::Scalar::all(0));
    const int inner = side / 2;
    cv::Mat scaled;
    const double k = double(inner) / std::max(patternBgr.cols, patternBgr.rows);
    // Enlarging at least twice repeats pixels so cell edges stay sharp, shrinking averages so no
    // detail is skipped, and the range between is interpolated. The longer side of the picture
    // decides.
    const int interp = k >= 2 ? cv::INTER_NEAREST : k < 1 ? cv::INTER_AREA : cv::INTER_LINEAR;
    cv::resize(patternBgr, scaled, cv::Size(inner, inner), 0, 0, interp);
    scaled.copyTo(out(cv::Rect(margin + side / 4, margin + side / 4, inner, inner)));
    return out;
}

bool writePngWithDpi(const std::string& path, const cv::Mat& bgr, double dpi, std::string& error)
{
    assert(bgr.type() == CV_8UC3 && "PNG writer takes BGR 8-bit");
    // The file closes itself on every return path, including the one reached through libpng's
    // jump.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f) {
        error = path + ": cannot create the file";
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = path + ": out of memory";
        return false;
    }
    // libpng reports errors by jumping back to this point. png and info are set before it and not
    // changed until they are destroyed, so their values are still valid in this branch.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = path + ": cannot write the PNG";
        return false;
    }
    png_init_io(png, f.get());
    png_set_IHDR(png, info, png_uint_32(bgr.cols), png_uint_32(bgr.rows), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // PNG stores whole pixels per metre: 300 dpi becomes 11811, which reads back as about
    // 299.9994.
    const png_uint_32 ppm = png_uint_32(std::lround(dpi / 0.0254));
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // The header declares RGB, while the rows are BGR; libpng swaps the channels as it writes each
    // row.
    png_set_bgr(png);
    for (int y = 0; y < bgr.rows; ++y) png_write_row(png, const_cast<png_bytep>(bgr.ptr<png_byte>(y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may fail only when they reach the disk, and the result of the automatic
    // fclose is not seen, so the flush is checked here.
    if (std::fflush(f.get()) != 0) {
        error = path + ": cannot write the file";
        return false;
    }
    return true;
}

double readPngDpi(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return 0;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return 0;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 0;
    }
    png_init_io(png, f.get());
    // Reads only the chunks ahead of the pixel data, where pHYs must stand. A file that is not a
    // PNG jumps to the branch above and gives 0.
    png_read_info(png, info);
    png_uint_32 rx = 0, ry = 0;
    int unit = 0;
    // Without the metre unit the two numbers give just an aspect ratio, so they count as absent.
    // Only the horizontal value is returned.
    const bool found = png_get_pHYs(png, info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER;
    png_destroy_read_struct(&png, &info, nullptr);
    return found ? rx * 0.0254 : 0.0;
}
