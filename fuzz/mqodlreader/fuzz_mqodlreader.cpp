// Feeds bytes to the word reader of the display-list form and checks what it keeps.
#include "mqo_dl_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mqodl::Document document;
    mqodl::readDocument(reinterpret_cast<const char*>(data), size, "fuzz.mqo", document);
    if (document.materials.size() > static_cast<size_t>(mqodl::maxMaterials)) __builtin_trap();
    for (const mqodl::Object& object : document.objects) {
        if (object.vertices.size() % 3 != 0) __builtin_trap();
        // A mirrored object holds up to 7 copies besides its own lists.
        if (object.vertices.size() > static_cast<size_t>(mqodl::maxListEntries) * 3 * 8) __builtin_trap();
        if (object.faces.size() > static_cast<size_t>(mqodl::maxListEntries) * 8) __builtin_trap();
    }
    return 0;
}
