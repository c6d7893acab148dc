// Feeds bytes to the .mqo reader and the display-list form's builder (no GL context) and checks
// that every face it would send stays inside its corners and names a material that is there.
#include "mqo_dl_internal.h"

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The reader reports bad input on stdout; keep the fuzzer's output readable.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MqoParsedDocument document;
    mqoReadDocument(reinterpret_cast<const char*>(data), size, "fuzz/model.mqo", document);
    mqodl::DrawnFrame frame;
    mqodl::buildFrame(document, 1.5, frame);
    const long long materials = static_cast<long long>(document.materials.size());
    for (const mqodl::DrawnFace& face : frame.faces) {
        if (face.material < -1 || face.material >= materials) __builtin_trap();
        if (face.material == -1 && document.hasMaterials) __builtin_trap();
        if (face.cornerCount != (face.quad ? 4 : face.cornerCount / 3 * 3) || face.cornerCount < 3) __builtin_trap();
        if (face.firstCorner < 0 || static_cast<size_t>(face.firstCorner) + face.cornerCount > frame.corners.size())
            __builtin_trap();
    }
    mqoRecycleDocument(document);
    return 0;
}
