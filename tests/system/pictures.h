#pragma once
// Screenshots and reference frames as RGB pictures, and the pixel measures the end-to-end
// test makes on them.
#include <cstdint>
#include <string>
#include <vector>

struct RgbPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // row 0 at the top
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// Reads an 8-bit PNG of any colour type (through libpng's transformations to RGB).
bool readPngRgb(const std::string& path, RgbPicture& out);
bool writePngRgb(const std::string& path, const RgbPicture& picture);
// Decodes an X window dump (what xwd writes) of a true-colour window.
bool decodeXwd(const std::string& bytes, RgbPicture& out);

// A convex polygon in pixels (the projected ground square, a text square).
struct PixelPolygon {
    std::vector<std::pair<double, double>> corners;  // in order, either direction
    bool contains(double x, double y) const;
    void bounds(int& x0, int& y0, int& x1, int& y1) const;
};

// Pixels of shot inside the polygon whose colour is the reference darkened by the shadow
// pass (the reference blended with grey 0.1 at alpha 0.5), with their centroid.
struct Darkening {
    int count = 0;
    double centreX = 0, centreY = 0;
};
Darkening findShadowPixels(const RgbPicture& shot, const RgbPicture& reference, const PixelPolygon& area);

// Pixels inside the polygon that are dark in shot (every channel below limit) but not in reference.
int countNewDarkPixels(const RgbPicture& shot, const RgbPicture& reference, const PixelPolygon& area, int limit);

// Mean colour of the (2r+1) x (2r+1) square around (x, y).
void meanColour(const RgbPicture& picture, double x, double y, int r, double rgb[3]);
