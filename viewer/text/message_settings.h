#pragma once

// Message bases, text styles and the text rasteriser of the receiver thread. Everything here
// belongs to the receiver thread alone; the shared MarkerText records are in shared_state.h.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SettingsFile;
struct Failure;

// One message base: a square background picture (or a transparent square) with its own
// display size and position. The layout fields change through 11PR and 12DS.
struct MessageBase {
    std::vector<unsigned char> pixels;        // RGBA, row 0 = top row; empty: the base has no picture
    std::int32_t byteSize = 0;                // textureSize * textureSize * 4
    std::int32_t textureSize = 0;             // side of the base's square texture, pixels
    double displaySize = 10.0;                // half side of the drawn square, marker units (millimetres)
    double position[3] = {10.0, 10.0, 10.0};  // offset of the square from the marker, millimetres
};

// The fields of the font record that text rendering uses (the rest are zero in every record).
inline constexpr std::size_t kFaceNameSize = 32;  // bytes, NUL included
struct FontRecord {
    std::int32_t height = 10;           // >0: cell height in pixels; <0: character height; 0: default
    std::int32_t weight = 400;          // 100..900; 400 normal, 700 bold
    std::uint8_t charSet = 128;         // Shift-JIS character set
    char faceName[kFaceNameSize] = {};  // CP932, NUL-terminated; longer names are cut
};

// A sized face made from a FontRecord (text_render.cpp). Opaque outside the rasteriser.
struct FontHandle;
struct FontHandleDeleter {
    void operator()(FontHandle* handle) const;
};
using FontHandlePtr = std::unique_ptr<FontHandle, FontHandleDeleter>;

// Text style of one marker.
struct TextStyle {
    FontRecord font;
    std::uint8_t colour[3] = {0, 0, 0};  // red, green, blue of the next rendering
    FontHandlePtr fontHandle;            // made at the next rendering; cleared by a font change
};

// The rasteriser's surface: a monochrome bitmap of renderSize x renderSize pixels, 1 bit per
// pixel, most significant bit leftmost, 1 = white (background), 0 = text; row 0 = top row.
struct TextLibrary;  // FreeType library of this thread (text_render.cpp); font handles share it
struct TextRenderer {
    std::int32_t renderSize = 0;     // side of the bitmap, pixels
    std::int32_t rowBytes = 0;       // bytes per bitmap row: a whole number of 32-bit words
    std::vector<std::uint8_t> bits;  // rowBytes * renderSize bytes
    std::shared_ptr<TextLibrary> library;
    // The font of the last rendering: a marker whose own font cannot be made is drawn in it.
    FontRecord lastFont;
};

// All message state of the receiver thread.
struct MessageSettings {
    std::int32_t markerCount = 0;    // MARKER/NUM as this thread read it
    std::vector<MessageBase> bases;  // MESSAGE/NUM entries
    std::int32_t renderSize = 0;     // largest picture side; 256 when no base has a picture
    std::vector<TextStyle> styles;   // one per marker
    TextRenderer renderer;
};

// Largest MARKER/NUM or MESSAGE/NUM for which tables are made.
inline constexpr int kMaxMessageTableEntries = 10000;

// Largest picture side accepted, pixels (a bigger header is taken as a broken file).
inline constexpr std::int32_t kMaxBaseImageSide = 4096;

// Reads section MESSAGE (and MARKER/NUM) of the parsed settings file (path names it in
// messages), loads the base pictures, makes the text styles and the rasteriser. False when
// MARKER/NUM or MESSAGE/NUM is missing or below 1 (nothing is filled then); failure then names
// the file and, in its reason (UTF-8, no line end), the setting and what is needed.
bool loadMessageSettings(const SettingsFile& file, const std::string& path, MessageSettings& out, Failure& failure);

// A decoded base picture: side x side RGBA pixels, row 0 = top row.
struct BaseImage {
    std::vector<unsigned char> pixels;
    std::int32_t side = 0;
};

// Decodes a TGA (isTga) or BMP picture from memory. Uncompressed true-colour pictures are
// read: TGA of 24 or 32 bits (an identification field is skipped, either row order), BMP of
// 24 or 32 bits (pixel offset and row padding honoured, either row order). The picture must
// be square. A file shorter than its header promises gets zero (transparent) pixels where
// data is missing. With colourKey on, pixels equal to (keyR, keyG, keyB) (low 8 bits) become
// transparent, except in a 32-bit TGA, whose own alpha is kept. The pixels are decoded by the
// decoder of common/bmp_tga.h. On refusal returns false with the reason in failure.
bool decodeBaseImage(const unsigned char* data, std::size_t length, bool isTga, bool colourKey, int keyR, int keyG,
                     int keyB, BaseImage& out, Failure& failure);

// Reads a base picture file. A name ending in "tga" (any case) is read as TGA; otherwise the
// ".bmp" renaming rule of common/bmp_tga.h applies (the last three characters become "bmp" in
// fileName) and the file is read as BMP. A file that cannot be opened or is refused gives false
// and prints a line naming it.
bool readBaseImage(std::string& fileName, bool colourKey, int keyR, int keyG, int keyB, BaseImage& out);
