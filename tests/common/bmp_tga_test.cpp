#include "common/bmp_tga.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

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
    std::vector<std::uint8_t> b(std::max<std::size_t>(size, 54), 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 10, 54);
    put32(b, 14, infoSize);
    if (infoSize == 12) {
        put16(b, 18, 5);
        put16(b, 20, static_cast<unsigned>(height) & 0xFFFF);
        put16(b, 24, 24);
    } else {
        put32(b, 18, 5);
        put32(b, 22, static_cast<std::uint32_t>(height));
        put16(b, 28, 24);
        put32(b, 30, 3);
        put32(b, 46, 7);
    }
    b.resize(size);
    return b;
}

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
    readBmpHeader(odd.data(), odd.size(), header);
    EXPECT_EQ(header.infoSize, 20u);  // for the message that names it
}

TEST(BmpTgaHeaders, BmpRowsArePaddedToWords)
{
    EXPECT_EQ(bmpRowStride(1, 24), 4u);
    EXPECT_EQ(bmpRowStride(4, 24), 12u);
    EXPECT_EQ(bmpRowStride(5, 24), 16u);
    EXPECT_EQ(bmpRowStride(3, 32), 12u);
    EXPECT_EQ(bmpRowStride(9, 1), 4u);
    EXPECT_EQ(bmpRowStride(33, 1), 8u);
    EXPECT_EQ(pictureRow(0, 10, true), 0u);
    EXPECT_EQ(pictureRow(0, 10, false), 9u);
    EXPECT_EQ(pictureRow(9, 10, false), 0u);
}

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
    EXPECT_FALSE(readTgaHeader(b.data(), kTgaHeaderSize - 1, header));
}

}  // namespace
