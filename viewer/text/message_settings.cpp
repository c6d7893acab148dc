/*
 * Turns the message settings of the ini file into a table of base pictures with sizes and
 * positions, one text style per marker and a text renderer. loadMessageSettings checks the counts,
 * then fillMessageSettings reads each base and has readBaseImage fetch and decode its picture. A
 * picture that cannot be used is reported on the console and costs only that base its picture,
 * while an unusable count or a lack of memory fails the whole load. The result is built in a local
 * object and moved out at the end.
 */
#include "message_settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <strings.h>
#include <utility>

#include "common/bmp_tga.h"
#include "common/console_text.h"
#include "common/failure.h"
#include "common/file_read.h"
#include "common/file_names.h"
#include "common/settings.h"
#include "text_render.h"
#include "viewer_exit.h"

namespace {

// Lets a check record its reason and return in one statement. The file name stays empty because
// the decoders see only bytes; readBaseImage prints the name itself.
bool refuse(Failure& failure, const char* reason) { return failure.set("message base picture", "", reason); }

// The decoding rules of base pictures: a file cut short keeps what it has, the rest transparent;
// stored rows are read left to right.
PictureRules baseRules(bool colourKey, int keyR, int keyG, int keyB)
{
    PictureRules rules;
    rules.maxSide = kMaxBaseImageSide;
    rules.zeroFillCutShort = true;
    rules.honourRightToLeft = false;
    rules.colourKey = colourKey;
    // Only the low 8 bits of each key part count: 256 becomes 0 and -1 becomes 255.
    rules.key[0] = static_cast<std::uint8_t>(keyR & 0xFF);
    rules.key[1] = static_cast<std::uint8_t>(keyG & 0xFF);
    rules.key[2] = static_cast<std::uint8_t>(keyB & 0xFF);
    return rules;
}

// Takes the width as the side, so the picture must already be known to be square. It returns true
// so that it can follow a decoder after &&, and then runs only when decoding worked.
bool taken(RgbaPicture& picture, BaseImage& out)
{
    out.pixels = std::move(picture.rgba);
    out.side = picture.width;
    return true;
}

bool decodeTga(const unsigned char* data, std::size_t length, const PictureRules& rules, BaseImage& out,
               Failure& failure)
{
    TgaHeader header;
    if (!readTgaHeader(data, length, header)) return refuse(failure, "shorter than a TGA header");
    const auto width = static_cast<std::int32_t>(header.width);
    const auto height = static_cast<std::int32_t>(header.height);
    const auto depth = static_cast<unsigned>(header.bitsPerPixel);
    if (header.colourMapType != 0 || header.imageType != 2)
        return refuse(failure, "not an uncompressed true-colour TGA");
    if (depth != 24 && depth != 32) return refuse(failure, "TGA pixel depth is not 24 or 32 bits");
    // The side is bounded before the pixels are decoded, so a header cannot ask for a huge buffer.
    if (width <= 0 || width > kMaxBaseImageSide) return refuse(failure, "picture side is zero or too large");
    if (height != width) return refuse(failure, "picture is not square");
    RgbaPicture picture;
    return decodeTgaPixels(data, length, header, rules, picture, failure) && taken(picture, out);
}

bool decodeBmp(const unsigned char* data, std::size_t length, const PictureRules& rules, BaseImage& out,
               Failure& failure)
{
    // 54 bytes are the 14-byte file header plus the 40-byte information header.
    if (length < 54) return refuse(failure, "shorter than a BMP header");
    BmpHeader header;
    const BmpHeaderResult read = readBmpHeader(data, length, header);
    if (read == BmpHeaderResult::notBmp) return refuse(failure, "not a BMP file");
    // A header size of 2^31 or more is negative where it is read as a signed number.
    if (read == BmpHeaderResult::unknownInfoSize || static_cast<std::int32_t>(header.infoSize) < 40)
        return refuse(failure, "BMP information header is not the 40-byte kind or later");
    const auto width = static_cast<std::int32_t>(header.width);
    const auto bitCount = static_cast<unsigned>(header.bitsPerPixel);
    if (header.compression != 0 || (bitCount != 24 && bitCount != 32))
        return refuse(failure, "not an uncompressed 24- or 32-bit BMP");
    if (width <= 0 || width > kMaxBaseImageSide) return refuse(failure, "picture side is zero or too large");
    // A top-down BMP stores a negative height, which never equals the positive width, so it is
    // refused here too.
    if (header.height != header.width) return refuse(failure, "picture is not square");
    // Read as signed, an offset of 2^31 or more is negative and is refused as well.
    if (static_cast<std::int32_t>(header.pixelOffset) < 54)
        return refuse(failure, "BMP pixel data overlaps its headers");
    // The fourth byte of a 32-bit BMP is not reliably alpha: the decoder leaves it unread.
    RgbaPicture picture;
    return decodeBmpPixels(data, length, header, rules, picture, failure) && taken(picture, out);
}

}  // namespace

bool decodeBaseImage(const unsigned char* data, std::size_t length, bool isTga, bool colourKey, int keyR, int keyG,
                     int keyB, BaseImage& out, Failure& failure)
{
    out = BaseImage{};
    if (data == nullptr) return refuse(failure, "no data");
    const PictureRules rules = baseRules(colourKey, keyR, keyG, keyB);
    const bool ok = isTga ? decodeTga(data, length, rules, out, failure) : decodeBmp(data, length, rules, out, failure);
    // A decoder may fail part way; clearing again means the caller sees either a whole picture or
    // an empty one.
    if (!ok) out = BaseImage{};
    return ok;
}

bool readBaseImage(std::string& fileName, bool colourKey, int keyR, int keyG, int keyB, BaseImage& out)
{
    out = BaseImage{};
    // Kept because fileName may be changed by the calls below, while the retry and the messages
    // need the name as it was written.
    const std::string asWritten = fileName;
    const bool isTga = pictureKindByName(fileName, kReadsTga) == PictureKind::tga;

    // Never read more than the largest picture could need (in whole 64 KiB reads).
    constexpr std::size_t kMaxFileBytes =
        64 * 1024 + static_cast<std::size_t>(kMaxBaseImageSide) * kMaxBaseImageSide * 4 + 4 * kMaxBaseImageSide;
    // Rounds up to whole 64 KiB blocks: 65537 bytes would become 131072, while 65536 stays as it
    // is. A longer file is cut at the limit, not refused, and the decoder works on what was kept.
    constexpr FileReadLimit kLimit{(kMaxFileBytes + 65535) / 65536 * 65536, OverLimit::keepFirstBytes};
    std::vector<unsigned char> bytes;
    // Has to come before the first attempt to open anything.
    if (fileNameClimbsOut(fileName)) {
        consolePrintf("message base picture %s refused: a drive name whose tail climbs out of the current folder\n",
                      fileNameToUtf8(asWritten).c_str());
        return false;
    }
    FileReadFailure read = readFileBytes(resolveFileName(fileName).c_str(), bytes, kLimit);
    // Taken before the retry, so the message gives the reason for the name it prints, not for the
    // second attempt.
    const int openError = read.error;
    // Names are case-blind where the settings were written: "base.BMP" is the file base.BMP.
    if (read.step == FileReadFailure::Step::open && asWritten != fileName &&
        strcasecmp(asWritten.c_str(), fileName.c_str()) == 0)
        read = readFileBytes(resolveFileName(asWritten).c_str(), bytes, kLimit);
    // Reached with the result of whichever attempt came last, so a successful retry passes on to
    // the decoder.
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
    Failure refusal;
    // An empty file also ends here, since the decoder refuses missing or too short data.
    if (!decodeBaseImage(bytes.data(), bytes.size(), isTga, colourKey, keyR, keyG, keyB, out, refusal)) {
        consolePrintf("message base picture %s refused: %s\n", fileNameToUtf8(fileName).c_str(),
                      refusal.reason.c_str());
        return false;
    }
    return true;
}

namespace {

// The counts must already be checked, because a negative one would turn into a huge size in
// resize. `out` is assigned only in the last statement, so an exception on the way leaves it
// untouched.
void fillMessageSettings(const SettingsFile& file, int markerCount, int baseCount, MessageSettings& out)
{
    MessageSettings ms;
    ms.markerCount = markerCount;
    ms.renderSize = 0;
    ms.bases.resize(static_cast<std::size_t>(baseCount));
    FileNameCacheScope listings;  // each folder of the pictures is listed once for all the bases
    for (int n = 1; n <= baseCount; ++n) {
        // The settings number the bases from 1, the table from 0: FILE_MSGBASE number 1 fills
        // bases[0].
        MessageBase& base = ms.bases[static_cast<std::size_t>(n - 1)];
        const int useAlpha = file.readInt("MESSAGE", numberedName("USE_ALPHA", n), 0);
        const int keyR = file.readInt("MESSAGE", numberedName("ALPHA_R", n), 0);
        const int keyG = file.readInt("MESSAGE", numberedName("ALPHA_G", n), 0);
        const int keyB = file.readInt("MESSAGE", numberedName("ALPHA_B", n), 0);
        std::string picture = file.readText("MESSAGE", numberedName("FILE_MSGBASE", n), "");
        if (!picture.empty()) {
            BaseImage image;
            if (readBaseImage(picture, useAlpha != 0, keyR, keyG, keyB, image)) {
                base.pixels = std::move(image.pixels);
                base.textureSize = image.side;
                base.byteSize = image.side * image.side * 4;
                // Tracks the largest side: pictures of 128 and 512 give a renderSize of 512.
                ms.renderSize = std::max(ms.renderSize, image.side);
            }
        }
        base.displaySize = file.readDecimal("MESSAGE", numberedName("SIZE", n), "10.0");
        base.position[0] = file.readDecimal("MESSAGE", numberedName("TRANS_X", n), "10.0");
        base.position[1] = file.readDecimal("MESSAGE", numberedName("TRANS_Y", n), "10.0");
        base.position[2] = file.readDecimal("MESSAGE", numberedName("TRANS_Z", n), "10.0");
    }
    if (ms.renderSize == 0) ms.renderSize = 256;
    // Needs a loop of its own, because renderSize is final only once all pictures are read. Bases
    // without a picture take that size but keep their pixels empty, which is how they can be told
    // apart.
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
    const std::string face = file.readTextCp932("MESSAGE", "FONT_NAME", "ＭＳ 明朝", kFaceNameSize);
    setFaceName(font, face);
    ms.styles.resize(static_cast<std::size_t>(markerCount));
    // All markers start with the same font, each with its own copy.
    for (TextStyle& style : ms.styles) style.font = font;

    // Created only now that renderSize is settled, and inside ms so that it moves out with the
    // tables.
    createTextRenderer(ms.renderer, ms.renderSize);
    out = std::move(ms);
}

}  // namespace

bool loadMessageSettings(const SettingsFile& file, const std::string& path, MessageSettings& out, Failure& failure)
{
    const int markerCount = file.readInt("MARKER", "NUM", -1);
    const int baseCount = file.readInt("MESSAGE", "NUM", -1);
    // Counts no table could sensibly hold are treated like a failed allocation.
    Failure count;
    // The message count is checked only if the marker count passed, so the reason concerns a
    // single setting. The extra words are added when, for example, there are 2 markers and 0
    // message bases.
    if (!countUsable(file, "MARKER", "NUM", markerCount, kMaxMessageTableEntries, "marker", path, count) ||
        !countUsable(file, "MESSAGE", "NUM", baseCount, kMaxMessageTableEntries, "message base", path, count))
        return failure.set("message settings", path,
                           count.reason + (baseCount < 1 && markerCount >= 1 ? ", even when no text is shown" : ""));

    // Covers the picture buffers as well as the tables, so running out of memory becomes an
    // ordinary failure that names the counts.
    try {
        fillMessageSettings(file, markerCount, baseCount, out);
        return true;
    } catch (const std::bad_alloc&) {
        return failure.set("message settings", path,
                           "no memory for the tables of " + std::to_string(baseCount) + " message bases and " +
                               std::to_string(markerCount) + " markers (" + settingPlace("MESSAGE", "NUM", path) + ")");
    }
}
