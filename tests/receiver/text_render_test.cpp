// Message settings, base pictures and text rendering, without window or network.

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "pixel_box.h"
#include "receiver_support.h"
#include "command_application.h"
#include "common/failure.h"
#include "message_settings.h"
#include "text_render.h"

using namespace receiver_test;

namespace {

// ---- Picture files made here ----

void put16(std::string& s, std::size_t at, unsigned v)
{
    // Low byte first, the order in which TGA and BMP headers hold their numbers: 60000 is 0xEA60,
    // so 0x60 goes at `at` and 0xEA behind it. The bytes must exist already; the string is not
    // grown.
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
// The same low-byte-first order over four bytes. A negative number goes in through its unsigned
// form: -4 becomes 0xFFFFFFFC and is stored as FC FF FF FF, which the negative-width case below
// relies on.
void put32(std::string& s, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

using PixelFn = std::function<void(int x, int y, unsigned char rgba[4])>;  // y = 0 is the top row

// Builds an uncompressed TGA in memory: 18 header bytes, idLength filler bytes, then the rows. The
// pixel function is always asked with y counted from the top, whichever way the rows are stored,
// so the same picture can be made in both orders. Only depth 32 writes the fourth byte; another
// depth gets three bytes a pixel.
std::string makeTga(int side, int depth, const PixelFn& pixel, bool topDown = false, int idLength = 0)
{
    std::string s(18, '\0');
    s[0] = static_cast<char>(idLength);
    // Type 2 is uncompressed true colour. The refusal test overwrites this byte with 10, the
    // run-length type, to get a file that must not be decoded.
    s[2] = 2;
    put16(s, 12, static_cast<unsigned>(side));
    put16(s, 14, static_cast<unsigned>(side));
    s[16] = static_cast<char>(depth);
    // Bit 0x20 of the descriptor says that the first stored row is the top one. It has to agree
    // with the row order chosen in the loop below, or the picture would come out upside down.
    s[17] = static_cast<char>(topDown ? 0x20 : 0);
    // The ID field lies between header and pixels. A decoder that did not skip it would read the
    // filler as pixels and shift the whole picture.
    s += std::string(static_cast<std::size_t>(idLength), 'i');
    for (int row = 0; row < side; ++row) {
        // Stored bottom-up unless topDown is set: with side 32, row 0 of the file is then y = 31,
        // the bottom of the picture.
        const int y = topDown ? row : side - 1 - row;
        for (int x = 0; x < side; ++x) {
            unsigned char p[4];
            pixel(x, y, p);
            // Both formats store blue first, so p[2] goes out before p[1] and p[0].
            s += static_cast<char>(p[2]);
            s += static_cast<char>(p[1]);
            s += static_cast<char>(p[0]);
            if (depth == 32) s += static_cast<char>(p[3]);
        }
    }
    return s;
}

// Builds a 24-bit BMP: 14 bytes of file header, 40 of info header, then the rows from the bottom
// up. The alpha the pixel function gives is dropped, as the format has no room for it here.
std::string makeBmp(int side, const PixelFn& pixel)
{
    // BMP rows are padded to a multiple of four bytes: side 5 needs 15 bytes, and (15 + 3) & ~3
    // gives 16. Sides that are multiples of 4, such as 32 or 64, need no padding.
    const std::size_t rowBytes = (static_cast<std::size_t>(side) * 3 + 3) & ~std::size_t{3};
    std::string s(54, '\0');
    s[0] = 'B';
    s[1] = 'M';
    put32(s, 2, static_cast<std::uint32_t>(54 + rowBytes * static_cast<std::size_t>(side)));
    // Offset of the first pixel byte, just behind both headers. The overlapping case below puts 10
    // here, which points into the headers themselves.
    put32(s, 10, 54);
    put32(s, 14, 40);
    put32(s, 18, static_cast<std::uint32_t>(side));
    // A positive height means that the rows are stored bottom-up, which is how the loop below
    // writes them.
    put32(s, 22, static_cast<std::uint32_t>(side));
    put16(s, 26, 1);
    put16(s, 28, 24);
    for (int row = 0; row < side; ++row) {
        const int y = side - 1 - row;
        std::string line;
        for (int x = 0; x < side; ++x) {
            unsigned char p[4];
            pixel(x, y, p);
            line += static_cast<char>(p[2]);
            line += static_cast<char>(p[1]);
            line += static_cast<char>(p[0]);
        }
        line.resize(rowBytes, '\0');
        s += line;
    }
    return s;
}

// The colour is captured by value, so the returned function stays usable after this call has
// ended. The alpha matters only to a 32-bit TGA; the other files made here do not store it.
PixelFn solid(unsigned char r, unsigned char g, unsigned char b, unsigned char a = 255)
{
    return [=](int, int, unsigned char p[4]) {
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = a;
    };
}

// Decodes from memory with the colour key off unless asked for. The failure's text is dropped
// here, so tests using this helper check only the result and the image.
bool decode(const std::string& bytes, bool tga, BaseImage& out, bool key = false, int r = 0, int g = 0, int b = 0)
{
    Failure failure;
    return decodeBaseImage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), tga, key, r, g, b, out,
                           failure);
}

// Gives the four bytes of one pixel in a square picture, row 0 at the top. On a side of 128, pixel
// (5, 5) starts at byte (5 * 128 + 5) * 4 = 2580. Nothing is checked against the size, so x and y
// must be below side, and the pointer is good only while the vector is unchanged.
const unsigned char* px(const std::vector<unsigned char>& rgba, int side, int x, int y)
{
    return rgba.data() +
           (static_cast<std::size_t>(y) * static_cast<std::size_t>(side) + static_cast<std::size_t>(x)) * 4;
}

// Bounding box of the pixels whose alpha is 255 and colour is (r, g, b).
PixelBox inkBox(const std::vector<unsigned char>& rgba, int side, unsigned char r = 0, unsigned char g = 0,
                unsigned char b = 0)
{
    PixelBox box;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const unsigned char* p = px(rgba, side, x, y);
            // An exact match, alpha included. Transparent black has the colour of black letters
            // but alpha 0, so an empty square counts no ink for the default colour.
            if (p[3] == 255 && p[0] == r && p[1] == g && p[2] == b) box.add(x, y);
        }
    return box;
}

// Google Test makes a new fixture for each test, so every test starts with its own folder and
// empty settings. A test calls load first; render then works on the ms that load filled, and so
// does any CommandApplication built on the same ms, which is why a change made through one shows
// in the other.
class MessageFixture : public ::testing::Test {
protected:
    // Writes the text as a settings file and loads it. The ASSERT leaves only this function when
    // loading fails; the calling test goes on. The path is kept because later steps build a viewer
    // state from the same file.
    void load(const std::string& ini)
    {
        path = dir.write("Kestrel.ini", ini);
        Failure failure;
        ASSERT_TRUE(loadMessageSettings(SettingsFile::fromPath(path), path, ms, failure)) << failure.reason;
    }
    // Renders through the settings of the fixture and returns a copy of the pixels, while the
    // complete result stays in last for tests that need its side. The check is an EXPECT because
    // an ASSERT cannot be used in a function that returns a value.
    std::vector<unsigned char> render(int marker, int base, const std::string& text)
    {
        std::optional<RenderedText> rendered = renderMessageText(ms, marker, base, text);
        EXPECT_TRUE(rendered);
        // A refused rendering replaces last with an empty result, so a test never reads the
        // picture of an earlier call by mistake.
        last = rendered ? std::move(*rendered) : RenderedText{};
        return last.pixels;
    }
    ScratchDir dir;
    std::string path;
    MessageSettings ms;
    RenderedText last;  // what render gave last
};

// ---- Settings and pictures ----

TEST_F(MessageFixture, BasesWithoutPicturesAreTransparentSquaresOf256)
{
    load("[MARKER]\nNUM=2\n[MESSAGE]\nNUM=2\n");
    EXPECT_EQ(ms.renderSize, 256);
    ASSERT_EQ(ms.bases.size(), 2u);
    for (const MessageBase& b : ms.bases) {
        EXPECT_TRUE(b.pixels.empty());
        EXPECT_EQ(b.textureSize, 256);
        // The byte size is that of the square the base would fill, 256 * 256 * 4 = 262144,
        // although the base holds no pixels at all.
        EXPECT_EQ(b.byteSize, 256 * 256 * 4);
        EXPECT_EQ(b.displaySize, 10.0);
        EXPECT_EQ(b.position[0], 10.0);
        EXPECT_EQ(b.position[1], 10.0);
        EXPECT_EQ(b.position[2], 10.0);
    }
    ASSERT_EQ(ms.styles.size(), 2u);
    EXPECT_EQ(ms.styles[1].font.height, 10);
    EXPECT_EQ(ms.styles[1].font.weight, 400);
    EXPECT_EQ(ms.styles[1].font.charSet, 128);
    // The face name is compared as CP932 bytes, the encoding the font record holds it in, and not
    // as the UTF-8 of this source.
    EXPECT_EQ(std::string(ms.styles[1].font.faceName), cp932("ＭＳ 明朝"));
    EXPECT_EQ(ms.renderer.renderSize, 256);
}

TEST_F(MessageFixture, MissingCountsRefuseTheSettings)
{
    // The first case lacks both counts and expects the marker message, so the marker count has to
    // be checked before the message count. The last one has to be refused by its number, before
    // tables of that size are made.
    const struct {
        const char* ini;
        const char* why;  // after "[SECTION] KEY"; PATH stands for the file
    } cases[] = {
        {"", "[MARKER] NUM is missing in PATH; at least 1 marker is needed"},
        {"[MARKER]\nNUM=1\n",
         "[MESSAGE] NUM is missing in PATH; at least 1 message base is needed, even when no text is shown"},
        {"[MESSAGE]\nNUM=1\n", "[MARKER] NUM is missing in PATH; at least 1 marker is needed"},
        {"[MARKER]\nNUM=1\n[MESSAGE]\nNUM=0\n",
         "[MESSAGE] NUM is 0 in PATH; at least 1 message base is needed, even when no text is shown"},
        {"[MARKER]\nNUM=1\n[MESSAGE]\nNUM=2000000000\n",
         "[MESSAGE] NUM is 2000000000 in PATH; at most 10000 message bases can be used"},
    };
    for (const auto& c : cases) {
        MessageSettings m;
        Failure failure;
        const std::string file = dir.write("Kestrel.ini", c.ini);
        EXPECT_FALSE(loadMessageSettings(SettingsFile::fromPath(file), file, m, failure)) << c.ini;
        std::string expected = c.why;
        // The scratch file's path is known only at run time, so it takes the place of the four
        // letters PATH. Each expected text must hold that word: find would otherwise return npos
        // and replace would throw.
        expected.replace(expected.find("PATH"), 4, file);
        EXPECT_EQ(failure.reason, expected) << c.ini;
        EXPECT_EQ(failure.name, file);
    }
}

TEST_F(MessageFixture, APictureThatCannotBeOpenedIsNamed)
{
    // The capture has to start before load, because the lines about the pictures are written while
    // the settings are being loaded.
    testing::internal::CaptureStdout();
    // Loading still succeeds: a missing picture costs the base only its picture. The .png name is
    // read as .bmp, so its line gives both names, while the .tga name is used as written and
    // appears once.
    load("[MARKER]\nNUM=1\n[MESSAGE]\nNUM=2\nFILE_MSGBASE1=" + dir.file("gone.png") +
         "\nFILE_MSGBASE2=" + dir.file("gone.tga") + "\n");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "message base picture " + dir.file("gone.bmp") + " (read for " + dir.file("gone.png") +
                       ") cannot be opened: No such file or directory; the base has no picture\n"
                       "message base picture " +
                       dir.file("gone.tga") +
                       " cannot be opened: No such file or directory; the base has no picture\n");
    EXPECT_TRUE(ms.bases[0].pixels.empty());
    EXPECT_EQ(ms.bases[0].textureSize, 256);
}

TEST_F(MessageFixture, PictureSidesGiveRenderSizeAndPngNamesReadTheBmp)
{
    // The settings name small.png but only small.bmp exists, so the base gets its pixels only if
    // the ending is replaced before the file is opened. The second name, with its ending in
    // capitals, must still be taken for a TGA.
    dir.write("small.bmp", makeBmp(128, solid(10, 20, 30)));
    dir.write("big.TGA", makeTga(256, 24, solid(40, 50, 60)));
    load("[MARKER]\nNUM=1\n[MESSAGE]\nNUM=3\nFILE_MSGBASE1=" + dir.file("small.png") +
         "\nFILE_MSGBASE2=" + dir.file("big.TGA") + "\nSIZE2=7.5\nTRANS_Z2=-4\n");
    // The sides are 128, 256 and, for the base without a picture, 256. The shared render size has
    // to cover the largest, while each base keeps its own side.
    EXPECT_EQ(ms.renderSize, 256);
    EXPECT_EQ(ms.bases[0].textureSize, 128);
    EXPECT_EQ(ms.bases[0].byteSize, 128 * 128 * 4);
    EXPECT_EQ(px(ms.bases[0].pixels, 128, 5, 5)[0], 10);
    EXPECT_EQ(ms.bases[1].textureSize, 256);
    // Index 2 is blue, the 60 of (40, 50, 60). The file stores blue first, so this shows that the
    // decoder puts the channels into red, green, blue order.
    EXPECT_EQ(px(ms.bases[1].pixels, 256, 0, 0)[2], 60);
    // The keys count from 1 and the vector from 0: SIZE2 and TRANS_Z2 belong to bases[1].
    EXPECT_EQ(ms.bases[1].displaySize, 7.5);
    EXPECT_EQ(ms.bases[1].position[2], -4.0);
    EXPECT_EQ(ms.bases[2].textureSize, 256);
    EXPECT_TRUE(ms.bases[2].pixels.empty());
}

TEST_F(MessageFixture, AnUpperCaseBmpEndingFindsItsFile)
{
    // File names are case-sensitive on Linux. Only BASE.BMP exists, so a loader that rewrote the
    // ending as a lower-case bmp would not find it.
    dir.write("BASE.BMP", makeBmp(64, solid(70, 80, 90)));
    load("[MARKER]\nNUM=1\n[MESSAGE]\nNUM=1\nFILE_MSGBASE1=" + dir.file("BASE.BMP") + "\n");
    EXPECT_EQ(ms.bases[0].textureSize, 64);
    ASSERT_FALSE(ms.bases[0].pixels.empty());
    EXPECT_EQ(px(ms.bases[0].pixels, 64, 3, 3)[1], 80);
}

TEST(BaseImage, RowsComeOutTopFirstWithColourKeyAndTgaAlpha)
{
    // Top half red, bottom half pure green; a 32-bit TGA carries alpha 77 everywhere.
    const PixelFn halves = [](int, int y, unsigned char p[4]) {
        // The two halves differ in colour, so a decoder that left bottom-up rows in file order
        // would show green where red is expected.
        p[0] = y < 16 ? 255 : 0;
        p[1] = y < 16 ? 0 : 255;
        p[2] = 0;
        p[3] = 77;
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool tga;
        bool key;
        unsigned char topAlpha, bottomAlpha;
    } cases[] = {
        {"bmp, green keyed", makeBmp(32, halves), false, true, 255, 0},
        {"bmp, key off", makeBmp(32, halves), false, false, 255, 255},
        {"tga 24, green keyed", makeTga(32, 24, halves), true, true, 255, 0},
        {"tga 24 top-down with id field", makeTga(32, 24, halves, true, 5), true, true, 255, 0},
        {"tga 32 keeps its alpha", makeTga(32, 32, halves), true, true, 77, 77},
    };
    // The key is pure green in every case, so the key flag alone decides whether it is used.
    // Keyed, the bottom half goes to alpha 0. The 32-bit TGA keeps its stored 77 in both halves,
    // although the key is on and the lower half has exactly the key colour.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BaseImage image;
        ASSERT_TRUE(decode(c.bytes, c.tga, image, c.key, 0, 255, 0));
        ASSERT_EQ(image.side, 32);
        // Row 2 lies in the top half and row 30 in the bottom half, both well away from the border
        // at row 16.
        EXPECT_EQ(px(image.pixels, 32, 3, 2)[0], 255);
        EXPECT_EQ(px(image.pixels, 32, 3, 2)[3], c.topAlpha);
        EXPECT_EQ(px(image.pixels, 32, 3, 30)[1], 255);
        EXPECT_EQ(px(image.pixels, 32, 3, 30)[3], c.bottomAlpha);
    }
}

TEST(BaseImage, BrokenFilesAreRefusedOrZeroFilledNeverOverrun)
{
    // Each variant starts as a valid 4 x 4 file and has only the named header fields damaged, so a
    // refusal can be put down to that field. Here a few dozen bytes of pixels claim a side of
    // 60000.
    std::string hugeTga = makeTga(4, 24, solid(1, 2, 3));
    put16(hugeTga, 12, 60000);
    put16(hugeTga, 14, 60000);
    std::string rleTga = makeTga(4, 24, solid(1, 2, 3));
    // Type 10 is run-length coded true colour. Its data are packets, which would give a wrong
    // picture if they were read as plain pixels.
    rleTga[2] = 10;
    std::string zeroTga = makeTga(4, 24, solid(1, 2, 3));
    put16(zeroTga, 12, 0);
    std::string oblongTga = makeTga(4, 24, solid(1, 2, 3));
    // Width 4 and height 8: bases are squares with one side for both directions, so a picture with
    // unequal sides is refused.
    put16(oblongTga, 14, 8);
    std::string hugeBmp = makeBmp(4, solid(1, 2, 3));
    // The largest signed 32-bit number on both sides. Their product does not fit in 32 bits, so a
    // size worked out in that width would wrap round to something that looks acceptable.
    put32(hugeBmp, 18, 0x7FFFFFFF);
    put32(hugeBmp, 22, 0x7FFFFFFF);
    std::string negativeBmp = makeBmp(4, solid(1, 2, 3));
    put32(negativeBmp, 18, static_cast<std::uint32_t>(-4));
    std::string packedBmp = makeBmp(4, solid(1, 2, 3));
    // Offset 30 holds the compression method, and 0 is the only value for plain rows in this
    // 24-bit layout.
    put32(packedBmp, 30, 1);
    std::string overlapBmp = makeBmp(4, solid(1, 2, 3));
    put32(overlapBmp, 10, 10);
    std::string notBmp = makeBmp(4, solid(1, 2, 3));
    notBmp[0] = 'X';
    struct Case {
        const char* name;
        std::string bytes;
        bool tga;
    } refused[] = {
        {"empty tga", "", true},
        {"empty bmp", "", false},
        {"short tga", "0123456789", true},
        {"short bmp", "BM01234567", false},
        {"huge tga", hugeTga, true},
        {"rle tga", rleTga, true},
        {"zero tga", zeroTga, true},
        {"oblong tga", oblongTga, true},
        {"huge bmp", hugeBmp, false},
        {"negative bmp", negativeBmp, false},
        {"compressed bmp", packedBmp, false},
        {"overlapping bmp", overlapBmp, false},
        {"not a bmp", notBmp, false},
        {"text as bmp", "hello, this is not a picture at all, but it is long enough to hold headers", false},
    };
    for (const Case& c : refused) {
        BaseImage image;
        // A refusal must also leave the image without pixels, so that a caller cannot go on with
        // half a picture.
        EXPECT_FALSE(decode(c.bytes, c.tga, image)) << c.name;
        EXPECT_TRUE(image.pixels.empty()) << c.name;
    }

    // A file cut short keeps what it has; the missing pixels are transparent black.
    for (const bool tga : {true, false}) {
        std::string bytes = tga ? makeTga(64, 24, solid(9, 9, 9)) : makeBmp(64, solid(9, 9, 9));
        // For the TGA this keeps 6153 of 12306 bytes. Less the 18 header bytes that is 6135, or 31
        // full rows of 192 bytes and part of the next. Rows are stored bottom-up, so y = 63 is
        // there and y = 0 is not. The BMP, with 54 header bytes, is cut at nearly the same place.
        bytes.resize(bytes.size() / 2);
        BaseImage image;
        ASSERT_TRUE(decode(bytes, tga, image));
        EXPECT_EQ(px(image.pixels, 64, 10, 63)[3], 255);  // stored first: the bottom rows
        EXPECT_EQ(px(image.pixels, 64, 10, 0)[3], 0);
        EXPECT_EQ(px(image.pixels, 64, 10, 0)[0], 0);
    }

    // Random bytes behind valid and broken headers.
    std::mt19937 rng(7);
    // Odd rounds make a TGA and even ones a BMP, and the same parity later tells the decoder which
    // format to expect. The generator has a fixed seed, so a failing round comes back on the next
    // run.
    for (int i = 0; i < 3000; ++i) {
        std::string bytes = (i % 2 ? makeTga(8, 32, solid(1, 2, 3)) : makeBmp(8, solid(1, 2, 3)));
        // The length runs from nothing to 20 bytes more than the whole file, so cuts inside the
        // header and trailing extra bytes both occur.
        bytes.resize(std::uniform_int_distribution<std::size_t>(0, bytes.size() + 20)(rng), '\x55');
        // Up to four bytes among the first 61 are changed, which covers the 18-byte TGA header and
        // the 54-byte BMP header. An empty file is skipped, since size() - 1 would wrap round
        // there.
        for (int k = 0; k < 4 && !bytes.empty(); ++k)
            bytes[std::uniform_int_distribution<std::size_t>(0, std::min<std::size_t>(bytes.size() - 1, 60))(rng)] =
                static_cast<char>(rng());
        BaseImage image;
        // Either answer is accepted for a damaged file. What must hold after a success is that the
        // buffer fits the reported side exactly and that the side stays within the limit.
        if (decode(bytes, i % 2 != 0, image)) {
            EXPECT_EQ(image.pixels.size(), static_cast<std::size_t>(image.side) * image.side * 4);
            EXPECT_LE(image.side, kMaxBaseImageSide);
        }
    }
}

TEST(BaseImage, MissingFileAndBrokenOneAreNamed)
{
    ScratchDir dir;
    std::string missing = dir.file("none.bmp");
    BaseImage image;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(readBaseImage(missing, false, 0, 0, 0, image));
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "message base picture " + missing + " cannot be opened: No such file or directory; the base has no picture\n");

    // The file exists as junk.bmp but is asked for as junk.jpg. The reader takes the name by
    // reference and changes its ending, so afterwards the variable holds the name that was really
    // opened, and the message names it too.
    dir.write("junk.bmp", "not a picture");
    std::string junk = dir.file("junk.jpg");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(readBaseImage(junk, false, 0, 0, 0, image));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(junk, dir.file("junk.bmp"));
    EXPECT_NE(out.find("junk.bmp"), std::string::npos) << out;

    // Two characters are fewer than an ending has, so code that looks at the last few characters
    // must not reach in front of the string.
    std::string shortName = "ab";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(readBaseImage(shortName, false, 0, 0, 0, image));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("message base picture ab cannot be opened"),
              std::string::npos);
}

// A name without an ending keeps its folder: nothing of it is made into "bmp".
TEST(BaseImage, NamesWithoutAnEndingAreReadAsWritten)
{
    ScratchDir dir;
    for (const std::string& written : {dir.path() + "/", dir.file("abc"), dir.path() + "/sub\\x.y"}) {
        // A copy, because the reader may rewrite the name it is given; the original is needed for
        // the comparison afterwards.
        std::string name = written;
        BaseImage image;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(readBaseImage(name, false, 0, 0, 0, image));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(name, written);
        // rfind with position 0 can match only at the very start, so this asks whether the output
        // begins with the expected words.
        EXPECT_EQ(out.rfind("message base picture " + written + " ", 0), 0u) << out;
    }
}

// ---- Fonts ----

TEST_F(MessageFixture, JapaneseFaceNamesFindTheJapaneseFaces)
{
    // Fonts are made through ms.renderer, which has to be set up by loading the settings before
    // the first handle is asked for.
    load("[MARKER]\nNUM=1\n[MESSAGE]\nNUM=1\n");
    struct Case {
        const char* faceUtf8;
        const char* family;
    } cases[] = {
        {"ＭＳ 明朝", "IPAMincho"}, {"MS Mincho", "IPAMincho"},        {"ＭＳ ゴシック", "IPAGothic"},
        {"MS Gothic", "IPAGothic"}, {"ＭＳ Ｐゴシック", "IPAPGothic"}, {"IPAGothic", "IPAGothic"},
    };
    for (const Case& c : cases) {
        FontRecord font;
        setFaceName(font, cp932(c.faceUtf8));
        FontHandlePtr handle = createFontHandle(ms.renderer, font);
        ASSERT_TRUE(handle) << c.faceUtf8;
        // The full-width Japanese spelling and the Latin one of the same face must lead to the
        // same installed family.
        EXPECT_EQ(describeFontHandle(*handle).family, c.family) << c.faceUtf8;
    }
    // An installed face without Japanese letters gives way to a Japanese one.
    FontRecord latin;
    setFaceName(latin, "DejaVu Sans");
    FontHandlePtr handle = createFontHandle(ms.renderer, latin);
    ASSERT_TRUE(handle);
    EXPECT_NE(describeFontHandle(*handle).family, "DejaVu Sans");
    EXPECT_NE(describeFontHandle(*handle).family.find("IPA"), std::string::npos) << describeFontHandle(*handle).family;
}

// The font file of a family as fontconfig finds it now ("" when none).
std::string fontFileOf(const char* family)
{
    // Asks fontconfig for the best match after the usual substitutions. It answers with the
    // nearest font even when the family is not installed, so the matched family is compared with
    // the one asked for and a mere substitute gives an empty string.
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    std::string file;
    FcChar8* name = nullptr;
    FcChar8* matched = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &name) == FcResultMatch &&
        FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch &&
        std::strcmp(reinterpret_cast<const char*>(matched), family) == 0)
        file = reinterpret_cast<const char*>(name);
    if (match) FcPatternDestroy(match);
    // The name belongs to the match pattern, which is why it was copied into a std::string before
    // the pattern was destroyed.
    return file;
}

TEST_F(MessageFixture, AFaceThatCannotBeMadeLeavesThePreviousFontInUse)
{
    // The renderer starts fontconfig at its first font, with the machine's own set.
    load("[MARKER]\nNUM=1\n[MESSAGE]\nNUM=1\nFONT_NAME=IPAMincho\nFONT_SIZE=40\n");
    // This picture is the yardstick. Once the face can no longer be made, the same text must come
    // out with exactly these pixels, which shows that the earlier Mincho font is still the one in
    // use.
    const auto inMincho = render(0, 0, cp932("あ"));
    const std::string mincho = fontFileOf("IPAMincho");
    const std::string gothic = fontFileOf("IPAGothic");
    ASSERT_FALSE(mincho.empty());
    ASSERT_FALSE(gothic.empty());
    // A font set of Mincho and a copy of Gothic whose file is then taken away: fontconfig still
    // names the file, which can no longer be opened.
    const std::string copy = dir.file("gothic-copy.ttf");
    // The copy lies in the scratch folder, so it can be deleted without touching the installed
    // font.
    std::filesystem::copy_file(gothic, copy);
    const std::string xml = "<?xml version=\"1.0\"?><fontconfig><dir>" +
                            std::filesystem::canonical(mincho).parent_path().string() + "</dir><dir>" + dir.path() +
                            "</dir><cachedir>" + dir.file("cache") + "</cachedir></fontconfig>";
    // With a null argument this takes a reference to the current configuration, which keeps it
    // alive while the test's own one is in force.
    FcConfig* previous = FcConfigReference(nullptr);
    FcConfig* config = FcConfigCreate();
    ASSERT_TRUE(FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcTrue));
    ASSERT_TRUE(FcConfigBuildFonts(config));
    ASSERT_TRUE(FcConfigSetCurrent(config));
    FcConfigDestroy(config);  // the current configuration keeps its own reference

    // The file goes only after the font set was built. Removed any earlier, it would not be
    // listed, and the case of a listed font that fails to open would not arise.
    std::filesystem::remove(copy);
    setFaceName(ms.styles[0].font, "IPAGothic");
    // Dropping the handle makes the next rendering try to create the font anew from the changed
    // record; with the old handle in place the new face name would not be tried.
    ms.styles[0].fontHandle.reset();
    {
        FontHandlePtr h = createFontHandle(ms.renderer, ms.styles[0].font);
        EXPECT_FALSE(h) << "the Gothic file should be gone: "
                        << (h ? describeFontHandle(*h).family + " " + describeFontHandle(*h).file : "");
    }
    EXPECT_EQ(render(0, 0, cp932("あ")), inMincho);

    // Puts the process-wide font set back for the tests that follow, then gives up the reference
    // taken with FcConfigReference.
    FcConfigSetCurrent(previous);
    FcConfigDestroy(previous);
}

TEST_F(MessageFixture, FontHeightFollowsTheRecordRules)
{
    load("[MARKER]\nNUM=1\n[MESSAGE]\nNUM=1\n");
    FontRecord font;
    setFaceName(font, "MS Mincho");
    font.height = 40;  // cell height
    FontMatch cell = describeFontHandle(*createFontHandle(ms.renderer, font));
    // A positive height is that of the whole cell, ascent plus descent. Both are whole pixels, so
    // their sum may miss 40 by one.
    EXPECT_NEAR(cell.ascent + cell.descent, 40, 1);
    font.height = -40;  // character height
    FontMatch character = describeFontHandle(*createFontHandle(ms.renderer, font));
    // A negative height gives the em itself, so it is met exactly. The cell of this face is taller
    // than its em, hence the larger ascent plus descent than with +40.
    EXPECT_EQ(character.pixelSize, 40);
    EXPECT_GT(character.ascent + character.descent, cell.ascent + cell.descent);
    font.height = 0;
    EXPECT_GT(describeFontHandle(*createFontHandle(ms.renderer, font)).pixelSize, 0);
    font.height = 700;
    font.weight = 700;
    FontMatch bold = describeFontHandle(*createFontHandle(ms.renderer, font));
    EXPECT_TRUE(bold.synthesisedBold);  // the IPA faces have no bold
}

TEST(FaceName, LongNamesAreCutTo31BytesWithoutSplittingACharacter)
{
    FontRecord font;
    setFaceName(font, std::string(40, 'x'));
    EXPECT_EQ(std::strlen(font.faceName), 31u);
    // 29 ASCII bytes then a two-byte character: 31 bytes fit exactly.
    setFaceName(font, std::string(29, 'a') + cp932("明") + "zz");
    // 29 + 2 = 31 bytes, so the character is kept whole and the two letters behind it are dropped.
    EXPECT_EQ(std::string(font.faceName), std::string(29, 'a') + cp932("明"));
    // 30 ASCII bytes then a two-byte character: the character does not fit whole.
    setFaceName(font, std::string(30, 'a') + cp932("明"));
    // 30 + 2 = 32 bytes is one too many. Cutting at 31 would leave the first byte of the character
    // alone, so the name ends after the 30 letters.
    EXPECT_EQ(std::string(font.faceName), std::string(30, 'a'));
    // The length is given explicitly so that the string really contains the NUL; the name must end
    // in front of it.
    setFaceName(font, std::string("ab\0cd", 5));
    EXPECT_EQ(std::string(font.faceName), "ab");
}

// ---- Rendering ----

TEST_F(MessageFixture, JapaneseLineIsBlackOnATransparentSquareCentredBothWays)
{
    load("[MARKER]\nNUM=1\n[MESSAGE]\nNUM=1\nFONT_SIZE=40\n");
    const auto rgba = render(0, 0, cp932("こんにちは"));
    ASSERT_EQ(last.side, 256);
    const PixelBox ink = inkBox(rgba, 256);
    EXPECT_GT(ink.count, 200);
    // Every pixel is either a black letter pixel or fully transparent.
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        const bool letter = rgba[i + 3] == 255 && rgba[i] == 0 && rgba[i + 1] == 0 && rgba[i + 2] == 0;
        const bool clear = rgba[i + 3] == 0 && rgba[i] == 0;
        ASSERT_TRUE(letter || clear) << "pixel " << i / 4;
    }
    // Five full-width characters of a 40-pixel cell: about 5 x 35 pixels wide.
    EXPECT_GT(ink.width(), 120);
    EXPECT_LT(ink.width(), 200);
    // The columns run from 0 to 255, so a centred line has left + right = 255, for example 40 and
    // 215. The slack allows for the blank margins inside the first and last characters.
    EXPECT_NEAR(ink.left + ink.right, 255, 8);  // same margin on both sides
    const FontMatch m = describeFontHandle(*ms.styles[0].fontHandle);
    EXPECT_EQ(m.family, "IPAMincho");
    // The cell is centred and not the ink. A cell of 40 pixels starts at (256 - 40) / 2 = 108, and
    // all the ink has to lie between there and the cell's lower edge.
    const int cellTop = (256 - (m.ascent + m.descent)) / 2;
    EXPECT_GE(ink.top, cellTop);
    EXPECT_LE(ink.bottom, cellTop + m.ascent + m.descent);
    EXPECT_NEAR(ink.top + ink.bottom, 255, 12);
}

TEST_F(MessageFixture, LettersAreNeitherFlippedNorMirrored)
{
    load("[MARKER]\nNUM=1\n[MESSAGE]\nNUM=1\nFONT_NAME=IPAGothic\nFONT_SIZE=60\n");
    const auto rgba = render(0, 0, "L");
    const PixelBox ink = inkBox(rgba, 256);
    ASSERT_GT(ink.count, 50);
    // Looks at alpha alone, which is enough because this base has no picture and is transparent
    // wherever there is no letter.
    auto inkAt = [&](int x, int y) { return px(rgba, 256, x, y)[3] == 255 ? 1 : 0; };
    int leftColumn = 0, rightColumn = 0, topRow = 0, bottomRow = 0;
    for (int y = ink.top; y <= ink.bottom; ++y) {
        // Counted one pixel in from each edge of the ink, so that an uneven outermost column or
        // row does not decide the result. Mirrored, the full column would be on the right;
        // flipped, the full row would be at the top.
        leftColumn += inkAt(ink.left + 1, y);
        rightColumn += inkAt(ink.right - 1, y);
    }
    for (int x = ink.left; x <= ink.right; ++x) {
        topRow += inkAt(x, ink.top + 1);
        bottomRow += inkAt(x, ink.bottom - 1);
    }
    // An L: its stem runs down the left side and its foot along the bottom.
    EXPECT_GT(leftColumn, 2 * rightColumn);
    EXPECT_GT(bottomRow, 2 * topRow);
}

TEST_F(MessageFixture, WideTextIsCutAtTheSquareAndLineFeedsStayOnOneLine)
{
    load("[MARKER]\nNUM=1\n[MESSAGE]\nNUM=1\nFONT_SIZE=40\n");
    std::string wide;
    for (int i = 0; i < 30; ++i) wide += cp932("あ");
    const PixelBox cut = inkBox(render(0, 0, wide), 256);
    // The line is centred before it is cut, so it runs over on both sides and its ink reaches
    // close to both edges.
    EXPECT_LE(cut.left, 4);
    EXPECT_GE(cut.right, 251);
    // Less than two cells of 40 pixels: the surplus is cut off and not wrapped into a second line.
    EXPECT_LT(cut.height(), 45);

    const auto oneLine = render(0, 0, "AB\nCD");
    EXPECT_EQ(oneLine, render(0, 0, "ABCD"));
    // Bytes that are no CP932 character do not stop the rendering.
    EXPECT_GT(inkBox(render(0, 0, "\xff\x81\x82"), 256).count, 0);
    // The text ends at an embedded NUL.
    EXPECT_EQ(render(0, 0, std::string("AB\0CD", 5)), render(0, 0, "AB"));
}

TEST_F(MessageFixture, ATextCutAtItsBaseIsReportedOnce)
{
    load("[MARKER]\nNUM=2\n[MESSAGE]\nNUM=1\nFONT_SIZE=40\n");
    std::string wide;
    for (int i = 0; i < 30; ++i) wide += cp932("あ");
    const struct {
        int marker;
        std::string text;
        // Texts that fit and texts that do not take turns, on both markers. Each output is
        // captured separately, so a line must belong to the text just shown and must not come back
        // with the next one.
        bool cut;
    } cases[] = {{0, "ABC", false}, {1, wide, true}, {0, cp932("こんにちは"), false}, {0, std::string(60, 'W'), true}};
    auto state = makeState(path);
    CommandApplication handler(state->shared, ms);
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(handler.showMessageText(c.marker, 0, c.text));
        const std::string out = testing::internal::GetCapturedStdout();
        if (!c.cut) {
            EXPECT_EQ(out, "") << c.text;
            continue;
        }
        // The indices count from 0 and the message from 1: marker 1 is written as marker 2, and
        // base 0 as base 1. The measured size depends on the font, so the pattern leaves those
        // numbers open.
        const std::regex line("text on marker " + std::to_string(c.marker + 1) +
                              " is [0-9]+ x [0-9]+ pixels, larger than its base 1 \\(256 x 256\\): it was cut at "
                              "the base's edges\n");
        // regex_match has to cover the whole output, so a second line or a repeated one fails
        // here.
        EXPECT_TRUE(std::regex_match(out, line)) << out;
    }
}

TEST_F(MessageFixture, TextOverAColourKeyedPictureStaysInvisibleWhereThePictureIsTransparent)
{
    // Left half magenta (the key), right half opaque blue.
    dir.write("base.bmp", makeBmp(256, [](int x, int, unsigned char p[4]) {
                  p[0] = x < 128 ? 255 : 0;
                  p[1] = 0;
                  p[2] = 255;
                  p[3] = 255;
              }));
    load(
        "[MARKER]\nNUM=1\n[MESSAGE]\nNUM=1\nUSE_ALPHA1=1\nALPHA_R1=255\nALPHA_G1=0\nALPHA_B1=255\nFONT_SIZE=60\n"
        "FILE_MSGBASE1=" +
        dir.file("base.bmp") + "\n");
    // Yellow differs from both magenta and blue, so each ink pixel can be told from the picture by
    // its colour.
    ms.styles[0].colour[0] = 255;  // yellow text
    ms.styles[0].colour[1] = 255;
    ms.styles[0].colour[2] = 0;
    // Six wide characters in a 60-pixel cell fill the square from edge to edge, so the text lies
    // over the transparent half as well as the opaque one.
    const auto rgba = render(0, 0, cp932("ああああああ"));
    int rightInk = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const unsigned char* p = px(rgba, 256, x, y);
            if (x < 128) {
                // Ink keeps the alpha of the picture beneath it, so letters over the keyed half
                // stay at 0 whatever their colour. On the other half the alpha must remain 255.
                ASSERT_EQ(p[3], 0) << x << "," << y;
            } else {
                ASSERT_EQ(p[3], 255);
                rightInk += p[0] == 255 && p[1] == 255 && p[2] == 0;
            }
        }
    EXPECT_GT(rightInk, 100);
    // 10SG/000 / shows the picture alone.
    EXPECT_EQ(render(0, 0, ""), ms.bases[0].pixels);
}

TEST_F(MessageFixture, TwoMarkersOnOneBaseKeepTheirOwnPixels)
{
    load("[MARKER]\nNUM=2\n[MESSAGE]\nNUM=1\nFONT_SIZE=40\n");
    auto state = makeState(path);
    CommandApplication handler(state->shared, ms);
    ASSERT_TRUE(handler.showMessageText(0, 0, "first"));
    // A copy is needed: a reference would follow the table and could not show whether the second
    // text had changed the first marker's pixels.
    const std::vector<unsigned char> first = state->shared.markerTexts[0].pixels;
    ASSERT_TRUE(handler.showMessageText(1, 0, "second"));
    EXPECT_EQ(state->shared.markerTexts[0].pixels, first);
    EXPECT_NE(state->shared.markerTexts[1].pixels, first);
    EXPECT_EQ(state->shared.markerTexts[1].baseIndex, 0);
}

TEST_F(MessageFixture, FontHeightBetweenTwoTextsChangesOnlyTheSecond)
{
    load("[MARKER]\nNUM=1\n[MESSAGE]\nNUM=1\nFONT_SIZE=20\n");
    auto state = makeState(path, 1);
    CommandApplication handler(state->shared, ms);
    ASSERT_TRUE(handler.showMessageText(0, 0, "Ag"));
    const std::vector<unsigned char> before = state->shared.markerTexts[0].pixels;
    // Changes the stored height and discards the font made for the old one. The pixels already
    // shown belong to the marker's table and are not drawn again.
    handler.setFontHeight(0, 60);
    EXPECT_EQ(state->shared.markerTexts[0].pixels, before);
    EXPECT_FALSE(ms.styles[0].fontHandle);  // made again at the next text
    ASSERT_TRUE(handler.showMessageText(0, 0, "Ag"));
    // The cell grows from 20 to 60 pixels, three times as much. Asking for more than twice leaves
    // room for rounding and hinting at the small size.
    EXPECT_GT(inkBox(state->shared.markerTexts[0].pixels, 256).height(), 2 * inkBox(before, 256).height());
}

TEST_F(MessageFixture, LayoutChangesMoveAShownTextWithoutRenderingIt)
{
    load("[MARKER]\nNUM=1\n[MESSAGE]\nNUM=2\n");
    auto state = makeState(path, 1);
    CommandApplication handler(state->shared, ms);
    // The capture starts before the text is shown, so the comparison further down also proves that
    // showing a text that fits writes nothing.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(handler.showMessageText(0, 0, "A"));
    state->shared.markerTexts[0].textureDirty = 0;  // as after the frame's upload
    const std::vector<unsigned char> shown = state->shared.markerTexts[0].pixels;
    TextLayoutChange size;
    size.kind = TextLayoutChange::Kind::DisplaySize;
    size.size = 5.0;
    handler.applyTextLayout(0, 0, size);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "change Text size [10.0]->[5.0]\n");
    EXPECT_EQ(state->shared.markerTexts[0].displaySize, 5.0);
    // The display size is only geometry used when the square is drawn. The flag stays 0 and the
    // pixels stay as they were, so no new upload is asked for.
    EXPECT_EQ(state->shared.markerTexts[0].textureDirty, 0);
    EXPECT_EQ(state->shared.markerTexts[0].pixels, shown);
    EXPECT_EQ(ms.bases[0].displaySize, 5.0);  // kept for the next text of base 1
    EXPECT_EQ(ms.bases[1].displaySize, 10.0);

    // A failed text hides the marker's text and keeps its pixels.
    EXPECT_FALSE(handler.showMessageText(0, 2, ""));
    // Index 2 is one past the two bases, so the call fails. A base index of -1 is what marks the
    // marker as having no text to draw.
    EXPECT_EQ(state->shared.markerTexts[0].baseIndex, -1);
    EXPECT_EQ(state->shared.markerTexts[0].pixels, shown);
    EXPECT_FALSE(handler.showMessageText(0, -1, "A"));
}

TEST_F(MessageFixture, AConsoleThatCannotTakeTheChangeLineDoesNotHoldTheFrameLoop)
{
    load("[MARKER]\nNUM=1\n[MESSAGE]\nNUM=1\n");
    auto state = makeState(path, 1);
    CommandApplication handler(state->shared, ms);
    // Standard output becomes a full pipe: the next line written waits until someone reads.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // Flushed before the descriptor is swapped, so that output still in the buffer goes to the
    // real console and not into the pipe.
    std::fflush(stdout);
    const int savedOut = dup(STDOUT_FILENO);
    ASSERT_GE(dup2(pipeFds[1], STDOUT_FILENO), 0);
    const int flags = fcntl(pipeFds[1], F_GETFL);
    // Non-blocking only while the pipe is being filled: the write that finds no room then returns
    // -1 and ends the loop. The old flags come back afterwards, because the line under test has to
    // wait.
    fcntl(pipeFds[1], F_SETFL, flags | O_NONBLOCK);
    const std::vector<char> filler(4096, 'x');
    while (write(pipeFds[1], filler.data(), filler.size()) > 0) {}
    fcntl(pipeFds[1], F_SETFL, flags);

    // This thread makes the change and then sticks at its console line until the pipe is drained.
    // It therefore has to be running before the checks below, and can be joined only after the
    // reader has started.
    std::thread receiver([&] {
        TextLayoutChange size;
        size.kind = TextLayoutChange::Kind::DisplaySize;
        size.size = 5.0;
        handler.applyTextLayout(0, 0, size);
    });
    // The frame loop gets the tables, with the change made, while the change's line still waits.
    bool taken = false;
    for (int i = 0; i < 200 && !taken; ++i) {
        {
            // Tries the lock without waiting. If the change held it while its line was stuck, a
            // plain lock would hang the test; this way the loop gives up after about 200 * 10 ms =
            // 2 s and the test reports a failure.
            std::unique_lock<std::mutex> lock(state->shared.SharedStateLock, std::try_to_lock);
            // The size is read only when the lock was obtained, since && stops at a failed
            // owns_lock.
            taken = lock.owns_lock() && state->shared.markerTexts[0].displaySize == 5.0;
        }
        if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Emptying the pipe lets the waiting line through, so the receiver can end even when the check
    // above has failed.
    std::thread reader([&] {
        char sink[4096];
        while (read(pipeFds[0], sink, sizeof sink) > 0) {}
    });
    // The order matters. The receiver must finish before standard output is put back, and the
    // reader's loop ends only when both write ends are closed: dup2 replaces the one on standard
    // output, and close takes the other. Joining the reader earlier would wait for ever.
    receiver.join();
    std::fflush(stdout);
    dup2(savedOut, STDOUT_FILENO);
    close(savedOut);
    close(pipeFds[1]);
    reader.join();
    close(pipeFds[0]);
    // Checked last, when standard output is the console again and the threads are gone, so a
    // failure can be reported normally.
    EXPECT_TRUE(taken);
}

// The shared tables and the shown texts of a rig, as text, so two rigs compare in one line.
std::string dumpTexts(ViewerState& state, const CommandApplication& application)
{
    // Reads everything in one call under locked, so the dump shows the tables at a single moment.
    return locked(state, [&] {
        std::string out;
        char line[256];
        for (std::size_t m = 0; m < state.shared.markerTexts.size(); ++m) {
            const MarkerText& t = state.shared.markerTexts[m];
            // Reduces the pixels to one number by an exclusive or and a multiplication for each
            // byte. Only equality between two dumps counts; the number itself means nothing.
            std::size_t hash = 1469598103934665603ull;
            for (const unsigned char b : t.pixels) hash = (hash ^ b) * 1099511628211ull;
            std::snprintf(line, sizeof line, "text base %d size %d disp %.3f pos %.3f %.3f %.3f dirty %d pixels %zx [",
                          t.baseIndex, t.textureSize, t.displaySize, t.position[0], t.position[1], t.position[2],
                          t.textureDirty, hash);
            out += line + std::string(application.shownText(static_cast<int>(m))) + "]\n";
        }
        // Only the second marker's request is written out, as it is the one the datagrams send an
        // action change to. The state must therefore have at least two markers.
        const MarkerControl& c = state.shared.markerControls[1];
        std::snprintf(line, sizeof line, "request %d %d %d light %.3f %.3f %.3f\n", c.requestedAction,
                      c.requestedPlayState, static_cast<int>(c.switchTiming), state.shared.lightPosition[0],
                      state.shared.lightPosition[1], state.shared.lightPosition[2]);
        return out + line;
    });
}

TEST_F(MessageFixture, ABatchMakesTheChangesAndLinesOfItsDatagramsTakenOneByOne)
{
    load("[MARKER]\nNUM=2\n[MESSAGE]\nNUM=2\nFONT_SIZE=40\n");
    std::string wide;
    for (int i = 0; i < 30; ++i) wide += cp932("あ");
    const std::string marker1 = buildMarkerSelect(1), marker2 = buildMarkerSelect(2);
    const std::vector<std::string> datagrams = {
        marker1 + buildBaseSelect(1) + buildMessageText(wide),  // cut at the base's edges
        marker1 + buildBaseSelect(1) + buildTextPosition(1, 2, 3),
        marker2 + buildBaseSelect(2) + buildMessageText(cp932("前")),
        marker2 + buildActionChange(2, 2, 1),
        marker2 + buildBaseSelect(9) + buildMessageText(""),  // a base beyond the bases erases
        marker1 + buildBaseSelect(1) + buildTextSize(5),
        buildLightPosition(1, 2, 3),
        marker1 + buildTextColour(255, 0, 0) + buildBaseSelect(2) + buildMessageText("AB"),
        marker1 + buildBaseSelect(1) + buildMessageText("ok") + "99XX/",  // a format error after a text
    };
    // The views point into the strings of datagrams, which must stay alive and unchanged until
    // both runs are over.
    const std::vector<std::string_view> views(datagrams.begin(), datagrams.end());
    struct Outcome {
        std::string lines, tables;
    };
    // Each run loads its own settings and builds its own state. The commands change text sizes,
    // positions and colours in the settings, so a shared copy would let the first run alter the
    // start of the second.
    auto run = [&](bool asBatch) {
        MessageSettings messages;
        Failure failure;
        EXPECT_TRUE(loadMessageSettings(SettingsFile::fromPath(path), path, messages, failure));
        auto state = makeState(path);
        CommandApplication application(state->shared, messages);
        testing::internal::CaptureStdout();
        // Both ways take the same datagrams in the same order with the same last number; only the
        // grouping differs. A batch must therefore write the same console lines in the same
        // sequence and leave the same tables.
        if (asBatch) application.applyBatch(views, 2);
        else
            for (const std::string& d : datagrams) parseDatagram(d.data(), d.size(), 2, application);
        Outcome outcome;
        outcome.lines = testing::internal::GetCapturedStdout();
        outcome.tables = dumpTexts(*state, application);
        return outcome;
    };
    const Outcome oneByOne = run(false);
    const Outcome batch = run(true);
    EXPECT_EQ(batch.lines, oneByOne.lines);
    EXPECT_EQ(batch.tables, oneByOne.tables);
    // Makes sure that the comparison had something to compare: two runs that both did nothing
    // would also be equal.
    for (const char* expected :
         {"it was cut", "change Text trans", "change action", " 消去", "change Text size", " UDP format error"})
        EXPECT_NE(oneByOne.lines.find(expected), std::string::npos) << expected << " in\n" << oneByOne.lines;
    EXPECT_NE(oneByOne.tables.find("[ok]"), std::string::npos) << oneByOne.tables;  // applied before the error
}

TEST_F(MessageFixture, AFrameSeesEveryTextOfABatchOrNone)
{
    load("[MARKER]\nNUM=2\n[MESSAGE]\nNUM=2\nFONT_SIZE=20\n");
    auto state = makeState(path);
    CommandApplication application(state->shared, ms);
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0}, views{0};
    std::thread frames([&] {
        while (!stop.load()) {
            locked(*state, [&] {
                const std::vector<MarkerText>& texts = state->shared.markerTexts;
                // Every batch puts both markers on the same base. Different indices under the lock
                // mean that the view fell between the two changes.
                if (texts[0].baseIndex != texts[1].baseIndex) ++mixed;
                return ++views;
            });
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    for (int round = 0; round < 100; ++round) {
        // The base alternates between 1 and 2 from round to round, so each new batch moves both
        // markers, and a half-applied one would show as unequal indices.
        const std::string base = buildBaseSelect(round % 2 + 1);
        const std::string first = buildMarkerSelect(1) + base + buildMessageText("A" + std::to_string(round));
        const std::string second = buildMarkerSelect(2) + base + buildMessageText("B" + std::to_string(round));
        const std::string_view both[] = {first, second};
        application.applyBatch(both, 2);
    }
    stop.store(true);
    frames.join();
    EXPECT_EQ(mixed.load(), 0) << "a frame saw one text of a batch without the other (" << views.load() << " views)";
    // Without at least one view, the count of mixed ones would be 0 for no reason.
    EXPECT_GT(views.load(), 0);
    // The last round is 99, so the text of marker 2 must be B99: the batches were all taken, and
    // in order.
    EXPECT_EQ(application.shownText(1), "B99");
}

TEST_F(MessageFixture, BoldWeightGivesHeavierLetters)
{
    load("[MARKER]\nNUM=1\n[MESSAGE]\nNUM=1\nFONT_SIZE=40\n");
    const int normal = inkBox(render(0, 0, cp932("明朝体")), 256).count;
    auto state = makeState(path, 1);
    CommandApplication handler(state->shared, ms);
    handler.setFontWeight(0, 700);
    // At least a tenth more ink is asked for, so 1000 normal pixels need more than 1100 in bold.
    // That keeps a stray pixel from passing as a heavier weight.
    EXPECT_GT(inkBox(render(0, 0, cp932("明朝体")), 256).count, normal * 11 / 10);
    // Back to the normal weight first, so that the later difference can only come from the change
    // of face.
    handler.setFontWeight(0, 400);
    const auto mincho = render(0, 0, cp932("明朝体"));
    handler.setFontFace(0, cp932("ＭＳ ゴシック"));
    EXPECT_NE(render(0, 0, cp932("明朝体")), mincho);
}

// ---- Whole pictures against one made here from the font ----

// A face opened here with FreeType at the size the font record's rules give, and the line its
// glyphs make: the picture the renderer must produce is composed from these, pixel by pixel.
// The glyph images are the installed FreeType's, so the expectation follows a FreeType update;
// the placement, the cut, the colours and the base are this test's own.
class ReferenceFont {
public:
    // Opens the face and works out its pixel sizes. On a failure it returns early with pixelSize
    // still 0, which ok reports, so ok has to be asked before line is used.
    ReferenceFont(const std::string& file, std::int32_t recordHeight, std::int32_t recordWeight)
    {
        if (FT_Init_FreeType(&library_) != 0 || FT_New_Face(library_, file.c_str(), 0, &face_) != 0) return;
        // The cell is the face's Windows ascent and descent; a positive height is the cell's,
        // a negative one the em's, 0 a 16-pixel cell.
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
        if (os2 == nullptr) return;
        const double unitsPerEm = face_->units_per_EM;
        const double cellUnits = os2->usWinAscent + os2->usWinDescent;
        // A positive height is turned from cell to em by the ratio of the two. If a face had 2048
        // units per em and a cell of 2400 units, a height of 40 would give 40 * 2048 / 2400 =
        // 34.13, rounded to 34. A negative height is the em already.
        const double em = recordHeight > 0   ? recordHeight * unitsPerEm / cellUnits
                          : recordHeight < 0 ? -recordHeight
                                             : 16 * unitsPerEm / cellUnits;
        pixelSize = static_cast<int>(std::lround(em));
        // Worked out from the rounded em and not from the record's height, so ascent plus descent
        // can differ slightly from the height asked for.
        ascent = static_cast<int>(std::lround(os2->usWinAscent * pixelSize / unitsPerEm));
        descent = static_cast<int>(std::lround(os2->usWinDescent * pixelSize / unitsPerEm));
        FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixelSize));
        // Letters are thickened artificially only if the weight asks for bold and the face itself
        // is not bold already.
        emboldened_ = recordWeight >= 600 && !(face_->style_flags & FT_STYLE_FLAG_BOLD);
    }
    ~ReferenceFont()
    {
        // The face belongs to the library, so it goes first. Either can be null when the
        // constructor stopped early.
        if (face_ != nullptr) FT_Done_Face(face_);
        if (library_ != nullptr) FT_Done_FreeType(library_);
    }
    // Not copyable: two objects holding the same FreeType handles would release them twice.
    ReferenceFont(const ReferenceFont&) = delete;
    ReferenceFont& operator=(const ReferenceFont&) = delete;
    bool ok() const { return face_ != nullptr && pixelSize > 0; }

    // The ink of the line as one row of glyphs, each on the baseline at the pen, the pen moving
    // by each glyph's advance; control codes take no room. Pixels relative to the line's start
    // on the baseline.
    struct Line {
        std::vector<std::pair<int, int>> ink;  // x, y (y down)
        int width = 0;                         // sum of the advances
    };
    Line line(const std::u32string& text) const
    {
        Line out;
        for (const char32_t code : text) {
            // Skipped codes add neither ink nor advance, so "AB", a line feed and "CD" give the
            // same line as "ABCD".
            if (code < 0x20 || code == 0x7F) continue;
            // Hints for one-bit output and ignores bitmaps stored in the font, so the shape comes
            // from the outline, which is also what the thickening works on.
            if (FT_Load_Char(face_, code, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0) continue;
            FT_GlyphSlot slot = face_->glyph;
            // Has to stand between loading and rendering: it changes the outline that is about to
            // be drawn, and also the advance used further down.
            if (emboldened_) FT_GlyphSlot_Embolden(slot);
            if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) continue;
            const FT_Bitmap& bitmap = slot->bitmap;
            EXPECT_EQ(bitmap.pixel_mode, FT_PIXEL_MODE_MONO);
            // Each row takes pitch bytes with the leftmost pixel in the highest bit: column 10 is
            // byte 1, mask 0x80 >> 2 = 0x20. bitmap_top counts upwards from the baseline, so
            // subtracting it makes y negative above the baseline and positive below.
            for (unsigned row = 0; row < bitmap.rows; ++row)
                for (unsigned column = 0; column < bitmap.width; ++column)
                    if (bitmap.buffer[static_cast<int>(row) * bitmap.pitch + static_cast<int>(column / 8)] &
                        (0x80 >> (column % 8)))
                        out.ink.emplace_back(out.width + slot->bitmap_left + static_cast<int>(column),
                                             static_cast<int>(row) - slot->bitmap_top);
            // The advance is in 64ths of a pixel; adding 32 rounds it to the nearest whole one.
            // 34.5 pixels are 2208, and (2208 + 32) >> 6 is 35. The pen moves only after the ink
            // was placed, so each glyph starts where the one before it ended.
            out.width += static_cast<int>((slot->advance.x + 32) >> 6);
        }
        return out;
    }

    int pixelSize = 0;  // em, pixels
    int ascent = 0;     // cell above the baseline, pixels
    int descent = 0;    // cell below the baseline, pixels

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    bool emboldened_ = false;
};

using Rgba = std::array<unsigned char, 4>;

// Returns the pixel by value as an array, so that two pixels can be compared with == and !=.
Rgba pixelOf(const std::vector<unsigned char>& rgba, int side, int x, int y)
{
    const unsigned char* p = px(rgba, side, x, y);
    return {p[0], p[1], p[2], p[3]};
}

std::string shown(const Rgba& p)
{
    return "(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
           std::to_string(p[3]) + ")";
}

// The picture the renderer must give: the line centred both ways in the side x side square (the
// spare room halved as integers), cut at its edges, its ink in colour over the base's picture
// (keeping the picture's alpha) or, without one, opaque over transparent black.
struct ExpectedText {
    std::vector<unsigned char> bare;  // the base alone: its picture or transparent black
    std::vector<unsigned char> rgba;
    std::string cutLine;  // the console line of a line larger than the square, or ""
};

ExpectedText expectedText(const ReferenceFont& font, const std::u32string& text, int side,
                          const std::vector<unsigned char>& basePicture, const std::array<std::uint8_t, 3>& colour,
                          int marker, int base)
{
    ExpectedText out;
    const auto n = static_cast<std::size_t>(side);
    // A base without a picture has no pixels, so the size tells the two cases apart. A picture
    // counts only if it fills the square exactly.
    const bool hasPicture = basePicture.size() == n * n * 4;
    out.bare = hasPicture ? basePicture : std::vector<unsigned char>(n * n * 4, 0);
    out.rgba = out.bare;
    const ReferenceFont::Line line = font.line(text);
    // Integer division: a line of 175 pixels on 256 leaves 81, so 40 go to the left and 41 to the
    // right. For a line that is too wide the result is negative and rounds towards zero: 256 -
    // 1051 = -795 gives -397.
    const int left = (side - line.width) / 2;
    // The cell is centred first, then the ascent leads from its top down to the baseline, which
    // the ink's y values are measured from.
    const int baseline = (side - (font.ascent + font.descent)) / 2 + font.ascent;
    for (const auto& [lineX, lineY] : line.ink) {
        const int x = left + lineX;
        const int y = baseline + lineY;
        if (x < 0 || x >= side || y < 0 || y >= side) continue;
        unsigned char* p = out.rgba.data() + (static_cast<std::size_t>(y) * n + static_cast<std::size_t>(x)) * 4;
        // Writes red, green and blue only. Over a picture the alpha stays as it was, so ink on a
        // transparent pixel remains unseen; without a picture the pixel must be made opaque, or
        // the letter would not show.
        std::copy(colour.begin(), colour.end(), p);
        if (!hasPicture) p[3] = 255;
    }
    // Decided by the advances and the cell, not by the ink. A line exactly as wide as the square
    // fits and gives no message.
    if (line.width > side || font.ascent + font.descent > side)
        out.cutLine = "text on marker " + std::to_string(marker + 1) + " is " + std::to_string(line.width) + " x " +
                      std::to_string(font.ascent + font.descent) + " pixels, larger than its base " +
                      std::to_string(base + 1) + " (" + std::to_string(side) + " x " + std::to_string(side) +
                      "): it was cut at the base's edges\n";
    return out;
}

// Where a picture differs from the base alone: the text's ink as far as it shows.
std::string inkPlace(const std::vector<unsigned char>& picture, const std::vector<unsigned char>& bare, int side)
{
    // Found by comparison with the base alone. Ink that happens to have the same colour as the
    // picture under it does not count.
    PixelBox ink;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            if (pixelOf(picture, side, x, y) != pixelOf(bare, side, x, y)) ink.add(x, y);
    if (ink.count == 0) return "nowhere";
    return "x " + std::to_string(ink.left) + ".." + std::to_string(ink.right) + ", y " + std::to_string(ink.top) +
           ".." + std::to_string(ink.bottom) + " (" + std::to_string(ink.count) + " pixels)";
}

// "" when the pictures agree; otherwise the first differing pixel (row by row from the top left),
// how many differ, and where the ink is in each.
std::string pictureDifference(const ExpectedText& expected, const std::vector<unsigned char>& got, int side)
{
    // The size comes first, because the pixel loop below reads side * side pixels from both
    // pictures without any check.
    if (got.size() != expected.rgba.size())
        return "the picture has " + std::to_string(got.size()) + " bytes, expected " +
               std::to_string(expected.rgba.size()) + " (" + std::to_string(side) + " x " + std::to_string(side) +
               " RGBA)";
    std::string first;
    int differing = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const Rgba e = pixelOf(expected.rgba, side, x, y);
            const Rgba g = pixelOf(got, side, x, y);
            // The counter goes up only for pixels that differ, since && skips it otherwise, and
            // its old value is 0 only at the first of them. So one pixel is described and all are
            // counted.
            if (e != g && differing++ == 0)
                first = "first differing pixel (x " + std::to_string(x) + ", y " + std::to_string(y) + "): expected " +
                        shown(e) + ", got " + shown(g);
        }
    if (differing == 0) return "";
    return first + "; " + std::to_string(differing) + " pixels differ; ink expected at " +
           inkPlace(expected.rgba, expected.bare, side) + ", found at " + inkPlace(got, expected.bare, side);
}

// One row of the picture test. When drawn is empty, text is UTF-8 that is converted to CP932 and
// expected as it reads. When drawn is filled, text goes to the renderer byte for byte and drawn
// says which characters must appear.
struct RenderCase {
    const char* name;
    std::string messageLines;  // [MESSAGE] lines after NUM=2
    std::string text;          // UTF-8, given as CP932; or the bytes themselves when drawn is set
    std::array<std::uint8_t, 3> colour;
    int base;
    const char* family;    // the face the record's name stands for
    std::u32string drawn;  // the characters that bytes given as they are must show
};

// Splits UTF-8 into code points for the reference font. It trusts the lead bytes, which is enough
// for the literals of this test, and stops at the end of the string if a character is incomplete.
std::u32string codePoints(const std::string& utf8)
{
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask strips the length bits from the lead byte. For あ, E3 81 82, the length is 3 and
        // the mask 0x0F, leaving 3; two steps of six bits then give 193 and 12354, which is
        // 0x3042.
        char32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        out += code;
        i += length;
    }
    return out;
}

TEST_F(MessageFixture, EveryPixelIsTheFontsInkOverTheBase)
{
    // Base pictures: a 64-pixel blue-green square and a 128-pixel one keyed magenta on its left.
    dir.write("small.bmp", makeBmp(64, [](int x, int y, unsigned char p[4]) {
                  p[0] = 0;
                  p[1] = static_cast<unsigned char>(x * 4);
                  p[2] = static_cast<unsigned char>(255 - y * 4);
                  p[3] = 255;
              }));
    // 32 bits deep, so the picture brings its own alpha: 255 up to column 99 and 128 from column
    // 100. Ink on the right-hand part must leave the 128 in place.
    dir.write("keyed.tga", makeTga(128, 32, [](int x, int y, unsigned char p[4]) {
                  p[0] = x < 40 ? 255 : static_cast<unsigned char>(y * 2);
                  p[1] = 0;
                  p[2] = 255;
                  p[3] = static_cast<unsigned char>(x < 100 ? 255 : 128);
              }));
    const std::string pictures = "FILE_MSGBASE1=" + dir.file("small.bmp") + "\nFILE_MSGBASE2=" + dir.file("keyed.tga") +
                                 "\nUSE_ALPHA2=1\nALPHA_R2=255\nALPHA_G2=0\nALPHA_B2=255\n";
    std::string wide;
    for (int i = 0; i < 30; ++i) wide += "あ";
    const char* const mincho = "IPAMincho";
    const char* const gothic = "IPAGothic";
    const std::string msGothic = "FONT_NAME=ＭＳ ゴシック\n";
    // Octal escapes below: a hexadecimal one would take the letter after it.
    const std::vector<RenderCase> cases = {
        {"Japanese in Mincho, 40 px cell", "FONT_SIZE=40\n", "こんにちは", {0, 0, 0}, 0, mincho, U""},
        {"Gothic 24 px", msGothic + "FONT_SIZE=24\n", "日本語のテキスト表示", {255, 128, 0}, 1, gothic, U""},
        {"synthesised bold", "FONT_SIZE=40\nFONT_WEIT=700\n", "明朝体", {10, 20, 30}, 0, mincho, U""},
        {"Latin at 12 px", "FONT_NAME=IPAGothic\nFONT_SIZE=12\n", "Ag Hello, world!", {0, 0, 255}, 0, gothic, U""},
        {"character height", "FONT_SIZE=-30\n", "Quick fox 123", {1, 2, 3}, 1, mincho, U""},
        {"default cell", "FONT_SIZE=0\n", "abc", {0, 0, 0}, 0, mincho, U""},
        {"empty text", "FONT_SIZE=40\n", "", {255, 255, 255}, 0, mincho, U""},
        {"wider than the square", "FONT_SIZE=40\n", wide, {0, 0, 0}, 0, mincho, U""},
        {"taller than the square", "FONT_SIZE=300\n", "Wgj", {200, 0, 0}, 1, mincho, U""},
        {"control characters", "FONT_SIZE=30\n", "AB\nCD\t\001E\177F\r", {0, 90, 0}, 0, mincho, U""},
        {"bytes that are no CP932", "FONT_SIZE=30\n", "\377\201\202A\202", {0, 0, 0}, 0, mincho, U"?≠A?"},
        {"embedded NUL", "FONT_SIZE=30\n", std::string("AB\0CD", 5), {0, 0, 0}, 0, mincho, U"AB"},
        {"over a smaller picture", "FONT_SIZE=20\n" + pictures, "テスト", {255, 255, 0}, 0, mincho, U""},
        {"over a keyed picture", "FONT_SIZE=28\n" + pictures, "Keyed ああ", {0, 255, 255}, 1, mincho, U""},
        {"wide over a picture", "FONT_SIZE=40\n" + pictures, wide, {9, 9, 9}, 1, mincho, U""},
    };
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        MessageSettings fresh;
        // Starts every case from empty settings, so that no font, base or renderer of the case
        // before is carried over.
        ms = std::move(fresh);
        load("[MARKER]\nNUM=2\n[MESSAGE]\nNUM=2\n" + c.messageLines);
        // The colour goes into every style because both markers draw text in each case and are
        // compared with the same colour.
        for (TextStyle& style : ms.styles) std::copy(c.colour.begin(), c.colour.end(), style.colour);
        // Built from marker 1's record but used for both markers, as the font lines apply to both.
        // A family that is not installed gives an empty file name, the face cannot be opened and
        // the next check stops the test.
        const ReferenceFont font(fontFileOf(c.family), ms.styles[0].font.height, ms.styles[0].font.weight);
        ASSERT_TRUE(font.ok()) << c.family;
        // Renders the bytes and compares the picture and the console's line with those of drawn.
        auto renderAndCompare = [&](int marker, int base, const std::string& bytes, const std::u32string& drawn) {
            const MessageBase& mb = ms.bases[static_cast<std::size_t>(base)];
            // A copy taken before rendering. mb is a reference into the settings, so only a copy
            // can show afterwards that the base's own pixels were left alone.
            const std::vector<unsigned char> basePicture = mb.pixels;
            // The text is drawn on the base's own square and not on the shared render size: over
            // the 64-pixel picture the result is 64 x 64, even though the other base is larger.
            const int side = std::min(mb.textureSize, ms.renderSize);
            const ExpectedText expected = expectedText(font, drawn, side, basePicture, c.colour, marker, base);
            testing::internal::CaptureStdout();
            const std::optional<RenderedText> rendered = renderMessageText(ms, marker, base, bytes);
            const std::string printed = testing::internal::GetCapturedStdout();
            ASSERT_TRUE(rendered);
            EXPECT_EQ(printed, "");  // the line is the caller's to write, in its turn
            EXPECT_EQ(rendered->cutLine, expected.cutLine);
            ASSERT_EQ(rendered->side, side);
            EXPECT_EQ(rendered->base, base);
            // Compared through a description, so a failure tells the first wrong pixel and where
            // the ink lies instead of printing whole pictures.
            EXPECT_EQ(pictureDifference(expected, rendered->pixels, side), "");
            EXPECT_EQ(mb.pixels, basePicture) << "the base's own picture changed";
        };
        {
            SCOPED_TRACE("the first text, of marker 2 on the other base");
            // 1 - c.base picks the other of the two bases. This text goes first so that the
            // surface holds old ink, perhaps of another size, when marker 1's text is drawn;
            // anything left over would show up in that comparison.
            renderAndCompare(1, 1 - c.base, cp932("前"), U"前");
        }
        // Marker 1 finds a surface that has been used before.
        renderAndCompare(0, c.base, c.drawn.empty() ? cp932(c.text) : c.text,
                         c.drawn.empty() ? codePoints(c.text) : c.drawn);
    }
}

TEST_F(MessageFixture, ABaseOutOfRangeRendersNothingAndLeavesTheRasteriserAsItWas)
{
    load("[MARKER]\nNUM=2\n[MESSAGE]\nNUM=2\nFONT_SIZE=40\n");
    const std::vector<unsigned char> first = render(1, 0, cp932("前"));
    // With two bases, 2 is just past the end and -1 just before the start. Both must come back
    // without a result.
    for (const int base : {2, -1}) EXPECT_FALSE(renderMessageText(ms, 0, base, "x")) << base;
    EXPECT_FALSE(renderMessageText(ms, 2, 0, "x"));  // a marker out of range too
    // Compared with == inside EXPECT_TRUE, so that a failure prints the short message and not two
    // vectors of 262144 bytes.
    EXPECT_TRUE(render(1, 0, cp932("前")) == first) << "a refused text changed the next picture";
    EXPECT_EQ(last.side, 256);
}

}  // namespace
