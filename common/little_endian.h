#pragma once

// Little-endian fields of picture headers and pixels (BMP and TGA store every number so).

#include <cstdint>

inline std::uint32_t le16(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}

inline std::uint32_t le32(const std::uint8_t* p)
{
    return le16(p) | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
