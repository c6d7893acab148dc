#pragma once

// Text rendering (receiver thread) and handing the result to a marker's MarkerText.

#include <cstdint>
#include <string_view>

#include "message_settings.h"

struct SharedState;

// Copies a CP932 face name into the record, cut to 31 bytes without splitting a two-byte
// character, and ending at an embedded NUL.
void setFaceName(FontRecord& font, std::string_view faceCp932);

// Creates the rasteriser's bitmap (renderSize x renderSize, all white) and its FreeType
// library; the result buffer starts empty.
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

// Renders text (CP932, ends at its first NUL) with marker's style over base into
// messages.renderer.result: one line, in black on white on the bitmap, centred both ways in
// the base's square and clipped at its edges; then painted in the marker's colour over the
// base's picture (or over transparent black). False when base or marker is out of range or no
// face can be found.
bool renderMessageText(MessageSettings& messages, int marker, int base, std::string_view text);

// Under SharedStateLock: the marker's MarkerText takes a copy of the last result and base's
// size and position, and its texture is marked dirty. A base out of range hides the text.
// callerHoldsLock: SharedStateLock is already held (a batch of commands applied as one change).
void showMessageOnMarker(SharedState& shared, const MessageSettings& messages, int marker, int base,
                         bool callerHoldsLock = false);

// Under SharedStateLock: the marker's text is hidden (baseIndex -1); its pixels are kept.
void hideMessageOnMarker(SharedState& shared, int marker, bool callerHoldsLock = false);
