/*
 * Tries a picture's leading bytes as PNG, then JPEG, then BMP, and takes width and height from the
 * first format that fits. The PNG and JPEG probes check the length before they read and write the
 * two outputs only on success, so a failed try leaves them untouched for the next. Judging the
 * pair against the limits is a separate step that the caller makes.
 */
#include "picture_size.h"

#include "common/bmp_tga.h"

#include <cstring>

namespace {

long long bigEndian(const std::uint8_t* p, int bytes)
{
    long long value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

bool pngSize(const std::uint8_t* d, std::size_t size, long long& width, long long& height)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The 24 bytes are signature (8), chunk length (4), "IHDR" (4), width (4) and height (4).
    if (size < 24 || std::memcmp(d, signature, 8) != 0 || std::memcmp(d + 12, "IHDR", 4) != 0) return false;
    width = bigEndian(d + 16, 4);
    height = bigEndian(d + 20, 4);
    return true;
}

// Walks the JPEG markers up to the first start-of-frame, which holds the size.
bool jpegSize(const std::uint8_t* d, std::size_t size, long long& width, long long& height)
{
    if (size < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
    std::size_t at = 2;
    while (at + 4 <= size) {
        if (d[at] != 0xFF) return false;
        const std::uint8_t marker = d[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // These markers stand alone, with no length field to read.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        // The length counts its own two bytes, so less than 2 is malformed. A segment at 2 with
        // length 16 puts the next marker at 20.
        const std::size_t length = static_cast<std::size_t>(bigEndian(d + at + 2, 2));
        if (length < 2) return false;
        const bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            if (at + 9 > size) return false;
            height = bigEndian(d + at + 5, 2);
            width = bigEndian(d + at + 7, 2);
            return true;
        }
        at += 2 + length;
    }
    return false;
}

}  // namespace

bool pictureHeaderSize(const std::uint8_t* data, std::size_t size, long long& width, long long& height)
{
    if (data == nullptr) return false;
    if (pngSize(data, size, width, height) || jpegSize(data, size, width, height)) return true;
    BmpHeader bmp;
    if (readBmpHeader(data, size, bmp) == BmpHeaderResult::ok) {
        width = bmp.width;
        height = bmp.height;
        return true;
    }
    return false;
}

std::string pictureSizeProblem(long long width, long long height)
{
    // The sides are tested first, so the product cannot overflow. 8192 x 4096 is exactly the pixel
    // limit and passes.
    if (width >= 1 && height >= 1 && width <= kMaxVideoPictureSide && height <= kMaxVideoPictureSide &&
        width * height <= kMaxVideoPicturePixels)
        return "";
    return std::to_string(width) + " x " + std::to_string(height) + " pixels is outside the limit (sides up to " +
           std::to_string(kMaxVideoPictureSide) + ", at most " + std::to_string(kMaxVideoPicturePixels) + " pixels)";
}
