#pragma once

// Test cameras written out in one line, and a check that two cameras hold the same numbers.
// Header-only: every suite that uses it already links the tracking library.

#include "tracking/tracking.h"

#include <gtest/gtest.h>

// A camera of xsize x ysize pixels with the given projection matrix and distortion
// (x0, y0 in pixels, f in 1e-8 / px^2, s).
inline CameraParam makeTestCamera(int xsize, int ysize, const double (&mat)[3][4], const double (&dist)[4])
{
    CameraParam c;
    c.xsize = xsize;
    c.ysize = ysize;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k) c.mat[r][k] = mat[r][k];
    for (int i = 0; i < 4; ++i) c.dist[i] = dist[i];
    return c;
}

// Every size, matrix entry and distortion number of got equals want's, exactly.
inline void expectSameCamera(const CameraParam& got, const CameraParam& want)
{
    EXPECT_EQ(got.xsize, want.xsize);
    EXPECT_EQ(got.ysize, want.ysize);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(got.mat[r][k], want.mat[r][k]) << "mat[" << r << "][" << k << "]";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got.dist[i], want.dist[i]) << "dist[" << i << "]";
}
