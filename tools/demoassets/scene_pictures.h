#pragma once
// The demo's pictures: model textures and alpha map, message bases, marker designs, background.
#include <string>

#include "image_writer.h"

// Colour key of the speech-bubble message base: its pure green corners are transparent.
inline constexpr Rgba bubbleKey{0, 255, 0, 255};

Picture makeCrateTexture();  // 128 x 128, for BMP
Picture makeStarTexture();   // 128 x 128 gold, for BMP
Picture makeStarAlphaMap();  // 128 x 128, star-shaped alpha, for an 8-bit TGA
Picture makeShirtTexture();  // 64 x 64 striped, for PNG
Picture makeBubbleBase();    // 256 x 256 speech bubble on the colour key, for BMP
Picture makePlaqueBase();    // 256 x 256 framed plaque, no key, for TGA
// Inner designs of the markers (black on white, 256 x 256): the pattern maker and marker
// printer take these. `which` is 0 (kestrel bird), 1 (plover bird), 2 (a spare arrow design).
Picture makeMarkerDesign(int which);
inline constexpr int markerDesignCount = 3;
inline constexpr const char* markerDesignNames[markerDesignCount] = {"kestrel", "plover", "arrow"};
Picture makeBackground(int width, int height);  // a desk under a wall; never darker than the detector's threshold
