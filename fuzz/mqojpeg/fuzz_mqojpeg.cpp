// Feeds bytes to the texture decoder for one image kind.
#include "mqo_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MqoImage image;
    if (mqoDecodeImage(MqoImageKind::Jpeg, data, size, image)) {
        // Touch every pixel so a short buffer shows up under the address sanitizer.
        volatile unsigned sum = 0;
        for (uint8_t v : image.rgba) sum = sum + v;
        if (image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) __builtin_trap();
    }
    return 0;
}
