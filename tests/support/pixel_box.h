#pragma once

// The bounding box and count of the pixels a test picks out of a picture (header-only).

struct PixelBox {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // pixels, inclusive; empty: right < left
    int count = 0;                                               // pixels added

    void add(int x, int y)
    {
        left = left < x ? left : x;
        right = right > x ? right : x;
        top = top < y ? top : y;
        bottom = bottom > y ? bottom : y;
        ++count;
    }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    // The centre of the box, pixel edges counted (a box of one pixel at 0 has its centre at 0.5).
    double centreX() const { return (left + right + 1) / 2.0; }
    double centreY() const { return (top + bottom + 1) / 2.0; }
};
