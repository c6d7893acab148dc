/*
 * Checks the BMP and TGA header readers, the pixel decoders and the rule that picks a picture kind
 * from a file name. The files are built in memory from a colour formula, so the expected value of
 * any pixel can be computed again when the decoded picture is compared. Header tests patch single
 * fields at their byte offsets; decoding tests run header reader and decoder in sequence, as the
 * decoder needs the filled header. Refusals are checked by their exact reason text, so rewording a
 * message in the decoder means changing it here as well.
 */
#include "common/bmp_tga.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/expect.h"
#include "common/failure.h"

namespace {

// Writes the low byte first, the order both formats use; b must already reach past at + 1.
void put16(std::vector<std::uint8_t>& b, std::size_t at, unsigned v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// File and information header of the given kind; width 5, height as given, 24 bits; cut (or
// padded) to `size` bytes.
std::vector<std::uint8_t> bmpHeader(std::uint32_t infoSize, std::int32_t height, std::size_t size = 54)
{
    // Built with at least 54 bytes so that the writes below stay in bounds even for a short size;
    // the final resize does the cutting.
    std::vector<std::uint8_t> b(std::max<std::size_t>(size, 54), 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 10, 54);
    put32(b, 14, infoSize);
    // The 12-byte header holds width and height in 16 bits each, so -4 is stored as 0xFFFC, and it
    // has no compression or colour count fields.
    if (infoSize == 12) {
        put16(b, 18, 5);
        put16(b, 20, static_cast<unsigned>(height) & 0xFFFF);
        put16(b, 24, 24);
    } else {
        put32(b, 18, 5);
        put32(b, 22, static_cast<std::uint32_t>(height));
        put16(b, 28, 24);
        // The 3 here and the 7 below are non-zero so that the test can tell fields that were read
        // from fields left at 0.
        put32(b, 30, 3);
        put32(b, 46, 7);
    }
    b.resize(size);
    return b;
}

// Covers the accepted header sizes, both row orders and the two ways of refusing. The shortest
// accepted file is 14 + 12 = 26 bytes with a core header and 14 + 40 = 54 with the longer ones; a
// header that declares 124 bytes passes with those 54.
TEST(BmpTgaHeaders, BmpHeaderKinds)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        BmpHeaderResult result;
        std::int64_t height;
        bool topDown;
    };
    std::vector<std::uint8_t> noSignature = bmpHeader(40, 3);
    noSignature[1] = 'X';
    const Case cases[] = {
        {"40-byte header, bottom row first", bmpHeader(40, 3), BmpHeaderResult::ok, 3, false},
        {"40-byte header, top row first", bmpHeader(40, -3), BmpHeaderResult::ok, 3, true},
        {"later header kind", bmpHeader(124, 3), BmpHeaderResult::ok, 3, false},
        {"core header, top row first", bmpHeader(12, -4, 26), BmpHeaderResult::ok, 4, true},
        {"no signature", noSignature, BmpHeaderResult::notBmp, 0, false},
        {"shorter than 26 bytes", bmpHeader(12, 4, 25), BmpHeaderResult::notBmp, 0, false},
        {"40-byte header cut short", bmpHeader(40, 3, 53), BmpHeaderResult::unknownInfoSize, 0, false},
        {"unknown header size", bmpHeader(20, 3), BmpHeaderResult::unknownInfoSize, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpHeader header;
        EXPECT_EQ(readBmpHeader(c.bytes.data(), c.bytes.size(), header), c.result);
        // A refused header has no fields to compare; the height and topDown given for those cases
        // are fillers.
        if (c.result != BmpHeaderResult::ok) continue;
        EXPECT_EQ(header.width, 5);
        EXPECT_EQ(header.height, c.height);
        EXPECT_EQ(header.topDown, c.topDown);
        EXPECT_EQ(header.bitsPerPixel, 24);
        EXPECT_EQ(header.pixelOffset, 54u);
        EXPECT_EQ(header.compression, header.infoSize == 12 ? 0u : 3u);
        EXPECT_EQ(header.coloursUsed, header.infoSize == 12 ? 0u : 7u);
    }
    BmpHeader header;
    const std::vector<std::uint8_t> odd = bmpHeader(20, 3);
    // Even when the size is refused, infoSize must be filled in.
    readBmpHeader(odd.data(), odd.size(), header);
    EXPECT_EQ(header.infoSize, 20u);  // for the message that names it
}

TEST(BmpTgaHeaders, BmpRowsArePaddedToWords)
{
    // Rows are rounded up to 4 bytes: 1 pixel of 24 bits takes 3 bytes and becomes 4, 5 pixels
    // take 15 and become 16, and 33 pixels of 1 bit need a second word.
    EXPECT_EQ(bmpRowStride(1, 24), 4u);
    EXPECT_EQ(bmpRowStride(4, 24), 12u);
    EXPECT_EQ(bmpRowStride(5, 24), 16u);
    EXPECT_EQ(bmpRowStride(3, 32), 12u);
    EXPECT_EQ(bmpRowStride(9, 1), 4u);
    EXPECT_EQ(bmpRowStride(33, 1), 8u);
    // Maps a stored row to its picture row: with the bottom row first, row 0 of 10 is picture row
    // 9.
    EXPECT_EQ(pictureRow(0, 10, true), 0u);
    EXPECT_EQ(pictureRow(0, 10, false), 9u);
    EXPECT_EQ(pictureRow(9, 10, false), 0u);
}

// Gives the fields different values so that a swapped offset shows up; 256, 640 and 480 need both
// of their bytes, which also checks the byte order.
TEST(BmpTgaHeaders, TgaHeaderFields)
{
    std::vector<std::uint8_t> b(kTgaHeaderSize, 0);
    b[0] = 3;
    b[1] = 1;
    b[2] = 9;
    put16(b, 3, 2);
    put16(b, 5, 256);
    b[7] = 24;
    put16(b, 12, 640);
    put16(b, 14, 480);
    b[16] = 8;
    // 0x20 marks the top row as stored first and 0x10 marks rows as running right to left; both
    // are set here, and the second is cleared further down.
    b[17] = 0x30;
    TgaHeader header;
    ASSERT_TRUE(readTgaHeader(b.data(), b.size(), header));
    EXPECT_EQ(header.idLength, 3);
    EXPECT_EQ(header.colourMapType, 1);
    EXPECT_EQ(header.imageType, 9);
    EXPECT_EQ(header.mapFirst, 2);
    EXPECT_EQ(header.mapLength, 256);
    EXPECT_EQ(header.mapBits, 24);
    EXPECT_EQ(header.width, 640);
    EXPECT_EQ(header.height, 480);
    EXPECT_EQ(header.bitsPerPixel, 8);
    EXPECT_TRUE(header.topOrigin);
    EXPECT_TRUE(header.rightToLeft);
    b[17] = 0x20;
    ASSERT_TRUE(readTgaHeader(b.data(), b.size(), header));
    EXPECT_FALSE(header.rightToLeft);
    // One byte less than a full header must be refused.
    EXPECT_FALSE(readTgaHeader(b.data(), kTgaHeaderSize - 1, header));
}

// --- The pixel decoder ----------------------------------------------------------------------------

// The colour of picture pixel (x, y), y = 0 the top row; the reference every decoded file is
// compared with.
std::uint8_t channel(int x, int y, int c) { return static_cast<std::uint8_t>(x * 40 + y * 70 + c * 90 + 5); }
// Differs from 255 for the small pictures used here, so alpha from the file cannot be mistaken for
// the opaque default. Pixel (1, 2) gives 112.
std::uint8_t alphaOf(int x, int y) { return static_cast<std::uint8_t>(100 + x * 10 + y); }

// A BMP of the picture: 24 or 32 bits, or 8 bits whose palette entry i is (i, 255 - i, i / 2)
// and whose pixel (x, y) has index x + 3y.
std::vector<std::uint8_t> makeBmp(int width, int height, int bits, bool topDown)
{
    // Only the 8-bit form has a palette, 256 entries of 4 bytes, which moves the pixels from
    // offset 54 to 1078.
    const std::size_t palette = bits == 8 ? 256 * 4 : 0;
    const std::size_t stride = bmpRowStride(static_cast<std::size_t>(width), bits);
    std::vector<std::uint8_t> b(54 + palette + stride * static_cast<std::size_t>(height), 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 10, static_cast<std::uint32_t>(54 + palette));
    put32(b, 14, 40);
    put32(b, 18, static_cast<std::uint32_t>(width));
    put32(b, 22, static_cast<std::uint32_t>(topDown ? -height : height));
    put16(b, 28, static_cast<unsigned>(bits));
    for (std::size_t i = 0; i < palette / 4; ++i) {
        // Palette entries are stored blue, green, red, so the red value i comes last.
        b[54 + i * 4] = static_cast<std::uint8_t>(i / 2);
        b[54 + i * 4 + 1] = static_cast<std::uint8_t>(255 - i);
        b[54 + i * 4 + 2] = static_cast<std::uint8_t>(i);
    }
    for (int m = 0; m < height; ++m) {
        // m counts rows as stored and y as seen: in a bottom-up file of height 3, stored row 0 is
        // picture row 2.
        const int y = topDown ? m : height - 1 - m;
        std::uint8_t* row = b.data() + 54 + palette + static_cast<std::size_t>(m) * stride;
        for (int x = 0; x < width; ++x) {
            if (bits == 8) {
                row[x] = static_cast<std::uint8_t>(x + 3 * y);
                continue;
            }
            std::uint8_t* p = row + x * (bits / 8);
            // Pixels are stored blue, green, red, hence channels 2, 1, 0. Sums above 255 wrap in
            // channel(), which does no harm because the comparison calls the same function.
            p[0] = channel(x, y, 2), p[1] = channel(x, y, 1), p[2] = channel(x, y, 0);
            if (bits == 32) p[3] = 0x77;  // not alpha: ignored
        }
    }
    return b;
}

// A plain true-colour TGA (type 2) of 24 or 32 bits in the given stored order.
std::vector<std::uint8_t> makeTga(int width, int height, int bits, bool topFirst, bool rightToLeft)
{
    std::vector<std::uint8_t> b(kTgaHeaderSize, 0);
    b[2] = 2;
    put16(b, 12, static_cast<unsigned>(width));
    put16(b, 14, static_cast<unsigned>(height));
    b[16] = static_cast<std::uint8_t>(bits);
    b[17] = static_cast<std::uint8_t>((topFirst ? 0x20 : 0) | (rightToLeft ? 0x10 : 0));
    // Rows follow each other without padding, unlike in a BMP. m and k run in file order, and x
    // and y are worked out from them, so the same picture comes out of each stored order.
    for (int m = 0; m < height; ++m)
        for (int k = 0; k < width; ++k) {
            const int y = topFirst ? m : height - 1 - m;
            const int x = rightToLeft ? width - 1 - k : k;
            b.push_back(channel(x, y, 2));
            b.push_back(channel(x, y, 1));
            b.push_back(channel(x, y, 0));
            if (bits == 32) b.push_back(alphaOf(x, y));
        }
    return b;
}

struct Expected {
    int width, height;
    bool paletteIndices;  // 8-bit BMP: colours from the palette rule
    bool fileAlpha;       // 32-bit TGA
    bool mirrored;        // x runs the other way (a right-to-left file read left to right)
};

// Compares each pixel with the formula that built the file. The size checks come first because the
// loops index rgba by the expected size. A failed ASSERT here returns from this function only; the
// calling test goes on.
void expectPicture(const RgbaPicture& picture, const Expected& e)
{
    ASSERT_EQ(picture.width, e.width);
    ASSERT_EQ(picture.height, e.height);
    ASSERT_EQ(picture.rgba.size(), static_cast<std::size_t>(e.width) * e.height * 4);
    for (int y = 0; y < e.height; ++y)
        for (int x = 0; x < e.width; ++x) {
            // When mirrored, picture column 0 of a 4-pixel row must hold the colour made for
            // column 3.
            const int sx = e.mirrored ? e.width - 1 - x : x;
            const std::uint8_t* got = &picture.rgba[(static_cast<std::size_t>(y) * e.width + x) * 4];
            const int i = sx + 3 * y;
            // Wanted red, green, blue and alpha, in the order of the decoded bytes; alpha is 255
            // unless the file brings its own.
            const int want[4] = {e.paletteIndices ? i : channel(sx, y, 0),
                                 e.paletteIndices ? 255 - i : channel(sx, y, 1),
                                 e.paletteIndices ? i / 2 : channel(sx, y, 2), e.fileAlpha ? alphaOf(sx, y) : 255};
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(got[c], want[c]) << "first differing pixel x " << x << " y " << y << " channel " << c;
        }
}

// Runs the 6 BMP and 16 TGA variants, which must all decode to the same top-row-first picture,
// apart from mirroring where the direction flag is ignored.
TEST(BmpTgaDecoding, EveryDepthAndRowOrderLandsTopRowFirst)
{
    for (const int bits : {8, 24, 32})
        for (const bool topDown : {false, true}) {
            SCOPED_TRACE("BMP " + std::to_string(bits) + (topDown ? " top-down" : " bottom-up"));
            // A width of 5 leaves padding in the 8-bit rows (5 to 8 bytes) and the 24-bit rows (15
            // to 16), so a decoder that took rows as packed would shift the later ones.
            const std::vector<std::uint8_t> file = makeBmp(5, 3, bits, topDown);
            BmpHeader header;
            ASSERT_EQ(readBmpHeader(file.data(), file.size(), header), BmpHeaderResult::ok);
            RgbaPicture picture;
            Failure failure;
            ASSERT_TRUE(decodeBmpPixels(file.data(), file.size(), header, PictureRules{}, picture, failure))
                << failure.reason;
            expectPicture(picture, {5, 3, bits == 8, false, false});
        }
    for (const int bits : {24, 32})
        for (const bool topFirst : {false, true})
            for (const bool rightToLeft : {false, true})
                for (const bool honoured : {false, true}) {
                    SCOPED_TRACE("TGA " + std::to_string(bits) + (topFirst ? " top first" : " bottom first") +
                                 (rightToLeft ? ", right to left" : "") + (honoured ? "" : ", direction ignored"));
                    const std::vector<std::uint8_t> file = makeTga(4, 3, bits, topFirst, rightToLeft);
                    TgaHeader header;
                    ASSERT_TRUE(readTgaHeader(file.data(), file.size(), header));
                    PictureRules rules;
                    rules.honourRightToLeft = honoured;
                    RgbaPicture picture;
                    Failure failure;
                    ASSERT_TRUE(decodeTgaPixels(file.data(), file.size(), header, rules, picture, failure))
                        << failure.reason;
                    // Mirrored only when the file runs right to left and the rules say not to
                    // honour that; a left-to-right file looks the same under both rules.
                    expectPicture(picture, {4, 3, false, bits == 32, rightToLeft && !honoured});
                }
}

// Feeds both decoders the same cut picture under both settings of zeroFillCutShort: refused with a
// reason, or accepted with the missing pixels left at zero.
TEST(BmpTgaDecoding, ACutShortFileIsRefusedOrKeepsWhatItHas)
{
    const std::vector<std::uint8_t> fullBmp = makeBmp(4, 4, 24, false);
    const std::vector<std::uint8_t> fullTga = makeTga(4, 4, 24, false, false);
    // The stored rows end half-way through the third one (bottom rows are stored first).
    const std::size_t bmpCut = 54 + 2 * 12 + 6, tgaCut = kTgaHeaderSize + 2 * 12 + 6;
    for (const bool zeroFill : {false, true}) {
        SCOPED_TRACE(zeroFill ? "zero fill" : "refuse");
        PictureRules rules;
        rules.zeroFillCutShort = zeroFill;
        RgbaPicture bmp, tga;
        Failure bmpFailure, tgaFailure;
        BmpHeader bmpHeader;
        TgaHeader tgaHeader;
        // Only the pixel data is cut, so the header readers must still accept the file.
        ASSERT_EQ(readBmpHeader(fullBmp.data(), bmpCut, bmpHeader), BmpHeaderResult::ok);
        ASSERT_TRUE(readTgaHeader(fullTga.data(), tgaCut, tgaHeader));
        EXPECT_EQ(decodeBmpPixels(fullBmp.data(), bmpCut, bmpHeader, rules, bmp, bmpFailure), zeroFill);
        EXPECT_EQ(decodeTgaPixels(fullTga.data(), tgaCut, tgaHeader, rules, tga, tgaFailure), zeroFill);
        if (!zeroFill) {
            EXPECT_EQ(bmpFailure.reason, "BMP pixel data cut short (4 x 4, 24-bit)");
            EXPECT_EQ(tgaFailure.reason, "TGA pixel data cut short (4 x 4)");
            EXPECT_TRUE(bmp.rgba.empty());
            continue;
        }
        for (const RgbaPicture* picture : {&bmp, &tga}) {
            // 4 x 4 pixels of 4 bytes: the picture has its full size although the file ends early.
            ASSERT_EQ(picture->rgba.size(), 64u);
            const auto at = [&](int x, int y) { return &picture->rgba[static_cast<std::size_t>(y * 4 + x) * 4]; };
            EXPECT_EQ(at(3, 3)[0], channel(3, 3, 0));  // the bottom rows are there
            EXPECT_EQ(at(1, 1)[3], 255);               // the third stored row: its first two pixels
            EXPECT_EQ(at(2, 1)[3], 0);                 // and no more
            // Picture row 0 is the fourth stored row, beyond the cut, so even its alpha stays 0; a
            // decoded pixel would have 5 in red here.
            EXPECT_EQ(at(0, 0)[0], 0);
            EXPECT_EQ(at(0, 0)[3], 0);
        }
    }
}

// The key is the colour of pixel (1, 2), which no other pixel of the 3 x 3 picture shares. In the
// 24-bit file that pixel turns transparent and its neighbour stays opaque; in the 32-bit file both
// keep the alpha stored for them.
TEST(BmpTgaDecoding, TheColourKeyClearsAlphaOnlyWherePicturesHaveNoneOfTheirOwn)
{
    PictureRules rules;
    rules.colourKey = true;
    // The sums 185, 275 and 365 wrap to 185, 19 and 109, the same bytes makeTga writes.
    rules.key[0] = channel(1, 2, 0), rules.key[1] = channel(1, 2, 1), rules.key[2] = channel(1, 2, 2);
    for (const int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        const std::vector<std::uint8_t> file = makeTga(3, 3, bits, false, false);
        TgaHeader header;
        ASSERT_TRUE(readTgaHeader(file.data(), file.size(), header));
        RgbaPicture picture;
        Failure failure;
        ASSERT_TRUE(decodeTgaPixels(file.data(), file.size(), header, rules, picture, failure));
        // Byte 3 of a pixel is its alpha; the pixel index is y * width + x, here 2 * 3 + 1 = 7.
        EXPECT_EQ(picture.rgba[(2 * 3 + 1) * 4 + 3], bits == 32 ? alphaOf(1, 2) : 0);
        EXPECT_EQ(picture.rgba[(2 * 3 + 2) * 4 + 3], bits == 32 ? alphaOf(2, 2) : 255);
    }
}

// Reads the header of a BMP or TGA file and decodes its pixels.
bool decodeFile(const std::vector<std::uint8_t>& bytes, bool tga, RgbaPicture& picture, Failure& failure)
{
    // The && keeps the decoder from running on a header that was not read. In that case the result
    // is false and failure is left untouched.
    if (tga) {
        TgaHeader header;
        return readTgaHeader(bytes.data(), bytes.size(), header) &&
               decodeTgaPixels(bytes.data(), bytes.size(), header, PictureRules{}, picture, failure);
    }
    BmpHeader header;
    return readBmpHeader(bytes.data(), bytes.size(), header) == BmpHeaderResult::ok &&
           decodeBmpPixels(bytes.data(), bytes.size(), header, PictureRules{}, picture, failure);
}

// Each file starts out well formed and has one thing spoiled, so the reason expected can be put
// down to that change.
TEST(BmpTgaDecoding, HeadersThePixelsCannotFollowAreRefusedWithAReason)
{
    std::vector<std::uint8_t> rle8 = makeBmp(4, 4, 8, false);
    // Offset 30 is the compression field, whose value the message repeats as the method.
    put32(rle8, 30, 1);
    std::vector<std::uint8_t> twoBit = makeBmp(4, 4, 24, false);
    put16(twoBit, 28, 2);
    std::vector<std::uint8_t> shortPalette = makeBmp(4, 4, 8, false);
    // Keeps 100 of the palette's 1024 bytes, so the file ends before any pixel.
    shortPalette.resize(54 + 100);
    std::vector<std::uint8_t> huge = makeBmp(4, 4, 24, false);
    // Only the width field grows; the pixel data stays that of a 4 x 4 picture. The reason
    // expected is the size, not missing data, so the size has to be tested first.
    put32(huge, 18, 20000);
    std::vector<std::uint8_t> type5 = makeTga(2, 2, 24, false, false);
    type5[2] = 5;
    std::vector<std::uint8_t> runsCut = makeTga(2, 2, 24, false, false);
    runsCut[2] = 10;
    runsCut.resize(kTgaHeaderSize);
    // With its high bit clear, the first byte announces 1 + 1 = 2 literal pixels, or 6 bytes at 24
    // bits, and 3 follow.
    for (const std::uint8_t b : {0x01, 1, 2, 3}) runsCut.push_back(b);  // a packet of two pixels, one there
    const struct {
        const char* name;
        bool tga;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"run-length BMP", false, rle8, "compressed BMP (method 1) not supported"},
        {"2-bit BMP", false, twoBit, "2-bit BMP not supported"},
        {"palette cut", false, shortPalette, "BMP palette cut short"},
        {"huge BMP", false, huge, "image too large (20000 x 4)"},
        {"TGA type 5", true, type5, "TGA image type 5 not supported"},
        {"TGA runs cut", true, runsCut, "TGA run-length data cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RgbaPicture picture;
        Failure failure;
        EXPECT_FALSE(decodeFile(c.bytes, c.tga, picture, failure));
        EXPECT_EQ(failure.reason, c.reason);
        // A refusal must not leave a partly filled picture behind.
        EXPECT_TRUE(picture.rgba.empty());
    }
}

// Covers the precondition of the decoder: a null pointer is allowed only with a size of 0.
// EXPECT_DEATH runs the call in a child process and matches the text against what it writes to
// standard error.
TEST(BmpTgaDecodingDeathTest, ANullBufferWithASizeIsAProgrammingError)
{
    // Without the compiled-in check there is no such message to wait for, so the test is skipped.
    if (!kestrelExpectationsChecked()) GTEST_SKIP() << "expectations are compiled out of this build";
    BmpHeader header;
    header.width = header.height = 1;
    header.bitsPerPixel = 24;
    RgbaPicture picture;
    Failure failure;
    EXPECT_DEATH(decodeBmpPixels(nullptr, 10, header, PictureRules{}, picture, failure),
                 "programming error: pass the bytes of the picture, or a size of 0");
}

// --- The ".bmp" renaming rule -------------------------------------------------------------------

TEST(PictureNames, TheBmpRenamingRule)
{
    // The kind is judged by the last letters in any case and by the kinds the caller can read. A
    // name that ends up as BMP has its last three characters replaced, whatever they are:
    // "photo.jpeg" becomes "photo.j" + "bmp". A file part of three characters or fewer, counted
    // after the last slash or backslash, is left alone.
    constexpr unsigned all = kReadsTga | kReadsPng | kReadsJpeg;
    const struct {
        const char* name;
        unsigned kindsRead;
        PictureKind kind;
        const char* after;
    } cases[] = {
        {"tex.BMP", all, PictureKind::bmp, "tex.bmp"},
        {"tex.TGA", all, PictureKind::tga, "tex.TGA"},
        {"tex.Png", all, PictureKind::png, "tex.Png"},
        {"tex.JPG", all, PictureKind::jpeg, "tex.JPG"},
        {"photo.JpEg", all, PictureKind::jpeg, "photo.JpEg"},
        {"photo.jpeg", kReadsTga, PictureKind::bmp, "photo.jbmp"},
        {"base.png", kReadsTga, PictureKind::bmp, "base.bmp"},
        {"base.tga", kReadsTga, PictureKind::tga, "base.tga"},
        {"dir\\sub/pic.gif", all, PictureKind::bmp, "dir\\sub/pic.bmp"},
        // No ending to test or replace: read as BMP as written.
        {"", all, PictureKind::bmp, ""},
        {"ab", kReadsTga, PictureKind::bmp, "ab"},
        {"abc", kReadsTga, PictureKind::bmp, "abc"},
        {"tga", kReadsTga, PictureKind::bmp, "tga"},
        {"pics/", kReadsTga, PictureKind::bmp, "pics/"},
        {"pics\\x.y", all, PictureKind::bmp, "pics\\x.y"},
        {"pics/abcd", kReadsTga, PictureKind::bmp, "pics/abmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh string for each case, because pictureKindByName may rewrite the name it is
        // given.
        std::string name = c.name;
        EXPECT_EQ(pictureKindByName(name, c.kindsRead), c.kind);
        EXPECT_EQ(name, c.after);
    }
}

}  // namespace
