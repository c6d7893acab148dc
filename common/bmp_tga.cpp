/*
 * Reads the header fields of BMP and TGA pictures from bytes in memory, and tells the kind of a
 * picture from the ending of its file name. Both header readers reset their output and check the
 * length before they touch a field, but they pass on sizes, depths and types unjudged. A header
 * that was read is therefore not yet a picture that can be decoded.
 */
#include "common/bmp_tga.h"

#include <cctype>
#include <cstring>

#include "common/expect.h"
#include "little_endian.h"

BmpHeaderResult readBmpHeader(const std::uint8_t* data, std::size_t size, BmpHeader& header)
{
    KESTREL_EXPECT(data != nullptr || size == 0, "pass the bytes of the picture, or a size of 0");
    header = BmpHeader{};
    // 26 bytes are the 14-byte file header and the smallest info header of 12, so the 12-byte
    // branch needs no further length check.
    if (size < 26 || data[0] != 'B' || data[1] != 'M') return BmpHeaderResult::notBmp;
    header.pixelOffset = le32(data + 10);
    header.infoSize = le32(data + 14);
    std::int64_t height = 0;
    if (header.infoSize == 12) {
        header.width = le16(data + 18);
        // Signed here too, so that a negative height marks a top-down picture in both header
        // forms.
        height = static_cast<std::int16_t>(le16(data + 20));
        header.bitsPerPixel = static_cast<int>(le16(data + 24));
    } else if (header.infoSize >= 40 && size >= 14 + 40) {
        header.width = static_cast<std::int32_t>(le32(data + 18));
        height = static_cast<std::int32_t>(le32(data + 22));
        header.bitsPerPixel = static_cast<int>(le16(data + 28));
        header.compression = le32(data + 30);
        header.coloursUsed = le32(data + 46);
    } else {
        return BmpHeaderResult::unknownInfoSize;
    }
    header.topDown = height < 0;
    // Negated in 64 bits, because the lowest 32-bit height has no positive counterpart in 32 bits.
    header.height = header.topDown ? -height : height;
    return BmpHeaderResult::ok;
}

bool readTgaHeader(const std::uint8_t* data, std::size_t size, TgaHeader& header)
{
    KESTREL_EXPECT(data != nullptr || size == 0, "pass the bytes of the picture, or a size of 0");
    header = TgaHeader{};
    if (size < kTgaHeaderSize) return false;
    header.idLength = data[0];
    header.colourMapType = data[1];
    header.imageType = data[2];
    header.mapFirst = static_cast<int>(le16(data + 3));
    header.mapLength = static_cast<int>(le16(data + 5));
    header.mapBits = data[7];
    header.width = static_cast<int>(le16(data + 12));
    header.height = static_cast<int>(le16(data + 14));
    header.bitsPerPixel = data[16];
    header.topOrigin = (data[17] & 0x20) != 0;
    header.rightToLeft = (data[17] & 0x10) != 0;
    return true;
}

namespace {

bool endsWith(const char* name, std::size_t length, const char* ending)
{
    // The ending must be given in lower case, as only the name's characters are lowered.
    const std::size_t n = std::strlen(ending);
    if (length < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(name[length - n + i])) != ending[i]) return false;
    return true;
}

}  // namespace

PictureKind pictureKindByName(char* name, std::size_t length, unsigned kindsRead)
{
    KESTREL_EXPECT(name != nullptr || length == 0, "pass the characters of the name, or a length of 0");
    if ((kindsRead & kReadsJpeg) && endsWith(name, length, ".jpeg")) return PictureKind::jpeg;
    std::size_t lastPart = 0;  // characters after the last separator
    while (lastPart < length && name[length - 1 - lastPart] != '/' && name[length - 1 - lastPart] != '\\') ++lastPart;
    // A last part of three characters or fewer has no room for a base name and an ending; the name
    // stays as it is.
    if (lastPart <= 3) return PictureKind::bmp;
    if ((kindsRead & kReadsTga) && endsWith(name, length, "tga")) return PictureKind::tga;
    if ((kindsRead & kReadsPng) && endsWith(name, length, "png")) return PictureKind::png;
    if ((kindsRead & kReadsJpeg) && endsWith(name, length, "jpg")) return PictureKind::jpeg;
    // Any other ending is overwritten in the caller's buffer, with the length unchanged:
    // "skin.gif" becomes "skin.bmp".
    std::memcpy(name + length - 3, "bmp", 3);
    return PictureKind::bmp;
}
