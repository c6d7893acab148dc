// Feeds arbitrary bytes to the datagram parser as one received datagram.

#include "common/protocol.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// Reads every byte of every text it is given, so a view that reaches outside the datagram
// is caught by the address sanitizer.
class TouchingHandler : public CommandHandler {
public:
    unsigned sum = 0;

    bool showMessageText(int marker, int base, std::string_view text) override
    {
        touch(text);
        sum += static_cast<unsigned>(marker + base);
        return (sum & 1) == 0;  // both outcomes, so the erase report runs too
    }
    void applyTextLayout(int marker, int, const TextLayoutChange& c) override
    {
        sum += static_cast<unsigned>(marker);
        checkReal(c.x);
        checkReal(c.y);
        checkReal(c.z);
        checkReal(c.size);
    }
    void setFontFace(int, std::string_view faceName) override { touch(faceName); }
    void setFontHeight(int, int height) override { sum += static_cast<unsigned>(height); }
    void setFontWeight(int, int weight) override { sum += static_cast<unsigned>(weight); }
    void setTextColour(int, int r, int g, int b) override
    {
        if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255)
            __builtin_trap();  // colours are promised as their low 8 bits
    }
    void applyActionChange(int, const ActionChange& c) override
    {
        touch(c.partName);
        sum += static_cast<unsigned>(c.action + c.fps + c.flag);
        checkReal(c.angle);
        checkReal(c.x);
        checkReal(c.y);
        checkReal(c.z);
    }
    void setLightPosition(double x, double y, double z) override
    {
        checkReal(x);
        checkReal(y);
        checkReal(z);
    }

private:
    // A six-character field reads at most 999999 in magnitude and never NaN.
    static void checkReal(double v)
    {
        if (!(std::fabs(v) <= 999999.0)) __builtin_trap();
    }
    void touch(std::string_view text)
    {
        for (char ch : text) sum += static_cast<unsigned char>(ch);
    }
};

constexpr int kMarkerCount = 3;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The parser reports on standard output; keep the fuzzer's own output readable.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TouchingHandler handler;
    const auto* bytes = reinterpret_cast<const char*>(data);
    parseDatagram(bytes, size, kMarkerCount, handler);
    return 0;
}
