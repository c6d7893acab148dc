// The one pixel decoder of BMP and TGA pictures: the callers' own refusals come first, then this
// checks what the pixels need (masks, palette, data) against the bytes and converts the rows.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/bmp_tga.h"
#include "common/expect.h"
#include "common/failure.h"
#include "little_endian.h"

namespace {

// Formats the reason and hands back what failure.set returns, so a check can refuse in one return
// statement. The attribute lets the compiler check the arguments against the format; text beyond
// 159 characters is cut off.
bool refuse(Failure& failure, const char* what, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool refuse(Failure& failure, const char* what, const char* format, ...)
{
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return failure.set(what, "", text);
}

constexpr const char* kBmp = "BMP decoding";
constexpr const char* kTga = "TGA decoding";

bool sizeAcceptable(long long width, long long height, const PictureRules& rules, const char* what, Failure& failure)
{
    if (width < 1 || height < 1) return refuse(failure, what, "empty image (%lld x %lld)", width, height);
    // The sides are tested before the product, which is therefore only formed from sides within
    // maxSide.
    if (width > rules.maxSide || height > rules.maxSide || width * height > rules.maxPixels)
        return refuse(failure, what, "image too large (%lld x %lld)", width, height);
    return true;
}

// How stored pixels become RGBA.
enum class Stored {
    indexed,  // palette index of 1, 2, 4 or 8 bits (most significant first) or 16 bits
    masked,   // 16- or 32-bit word with a bit mask per channel
    bgr,      // B, G, R bytes (24 bits), alpha 255
    bgrx,     // B, G, R and an unused byte
    bgra,     // B, G, R, A bytes
    tga16,    // 5-5-5 bits of red, green, blue in a 16-bit word; the top bit unused
    grey,     // one byte of grey
};

// Describes one stored pixel to convertPixels. The defaults are plain 24-bit BGR. The palette is
// borrowed: the vector must outlive the conversion, so both decoders keep it as a local of their
// own.
struct PixelFormat {
    Stored stored = Stored::bgr;
    int bits = 24;                                       // per stored pixel
    const std::vector<std::uint8_t>* palette = nullptr;  // RGBA entries (indexed)
    // With a first entry of 16, a stored index of 20 picks entry 4 of the palette.
    int paletteFirst = 0;                                // index of the palette's first entry
    std::uint32_t masks[3] = {0, 0, 0};                  // red, green, blue (masked)
    // When set, convertRows leaves out the colour key, so the file's alpha is kept as it is.
    bool ownAlpha = false;                               // the alpha comes from the file
};

// A channel from a packed pixel by its bit mask, scaled to 0..255.
std::uint8_t maskedChannel(std::uint32_t pixel, std::uint32_t mask)
{
    // A channel without a mask becomes full; this also keeps zero away from __builtin_ctz, whose
    // result is undefined for it.
    if (mask == 0) return 255;
    const int shift = __builtin_ctz(mask);
    const std::uint32_t value = (pixel & mask) >> shift;
    const std::uint32_t max = mask >> shift;
    // Half of max is added to round to nearest: with mask 0x7C00 a value of 16 gives (16 * 255 +
    // 15) / 31 = 132, and 31 gives 255.
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

// Rounds down, unlike maskedChannel: 16 gives 4080 / 31 = 131 here and 132 there. The mask of 31
// also drops the neighbouring channel's bits that a caller's shift leaves above the five.
std::uint8_t five(std::uint32_t v) { return static_cast<std::uint8_t>((v & 31) * 255 / 31); }

std::uint32_t paletteIndex(const std::uint8_t* row, std::size_t x, int bits)
{
    if (bits == 8) return row[x];
    if (bits == 16) return le16(row + x * 2);
    const std::size_t bit = x * static_cast<std::size_t>(bits);
    // With 4 bits and x = 3 the pixel starts at bit 12, so it is in byte 1 with a shift of 8 - 4 -
    // 4 = 0: the low half. With 1 bit and x = 10 it is byte 1 shifted by 5.
    return (row[bit / 8] >> (8 - bits - static_cast<int>(bit % 8))) & ((1u << bits) - 1);
}

// Converts count stored pixels from in; out steps by `step` bytes (4, or -4 right to left).
void convertPixels(const std::uint8_t* in, std::size_t count, const PixelFormat& f, std::uint8_t* out,
                   std::ptrdiff_t step)
{
    // No bounds are checked here: the caller passes a count of pixels that are wholly present in
    // the input and fit the output. With a negative step, out must start at the last pixel of the
    // row.
    switch (f.stored) {
        case Stored::bgr:
            for (std::size_t x = 0; x < count; ++x, in += 3, out += step)
                out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = 255;
            break;
        case Stored::bgrx:
        case Stored::bgra:
            // The two layouts differ only in the fourth byte, which is taken as alpha for bgra and
            // ignored for bgrx.
            for (std::size_t x = 0; x < count; ++x, in += 4, out += step)
                out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = f.stored == Stored::bgra ? in[3] : 255;
            break;
        case Stored::grey:
            for (std::size_t x = 0; x < count; ++x, ++in, out += step) out[0] = out[1] = out[2] = in[0], out[3] = 255;
            break;
        case Stored::tga16:
            for (std::size_t x = 0; x < count; ++x, in += 2, out += step) {
                const std::uint32_t v = le16(in);
                out[0] = five(v >> 10), out[1] = five(v >> 5), out[2] = five(v), out[3] = 255;
            }
            break;
        case Stored::masked:
            for (std::size_t x = 0; x < count; ++x, out += step) {
                const std::uint32_t v = f.bits == 32 ? le32(in + x * 4) : le16(in + x * 2);
                out[0] = maskedChannel(v, f.masks[0]);
                out[1] = maskedChannel(v, f.masks[1]);
                out[2] = maskedChannel(v, f.masks[2]);
                out[3] = 255;
            }
            break;
        case Stored::indexed: {
            const std::vector<std::uint8_t>& palette = *f.palette;
            const std::size_t entries = palette.size() / 4;
            for (std::size_t x = 0; x < count; ++x, out += step) {
                // Signed, because an index below the palette's first entry gives a negative
                // number. An index outside the palette on either side becomes opaque black instead
                // of reading beyond the vector.
                const long long index = static_cast<long long>(paletteIndex(in, x, f.bits)) - f.paletteFirst;
                if (index >= 0 && static_cast<std::size_t>(index) < entries)
                    std::memcpy(out, &palette[static_cast<std::size_t>(index) * 4], 4);
                else out[0] = out[1] = out[2] = 0, out[3] = 255;
            }
            break;
        }
    }
}

// Where the stored rows are and how they run.
struct RowLayout {
    // Stays null when the data holds no pixels; available is then 0 and convertRows stops before
    // using the pointer.
    const std::uint8_t* first = nullptr;  // the first stored row
    std::size_t available = 0;            // bytes from there to the end of the data
    std::size_t stride = 0;               // bytes from one stored row to the next
    bool topFirst = false;                // the first stored row is the top one
    bool rightToLeft = false;             // stored rows run from right to left
};

// The one pixel loop: stored rows into the picture. Rows and pixels beyond the data keep what
// the picture holds (transparent black).
void convertRows(const RowLayout& layout, const PixelFormat& format, const PictureRules& rules, RgbaPicture& picture)
{
    const auto width = static_cast<std::size_t>(picture.width);
    const auto height = static_cast<std::size_t>(picture.height);
    picture.rgba.assign(width * height * 4, 0);
    // Right-to-left rows are written backwards from the last pixel of the picture row, so no
    // second pass is needed to mirror them.
    const std::ptrdiff_t step = layout.rightToLeft ? -4 : 4;
    for (std::size_t m = 0; m < height; ++m) {
        const std::size_t rowStart = m * layout.stride;
        // Tested before the subtraction below, which would wrap around otherwise. Since stored
        // rows only move forward, no later row can have data either.
        if (rowStart >= layout.available) break;
        const std::size_t bytes = layout.available - rowStart;
        // Whole pixels of this row that are there (all of them unless the file is cut short).
        const std::size_t present = format.bits % 8 == 0 ? bytes / static_cast<std::size_t>(format.bits / 8)
                                                         : std::min(bytes, width) * 8 / format.bits;
        std::uint8_t* row = picture.rgba.data() + pictureRow(m, height, layout.topFirst) * width * 4;
        // The bytes counted run to the end of the data, later rows and padding included, hence the
        // limit to the width. A 4-bit row 5 pixels wide with 2 bytes left has min(2, 5) * 8 / 4 =
        // 4 pixels; the fifth stays transparent.
        convertPixels(layout.first + rowStart, std::min(present, width), format,
                      layout.rightToLeft ? row + (width - 1) * 4 : row, step);
        // The key is compared with the converted red, green and blue, so it works alike for
        // palette, masked and plain pixels. A match loses only its alpha; the colour stays.
        if (rules.colourKey && !format.ownAlpha)
            for (std::size_t x = 0; x < width; ++x) {
                std::uint8_t* p = row + x * 4;
                if (p[0] == rules.key[0] && p[1] == rules.key[1] && p[2] == rules.key[2]) p[3] = 0;
            }
    }
}

// --- BMP ----------------------------------------------------------------------------------------

// The masks of a 16- or 32-bit BMP and the check of the compression method.
bool bmpFormat(const std::uint8_t* data, std::size_t size, const BmpHeader& header, PixelFormat& format,
               Failure& failure)
{
    const int bpp = header.bitsPerPixel;
    format.bits = bpp;
    // Method 3 means that the file brings its own channel masks. They lie at byte 54, right behind
    // the first 40 bytes of the info header, so the file must have at least 66 bytes.
    if (header.compression == 3 && (bpp == 16 || bpp == 32)) {
        const std::size_t maskAt = 14 + 40;
        if (size < maskAt + 12) return refuse(failure, kBmp, "BMP bit masks missing");
        for (int k = 0; k < 3; ++k) format.masks[k] = le32(data + maskAt + 4 * static_cast<std::size_t>(k));
        format.stored = Stored::masked;
    } else if (header.compression == 0 && bpp == 16) {
        // Without masks in the file, a 16-bit pixel is 5-5-5: red in bits 10 to 14, green in 5 to
        // 9, blue in 0 to 4.
        format.masks[0] = 0x7C00, format.masks[1] = 0x03E0, format.masks[2] = 0x001F;
        format.stored = Stored::masked;
    } else if (header.compression == 0 && bpp == 32) {
        format.stored = Stored::bgrx;
    } else if (header.compression != 0) {
        // Also reached by method 3 with a depth other than 16 or 32, so such a file is refused for
        // its method before its depth is looked at.
        return refuse(failure, kBmp, "compressed BMP (method %u) not supported", header.compression);
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return refuse(failure, kBmp, "%d-bit BMP not supported", bpp);
    // These masks describe the bytes B, G, R, unused of a little-endian word. Each channel has a
    // maximum of 255, for which maskedChannel returns the value unchanged, so copying bytes gives
    // the same picture.
    if (format.stored == Stored::masked && bpp == 32 && format.masks[0] == 0x00FF0000 &&
        format.masks[1] == 0x0000FF00 && format.masks[2] == 0x000000FF)
        format.stored = Stored::bgrx;  // the plain layout: the same values without the scaling
    if (bpp == 24) format.stored = Stored::bgr;
    // Only 1, 4 and 8 bits are left below 9 after the depth check above.
    if (bpp <= 8) format.stored = Stored::indexed;
    return true;
}

// The palette of a BMP of 8 bits or fewer: 256 RGBA entries; those the file leaves out are black.
bool bmpPalette(const std::uint8_t* data, std::size_t size, const BmpHeader& header, std::vector<std::uint8_t>& palette,
                Failure& failure)
{
    // The 12-byte info header goes with palette entries of B, G, R; the longer ones add a fourth,
    // unused byte.
    const std::size_t entrySize = header.infoSize == 12 ? 3 : 4;
    const std::size_t at = 14 + static_cast<std::size_t>(header.infoSize);
    // A count of 0 stands for the full palette of the depth, 16 entries for 4 bits. The limit of
    // 256 on the next line keeps a larger count from the file inside the table.
    std::size_t entries = header.coloursUsed ? header.coloursUsed : (std::size_t{1} << header.bitsPerPixel);
    entries = std::min<std::size_t>(entries, 256);
    // The first test keeps size - at from wrapping around, and dividing the rest avoids a product
    // that depends on the file.
    if (at > size || (size - at) / entrySize < entries) return refuse(failure, kBmp, "BMP palette cut short");
    // The table has all 256 entries whatever the file holds, so an index of up to 8 bits is in
    // range: with 16 colours stored, index 200 is opaque black.
    palette.assign(256 * 4, 0);
    for (std::size_t i = 0; i < 256; ++i) palette[i * 4 + 3] = 255;
    PixelFormat entry;
    entry.stored = entrySize == 3 ? Stored::bgr : Stored::bgrx;
    // The stored palette is converted like one row of pixels. Both entry layouts write an alpha of
    // 255, so the unused fourth byte never shows.
    convertPixels(data + at, entries, entry, palette.data(), 4);
    return true;
}

// --- TGA ----------------------------------------------------------------------------------------

void tgaFormat(int bits, PixelFormat& format)
{
    // Serves both image pixels and colour map entries. For a colour-mapped image the decoder
    // replaces the layout chosen here from the index depth.
    format.bits = bits;
    switch (bits) {
        case 8: format.stored = Stored::grey; break;
        case 15:
        // 15-bit pixels also take two bytes, so bits becomes 16 and convertRows can divide by
        // whole bytes.
        case 16: format.stored = Stored::tga16, format.bits = 16; break;
        case 24: format.stored = Stored::bgr; break;
        // Only 32 bits arrive here, as the callers refuse other depths before the pixels are
        // converted.
        default: format.stored = Stored::bgra; break;
    }
    format.ownAlpha = bits == 32;
}

// Expands run-length packets into whole stored pixels. With zeroFill, data that ends early
// leaves the rest zero; otherwise it is refused.
bool expandTgaRuns(const std::uint8_t* p, const std::uint8_t* end, std::size_t pixels, std::size_t pixelBytes,
                   bool zeroFill, std::vector<std::uint8_t>& stored, Failure& failure)
{
    stored.assign(pixels * pixelBytes, 0);
    std::size_t done = 0;
    while (done < pixels) {
        if (p >= end) break;
        const int packet = *p++;
        // The low seven bits hold the count less one, giving 1 to 128 pixels. A packet that runs
        // past the picture is clipped, so nothing is written beyond stored.
        std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(packet & 0x7F) + 1, pixels - done);
        // The top bit marks a run: 0x83 repeats the one pixel that follows 4 times, while 0x03 is
        // followed by 4 separate pixels.
        if (packet & 0x80) {
            if (static_cast<std::size_t>(end - p) < pixelBytes) break;
            for (std::size_t i = 0; i < count; ++i) std::memcpy(&stored[(done + i) * pixelBytes], p, pixelBytes);
            p += pixelBytes;
        } else {
            if (static_cast<std::size_t>(end - p) / pixelBytes < count) {
                if (!zeroFill) break;
                // Keeps the whole pixels still there. Bytes left over are too few for another
                // pixel, and as each round takes at least the packet byte, the loop still ends.
                count = static_cast<std::size_t>(end - p) / pixelBytes;
            }
            std::memcpy(&stored[done * pixelBytes], p, count * pixelBytes);
            p += count * pixelBytes;
        }
        done += count;
    }
    if (done < pixels && !zeroFill) return refuse(failure, kTga, "TGA run-length data cut short");
    // Cut to the pixels that were decoded, so convertRows sees the rest as missing and leaves it
    // transparent. Zeros kept here would be converted as stored pixels and come out opaque in the
    // formats without alpha.
    stored.resize(done * pixelBytes);
    return true;
}

}  // namespace

// The header must be the one read from these same bytes, because its offsets are applied to data.
// The checks run from size to format to palette to pixel data, and the picture is filled only
// after the last of them, so a refusal leaves it empty.
bool decodeBmpPixels(const std::uint8_t* data, std::size_t size, const BmpHeader& header, const PictureRules& rules,
                     RgbaPicture& picture, Failure& failure)
{
    KESTREL_EXPECT(data != nullptr || size == 0, "pass the bytes of the picture, or a size of 0");
    picture = RgbaPicture{};
    if (!sizeAcceptable(header.width, header.height, rules, kBmp, failure)) return false;
    PixelFormat format;
    if (!bmpFormat(data, size, header, format, failure)) return false;
    // Declared outside the block because format.palette points to it until convertRows is done.
    std::vector<std::uint8_t> palette;
    if (format.stored == Stored::indexed) {
        if (!bmpPalette(data, size, header, palette, failure)) return false;
        format.palette = &palette;
    }
    RowLayout layout;
    // BMP rows are padded to a multiple of four bytes, so the stride can exceed the pixels: 5
    // pixels of 24 bits are 15 bytes stored in 16.
    layout.stride = bmpRowStride(static_cast<std::size_t>(header.width), header.bitsPerPixel);
    layout.topFirst = header.topDown;
    // The offset is tested first so that the subtraction cannot wrap around. Under strict rules
    // all rows must be there in full, padding of the last one included.
    if (!rules.zeroFillCutShort && (header.pixelOffset > size || (size - header.pixelOffset) / layout.stride <
                                                                     static_cast<std::size_t>(header.height)))
        return refuse(failure, kBmp, "BMP pixel data cut short (%lld x %lld, %d-bit)",
                      static_cast<long long>(header.width), static_cast<long long>(header.height), header.bitsPerPixel);
    // With zero filling, an offset at or past the end gets this far; the layout then stays empty
    // and the whole picture is transparent.
    if (header.pixelOffset < size) {
        layout.first = data + header.pixelOffset;
        layout.available = size - header.pixelOffset;
    }
    picture.width = static_cast<int>(header.width);
    picture.height = static_cast<int>(header.height);
    convertRows(layout, format, rules, picture);
    return true;
}

bool tgaKindSupported(const TgaHeader& header, Failure& failure)
{
    // The base groups plain and run-length images of one kind, so the depth rules below are stated
    // once for both: 1 is colour-mapped, 2 true-colour and 3 grey.
    const int type = header.imageType, bits = header.bitsPerPixel, base = tgaBase(type);
    if (base != 1 && base != 2 && base != 3) return refuse(failure, kTga, "TGA image type %d not supported", type);
    if (base == 1 && (header.colourMapType != 1 || (bits != 8 && bits != 16)))
        return refuse(failure, kTga, "colour-mapped TGA with %d-bit indices not supported", bits);
    if (base == 2 && bits != 15 && bits != 16 && bits != 24 && bits != 32)
        return refuse(failure, kTga, "%d-bit true-colour TGA not supported", bits);
    if (base == 3 && bits != 8) return refuse(failure, kTga, "%d-bit grey TGA not supported", bits);
    return true;
}

bool decodeTgaPixels(const std::uint8_t* data, std::size_t size, const TgaHeader& header, const PictureRules& rules,
                     RgbaPicture& picture, Failure& failure)
{
    KESTREL_EXPECT(data != nullptr || size == 0, "pass the bytes of the picture, or a size of 0");
    picture = RgbaPicture{};
    // The kind is settled before anything else, so the depth used below is one of 8, 15, 16, 24
    // and 32.
    if (!tgaKindSupported(header, failure)) return false;
    const int width = header.width, height = header.height, bits = header.bitsPerPixel;
    if (!sizeAcceptable(width, height, rules, kTga, failure)) return false;
    const bool rle = header.imageType >= 9;
    const bool mapped = tgaBase(header.imageType) == 1;

    // The optional id field lies between the header and the colour map; at moves on over each part
    // until it reaches the pixels.
    std::size_t at = kTgaHeaderSize + static_cast<std::size_t>(header.idLength);
    std::vector<std::uint8_t> palette;  // RGBA entries
    PixelFormat format;
    tgaFormat(bits, format);
    // A true-colour or grey image may carry a map as well. Its entry depth and length are still
    // checked, since its size is needed to find the pixels, but its colours are not used.
    if (header.colourMapType == 1) {
        const int mapBits = header.mapBits;
        if (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32)
            return refuse(failure, kTga, "TGA colour map of %d-bit entries not supported", mapBits);
        // Rounded up to whole bytes, so 15-bit entries take 2.
        const std::size_t entryBytes = static_cast<std::size_t>(mapBits + 7) / 8;
        const std::size_t mapBytes = entryBytes * static_cast<std::size_t>(header.mapLength);
        if (at > size || size - at < mapBytes) return refuse(failure, kTga, "TGA colour map cut short");
        if (mapped) {
            PixelFormat entry;
            tgaFormat(mapBits, entry);
            palette.resize(static_cast<std::size_t>(header.mapLength) * 4);
            convertPixels(data + at, static_cast<std::size_t>(header.mapLength), entry, palette.data(), 4);
            // Replaces the grey or 5-5-5 layout that tgaFormat chose from the index depth; the
            // alpha now depends on the map's entries instead.
            format.stored = Stored::indexed;
            format.bits = bits;
            format.palette = &palette;
            format.paletteFirst = header.mapFirst;
            format.ownAlpha = mapBits == 32;
        }
        at += mapBytes;
    }
    if (at > size && !rules.zeroFillCutShort) return refuse(failure, kTga, "TGA data cut short");
    const std::size_t pixelBytes = static_cast<std::size_t>(bits + 7) / 8;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Zero when the id field or map reaches past the end, where the subtraction would wrap around.
    const std::size_t available = at < size ? size - at : 0;
    // Plain data must all be there; a run packet of 2+ bytes gives at most 128 pixels.
    if (!rules.zeroFillCutShort && !rle && available / pixelBytes < pixels)
        return refuse(failure, kTga, "TGA pixel data cut short (%d x %d)", width, height);
    // At 128 pixels from 2 bytes, one byte stands for 64 at most: 100 bytes can fill 80 x 80 =
    // 6400 pixels but not 81 x 80. The test comes before expandTgaRuns allocates the whole
    // picture, so a tiny file cannot demand a large buffer under strict rules.
    if (!rules.zeroFillCutShort && rle && available * 64 < pixels)
        return refuse(failure, kTga, "TGA run-length data too short for %d x %d", width, height);

    RowLayout layout;
    layout.first = available > 0 ? data + at : nullptr;
    layout.available = available;
    // Must live until convertRows returns, because the layout points into it for run-length
    // images.
    std::vector<std::uint8_t> expanded;
    if (rle) {
        if (!expandTgaRuns(layout.first, layout.first + available, pixels, pixelBytes, rules.zeroFillCutShort, expanded,
                           failure))
            return false;
        // From here on, run-length pixels are handled as plain ones. Packets may cross row ends,
        // which is why the picture is expanded as a whole and not row by row.
        layout.first = expanded.data();
        layout.available = expanded.size();
    }
    // TGA rows have no padding, so the stride is exactly the pixels' bytes.
    layout.stride = static_cast<std::size_t>(width) * pixelBytes;
    layout.topFirst = header.topOrigin;
    // Callers whose rules do not honour the flag get the stored order, with the picture left
    // mirrored.
    layout.rightToLeft = header.rightToLeft && rules.honourRightToLeft;
    picture.width = width;
    picture.height = height;
    convertRows(layout, format, rules, picture);
    return true;
}
