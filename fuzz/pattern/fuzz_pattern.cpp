// Feeds arbitrary text to the pattern file reader; an accepted pattern is written out and read
// again, and must come back the same.

#include "tracking/tracking.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Pattern pattern;
    Failure failure;
    if (patternParse(reinterpret_cast<const char*>(data), size, &pattern, failure) != 0) return 0;
    const std::string text = patternFormat(pattern);
    Pattern again;
    if (patternParse(text.data(), text.size(), &again, failure) != 0 ||
        std::memcmp(&pattern, &again, sizeof pattern) != 0)
        std::abort();
    return 0;
}
