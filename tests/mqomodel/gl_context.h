// An offscreen OpenGL context for tests (GLX pbuffer on the X server of DISPLAY).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class GlContext {
public:
    GlContext(int width, int height);
    ~GlContext();
    bool ok() const { return ok_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // The colour buffer as RGBA, row 0 at the bottom (GL order).
    std::vector<uint8_t> readPixels() const;
    // One pixel (x from the left, y from the bottom).
    const uint8_t* pixel(const std::vector<uint8_t>& pixels, int x, int y) const
    {
        return &pixels[(static_cast<size_t>(y) * width_ + x) * 4];
    }

private:
    struct Impl;
    const char* openOnce();
    void closeDisplay();
    Impl* impl_ = nullptr;
    int width_;
    int height_;
    bool ok_ = false;
};
