#pragma once

// Marker pictures: inner pattern pictures -> pattern files and printable markers.

#include "tracking/tracking.h"

#include <opencv2/core.hpp>

#include <string>

// The 16x16 upright pattern of an inner pattern picture (area average of each cell).
Pattern patternFromPicture(const cv::Mat& bgr);

// The inner half of a straight-on marker picture (for example one made by the marker
// printer): the bounding box of the pixels darker than threshold is taken as the black
// square. Empty when there is no dark pixel.
cv::Mat innerOfMarkerPicture(const cv::Mat& bgr, int threshold);
// A threshold for such a picture chosen from its own grey levels (Otsu's split of the
// histogram), for pictures whose black is not darker than the fixed default.
int markerPictureThreshold(const cv::Mat& bgr);

// Recognises a picture that still carries the marker's black border: the box around its
// pixels darker than threshold is nearly square, a band of a fifth of its side along each
// edge is dark (the border is a quarter; the rest is slack for blur and scaling), and its
// inner half is not dark all over. On success `inner` is that inner half (the design).
bool findBlackBorder(const cv::Mat& bgr, int threshold, cv::Rect& inner);

// How alike the upright pattern and the pattern turned by quarterTurns quarter turns are,
// measured as the detector compares a sample with a pattern: the normalised correlation of
// their B, G, R cells, 1 for a turn that looks the same. NaN for a plain pattern.
double turnSimilarity(const Pattern& pattern, int quarterTurns);

// A printable marker: black square of sideMm with the pattern in its inner half, a white
// margin of marginMm around it, at dpi dots per inch.
cv::Mat printableMarker(const cv::Mat& patternBgr, double sideMm, double marginMm, double dpi);

// Writes an 8-bit BGR image as PNG with its resolution (pHYs) set to dpi, so it prints at
// the intended size. False with a reason on failure.
bool writePngWithDpi(const std::string& path, const cv::Mat& bgr, double dpi, std::string& error);
// Reads the pHYs resolution of a PNG in dots per inch; 0 when absent or unreadable.
double readPngDpi(const std::string& path);
