#pragma once
// Small writers for the picture formats the viewer reads: 24-bit BMP, 8/24/32-bit
// uncompressed TGA and PNG (through libpng). Pictures are RGBA, row 0 = top row.
#include <cstdint>
#include <string>
#include <vector>

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct Picture {
    int width = 0;             // pixels
    int height = 0;            // pixels
    std::vector<Rgba> pixels;  // width * height, row 0 at the top

    Picture() = default;
    Picture(int w, int h, Rgba fill = {}) : width(w), height(h), pixels(size_t(w) * h, fill) {}
    Rgba& at(int x, int y) { return pixels[size_t(y) * width + x]; }
    const Rgba& at(int x, int y) const { return pixels[size_t(y) * width + x]; }
    // Blends c over the pixel with coverage 0..1; out-of-range coordinates are ignored.
    void blend(int x, int y, Rgba c, double coverage);
};

// 24-bit uncompressed BMP, bottom row first; the width must make rows a multiple of 4 bytes.
bool writeBmp(const std::string& path, const Picture& picture);
// Uncompressed TGA without ID field: 8 bits writes the alpha channel as grey (image type 3),
// 24 bits RGB and 32 bits RGBA (image type 2); bottom row first.
bool writeTga(const std::string& path, const Picture& picture, int bitsPerPixel);
// PNG of colour type 2 (RGB) or 6 (RGBA), 8 bits per channel.
bool writePng(const std::string& path, const Picture& picture, bool withAlpha);
