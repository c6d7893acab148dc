// Image decoders and the texture decoding of materials (alpha rules, alpha maps, extension rule).
#include "common/failure.h"
#include "mqo_image.h"
#include "mqomodel_internal.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct DecodeCase {
    std::string name;
    MqoImageKind kind;
    std::vector<uint8_t> bytes;
    int tolerance;       // per channel (JPEG and low bit depths are not exact)
    bool alphaFromFile;  // decoded A should equal the picture's alpha
    bool greyFromRed;    // decoded R = G = B = the picture's red
    int levels;          // sample levels of the file (0: 8-bit)
};

std::vector<DecodeCase> decodeCases()
{
    Picture p = patternPicture(5, 3);  // odd width: BMP rows need padding
    Picture q = patternPicture(4, 6);  // non-square the other way
    std::vector<DecodeCase> cases = {
        {"Bmp24BottomUp", MqoImageKind::Bmp, makeBmp(p, 24), 0, false, false, 0},
        {"Bmp24TopDown", MqoImageKind::Bmp, makeBmp(p, 24, true), 0, false, false, 0},
        {"Bmp32", MqoImageKind::Bmp, makeBmp(q, 32), 0, false, false, 0},
        {"Bmp8Palette", MqoImageKind::Bmp, makeBmp(p, 8), 0, false, true, 0},
        {"Tga24", MqoImageKind::Tga, makeTga(p, 2, 24), 0, false, false, 0},
        {"Tga32", MqoImageKind::Tga, makeTga(q, 2, 32), 0, true, false, 0},
        {"Tga24WithIdField", MqoImageKind::Tga, makeTga(p, 2, 24, 13), 0, false, false, 0},
        {"Tga24TopOrigin", MqoImageKind::Tga, makeTga(p, 2, 24, 0, true), 0, false, false, 0},
        {"TgaGrey", MqoImageKind::Tga, makeTga(p, 3, 8), 0, false, true, 0},
        {"TgaColourMapped", MqoImageKind::Tga, makeTga(p, 1, 8, 2), 0, false, false, 0},
        {"TgaRle24", MqoImageKind::Tga, makeTga(p, 10, 24), 0, false, false, 0},
        {"TgaRle32TopOrigin", MqoImageKind::Tga, makeTga(q, 10, 32, 0, true), 0, true, false, 0},
        {"TgaRleGrey", MqoImageKind::Tga, makeTga(p, 11, 8), 0, false, true, 0},
        {"TgaRleColourMapped", MqoImageKind::Tga, makeTga(p, 9, 8), 0, false, false, 0},
        {"JpegRgb", MqoImageKind::Jpeg, makeJpeg(p, 3), 12, false, false, 0},
        {"JpegGrey", MqoImageKind::Jpeg, makeJpeg(p, 1), 3, false, true, 0},
    };
    // PNG: every colour type with every bit depth it allows.
    struct PngKind {
        int type;
        std::vector<int> depths;
    } pngKinds[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    for (const PngKind& k : pngKinds)
        for (int depth : k.depths) {
            // A palette of 1, 2 or 4 bits cannot hold 15 colours: use a picture of few colours.
            Picture pic = p;
            if (k.type == 3 && depth < 8) {
                pic = patternPicture(depth == 1 ? 2 : 4, 1);
                if (depth == 4) pic = patternPicture(4, 3);
            }
            int levels = (k.type == 0 || k.type == 4) && depth < 8 ? (1 << depth) - 1 : 0;
            cases.push_back({"PngType" + std::to_string(k.type) + "Depth" + std::to_string(depth), MqoImageKind::Png,
                             makePng(pic, k.type, depth), depth == 16 ? 1 : 0, k.type == 4 || k.type == 6,
                             k.type == 0 || k.type == 4, levels});
        }
    return cases;
}

class DecodeTable : public ::testing::TestWithParam<size_t> {};

TEST_P(DecodeTable, PixelsLandWhereTheyBelong)
{
    const DecodeCase c = decodeCases()[GetParam()];
    MqoImage image;
    Failure failure;
    ASSERT_TRUE(mqoDecodeImage(c.kind, c.bytes.data(), c.bytes.size(), false, image, failure)) << failure.reason;
    // Recreate the picture the case was made from, by its size.
    Picture p = patternPicture(image.width, image.height);
    ASSERT_EQ(image.rgba.size(), p.rgba.size());
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const uint8_t* got = &image.rgba[(static_cast<size_t>(y) * p.width + x) * 4];
            const uint8_t* want = p.at(x, y);
            for (int k = 0; k < 3; ++k) {
                int expected = c.greyFromRed ? want[0] : want[k];
                if (c.levels) expected = (expected * c.levels + 127) / 255 * 255 / c.levels;
                EXPECT_NEAR(got[k], expected, c.tolerance) << "x " << x << " y " << y << " channel " << k;
            }
            if (c.alphaFromFile) {
                int expected = want[3];
                EXPECT_NEAR(got[3], expected, c.tolerance) << "alpha at x " << x << " y " << y;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Images, DecodeTable, ::testing::Range<size_t>(0, decodeCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return decodeCases()[info.param].name; });

TEST(DecodeImage, AlphaSourcesAndMapChannels)
{
    Picture p = patternPicture(3, 3);
    struct Case {
        MqoImageKind kind;
        std::vector<uint8_t> bytes;
        MqoAlphaSource source;
        int mapChannel;
    } cases[] = {
        {MqoImageKind::Tga, makeTga(p, 2, 32), MqoAlphaSource::Limited, 3},
        {MqoImageKind::Tga, makeTga(p, 3, 8), MqoAlphaSource::None, 0},
        {MqoImageKind::Tga, makeTga(p, 2, 24), MqoAlphaSource::None, -1},
        {MqoImageKind::Png, makePng(p, 6, 8), MqoAlphaSource::Free, 3},
        {MqoImageKind::Png, makePng(p, 4, 8), MqoAlphaSource::Free, 3},
        {MqoImageKind::Png, makePng(p, 0, 8), MqoAlphaSource::None, -1},
        {MqoImageKind::Png, makePng(p, 2, 8), MqoAlphaSource::None, -1},
        {MqoImageKind::Bmp, makeBmp(p, 32), MqoAlphaSource::None, -1},
    };
    for (const Case& c : cases) {
        MqoImage image;
        Failure failure;
        ASSERT_TRUE(mqoDecodeImage(c.kind, c.bytes.data(), c.bytes.size(), false, image, failure)) << failure.reason;
        EXPECT_EQ(image.alphaSource, c.source);
        EXPECT_EQ(image.alphaMapChannel, c.mapChannel);
    }
}

std::vector<uint8_t> cut(std::vector<uint8_t> v, size_t keep)
{
    v.resize(keep);
    return v;
}

std::vector<uint8_t> patch16(std::vector<uint8_t> v, size_t at, unsigned value)
{
    v[at] = value & 0xFF;
    v[at + 1] = (value >> 8) & 0xFF;
    return v;
}

// Headers that promise more than the file holds, absurd sizes, broken streams.
TEST(DecodeImage, BadFilesAreRefusedWithAReason)
{
    Picture p = patternPicture(4, 4);
    auto patch32 = [](std::vector<uint8_t> v, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) v[at + i] = (value >> (8 * i)) & 0xFF;
        return v;
    };
    std::vector<uint8_t> jpeg = makeJpeg(p, 3);
    std::vector<uint8_t> png = makePng(p, 2, 8);
    // IHDR, then a tEXt chunk header that declares 0x3c000025 bytes, and three bytes of it.
    std::vector<uint8_t> textChunk = png;
    textChunk.resize(33 + 11);
    const char header[] = "\x3c\x00\x00\x25tEXtabc";
    for (size_t k = 0; k < 11; ++k) textChunk[33 + k] = static_cast<uint8_t>(header[k]);
    std::vector<uint8_t> badCrc = png;
    badCrc[40] ^= 0x55;
    struct Case {
        const char* name;
        MqoImageKind kind;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"bmp cut", MqoImageKind::Bmp, cut(makeBmp(p, 24), 80)},
        {"bmp huge width", MqoImageKind::Bmp, patch32(makeBmp(p, 24), 18, 0x7FFFFFFF)},
        {"bmp huge height", MqoImageKind::Bmp, patch32(makeBmp(p, 24), 22, 100000)},
        {"bmp min height", MqoImageKind::Bmp, patch32(makeBmp(p, 24), 22, 0x80000000u)},
        {"bmp rle", MqoImageKind::Bmp, patch32(makeBmp(p, 24), 30, 1)},
        {"bmp 16 bpp zero width", MqoImageKind::Bmp, patch32(makeBmp(p, 24), 18, 0)},
        {"bmp offset beyond", MqoImageKind::Bmp, patch32(makeBmp(p, 24), 10, 0xFFFFFFF0u)},
        {"not bmp", MqoImageKind::Bmp, std::vector<uint8_t>(60, 'x')},
        {"tga cut", MqoImageKind::Tga, cut(makeTga(p, 2, 24), 30)},
        {"tga huge", MqoImageKind::Tga, patch16(makeTga(p, 2, 24), 12, 65535)},
        {"tga rle cut", MqoImageKind::Tga, cut(makeTga(p, 10, 24), 25)},
        {"tga 16-bit grey", MqoImageKind::Tga, patch16(makeTga(p, 3, 8), 16, 16)},
        {"tga type 5", MqoImageKind::Tga, patch16(makeTga(p, 2, 24), 2, 5)},
        {"tga header only", MqoImageKind::Tga, cut(makeTga(p, 2, 24), 10)},
        {"png cut", MqoImageKind::Png, cut(png, png.size() / 2)},
        {"png bad crc", MqoImageKind::Png, badCrc},
        {"png huge", MqoImageKind::Png, patch32(png, 16, 0x00FFFFFFu)},
        // A text chunk that claims a gigabyte: refused at once, not after libpng clears a gigabyte.
        {"png chunk beyond the file", MqoImageKind::Png, textChunk},
        {"jpeg cut header", MqoImageKind::Jpeg, cut(jpeg, 20)},
        {"jpeg garbage", MqoImageKind::Jpeg, std::vector<uint8_t>(100, 0xFF)},
        {"empty", MqoImageKind::Jpeg, {}},
    };
    for (const Case& c : cases) {
        MqoImage image;
        Failure failure;
        EXPECT_FALSE(mqoDecodeImage(c.kind, c.bytes.data(), c.bytes.size(), false, image, failure)) << c.name;
        EXPECT_FALSE(failure.reason.empty()) << c.name;
        EXPECT_TRUE(image.rgba.empty()) << c.name;
    }
}

// --- Texture decoding of a material -----------------------------------------------------------

struct Decoded {
    uint8_t* rgba = nullptr;
    int width = -1;
    int height = -1;
    std::string output;
    std::string textureName;  // the name after the extension rule
    ~Decoded() { std::free(rgba); }
    const uint8_t* at(int x, int y) const { return rgba + (static_cast<size_t>(y) * width + x) * 4; }
};

std::unique_ptr<Decoded> decodeTexture(const std::string& texture, const std::string* alphaMap, int alpha)
{
    auto d = std::make_unique<Decoded>();
    char textureBuffer[mqoPathLength];
    char alphaBuffer[mqoPathLength];
    std::snprintf(textureBuffer, sizeof textureBuffer, "%s", texture.c_str());
    if (alphaMap) std::snprintf(alphaBuffer, sizeof alphaBuffer, "%s", alphaMap->c_str());
    ::testing::internal::CaptureStdout();
    d->rgba = mqoDecodeTextureImage(textureBuffer, alphaMap ? alphaBuffer : nullptr, alpha, &d->width, &d->height);
    std::fflush(stdout);
    d->output = ::testing::internal::GetCapturedStdout();
    d->textureName = textureBuffer;
    return d;
}

TEST(TextureImage, ModelAlphaLimits)
{
    ScratchDir dir;
    Picture p = patternPicture(4, 4);
    for (int i = 0; i < 16; ++i) p.rgba[i * 4 + 3] = 200;
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        int alpha;
        int expected;
    } cases[] = {
        {"t32.tga", makeTga(p, 2, 32), 128, 128},  // file alpha limited by the model alpha
        {"t32b.tga", makeTga(p, 2, 32), 255, 200},
        {"p6.png", makePng(p, 6, 8), 128, 200},  // PNG alpha kept as it is
        {"p2.png", makePng(p, 2, 8), 128, 128},  // no alpha in the file: the model alpha
        {"b24.bmp", makeBmp(p, 24), 77, 77},
        {"j.jpg", makeJpeg(p, 3), 99, 99},
        {"t24.tga", makeTga(p, 2, 24), 300, 300 & 0xFF},
    };
    for (const Case& c : cases) {
        std::string path = dir.write(c.file, c.bytes);
        auto d = decodeTexture(path, nullptr, c.alpha);
        ASSERT_NE(d->rgba, nullptr) << c.file << d->output;
        EXPECT_EQ(d->width, 4);
        EXPECT_EQ(d->at(2, 1)[3], c.expected) << c.file;
        EXPECT_NEAR(d->at(2, 1)[0], p.at(2, 1)[0], 4) << c.file;  // JPEG is not exact
    }
}

TEST(TextureImage, AlphaMapsOfEachAcceptedKind)
{
    ScratchDir dir;
    Picture texture = patternPicture(4, 3);
    Picture map = patternPicture(4, 3);  // alpha channel 200 - 10 x; red 40 x + 7
    std::string texturePath = dir.write("tex.bmp", makeBmp(texture, 24));
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        int alpha;
        bool fromRed;  // grey maps give their grey value
        bool applied;
    } cases[] = {
        {"a8.tga", makeTga(map, 3, 8), 255, true, true},
        {"a32.tga", makeTga(map, 2, 32), 255, false, true},
        {"a32lim.tga", makeTga(map, 2, 32), 150, false, true},
        {"a6.png", makePng(map, 6, 8), 255, false, true},
        {"a4.png", makePng(map, 4, 8), 120, false, true},
        {"a0.png", makePng(map, 0, 8), 255, false, false},  // grey without alpha: ignored silently
        {"a24.tga", makeTga(map, 2, 24), 255, false, false},
    };
    for (const Case& c : cases) {
        std::string mapPath = dir.write(c.file, c.bytes);
        auto d = decodeTexture(texturePath, &mapPath, c.alpha);
        ASSERT_NE(d->rgba, nullptr) << c.file;
        EXPECT_EQ(d->output, "") << c.file;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                int source = c.fromRed ? map.at(x, y)[0] : map.at(x, y)[3];
                int expected = c.applied ? std::min(source, c.alpha) : c.alpha;
                EXPECT_EQ(d->at(x, y)[3], expected) << c.file << " x " << x << " y " << y;
                EXPECT_EQ(d->at(x, y)[1], texture.at(x, y)[1]);
            }
    }
}

TEST(TextureImage, AlphaMapProblems)
{
    ScratchDir dir;
    std::string texturePath = dir.write("tex.bmp", makeBmp(patternPicture(4, 4), 24));
    // Another size: no texture at all.
    std::string small = dir.write("small.tga", makeTga(patternPicture(2, 2), 3, 8));
    auto d = decodeTexture(texturePath, &small, 255);
    EXPECT_EQ(d->rgba, nullptr);
    EXPECT_EQ(d->width, -1);
    // Neither TGA nor PNG: the texture without the map, and a line.
    std::string bmpMap = dir.write("map.bmp", makeBmp(patternPicture(4, 4), 24));
    d = decodeTexture(texturePath, &bmpMap, 90);
    ASSERT_NE(d->rgba, nullptr);
    EXPECT_EQ(d->at(0, 0)[3], 90);
    EXPECT_EQ(d->output, "アルファのファイルに対応できない→" + bmpMap + "\n");
    // A TGA of a type or depth no alpha map has: quietly the texture without it, unless the
    // sizes differ.
    const struct {
        const char* file;
        std::vector<uint8_t> bytes;
        bool textureKept;
    } unsupported[] = {
        {"grey16.tga", patch16(makeTga(patternPicture(4, 4), 3, 8), 16, 16), true},
        {"type5.tga", patch16(makeTga(patternPicture(4, 4), 2, 24), 2, 5), true},
        {"grey16small.tga", patch16(makeTga(patternPicture(2, 2), 3, 8), 16, 16), false},
    };
    for (const auto& c : unsupported) {
        SCOPED_TRACE(c.file);
        std::string map = dir.write(c.file, c.bytes);
        d = decodeTexture(texturePath, &map, 90);
        EXPECT_EQ(d->output, "");
        ASSERT_EQ(d->rgba != nullptr, c.textureKept);
        if (c.textureKept) { EXPECT_EQ(d->at(1, 1)[3], 90); }
    }
    // A map whose file is broken still says so.
    std::string cutMap = dir.write("cut.tga", cut(makeTga(patternPicture(4, 4), 3, 8), 25));
    d = decodeTexture(texturePath, &cutMap, 90);
    ASSERT_NE(d->rgba, nullptr);
    EXPECT_NE(d->output.find("テクスチャ形式エラー[" + cutMap + "]"), std::string::npos) << d->output;
    // A missing map: the texture without it, and the open line.
    std::string missing = dir.file("missing.png");
    d = decodeTexture(texturePath, &missing, 90);
    ASSERT_NE(d->rgba, nullptr);
    EXPECT_EQ(d->output, "mqomodel/mqotexture:テクスチャ読み込みエラー[" + missing + "]\nmqomodel/mqotexture:  [" +
                             missing + "]: no such file\n");
}

TEST(TextureImage, ExtensionRule)
{
    ScratchDir dir;
    dir.write("tex.bmp", makeBmp(patternPicture(2, 2), 24));
    auto d = decodeTexture(dir.file("tex.BMP"), nullptr, 255);
    EXPECT_NE(d->rgba, nullptr) << d->output;
    EXPECT_EQ(d->textureName, dir.file("tex.bmp"));
    // A file whose name only differs in case is still the picture the modeller meant.
    dir.write("UP.BMP", makeBmp(patternPicture(2, 2), 24));
    d = decodeTexture(dir.file("UP.BMP"), nullptr, 255);
    EXPECT_NE(d->rgba, nullptr) << d->output;
    EXPECT_EQ(d->textureName, dir.file("UP.bmp"));
    EXPECT_EQ(d->output, "");
    // ".jpeg" in any case is a JPEG name: kept, and read as JPEG.
    d = decodeTexture(dir.file("photo.jpeg"), nullptr, 255);
    EXPECT_EQ(d->rgba, nullptr);
    EXPECT_EQ(d->textureName, dir.file("photo.jpeg"));
    EXPECT_EQ(d->output, "mqomodel/mqotexture:テクスチャ読み込みエラー[" + dir.file("photo.jpeg") +
                             "]\nmqomodel/mqotexture:  [" + dir.file("photo.jpeg") + "]: no such file\n");
    for (const char* name : {"photo.jpeg", "PHOTO.JPEG", "Photo.JpEg"}) {
        dir.write(name, makeJpeg(patternPicture(2, 2), 3));
        d = decodeTexture(dir.file(name), nullptr, 255);
        EXPECT_NE(d->rgba, nullptr) << name << d->output;
        EXPECT_EQ(d->textureName, dir.file(name));
    }
    // The ".bmp" rule needs a name to apply to: an empty name (the model's folder) or one
    // ending in a separator is reported as written, never as a made-up "...bmp".
    for (const std::string& name : {dir.path() + "/", dir.path() + "/sub\\", dir.path() + "/ab"}) {
        d = decodeTexture(name, nullptr, 255);
        EXPECT_EQ(d->rgba, nullptr);
        EXPECT_EQ(d->textureName, name);
        EXPECT_EQ(d->output.rfind("mqomodel/mqotexture:テクスチャ読み込みエラー[" + name + "]\n", 0), 0u) << d->output;
    }
    // Upper-case endings of the other kinds are read as those kinds and the name is kept.
    dir.write("t.TGA", makeTga(patternPicture(2, 2), 2, 24));
    d = decodeTexture(dir.file("t.TGA"), nullptr, 255);
    EXPECT_NE(d->rgba, nullptr);
    EXPECT_EQ(d->textureName, dir.file("t.TGA"));
    dir.write("p.Png", makePng(patternPicture(2, 2), 2, 8));
    d = decodeTexture(dir.file("p.Png"), nullptr, 255);
    EXPECT_NE(d->rgba, nullptr);
    // A short name is read as BMP as it is.
    d = decodeTexture("ab", nullptr, 255);
    EXPECT_EQ(d->rgba, nullptr);
    EXPECT_EQ(d->textureName, "ab");
}

TEST(TextureImage, JpegProblemsGiveALineAndNoTexture)
{
    ScratchDir dir;
    std::vector<uint8_t> jpeg = makeJpeg(patternPicture(8, 8), 3);
    jpeg.resize(30);
    std::string broken = dir.write("broken.jpg", jpeg);
    auto d = decodeTexture(broken, nullptr, 255);
    EXPECT_EQ(d->rgba, nullptr);
    EXPECT_NE(d->output.find("テクスチャ形式エラー[" + broken + "] JPEG error"), std::string::npos) << d->output;
    std::string notJpeg = dir.write("text.jpg", std::string("this is not a picture at all"));
    d = decodeTexture(notJpeg, nullptr, 255);
    EXPECT_EQ(d->rgba, nullptr);
    EXPECT_NE(d->output.find("JPEG error"), std::string::npos) << d->output;
    // A CMYK picture is a JPEG of a kind textures do not take: its own line.
    std::string cmyk = dir.write("print.jpg", makeJpeg(patternPicture(8, 8), 4));
    d = decodeTexture(cmyk, nullptr, 255);
    EXPECT_EQ(d->rgba, nullptr);
    EXPECT_EQ(d->output, "JPEG 対応できないフォーマット→" + cmyk + "\n");
}

TEST(TextureImage, NonSquareImagesKeepTheirSize)
{
    ScratchDir dir;
    Picture p = patternPicture(6, 3);
    std::string path = dir.write("wide.png", makePng(p, 2, 8));
    auto d = decodeTexture(path, nullptr, 255);
    ASSERT_NE(d->rgba, nullptr);
    EXPECT_EQ(d->width, 6);
    EXPECT_EQ(d->height, 3);
    EXPECT_EQ(d->at(5, 2)[0], p.at(5, 2)[0]);
    EXPECT_EQ(d->at(5, 2)[1], p.at(5, 2)[1]);
}

}  // namespace
