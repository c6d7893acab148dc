/*
 * Builds the message settings: the base pictures with their place and size, the font of each
 * marker's text, and the text renderer. loadMessageSettings checks the two counts and then hands
 * over to fillMessageSettings, which calls readBaseImage for each base that names a picture. That
 * finds the file and passes its bytes to decodeBaseImage, where the TGA or BMP decoder checks the
 * header and describes the pixel layout for the shared copyPixels. A picture that cannot be used
 * is reported and leaves its base without one; only bad counts or lack of memory fail the whole
 * load.
 */
#include "message_settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/bmp_tga.h"
#include "common/console_text.h"
#include "common/file_read.h"
#include "common/file_names.h"
#include "common/settings.h"
#include "text_render.h"
#include "viewer_exit.h"

namespace {

// Lets a decoder give its reason and return false in one statement; why may be null when the
// caller does not want the text.
bool refuse(std::string* why, const char* reason)
{
    if (why) *why = reason;
    return false;
}

// What copyPixels needs to know about a file, so that TGA and BMP share one copy loop.
struct PixelLayout {
    std::size_t offset = 0;  // first pixel byte in the file
    std::size_t bytesPerPixel = 0;
    std::size_t rowStride = 0;  // bytes from one stored row to the next
    bool topDown = false;       // first stored row is the top row
    bool fileAlpha = false;     // fourth byte of each pixel is alpha
};

// Copies the stored rows into a top-first RGBA buffer. Pixels beyond the end of the data stay
// zero (transparent black).
void copyPixels(const unsigned char* data, std::size_t length, std::int32_t side, const PixelLayout& layout,
                bool colourKey, int keyR, int keyG, int keyB, std::vector<unsigned char>& rgba)
{
    const auto n = static_cast<std::size_t>(side);
    rgba.assign(n * n * 4, 0);
    // Only the low byte of each key component counts, so a setting of 256 matches 0 and -1 matches
    // 255.
    const auto kr = static_cast<unsigned char>(keyR & 0xFF);
    const auto kg = static_cast<unsigned char>(keyG & 0xFF);
    const auto kb = static_cast<unsigned char>(keyB & 0xFF);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t rowStart = layout.offset + i * layout.rowStride;
        // Stored rows follow one another in the file, so once one starts past the end, all later
        // ones do too.
        if (rowStart >= length) break;
        // In a bottom-up file of 4 rows, the first stored row goes to picture row 3.
        const std::size_t imageRow = pictureRow(i, n, layout.topDown);
        unsigned char* out = rgba.data() + imageRow * n * 4;
        for (std::size_t x = 0; x < n; ++x) {
            const std::size_t at = rowStart + x * layout.bytesPerPixel;
            // A pixel cut off by the end of the data is left out whole, so no byte past length is
            // read.
            if (at + layout.bytesPerPixel > length) break;
            const unsigned char* p = data + at;
            // Both formats store blue, green, red; the output is red, green, blue.
            out[x * 4 + 0] = p[2];
            out[x * 4 + 1] = p[1];
            out[x * 4 + 2] = p[0];
            // Alpha from the file wins over the colour key, so the key has no effect on a 32-bit
            // TGA.
            if (layout.fileAlpha) out[x * 4 + 3] = p[3];
            else if (colourKey && p[2] == kr && p[1] == kg && p[0] == kb) out[x * 4 + 3] = 0;
            else out[x * 4 + 3] = 255;
        }
    }
}

// Checks only the header. A file with too few pixel bytes is still accepted, and the missing part
// of the picture stays transparent.
bool decodeTga(const unsigned char* data, std::size_t length, bool colourKey, int keyR, int keyG, int keyB,
               BaseImage& out, std::string* why)
{
    TgaHeader header;
    if (!readTgaHeader(data, length, header)) return refuse(why, "shorter than a TGA header");
    const auto width = static_cast<std::int32_t>(header.width);
    const auto height = static_cast<std::int32_t>(header.height);
    const auto depth = static_cast<unsigned>(header.bitsPerPixel);
    if (header.colourMapType != 0 || header.imageType != 2) return refuse(why, "not an uncompressed true-colour TGA");
    if (depth != 24 && depth != 32) return refuse(why, "TGA pixel depth is not 24 or 32 bits");
    // The side is limited before anything is sized from it, which bounds the side * side * 4 bytes
    // that copyPixels allocates.
    if (width <= 0 || width > kMaxBaseImageSide) return refuse(why, "picture side is zero or too large");
    if (height != width) return refuse(why, "picture is not square");
    PixelLayout layout;
    // The pixels follow the header and its optional id field; no colour map can lie between them,
    // since such files were refused above.
    layout.offset = kTgaHeaderSize + static_cast<std::size_t>(header.idLength);
    layout.bytesPerPixel = depth / 8;
    // TGA rows are stored without padding: 5 pixels of 24 bits take 15 bytes, where a BMP row
    // takes 16.
    layout.rowStride = static_cast<std::size_t>(width) * layout.bytesPerPixel;
    layout.topDown = header.topOrigin;
    layout.fileAlpha = depth == 32;
    copyPixels(data, length, width, layout, colourKey, keyR, keyG, keyB, out.pixels);
    out.side = width;
    return true;
}

bool decodeBmp(const unsigned char* data, std::size_t length, bool colourKey, int keyR, int keyG, int keyB,
               BaseImage& out, std::string* why)
{
    // 54 bytes are the 14-byte file header and the 40-byte information header.
    if (length < 54) return refuse(why, "shorter than a BMP header");
    BmpHeader header;
    const BmpHeaderResult read = readBmpHeader(data, length, header);
    if (read == BmpHeaderResult::notBmp) return refuse(why, "not a BMP file");
    // A header size of 2^31 or more is negative where it is read as a signed number.
    if (read == BmpHeaderResult::unknownInfoSize || static_cast<std::int32_t>(header.infoSize) < 40)
        return refuse(why, "BMP information header is not the 40-byte kind or later");
    const auto width = static_cast<std::int32_t>(header.width);
    const auto bitCount = static_cast<unsigned>(header.bitsPerPixel);
    if (header.compression != 0 || (bitCount != 24 && bitCount != 32))
        return refuse(why, "not an uncompressed 24- or 32-bit BMP");
    if (width <= 0 || width > kMaxBaseImageSide) return refuse(why, "picture side is zero or too large");
    if (header.height != header.width) return refuse(why, "picture is not square");
    // Read as signed, so an offset of 2^31 or more turns negative and is refused as well.
    if (static_cast<std::int32_t>(header.pixelOffset) < 54) return refuse(why, "BMP pixel data overlaps its headers");
    PixelLayout layout;
    layout.offset = header.pixelOffset;
    layout.bytesPerPixel = bitCount / 8;
    // BMP rows are padded to a multiple of 4 bytes, so the stride can be larger than the pixels of
    // a row.
    layout.rowStride = bmpRowStride(static_cast<std::size_t>(width), header.bitsPerPixel);
    layout.topDown = header.topDown;
    layout.fileAlpha = false;  // the fourth byte of a 32-bit BMP is not reliably alpha
    copyPixels(data, length, width, layout, colourKey, keyR, keyG, keyB, out.pixels);
    out.side = width;
    return true;
}

// For "base.TGA" this gives "tga". A name under three characters comes back whole, in lower case.
std::string lowerTail3(const std::string& name)
{
    std::string tail = name.size() >= 3 ? name.substr(name.size() - 3) : name;
    // tolower is undefined for negative values, and bytes of non-ASCII names can be negative as
    // plain char, hence the cast.
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail;
}

}  // namespace

// The caller chooses the format through isTga; the content is not used to guess it. On failure out
// is an empty image, whatever it held before.
bool decodeBaseImage(const unsigned char* data, std::size_t length, bool isTga, bool colourKey, int keyR, int keyG,
                     int keyB, BaseImage& out, std::string* why)
{
    out = BaseImage{};
    if (data == nullptr) return refuse(why, "no data");
    const bool ok = isTga ? decodeTga(data, length, colourKey, keyR, keyG, keyB, out, why)
                          : decodeBmp(data, length, colourKey, keyR, keyG, keyB, out, why);
    if (!ok) out = BaseImage{};
    return ok;
}

// Changes fileName to the name it tries first: unless the name ends in tga, the last three
// characters become bmp, so "base.png" is looked for as "base.bmp". Prints the reason itself when
// it returns false.
bool readBaseImage(std::string& fileName, bool colourKey, int keyR, int keyG, int keyB, BaseImage& out)
{
    out = BaseImage{};
    // A name shorter than three characters has no extension to test or replace: read as BMP.
    const bool isTga = lowerTail3(fileName) == "tga";
    const std::string asWritten = fileName;
    if (!isTga && fileName.size() >= 3) fileName.replace(fileName.size() - 3, 3, "bmp");

    // Never read more than the largest picture could need (in whole 64 KiB reads).
    constexpr std::size_t kMaxFileBytes =
        64 * 1024 + static_cast<std::size_t>(kMaxBaseImageSide) * kMaxBaseImageSide * 4 + 4 * kMaxBaseImageSide;
    // Rounded up to a whole number of 64 KiB blocks. A longer file is not refused but cut at this
    // size, which still holds the largest picture allowed.
    constexpr FileReadLimit kLimit{(kMaxFileBytes + 65535) / 65536 * 65536, OverLimit::keepFirstBytes};
    std::vector<unsigned char> bytes;
    // Tested before any attempt to open the file. The message shows the name as written in the
    // settings, which is the one the user can look up.
    if (fileNameClimbsOut(fileName)) {
        consolePrintf("message base picture %s refused: a drive name whose tail climbs out of the current folder\n",
                      fileNameToUtf8(asWritten).c_str());
        return false;
    }
    FileReadFailure read = readFileBytes(resolveFileName(fileName).c_str(), bytes, kLimit);
    // Kept from the first attempt, because the message below names that file and the second
    // attempt overwrites read.
    const int openError = read.error;
    // Names are case-blind where the settings were written: "base.BMP" is the file base.BMP.
    if (read.step == FileReadFailure::Step::open && asWritten != fileName && lowerTail3(asWritten) == "bmp")
        read = readFileBytes(resolveFileName(asWritten).c_str(), bytes, kLimit);
    // Reached with an open failure only when the second spelling failed too or was not tried.
    if (read.step == FileReadFailure::Step::open) {
        const std::string readFor = asWritten == fileName ? "" : " (read for " + fileNameToUtf8(asWritten) + ")";
        consolePrintf("message base picture %s%s cannot be opened: %s; the base has no picture\n",
                      fileNameToUtf8(fileName).c_str(), readFor.c_str(),
                      openError != 0 ? std::strerror(openError) : "unknown reason");
        return false;
    }
    if (read.step == FileReadFailure::Step::notRegular) {
        consolePrintf("message base picture %s refused: %s\n", fileNameToUtf8(fileName).c_str(), read.text().c_str());
        return false;
    }
    // A read error leaves what was read before it, which the decoder judges.
    std::string why;
    if (!decodeBaseImage(bytes.data(), bytes.size(), isTga, colourKey, keyR, keyG, keyB, out, &why)) {
        consolePrintf("message base picture %s refused: %s\n", fileNameToUtf8(fileName).c_str(), why.c_str());
        return false;
    }
    return true;
}

namespace {

// Works on a local object and moves it into out at the very end, so an exception on the way leaves
// out as it was.
void fillMessageSettings(const SettingsFile& file, int markerCount, int baseCount, MessageSettings& out)
{
    MessageSettings ms;
    ms.markerCount = markerCount;
    ms.renderSize = 0;
    ms.bases.resize(static_cast<std::size_t>(baseCount));
    FileNameCacheScope listings;  // each folder of the pictures is listed once for all the bases
    for (int n = 1; n <= baseCount; ++n) {
        MessageBase& base = ms.bases[static_cast<std::size_t>(n - 1)];
        // USE_ALPHA turns the colour key on; ALPHA_R, ALPHA_G and ALPHA_B name the colour that
        // becomes transparent.
        const int useAlpha = file.readInt("MESSAGE", numberedName("USE_ALPHA", n), 0);
        const int keyR = file.readInt("MESSAGE", numberedName("ALPHA_R", n), 0);
        const int keyG = file.readInt("MESSAGE", numberedName("ALPHA_G", n), 0);
        const int keyB = file.readInt("MESSAGE", numberedName("ALPHA_B", n), 0);
        std::string picture = file.readText("MESSAGE", numberedName("FILE_MSGBASE", n), "");
        if (!picture.empty()) {
            BaseImage image;
            // A failure here is not an error for the caller: the base keeps empty pixels and is
            // given its size in the second pass below.
            if (readBaseImage(picture, useAlpha != 0, keyR, keyG, keyB, image)) {
                base.pixels = std::move(image.pixels);
                base.textureSize = image.side;
                // Four bytes per RGBA pixel: a side of 256 gives 262144 bytes.
                base.byteSize = image.side * image.side * 4;
                // The renderer's size is the side of the largest picture that loaded.
                ms.renderSize = std::max(ms.renderSize, image.side);
            }
        }
        base.displaySize = file.readDecimal("MESSAGE", numberedName("SIZE", n), "10.0");
        base.position[0] = file.readDecimal("MESSAGE", numberedName("TRANS_X", n), "10.0");
        base.position[1] = file.readDecimal("MESSAGE", numberedName("TRANS_Y", n), "10.0");
        base.position[2] = file.readDecimal("MESSAGE", numberedName("TRANS_Z", n), "10.0");
    }
    // With no picture loaded at all there is no side to take, so 256 is used.
    if (ms.renderSize == 0) ms.renderSize = 256;
    // A second pass, because the largest side is known only after every base has been read. With
    // pictures of 128 and 512, a base without one gets side 512 and 1048576 bytes, while its
    // pixels stay empty.
    for (MessageBase& base : ms.bases) {
        if (base.pixels.empty()) {
            base.textureSize = ms.renderSize;
            base.byteSize = ms.renderSize * ms.renderSize * 4;
        }
    }

    FontRecord font;
    font.height = file.readInt("MESSAGE", "FONT_SIZE", 10);
    font.weight = file.readInt("MESSAGE", "FONT_WEIT", 400);
    font.charSet = 128;
    // Read as CP932 rather than UTF-8 and limited to kFaceNameSize, the form setFaceName is given.
    const std::string face = file.readTextCp932("MESSAGE", "FONT_NAME", "ＭＳ 明朝", kFaceNameSize);
    setFaceName(font, face);
    ms.styles.resize(static_cast<std::size_t>(markerCount));
    // All markers start with the same font, each holding its own copy in its style.
    for (TextStyle& style : ms.styles) style.font = font;

    // Must come after the loop over the bases, which settles renderSize.
    createTextRenderer(ms.renderer, ms.renderSize);
    out = std::move(ms);
}

}  // namespace

// Returns 0 when out has been filled and -1 when it was left unchanged, with the reason in why if
// that is not null. Pictures that could not be read do not make it fail.
int loadMessageSettings(const std::string& path, MessageSettings& out, std::string* why)
{
    const SettingsFile file = SettingsFile::fromPath(path);
    // A missing count reads as -1 and is refused below like any other count under 1.
    const int markerCount = file.readInt("MARKER", "NUM", -1);
    const int baseCount = file.readInt("MESSAGE", "NUM", -1);
    // Counts no table could sensibly hold are treated like a failed allocation.
    std::string problem = countProblem(file, "MARKER", "NUM", markerCount, kMaxMessageTableEntries, "marker", path);
    // Only the first problem is reported, the marker count before the base count.
    if (problem.empty())
        problem = countProblem(file, "MESSAGE", "NUM", baseCount, kMaxMessageTableEntries, "message base", path);
    if (!problem.empty()) {
        // With two markers and no bases, the added words tell the user that a message base is
        // required even if no text will appear.
        if (why) *why = problem + (baseCount < 1 && markerCount >= 1 ? ", even when no text is shown" : "");
        return -1;
    }

    try {
        fillMessageSettings(file, markerCount, baseCount, out);
        return 0;
    } catch (const std::bad_alloc&) {
        // no memory for the tables of this many bases or markers
        if (why)
            *why = "no memory for the tables of " + std::to_string(baseCount) + " message bases and " +
                   std::to_string(markerCount) + " markers (" + settingPlace("MESSAGE", "NUM", path) + ")";
        return -1;
    }
}
