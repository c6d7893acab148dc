// Feeds bytes to the texture decoder for one image kind: each of fuzz_mqobmp, fuzz_mqojpeg,
// fuzz_mqopng and fuzz_mqotga compiles this file with MQO_FUZZ_IMAGE_KIND naming its kind.
#include "common/failure.h"
#include "mqo_image.h"

#ifndef MQO_FUZZ_IMAGE_KIND
#error "MQO_FUZZ_IMAGE_KIND (Bmp, Jpeg, Png or Tga) names the image kind this target feeds"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MqoImage image;
    Failure failure;
    if (mqoDecodeImage(MqoImageKind::MQO_FUZZ_IMAGE_KIND, data, size, false, image, failure)) {
        // Touch every pixel so a short buffer shows up under the address sanitizer.
        volatile unsigned sum = 0;
        for (uint8_t v : image.rgba) sum = sum + v;
        if (image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) __builtin_trap();
    }
    return 0;
}
