/*
 * Turns an RGBA picture into the bytes of a BMP, TGA, PNG or JPEG file, held in memory until a
 * ScratchDir writes them to disk. patternPicture computes the source pixels from their
 * coordinates, so a test can work out the colour expected at a given place. BMP and TGA are laid
 * out by hand through put16 and put32, while PNG and JPEG go through libpng and libjpeg. The
 * writers index p.rgba directly, so it must hold width * height * 4 bytes, and they take the depth
 * and type as given without checking that the format allows them.
 */
#include "test_files.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <jpeglib.h>

namespace fs = std::filesystem;

// The bytes travel as a string built from two iterators, which keeps zero bytes inside the image,
// and the inherited text write then does the work.
std::string ScratchDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const
{
    return write(name, std::string(bytes.begin(), bytes.end()));
}

// Channels are cut to 8 bits and so wrap: red is 247 at x = 6 and 31 at x = 7 (287 - 256), green
// is 211 at y = 4 and 5 at y = 5.
Picture patternPicture(int width, int height)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.rgba.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = p.at(x, y);
            px[0] = static_cast<uint8_t>(40 * x + 7);
            px[1] = static_cast<uint8_t>(50 * y + 11);
            px[2] = static_cast<uint8_t>(3 * (x + y) + 100);
            px[3] = static_cast<uint8_t>(200 - 10 * x);
        }
    return p;
}

namespace {

// Little-endian, as BMP and TGA want it: 0x1234 becomes 34 12. put32 builds on this by writing the
// low half first.
void put16(std::vector<uint8_t>& v, unsigned x)
{
    v.push_back(x & 0xFF);
    v.push_back((x >> 8) & 0xFF);
}
void put32(std::vector<uint8_t>& v, uint32_t x)
{
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

}  // namespace

std::vector<uint8_t> makeBmp(const Picture& p, int bits, bool topDown)
{
    int bytesPer = bits / 8;
    // BMP rows are padded to a multiple of 4 bytes. A 24-bit row 3 pixels wide has 72 bits, (72 +
    // 31) / 32 = 3 words, so 12 bytes: 9 of colour and 3 of padding.
    size_t stride = ((static_cast<size_t>(p.width) * bits + 31) / 32) * 4;
    size_t paletteBytes = bits == 8 ? 256 * 4 : 0;
    // The pixels start after the 14-byte file header, the 40-byte info header and, at 8 bits, a
    // palette of 256 four-byte entries: 54 or 1078.
    size_t offset = 54 + paletteBytes;
    std::vector<uint8_t> v;
    v.push_back('B');
    v.push_back('M');
    put32(v, static_cast<uint32_t>(offset + stride * p.height));
    put32(v, 0);
    put32(v, static_cast<uint32_t>(offset));
    put32(v, 40);
    put32(v, p.width);
    // A negative height is how BMP marks rows stored top-down; it must agree with the row order
    // chosen in the loop below.
    put32(v, static_cast<uint32_t>(topDown ? -p.height : p.height));
    put16(v, 1);
    put16(v, bits);
    put32(v, 0);
    put32(v, static_cast<uint32_t>(stride * p.height));
    put32(v, 2835);
    put32(v, 2835);
    put32(v, bits == 8 ? 256 : 0);
    put32(v, 0);
    // Entry i is the grey (i, i, i), so an 8-bit pixel can store its red value directly as its
    // index.
    for (size_t i = 0; i < paletteBytes / 4; ++i) {
        v.push_back(static_cast<uint8_t>(i));
        v.push_back(static_cast<uint8_t>(i));
        v.push_back(static_cast<uint8_t>(i));
        v.push_back(0);
    }
    for (int m = 0; m < p.height; ++m) {
        // m counts rows in the file, y in the picture. Bottom-up with height 3, file row 0 is
        // picture row 2.
        int y = topDown ? m : p.height - 1 - m;
        size_t start = v.size();
        for (int x = 0; x < p.width; ++x) {
            const uint8_t* px = &p.rgba[(static_cast<size_t>(y) * p.width + x) * 4];
            if (bits == 8) {
                v.push_back(px[0]);
                continue;
            }
            // BMP stores blue first, the reverse of the picture's order.
            v.push_back(px[2]);
            v.push_back(px[1]);
            v.push_back(px[0]);
            if (bytesPer == 4) v.push_back(px[3]);
        }
        while (v.size() - start < stride) v.push_back(0xEE);  // padding bytes must be skipped
    }
    return v;
}

// Collects the pixels as separate byte groups in file order, then writes them plain or packs them
// into run-length packets, so both forms share the same header and pixel code.
std::vector<uint8_t> makeTga(const Picture& p, int type, int bits, int idLength, bool topOrigin)
{
    // Run-length types are the plain ones plus 8: 9, 10 and 11 fold to 1, 2 and 3.
    int base = type >= 9 ? type - 8 : type;
    std::vector<uint32_t> colours;  // palette for colour-mapped pictures
    std::map<uint32_t, int> index;
    if (base == 1) {
        for (size_t i = 0; i < p.rgba.size(); i += 4) {
            // Alpha is left out of the key, so pixels that differ in alpha alone share an entry.
            // Indices follow first appearance and are later written as one byte, which limits a
            // colour-mapped picture to 256 distinct colours.
            uint32_t c = p.rgba[i] | (p.rgba[i + 1] << 8) | (p.rgba[i + 2] << 16);
            if (!index.count(c)) {
                index[c] = static_cast<int>(colours.size());
                colours.push_back(c);
            }
        }
    }
    std::vector<uint8_t> v;
    v.push_back(static_cast<uint8_t>(idLength));
    v.push_back(base == 1 ? 1 : 0);
    v.push_back(static_cast<uint8_t>(type));
    put16(v, 0);
    put16(v, base == 1 ? static_cast<unsigned>(colours.size()) : 0);
    v.push_back(base == 1 ? 24 : 0);
    put16(v, 0);
    put16(v, 0);
    put16(v, p.width);
    put16(v, p.height);
    v.push_back(static_cast<uint8_t>(bits));
    // The low bits give the number of alpha bits per pixel, and 0x20 says the first row is the top
    // one. The row loop follows the same topOrigin.
    v.push_back(static_cast<uint8_t>((bits == 32 ? 8 : 0) | (topOrigin ? 0x20 : 0)));
    // Filler of the repeating letters I, J, K; a reader has to skip idLength bytes to reach the
    // palette or the pixels.
    for (int i = 0; i < idLength; ++i) v.push_back(static_cast<uint8_t>('I' + i % 3));
    // Red sits in the lowest byte of the key, so taking bytes from the top down gives the blue,
    // green, red order of the file.
    for (uint32_t c : colours) {
        v.push_back((c >> 16) & 0xFF);
        v.push_back((c >> 8) & 0xFF);
        v.push_back(c & 0xFF);
    }
    std::vector<std::vector<uint8_t>> pixels;
    for (int m = 0; m < p.height; ++m) {
        int y = topOrigin ? m : p.height - 1 - m;
        for (int x = 0; x < p.width; ++x) {
            const uint8_t* px = &p.rgba[(static_cast<size_t>(y) * p.width + x) * 4];
            std::vector<uint8_t> e;
            if (base == 1) {
                e.push_back(static_cast<uint8_t>(index[px[0] | (px[1] << 8) | (px[2] << 16)]));
            } else if (base == 3) {
                e.push_back(px[0]);
            } else {
                e = {px[2], px[1], px[0]};
                if (bits == 32) e.push_back(px[3]);
            }
            pixels.push_back(e);
        }
    }
    if (type < 9) {
        for (auto& e : pixels) v.insert(v.end(), e.begin(), e.end());
        return v;
    }
    // Run-length: runs of equal pixels as run packets, everything else as raw packets of one
    // pixel, runs crossing row ends as the format allows.
    size_t i = 0;
    while (i < pixels.size()) {
        // The packet header keeps the count minus one in 7 bits, hence the limit of 128. A run of
        // 130 equal pixels becomes 0xFF and a pixel (128), then 0x81 and a pixel (2).
        size_t run = 1;
        while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i]) ++run;
        if (run > 1) {
            v.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
            v.insert(v.end(), pixels[i].begin(), pixels[i].end());
        } else {
            // Header 0 is a raw packet with a count of 0 + 1, a single pixel.
            v.push_back(0);
            v.insert(v.end(), pixels[i].begin(), pixels[i].end());
        }
        i += run;
    }
    return v;
}

namespace {

// libpng calls this for each block it emits; the I/O pointer is the vector that makePng
// registered.
void pngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void pngFlush(png_structp) {}

}  // namespace

std::vector<uint8_t> makePng(const Picture& p, int colorType, int bitDepth)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_IHDR(png, info, p.width, p.height, bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    std::map<uint32_t, int> index;
    // The palette has to be set before png_write_info, which writes it to the file. The distinct
    // colours must fit the bit depth: at most 16 of them at 4 bits.
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        for (size_t i = 0; i < p.rgba.size(); i += 4) {
            uint32_t c = p.rgba[i] | (p.rgba[i + 1] << 8) | (p.rgba[i + 2] << 16);
            if (!index.count(c)) {
                index[c] = static_cast<int>(palette.size());
                palette.push_back(png_color{p.rgba[i], p.rgba[i + 1], p.rgba[i + 2]});
            }
        }
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    }
    png_write_info(png, info);
    int channels = colorType == 0 || colorType == 3 ? 1 : colorType == 4 ? 2 : colorType == 2 ? 3 : 4;
    int maxValue = (1 << bitDepth) - 1;
    for (int y = 0; y < p.height; ++y) {
        std::vector<unsigned> samples;
        for (int x = 0; x < p.width; ++x) {
            const uint8_t* px = &p.rgba[(static_cast<size_t>(y) * p.width + x) * 4];
            // Rescales 0..255 to the range of the bit depth, rounding to nearest: 128 at 4 bits
            // gives (128 * 15 + 127) / 255 = 8.
            auto scale = [&](uint8_t v) { return (v * maxValue + 127) / 255; };
            if (colorType == 3) {
                samples.push_back(index[px[0] | (px[1] << 8) | (px[2] << 16)]);
            } else if (colorType == 0) {
                samples.push_back(scale(px[0]));
            } else if (colorType == 4) {
                samples.push_back(scale(px[0]));
                samples.push_back(scale(px[3]));
            } else {
                for (int c = 0; c < channels; ++c) samples.push_back(scale(px[c]));
            }
        }
        // Rows are packed without gaps and rounded up to whole bytes: 5 grey samples of 2 bits
        // take (10 + 7) / 8 = 2 bytes. The zero fill matters because small samples are merged in
        // with OR.
        std::vector<uint8_t> row((static_cast<size_t>(p.width) * channels * bitDepth + 7) / 8, 0);
        for (size_t s = 0; s < samples.size(); ++s) {
            if (bitDepth == 16) {
                // PNG stores 16-bit samples high byte first.
                row[s * 2] = static_cast<uint8_t>(samples[s] >> 8);
                row[s * 2 + 1] = static_cast<uint8_t>(samples[s] & 0xFF);
            } else if (bitDepth == 8) {
                row[s] = static_cast<uint8_t>(samples[s]);
            } else {
                size_t bit = s * bitDepth;
                // The leftmost sample takes the highest bits. With 2-bit samples, s = 1 starts at
                // bit 2 and is shifted left by 8 - 2 - 2 = 4.
                row[bit / 8] |= static_cast<uint8_t>(samples[s] << (8 - bitDepth - bit % 8));
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> makeJpeg(const Picture& p, int components)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 libjpeg allocates the memory itself and leaves it to the
    // caller, hence the free at the end.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = p.width;
    info.image_height = p.height;
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    // Must follow the colour space, from which it derives the components, and come before the
    // quality and sampling settings, which it would otherwise overwrite.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    // No chroma subsampling, so small colour steps survive.
    for (int c = 0; c < info.num_components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(p.width) * components);
    // jpeg_write_scanlines advances next_scanline, so the library's own counter ends the loop.
    // With 4 components the picture's alpha is passed as the fourth ink.
    while (info.next_scanline < info.image_height) {
        int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < components; ++c)
                row[x * components + c] = p.rgba[(static_cast<size_t>(y) * p.width + x) * 4 + c % 4];
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    // Buffer and size are complete only once jpeg_finish_compress has flushed the rest.
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}
