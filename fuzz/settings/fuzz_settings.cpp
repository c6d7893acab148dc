// Feeds arbitrary bytes to the settings reader as the content of Kestrel.ini, then reads every
// kind of value from it.

#include "common/settings.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const SettingsFile file = SettingsFile::fromBytes(data, size);
    // A few names are enough: the fuzzer learns them from the comparisons it sees.
    static const char* const sections[] = {"MARKER", "MESSAGE", "S", ""};
    static const char* const keys[] = {"NUM", "FONT_NAME", "K", ""};
    unsigned sum = 0;
    for (const char* section : sections) {
        for (const char* key : keys) {
            sum += static_cast<unsigned>(file.readInt(section, key, -1));
            const std::string text = file.readText(section, key, "default");
            if (text.size() > kSettingsTextBufferSize - 1) __builtin_trap();  // the cut must hold
            const double value = file.readDecimal(section, key, "40.0");
            if (std::isnan(value)) __builtin_trap();  // the decimal reader never gives NaN
            sum += static_cast<unsigned>(text.size());
        }
    }
    for (const char* section : {"MESSAGE", "S"}) {
        for (const char* key : {"FONT_NAME", "K"}) {
            for (std::size_t bufferSize : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{32}}) {
                const std::string text = file.readText(section, key, "default", bufferSize);
                const std::string cp932 = file.readTextCp932(section, key, "ＭＳ 明朝", bufferSize);
                const std::size_t room = bufferSize > 0 ? bufferSize - 1 : 0;
                if (text.size() > room || cp932.size() > room) __builtin_trap();
                sum += static_cast<unsigned>(text.size() + cp932.size());
            }
        }
    }
    const double direct = parseDecimalText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (std::isnan(direct) || std::isinf(direct)) __builtin_trap();
    return static_cast<int>(sum & 0);
}
