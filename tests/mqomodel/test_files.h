// Helpers of the model library tests: a scratch folder per test and writers of small images.
#pragma once

#include "temp_folder.h"

#include <cstdint>
#include <string>
#include <vector>

// A fresh folder for the running test; removed with the object.
class ScratchDir : public TempFolder {
public:
    ScratchDir() : TempFolder("mqotest-") {}
    using TempFolder::write;
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;
};

// An RGBA picture, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    uint8_t* at(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// A picture whose every pixel has its own colour: R = 40 x + 7, G = 50 y + 11, B = 3 (x + y) + 100,
// A = 200 - 10 x.
Picture patternPicture(int width, int height);

// BMP: 24 or 32 bits, rows bottom-up (default) or top-down. 8 bits writes a grey palette.
std::vector<uint8_t> makeBmp(const Picture& p, int bits, bool topDown = false);
// TGA: type 2 (24/32 bits), 3 (grey 8 bits from R), 1 (colour-mapped 8-bit indices into a palette
// of the picture's distinct colours, 24-bit entries), and their run-length forms 9/10/11.
// idLength bytes of ID field; topOrigin sets the descriptor's top-left bit.
std::vector<uint8_t> makeTga(const Picture& p, int type, int bits, int idLength = 0, bool topOrigin = false);
// PNG of the given colour type and bit depth (libpng); grey types take R, palette uses distinct colours.
std::vector<uint8_t> makePng(const Picture& p, int colorType, int bitDepth);
// JPEG (libjpeg) of quality 100; grey when components is 1.
std::vector<uint8_t> makeJpeg(const Picture& p, int components);  // 1 grey, 3 RGB, 4 CMYK
