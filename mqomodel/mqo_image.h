// Image decoders of the texture loader: BMP, TGA (the pixel decoder of common/bmp_tga.h with the
// texture rules), PNG (libpng) and JPEG (libjpeg), from bytes. Sizes are checked against the data
// and against fixed limits before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Failure;

enum class MqoImageKind { Bmp, Tga, Png, Jpeg };

// Where the decoded alpha channel comes from.
enum class MqoAlphaSource {
    None,     // the file has no alpha: the model alpha is used
    Limited,  // TGA (32-bit or 32-bit palette): the file's alpha, at most the model alpha
    Free,     // PNG with alpha: the file's alpha as it is
};

struct MqoImage {
    int width = 0;              // pixels
    int height = 0;             // pixels
    std::vector<uint8_t> rgba;  // width x height x 4, top row first; A = 255 when the file has none
    MqoAlphaSource alphaSource = MqoAlphaSource::None;
    // Channel that an alpha map takes its values from: 0 (grey TGA), 3 (alpha), -1: not an alpha map.
    int alphaMapChannel = -1;
    bool jpegNotRgb = false;  // a JPEG whose colour space cannot become RGB
    // A whole TGA header of a type or depth the decoder does not take; width and height
    // still hold the header's size.
    bool unsupportedTga = false;
};

// Largest side and pixel count accepted.
constexpr int mqoMaxImageSide = 16384;
constexpr long long mqoMaxImagePixels = 32LL * 1024 * 1024;
// Largest texture file read (bytes): an uncompressed picture at the pixel limit fits.
constexpr std::size_t mqoMaxTextureFileBytes = std::size_t(256) << 20;

// Decodes one image (BMP and TGA through the decoder of common/bmp_tga.h). On failure returns
// false with the reason in failure. only24BitBmp: only 24-bit uncompressed BMPs are accepted (the
// display-list form).
bool mqoDecodeImage(MqoImageKind kind, const uint8_t* data, size_t size, bool only24BitBmp, MqoImage& image,
                    Failure& failure);
