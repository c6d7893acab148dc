// Feeds bytes to the .mqo reader and builds the meshes (no GL context: client arrays only,
// textures not loaded).
#include "mqomodel_internal.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The reader reports bad input on stdout; keep the fuzzer's output readable.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto model = std::make_unique<MqoModel>();
    mqoParseBuffer(model.get(), reinterpret_cast<const char*>(data), size, "fuzz/model.mqo", 1.5, 200, false);
    mqoReleaseModel(model.get());
    return 0;
}
