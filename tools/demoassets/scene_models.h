#pragma once
// The demo's animated clips. Each function writes frames 0 .. count-1 as
// <dir>/<stem>NNNN.mqo (four-digit numbering) and returns false when a file cannot be written.
#include <string>

struct ClipSpec {
    const char* stem;  // file-name stem, e.g. "spin"
    int frames;        // number of frames written
};

// Marker 1, action 1: a crate spinning and bouncing, a star card (texture + alpha map) above it.
inline constexpr ClipSpec spinClip{"spin", 40};
// Marker 1, action 2: an emerald that grows out of the marker, rises and spins, with three sparks.
inline constexpr ClipSpec gemClip{"gem", 30};
// Marker 2, action 1: a figure walking round the marker.
inline constexpr ClipSpec walkClip{"walk", 48};
// Marker 2, action 2: the figure jumps and waves at the camera.
inline constexpr ClipSpec waveClip{"wave", 36};

bool writeSpinClip(const std::string& dir);
bool writeGemClip(const std::string& dir);
bool writeWalkClip(const std::string& dir);
bool writeWaveClip(const std::string& dir);

// File names of the pictures the clips refer to (beside the models).
inline constexpr const char* crateTextureFile = "crate.bmp";
inline constexpr const char* starTextureFile = "star.bmp";
inline constexpr const char* starAlphaFile = "star_a.tga";
inline constexpr const char* shirtTextureFile = "shirt.png";
