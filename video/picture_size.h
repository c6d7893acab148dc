#pragma once

// The size a picture file declares, read from its header before anything is decoded, so a
// small file that claims gigapixels is refused before the decoder allocates for it.

#include <cstddef>
#include <cstdint>
#include <string>

// Largest picture a video source takes (stills, frames of a sequence, frames of a video file).
constexpr int kMaxVideoPictureSide = 16384;                       // pixels
constexpr long long kMaxVideoPicturePixels = 32LL * 1024 * 1024;  // pixels (width x height)
// Largest picture file read (bytes).
constexpr std::size_t kMaxVideoPictureFileBytes = std::size_t(256) << 20;

// Width and height from a PNG, JPEG or BMP header; false when the bytes are none of these
// (or the header is cut short).
bool pictureHeaderSize(const std::uint8_t* data, std::size_t size, long long& width, long long& height);

// "" when width x height is within the limits; otherwise why not ("20000 x 20000 pixels is
// more than ...").
std::string pictureSizeProblem(long long width, long long height);
