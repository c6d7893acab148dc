// Decode speed of BMP and TGA pictures through the texture decoder and the message-base decoder
// (both on the pixel decoder of common/bmp_tga.h): the median of 15 decodes per case, in
// milliseconds of wall time, pictures made in memory.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/failure.h"
#include "message_settings.h"
#include "mqo_image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first, the byte order of both picture formats. The buffer must already reach past at +
// 1, as nothing here grows it.
void put16(Bytes& b, std::size_t at, unsigned v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The product alone repeats every 256 bytes; the shifted term adds one more per 512 bytes, so
// noise(0) is 0 and noise(512) is 1.
std::uint8_t noise(std::size_t i) { return static_cast<std::uint8_t>(i * 31 + (i >> 9)); }

// A square BMP of 8 (with a full palette), 24 or 32 bits.
Bytes makeBmp(int side, int bits)
{
    const std::size_t palette = bits == 8 ? 1024 : 0;
    // BMP rows are padded to whole 4-byte words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 =
    // 3 words, 12 bytes.
    const std::size_t stride = (static_cast<std::size_t>(side) * bits + 31) / 32 * 4;
    Bytes b(54 + palette + stride * static_cast<std::size_t>(side), 0);
    b[0] = 'B', b[1] = 'M';
    // Where the pixels start: 54 bytes of headers, or 1078 when the 8-bit palette lies between.
    put32(b, 10, static_cast<std::uint32_t>(54 + palette));
    put32(b, 14, 40);
    put32(b, 18, static_cast<std::uint32_t>(side));
    // A positive height means the rows are stored bottom-up. The compression field stays 0, which
    // is plain pixels.
    put32(b, 22, static_cast<std::uint32_t>(side));
    put16(b, 28, static_cast<unsigned>(bits));
    // Starts right after the headers, so an 8-bit picture gets a noise palette too.
    for (std::size_t i = 54; i < b.size(); ++i) b[i] = noise(i);
    return b;
}

// A square true-colour TGA, plain or run-length coded (runs and raw packets of 8 pixels in turn).
Bytes makeTga(int side, int bits, bool runs)
{
    Bytes b(18, 0);
    b[2] = runs ? 10 : 2;
    put16(b, 12, static_cast<unsigned>(side));
    put16(b, 14, static_cast<unsigned>(side));
    b[16] = static_cast<std::uint8_t>(bits);
    const std::size_t pixelBytes = static_cast<std::size_t>(bits) / 8;
    const std::size_t pixels = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    if (!runs) {
        for (std::size_t i = 0; i < pixels * pixelBytes; ++i) b.push_back(noise(i));
        return b;
    }
    // Each packet stands for 8 pixels, so the pixel count must be a multiple of 8 or the last
    // packet would run past the picture.
    for (std::size_t p = 0; p < pixels; p += 8) {
        const bool run = (p / 8) % 2 != 0;
        // The high bit marks a run and the low seven bits hold the count less one: 7 means 8
        // pixels.
        b.push_back(run ? 0x87 : 0x07);
        // A run stores one pixel and a raw packet eight: 4 against 32 bytes at 32 bits.
        for (std::size_t k = 0; k < (run ? 1 : 8) * pixelBytes; ++k) b.push_back(noise(p * pixelBytes + k));
    }
    return b;
}

template <class Decode>
double medianMs(Decode decode)
{
    std::vector<double> times;
    for (int i = 0; i < 15; ++i) {
        const auto start = std::chrono::steady_clock::now();
        decode();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // Of 15 sorted times this is index 7, with seven on either side.
    return times[times.size() / 2];
}

void texture(const char* name, MqoImageKind kind, const Bytes& file)
{
    bool ok = true;
    const double ms = medianMs([&] {
        MqoImage image;
        Failure failure;
        // The decoder call stands before ok, so it still runs after a refusal; the other way
        // round, later runs would be skipped and timed as nothing.
        ok = mqoDecodeImage(kind, file.data(), file.size(), false, image, failure) && ok;
    });
    std::printf("texture       %-20s %8.2f ms%s\n", name, ms, ok ? "" : "  (refused!)");
}

void messageBase(const char* name, bool tga, const Bytes& file)
{
    bool ok = true;
    const double ms = medianMs([&] {
        BaseImage image;
        Failure failure;
        ok = decodeBaseImage(file.data(), file.size(), tga, true, 1, 2, 3, image, failure) && ok;
    });
    std::printf("message base  %-20s %8.2f ms%s\n", name, ms, ok ? "" : "  (refused!)");
}

}  // namespace

int main()
{
    // The picture is built as an argument, before the timing starts. A refusal only marks the
    // printed line; the exit code stays 0.
    texture("BMP 24-bit 2048", MqoImageKind::Bmp, makeBmp(2048, 24));
    texture("BMP 32-bit 2048", MqoImageKind::Bmp, makeBmp(2048, 32));
    texture("BMP 8-bit 2048", MqoImageKind::Bmp, makeBmp(2048, 8));
    texture("TGA 24-bit 2048", MqoImageKind::Tga, makeTga(2048, 24, false));
    texture("TGA 32-bit 2048", MqoImageKind::Tga, makeTga(2048, 32, false));
    texture("TGA 32-bit RLE 2048", MqoImageKind::Tga, makeTga(2048, 32, true));
    messageBase("BMP 24-bit key 1024", false, makeBmp(1024, 24));
    messageBase("TGA 24-bit key 1024", true, makeTga(1024, 24, false));
    messageBase("TGA 32-bit 1024", true, makeTga(1024, 32, false));
    return 0;
}
