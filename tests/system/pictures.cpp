/*
 * Turns PNG files and X window dumps into tightly packed 8-bit RGB pictures, writes such pictures
 * as PNG, and measures colours in them. Both decoders reduce their input to the same RgbPicture
 * layout, so the measures need not know where a picture came from. The two comparing measures
 * share one walk over a polygon, which pairs pixels at equal coordinates, so both pictures must
 * have the same origin and scale.
 */
#include "pictures.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

bool readPngRgb(const std::string& path, RgbPicture& out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::fclose(f);
        return false;
    }
    // libpng reports errors by jumping back here, so a failure in the calls below ends in this
    // cleanup. By then out may already have its new size and hold only part of the pixels.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // Palette, low-depth grey, 16-bit and transparent images are all brought to three bytes per
    // pixel, which the row pointers below rely on. The requests must precede png_read_update_info,
    // which puts them into effect.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    out.width = int(png_get_image_width(png, info));
    out.height = int(png_get_image_height(png, info));
    out.rgb.assign(size_t(out.width) * out.height * 3, 0);
    std::vector<png_bytep> rows(out.height);
    // Each row pointer leads into out.rgb, so libpng decodes straight into the picture without a
    // copy.
    for (int y = 0; y < out.height; ++y) rows[y] = &out.rgb[size_t(y) * out.width * 3];
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

bool writePngRgb(const std::string& path, const RgbPicture& picture)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y) png_write_row(png, const_cast<uint8_t*>(picture.at(0, y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return true;
}

bool decodeXwd(const std::string& bytes, RgbPicture& out)
{
    // Reads the header word at the given index as big-endian, whatever the byte order of the
    // machine or of the pixels.
    auto card32 = [&](size_t index) -> uint32_t {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + index * 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    // 100 bytes hold 25 header words, enough for the highest index read below, 19.
    if (bytes.size() < 100) return false;
    const uint32_t headerSize = card32(0), format = card32(2), width = card32(4), height = card32(5);
    const uint32_t byteOrder = card32(7), bitsPerPixel = card32(11), bytesPerLine = card32(12);
    const uint32_t masks[3] = {card32(14), card32(15), card32(16)};
    const uint32_t colours = card32(19);
    if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0 || width > 10000 ||
        height > 10000)
        return false;
    // The pixels follow the header and a colour table of 12 bytes per entry.
    const size_t start = size_t(headerSize) + size_t(colours) * 12;
    // Rows may be padded, so bytesPerLine can exceed the bytes of the pixels but must not be less.
    // Together the two tests keep the reads below within the dump.
    if (start + size_t(bytesPerLine) * height > bytes.size() || bytesPerLine < width * (bitsPerPixel / 8)) return false;
    out.width = int(width);
    out.height = int(height);
    out.rgb.assign(size_t(width) * height * 3, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + start +
                                     size_t(y) * bytesPerLine + x * (bitsPerPixel / 8);
            uint32_t pixel = 0;
            const int n = int(bitsPerPixel / 8);
            // Assembles the pixel value from its bytes: with byteOrder 0 the first byte is the
            // lowest, otherwise the last one is.
            for (int i = 0; i < n; ++i) pixel |= uint32_t(byteOrder == 0 ? p[i] : p[n - 1 - i]) << (8 * i);
            for (int c = 0; c < 3; ++c) {
                uint32_t m = masks[c];
                // An empty mask leaves the channel at 0; the shift loop below would never end on
                // it.
                if (!m) continue;
                int shift = 0;
                while (!(m & 1)) {
                    m >>= 1;
                    ++shift;
                }
                // Scales the channel to 0..255 by its largest value. A mask of 0xF800 gives shift
                // 11 and m 31, so a field of 31 becomes 31 * 255 / 31 = 255.
                out.rgb[(size_t(y) * width + x) * 3 + c] = uint8_t(((pixel >> shift) & m) * 255 / m);
            }
        }
    return true;
}

// The point must lie on the same side of every edge, whichever way the corners run. In the square
// (0,0), (10,0), (10,10), (0,10), the point (15,5) gives 50 for the first edge and -50 for the
// second, so it is outside. A point on an edge's line gets 0 there, which rules nothing out.
bool PixelPolygon::contains(double x, double y) const
{
    int sign = 0;
    for (size_t i = 0; i < corners.size(); ++i) {
        auto [ax, ay] = corners[i];
        auto [bx, by] = corners[(i + 1) % corners.size()];
        double cross = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
        int s = cross > 0 ? 1 : cross < 0 ? -1 : 0;
        if (s == 0) continue;
        if (sign == 0) sign = s;
        else if (s != sign) return false;
    }
    return true;
}

// Rounds outwards so that no touched pixel is lost. Without corners the box comes out inverted,
// and a loop from x0 to x1 runs zero times.
void PixelPolygon::bounds(int& x0, int& y0, int& x1, int& y1) const
{
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (auto [x, y] : corners) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    x0 = int(std::floor(minX));
    y0 = int(std::floor(minY));
    x1 = int(std::ceil(maxX));
    y1 = int(std::ceil(maxY));
}

namespace {

// Calls visit(x, y, shotPixel, referencePixel) for each pixel inside `area` that both pictures have.
template <typename Visit>
void forEachPixelInArea(const RgbPicture& shot, const RgbPicture& reference, const PixelPolygon& area, Visit visit)
{
    // The box may reach beyond either picture, so each pixel is checked against both before it is
    // read. The polygon is tested at the pixel's centre, hence the 0.5.
    int x0, y0, x1, y1;
    area.bounds(x0, y0, x1, y1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (shot.inside(x, y) && reference.inside(x, y) && area.contains(x + 0.5, y + 0.5))
                visit(x, y, shot.at(x, y), reference.at(x, y));
}

}  // namespace

Darkening findShadowPixels(const RgbPicture& shot, const RgbPicture& reference, const PixelPolygon& area)
{
    Darkening d;
    forEachPixelInArea(shot, reference, area, [&](int x, int y, const uint8_t* s, const uint8_t* r) {
        for (int c = 0; c < 3; ++c) {
            // 0.5 * reference + 0.5 * (0.1 * 255), a few levels of rounding either way.
            double expected = 0.5 * r[c] + 12.75;
            // All three channels must fit; the return skips just this pixel. A reference value of
            // 255 expects 140.25 and accepts 137 to 144. The minimum drop of 20 means a pixel with
            // a reference channel below 58 cannot count, since its darkening would be too slight
            // to tell.
            if (std::fabs(s[c] - expected) > 4 || r[c] - s[c] < 20) return;
        }
        ++d.count;
        d.centreX += x;
        d.centreY += y;
    });
    // Turns the coordinate sums into a mean; with no match the centre stays at (0, 0).
    if (d.count) {
        d.centreX /= d.count;
        d.centreY /= d.count;
    }
    return d;
}

int countNewDarkPixels(const RgbPicture& shot, const RgbPicture& reference, const PixelPolygon& area, int limit)
{
    int n = 0;
    forEachPixelInArea(shot, reference, area, [&](int, int, const uint8_t* s, const uint8_t* r) {
        // One bright channel is enough to make a pixel not dark: with a limit of 70, (120, 60, 20)
        // does not count.
        bool darkNow = s[0] < limit && s[1] < limit && s[2] < limit;
        bool darkBefore = r[0] < limit && r[1] < limit && r[2] < limit;
        if (darkNow && !darkBefore) ++n;
    });
    return n;
}

void meanColour(const RgbPicture& picture, double x, double y, int r, double rgb[3])
{
    rgb[0] = rgb[1] = rgb[2] = 0;
    int n = 0;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            // The centre is rounded first, so x = 319.6 with r = 1 covers columns 319 to 321.
            int px = int(std::lround(x)) + dx, py = int(std::lround(y)) + dy;
            if (!picture.inside(px, py)) continue;
            const uint8_t* p = picture.at(px, py);
            for (int c = 0; c < 3; ++c) rgb[c] += p[c];
            ++n;
        }
    // Divides by the pixels actually read, so a square cut off by the picture's edge still gives a
    // true mean; one wholly outside gives black.
    if (n)
        for (int c = 0; c < 3; ++c) rgb[c] /= n;
}
