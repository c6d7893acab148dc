#pragma once

// Camera parameters from other descriptions: plain focal lengths and centre, an OpenCV
// calibration (camera matrix + distortion coefficients), or chessboard pictures.

#include "tracking/tracking.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// Parameters with no distortion (f = 0, s = 1, distortion centre at the principal point).
CameraParam cameraFromIntrinsics(int width, int height, double fx, double fy, double cx, double cy);

struct DistortionFit {
    double rms = 0;  // pixels, over a grid covering the image
    double max = 0;  // pixels
};

// Fits the four distortion factors so ideal -> observed matches the OpenCV model given
// by K and dist (k1, k2, p1, p2[, k3]) over the whole image. The projection matrix is K.
CameraParam cameraFromOpenCv(int width, int height, const cv::Matx33d& K, const std::vector<double>& dist,
                             DistortionFit* fit);

// Reads an OpenCV FileStorage calibration (YAML or XML): camera_matrix / cameraMatrix / K,
// distortion_coefficients / dist_coeffs / distCoeffs / D, image_width + image_height or
// imageSize / image_size. The size may be overridden (width > 0). False with a reason.
bool readOpenCvCalibration(const std::string& path, int& width, int& height, cv::Matx33d& K, std::vector<double>& dist,
                           std::string& error);

struct ChessboardResult {
    int used = 0;    // pictures in which the board was found
    double rms = 0;  // OpenCV's reprojection error, pixels
    std::vector<std::string> missed;
};

// Calibrates from pictures of a chessboard with cols x rows inner corners and squares of
// squareMm. One radial term is estimated (the tracking layer's model has one), then
// converted. False with a reason when fewer than 3 pictures show the board.
bool calibrateFromChessboards(const std::vector<std::string>& pictures, int cols, int rows, double squareMm,
                              CameraParam& out, ChessboardResult& result, std::string& error);
