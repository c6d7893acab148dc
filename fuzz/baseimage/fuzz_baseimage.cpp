// Feeds bytes to the message base picture decoder. The first byte picks TGA or BMP and the
// colour key; the rest is the file.
#include <cstddef>
#include <cstdint>

#include "common/failure.h"
#include "message_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const bool tga = (data[0] & 1) != 0;
    const bool key = (data[0] & 2) != 0;
    BaseImage image;
    Failure failure;
    if (decodeBaseImage(data + 1, size - 1, tga, key, data[0], 0, 255, image, failure)) {
        if (image.side <= 0 || image.side > kMaxBaseImageSide ||
            image.pixels.size() != static_cast<size_t>(image.side) * image.side * 4)
            __builtin_trap();
        volatile unsigned sum = 0;  // every pixel read, so a short buffer shows under ASan
        for (unsigned char v : image.pixels) sum = sum + v;
    }
    return 0;
}
