#pragma once

// The tracker's view of an OpenCV picture (header-only, for suites that link OpenCV and tracking).

#include "tracking/tracking.h"

#include <opencv2/core.hpp>

// A view of a BGR picture's pixels: the picture must outlive it.
inline VideoImage videoImageOf(const cv::Mat& bgr)
{
    VideoImage image;
    image.pixels = bgr.data;
    image.width = bgr.cols;
    image.height = bgr.rows;
    image.stride = static_cast<int>(bgr.step[0]);
    return image;
}
