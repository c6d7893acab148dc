#pragma once

// BMP and TGA pictures, read in one place for every caller of the system (model textures,
// message-base pictures): the headers, the one pixel decoder and the ".bmp" renaming rule of
// picture names. Each caller first refuses what its own rules refuse (depths, sides, square
// pictures), in its own words, and then decodes with the rules below (limits, what a file cut
// short gives, colour key, row direction).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Failure;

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
// A TGA image type without its run-length coding: 1 colour-mapped, 2 true colour, 3 grey.
inline int tgaBase(int imageType) { return imageType >= 9 ? imageType - 8 : imageType; }

// The picture row (top first) that stored row m of height rows goes to.
inline std::size_t pictureRow(std::size_t m, std::size_t height, bool topFirst)
{
    return topFirst ? m : height - 1 - m;
}

// --- Decoding -----------------------------------------------------------------------------------

// A decoded picture: 8 bits per channel, R, G, B, A, row 0 = the top row.
struct RgbaPicture {
    int width = 0;                   // pixels
    int height = 0;                  // pixels
    std::vector<std::uint8_t> rgba;  // width x height x 4 bytes
};

// How a caller wants its pictures decoded.
struct PictureRules {
    long long maxSide = 16384;                 // pixels; a larger width or height is refused
    long long maxPixels = 32LL * 1024 * 1024;  // width x height; more is refused
    // A file whose stored pixels end early: true, the missing pixels are transparent black (0, 0,
    // 0, 0); false, the file is refused before anything is allocated.
    bool zeroFillCutShort = false;
    // TGA: the header's right-to-left bit is honoured; false: stored rows run left to right.
    bool honourRightToLeft = true;
    // Pixels of this colour get alpha 0, in pictures without alpha of their own.
    bool colourKey = false;
    std::uint8_t key[3] = {0, 0, 0};  // red, green, blue
};

// Decodes the pixels of a BMP whose header was read from the same bytes: 1-, 4- and 8-bit
// palettes, 16 and 32 bits (plain or with bit masks), 24 bits; either row order. Alpha is 255
// (or 0 through the colour key). On refusal returns false with the reason in failure.
bool decodeBmpPixels(const std::uint8_t* data, std::size_t size, const BmpHeader& header, const PictureRules& rules,
                     RgbaPicture& picture, Failure& failure);

// True for the TGA kinds decodeTgaPixels reads: colour-mapped with 8- or 16-bit indices,
// true-colour of 15, 16, 24 or 32 bits, grey of 8 bits; plain or run-length coded. Otherwise
// false with the reason in failure.
bool tgaKindSupported(const TgaHeader& header, Failure& failure);

// Decodes the pixels of a TGA whose header was read from the same bytes: the image id and the
// colour map are skipped (a colour-mapped picture takes its colours from the map; an index
// outside it is opaque black); either row order. A 32-bit picture (or colour map) carries its
// own alpha; other pictures get 255. On refusal returns false with the reason in failure.
bool decodeTgaPixels(const std::uint8_t* data, std::size_t size, const TgaHeader& header, const PictureRules& rules,
                     RgbaPicture& picture, Failure& failure);

// --- Picture names ------------------------------------------------------------------------------

enum class PictureKind { bmp, tga, png, jpeg };

// Kinds a caller reads besides BMP (a bit set).
inline constexpr unsigned kReadsTga = 1, kReadsPng = 2, kReadsJpeg = 4;

// The ".bmp" renaming rule. A name ending, in any case, in the three letters of a kind the caller
// reads ("tga", "png", "jpg"; ".jpeg" for JPEG) is read as that kind and kept. Any other name is
// read as BMP and its last three characters become "bmp" in place, so "base.png" is read from
// "base.bmp" by a caller that reads no PNG. A name whose last part (after the last slash or
// backslash) has three characters or fewer has no ending to test or to replace: it is read as BMP
// as written.
PictureKind pictureKindByName(char* name, std::size_t length, unsigned kindsRead);
inline PictureKind pictureKindByName(std::string& name, unsigned kindsRead)
{
    return pictureKindByName(name.data(), name.size(), kindsRead);
}
