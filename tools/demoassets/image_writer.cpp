/*
 * Turns RGBA pictures held in memory into BMP, TGA and PNG files and blends single pixels into
 * them. The BMP and TGA writers build the whole file in a byte vector and pass it to one shared
 * write function, while PNG goes row by row through libpng. Pictures keep their top row first, so
 * BMP and TGA walk the rows backwards and PNG walks them forwards. The writers return false on the
 * failures they detect, in most cases after a line on stderr.
 */
#include "image_writer.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Lets unique_ptr close the file on each way out. It doesn't call the deleter for a null pointer,
// so a failed fopen needs no special care.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Low byte first; the casts drop the higher bits, so 0x0280 becomes 80 02.
void putLe16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
// The low half goes first: 0x01020304 becomes 04 03 02 01.
void putLe32(std::vector<uint8_t>& out, uint32_t v)
{
    putLe16(out, v & 0xffff);
    putLe16(out, v >> 16);
}

// A short write counts as failure, but only a failed open prints a line.
bool writeAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        std::fprintf(stderr, "demoassets: cannot write %s\n", path.c_str());
        return false;
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
}

}  // namespace

// Mixes c into the pixel by k, the coverage times the colour's own alpha. Drawing code may run
// over the picture's edge, as such pixels are skipped.
void Picture::blend(int x, int y, Rgba c, double coverage)
{
    if (x < 0 || y < 0 || x >= width || y >= height || coverage <= 0) return;
    // Coverage above 1 is cut to 1, so k stays within 0..1 and the results fit a byte. Half
    // coverage with alpha 255 gives k = 0.5.
    double k = std::min(1.0, coverage) * c.a / 255.0;
    Rgba& p = at(x, y);
    // The added 0.5 rounds to the nearest value, as the cast cuts off the fraction: from 0 to 255
    // at k = 0.5 gives 127.5 + 0.5 = 128.
    p.r = uint8_t(p.r + (c.r - p.r) * k + 0.5);
    p.g = uint8_t(p.g + (c.g - p.g) * k + 0.5);
    p.b = uint8_t(p.b + (c.b - p.b) * k + 0.5);
    // Alpha only moves towards 255, so blending never makes a pixel more transparent.
    p.a = uint8_t(std::max<double>(p.a, p.a + (255 - p.a) * k));
}

bool writeBmp(const std::string& path, const Picture& picture)
{
    // Rows are written without padding, so their length must already be a multiple of 4: width 4
    // gives 12 bytes and passes, width 6 gives 18 and is refused.
    const uint32_t rowBytes = uint32_t(picture.width) * 3;
    if (rowBytes % 4 != 0) {
        std::fprintf(stderr, "demoassets: BMP width %d does not give 4-byte rows\n", picture.width);
        return false;
    }
    const uint32_t dataBytes = rowBytes * uint32_t(picture.height);
    std::vector<uint8_t> out;
    out.reserve(54 + dataBytes);
    out.push_back('B');
    out.push_back('M');
    // 54 is the 14-byte file header plus the 40-byte info header, and also the offset of the
    // pixels. The order of the puts below is the file layout.
    putLe32(out, 54 + dataBytes);
    putLe32(out, 0);
    putLe32(out, 54);
    putLe32(out, 40);
    putLe32(out, uint32_t(picture.width));
    putLe32(out, uint32_t(picture.height));
    putLe16(out, 1);
    putLe16(out, 24);
    putLe32(out, 0);
    putLe32(out, dataBytes);
    putLe32(out, 2835);  // 72 dpi
    putLe32(out, 2835);
    putLe32(out, 0);
    putLe32(out, 0);
    // A positive height in the header means bottom row first.
    for (int y = picture.height - 1; y >= 0; --y) {
        for (int x = 0; x < picture.width; ++x) {
            const Rgba& p = picture.at(x, y);
            out.push_back(p.b);
            out.push_back(p.g);
            out.push_back(p.r);
        }
    }
    return writeAll(path, out);
}

bool writeTga(const std::string& path, const Picture& picture, int bitsPerPixel)
{
    if (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) return false;
    // The 18-byte header starts as zeros, which means no ID field and no colour map.
    std::vector<uint8_t> out(18, 0);
    out[2] = bitsPerPixel == 8 ? 3 : 2;
    // Width and height are 16-bit, low byte first: 640 is stored as 0x80, 0x02.
    out[12] = uint8_t(picture.width);
    out[13] = uint8_t(picture.width >> 8);
    out[14] = uint8_t(picture.height);
    out[15] = uint8_t(picture.height >> 8);
    out[16] = uint8_t(bitsPerPixel);
    out[17] = bitsPerPixel == 32 ? 8 : 0;  // alpha bits; origin bottom-left
    for (int y = picture.height - 1; y >= 0; --y) {
        for (int x = 0; x < picture.width; ++x) {
            const Rgba& p = picture.at(x, y);
            if (bitsPerPixel == 8) {
                // The 8-bit form takes alpha and ignores the colours.
                out.push_back(p.a);
                continue;
            }
            out.push_back(p.b);
            out.push_back(p.g);
            out.push_back(p.r);
            if (bitsPerPixel == 32) out.push_back(p.a);
        }
    }
    return writeAll(path, out);
}

bool writePng(const std::string& path, const Picture& picture, bool withAlpha)
{
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        std::fprintf(stderr, "demoassets: cannot write %s\n", path.c_str());
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    // If the first create call fails, info stays null too, so one check covers both.
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    const int channels = withAlpha ? 4 : 3;
    // Made before setjmp: a libpng error jumps back there, and a vector created after it would be
    // skipped without its destructor.
    std::vector<uint8_t> row(size_t(picture.width) * channels);
    // libpng reports errors by jumping here, with a nonzero result, from the png calls below. The
    // first pass returns 0 and goes on.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fprintf(stderr, "demoassets: PNG writing failed for %s\n", path.c_str());
        return false;
    }
    png_init_io(png, f.get());
    png_set_IHDR(png, info, uint32_t(picture.width), uint32_t(picture.height), 8,
                 withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const Rgba& p = picture.at(x, y);
            uint8_t* o = &row[size_t(x) * channels];
            o[0] = p.r;
            o[1] = p.g;
            o[2] = p.b;
            if (withAlpha) o[3] = p.a;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
