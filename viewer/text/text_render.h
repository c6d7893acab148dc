#pragma once

// Text rendering on the receiver thread: a text in a marker's style over a message base,
// returned as a picture that the command application hands to the marker's shared record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message_settings.h"

// Copies a CP932 face name into the record, cut to 31 bytes without splitting a two-byte
// character, and ending at an embedded NUL.
void setFaceName(FontRecord& font, std::string_view faceCp932);

// Creates the rasteriser's bitmap (renderSize x renderSize, all white) and its FreeType
// library.
void createTextRenderer(TextRenderer& renderer, std::int32_t renderSize);

// What the face lookup found for a record, for diagnostics and tests.
struct FontMatch {
    std::string file;    // font file
    std::string family;  // family name (UTF-8) of the face used
    bool synthesisedBold = false;
    std::int32_t pixelSize = 0;  // em size, pixels
    std::int32_t ascent = 0;     // pixels above the baseline
    std::int32_t descent = 0;    // pixels below the baseline
};

// Makes a sized face from a font record: the face name (CP932) matched with fontconfig for
// Japanese, so "ＭＳ 明朝"/"MS Mincho" finds a Mincho face and "ＭＳ ゴシック"/"MS Gothic" a
// Gothic face. Null when no face can be loaded.
FontHandlePtr createFontHandle(TextRenderer& renderer, const FontRecord& font);
FontMatch describeFontHandle(const FontHandle& handle);

// One rendered text: the picture and the layout of the base it was painted over, as the
// marker's MarkerText takes them.
struct RenderedText {
    std::vector<unsigned char> pixels;     // side * side * 4 RGBA bytes, row 0 = top row
    std::int32_t side = 0;                 // pixels
    std::int32_t base = -1;                // message base painted over
    double displaySize = 0.0;              // the base's half side when rendered, millimetres
    double position[3] = {0.0, 0.0, 0.0};  // the base's offset when rendered, millimetres
    std::string cutLine;                   // console line (UTF-8) when the text did not fit; "" else
};

// Renders text (CP932, ends at its first NUL) with marker's style over base: one line, in
// black on white on the bitmap, centred both ways in the base's square and clipped at its
// edges; then painted in the marker's colour over the base's picture (or over transparent
// black). Nothing when base or marker is out of range or no face can be found. Prints nothing:
// a text cut at the base's edges is told in cutLine, for the caller to write in its turn.
std::optional<RenderedText> renderMessageText(MessageSettings& messages, int marker, int base, std::string_view text);
