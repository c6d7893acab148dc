// Window arithmetic that needs no window: fitting the image and reading an X geometry.

#include "display/display_options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

// Scales both axes by one factor and centres the result. For a 400x400 image in an 800x600 window
// the ratios are 2 and 1.5: fitting gives 600x600 at x 100, cropping gives 800x800 at y -100, so
// offsets can be negative.
ImageRect fitImage(int windowWidth, int windowHeight, int imageWidth, int imageHeight, bool crop)
{
    ImageRect r;
    if (windowWidth <= 0 || windowHeight <= 0 || imageWidth <= 0 || imageHeight <= 0) return r;
    const double sx = static_cast<double>(windowWidth) / imageWidth;
    const double sy = static_cast<double>(windowHeight) / imageHeight;
    const double scale = crop ? std::max(sx, sy) : std::min(sx, sy);
    r.width = imageWidth * scale;
    r.height = imageHeight * scale;
    r.x = (windowWidth - r.width) / 2.0;
    r.y = (windowHeight - r.height) / 2.0;
    return r;
}

namespace {

// Reads digits at text[*at]; false when there are none or the number is too large for a window.
bool readNumber(const std::string& text, std::size_t* at, int* value)
{
    const std::size_t start = *at;
    long long v = 0;
    while (*at < text.size() && std::isdigit(static_cast<unsigned char>(text[*at]))) {
        v = v * 10 + (text[*at] - '0');
        // Tested after every digit, so v cannot overflow however long the run is; *value is left
        // unwritten on this path.
        if (v > 100000) return false;
        ++*at;
    }
    *value = static_cast<int>(v);
    return *at > start;
}

}  // namespace

// Size and position are each optional, but a position needs both offsets. *geometry is written
// only on success.
bool parseWindowGeometry(const std::string& text, WindowGeometry* geometry)
{
    WindowGeometry g;
    std::size_t at = 0;
    if (at < text.size() && text[at] == '=') ++at;
    if (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        if (!readNumber(text, &at, &g.width) || at >= text.size() || (text[at] != 'x' && text[at] != 'X')) return false;
        ++at;
        if (!readNumber(text, &at, &g.height) || g.width == 0 || g.height == 0) return false;
        g.hasSize = true;
    }
    if (at < text.size()) {
        if (text[at] != '+' && text[at] != '-') return false;
        // The sign picks the edge and the offset itself stays non-negative: "-10+20" gives
        // fromRight with x 10 and y 20, while "+-5+0" fails for want of a digit.
        g.fromRight = text[at++] == '-';
        if (!readNumber(text, &at, &g.x) || at >= text.size() || (text[at] != '+' && text[at] != '-')) return false;
        g.fromBottom = text[at++] == '-';
        if (!readNumber(text, &at, &g.y) || at != text.size()) return false;
        g.hasPosition = true;
    }
    // Reached with neither part by empty text or a lone "=".
    if (!g.hasSize && !g.hasPosition) return false;
    *geometry = g;
    return true;
}
