#pragma once

// The headers of BMP and TGA pictures, read in one place for every decoder of the system (model
// textures, message-base pictures). Each decoder then applies its own rules: which depths it
// takes, the largest side, what a file cut short gives.

#include <cstddef>
#include <cstdint>

struct BmpHeader {
    std::uint32_t pixelOffset = 0;  // bytes from the start of the file to the first stored row
    std::uint32_t infoSize = 0;     // size of the information header: 12 (core) or 40 and more
    std::int64_t width = 0;         // pixels, as stored (may be 0 or negative in a bad file)
    std::int64_t height = 0;        // pixels, made positive
    bool topDown = false;           // the first stored row is the top one (a negative stored height)
    int bitsPerPixel = 0;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;  // palette entries (0: all that the depth allows)
};

enum class BmpHeaderResult {
    ok,
    notBmp,           // shorter than the file header or no "BM" signature
    unknownInfoSize,  // an information header of a size not known (infoSize is still set)
};

// Reads the file and information headers. Needs 26 bytes, and 54 for the 40-byte kind and later.
BmpHeaderResult readBmpHeader(const std::uint8_t* data, std::size_t size, BmpHeader& header);

// Bytes from one stored row to the next: rows are padded to whole 32-bit words.
inline std::size_t bmpRowStride(std::size_t width, int bitsPerPixel)
{
    return (width * static_cast<std::size_t>(bitsPerPixel) + 31) / 32 * 4;
}

inline constexpr std::size_t kTgaHeaderSize = 18;

struct TgaHeader {
    int idLength = 0;  // bytes of the image id after the header
    int colourMapType = 0;
    int imageType = 0;  // 1-3 plain, 9-11 run-length coded
    int mapFirst = 0;   // index of the first colour-map entry
    int mapLength = 0;  // colour-map entries
    int mapBits = 0;    // bits of a colour-map entry
    int width = 0;      // pixels
    int height = 0;     // pixels
    int bitsPerPixel = 0;
    bool topOrigin = false;    // the first stored row is the top one
    bool rightToLeft = false;  // stored rows run from right to left
};

// Reads the 18-byte header; false when there are fewer bytes.
bool readTgaHeader(const std::uint8_t* data, std::size_t size, TgaHeader& header);

// The picture row (top first) that stored row m of height rows goes to.
inline std::size_t pictureRow(std::size_t m, std::size_t height, bool topFirst)
{
    return topFirst ? m : height - 1 - m;
}
