/*
 * Converts camera parameters between their big-endian file form and CameraParam, and derives from
 * them what fitting and drawing need. Loading reads a bounded number of bytes and passes them to
 * the parser, which checks everything before handing out a result; saving serializes into a fixed
 * buffer and writes that. The remaining functions work on a parameter set in memory: rescaling it
 * to another image size, printing it, mapping points through the lens distortion, and splitting
 * the matrix into intrinsics, on which the OpenGL projection is built.
 */
#include "tracking/tracking.h"
#include "tracker_internal.h"

#include "common/expect.h"
#include "common/file_read.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Assembles the value by shifts, so the result does not depend on the host's byte order; memcpy
// then reinterprets the bits without breaking aliasing rules.
double readBigEndianDouble(const std::uint8_t* p)
{
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | p[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::int32_t readBigEndianInt(const std::uint8_t* p)
{
    // Each byte is widened to unsigned first, since shifting a byte of 0x80 or more into the top
    // bit of a signed int would overflow. The bytes 00 00 02 80 give 640.
    const std::uint32_t bits =
        (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
    return static_cast<std::int32_t>(bits);
}

void writeBigEndianDouble(double value, std::uint8_t* p)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(bits & 0xff);
        bits >>= 8;
    }
}

void writeBigEndianInt(std::int32_t value, std::uint8_t* p)
{
    const auto bits = static_cast<std::uint32_t>(value);
    p[0] = static_cast<std::uint8_t>(bits >> 24);
    p[1] = static_cast<std::uint8_t>(bits >> 16);
    p[2] = static_cast<std::uint8_t>(bits >> 8);
    p[3] = static_cast<std::uint8_t>(bits);
}

constexpr int kMaxImageSide = 1 << 15;  // pixels; larger sizes are treated as corrupt

}  // namespace

int cameraParamParse(const std::uint8_t* bytes, std::size_t length, const char* name, CameraParam* out)
{
    const char* shown = name ? name : "(memory)";
    // Only a shorter input is an error; bytes past the expected size are ignored.
    if (!bytes || length < kCameraParamFileSize) {
        return trackingFail(
            "camera parameter file", shown,
            std::to_string(bytes ? length : 0) + " bytes, expected " + std::to_string(kCameraParamFileSize));
    }
    CameraParam p;
    // Two 4-byte integers come first, then from offset 8 the matrix row by row and the distortion
    // values, all 8-byte doubles. cameraParamSerialize must write the same order.
    p.xsize = readBigEndianInt(bytes);
    p.ysize = readBigEndianInt(bytes + 4);
    const std::uint8_t* q = bytes + 8;
    for (auto& row : p.mat)
        for (double& v : row) {
            v = readBigEndianDouble(q);
            q += 8;
        }
    for (double& v : p.dist) {
        v = readBigEndianDouble(q);
        q += 8;
    }
    if (p.xsize <= 0 || p.ysize <= 0 || p.xsize > kMaxImageSide || p.ysize > kMaxImageSide) {
        return trackingFail("camera parameter file", shown,
                            "bad image size " + std::to_string(p.xsize) + " x " + std::to_string(p.ysize));
    }
    for (const auto& row : p.mat)
        for (double v : row)
            if (!std::isfinite(v)) {
                return trackingFail("camera parameter file", shown, "matrix holds a non-finite value");
            }
    for (double v : p.dist)
        if (!std::isfinite(v)) {
            return trackingFail("camera parameter file", shown, "distortion holds a non-finite value");
        }
    if (p.dist[3] == 0.0) { return trackingFail("camera parameter file", shown, "distortion scale is 0"); }
    // Reached only after every check, so a failure leaves *out untouched. A null out turns the
    // call into a pure check.
    if (out) *out = p;
    return 0;
}

int cameraParamLoad(const char* path, CameraParam* out)
{
    if (!path || !*path) { return trackingFail("camera parameter file", "empty file name"); }
    // Only the first kCameraParamFileSize bytes are looked at.
    std::vector<std::uint8_t> bytes;
    const FileReadFailure why = readFileBytes(path, bytes, {kCameraParamFileSize, OverLimit::keepFirstBytes});
    if (why.step == FileReadFailure::Step::open) {
        return trackingFail("camera parameter file", path,
                            std::string("cannot open (") + std::strerror(why.error) + ")");
    }
    if (why.step == FileReadFailure::Step::notRegular) return trackingFail("camera parameter file", path, why.text());
    // A file that is too short is reported by the parser's length check.
    return cameraParamParse(bytes.data(), bytes.size(), path, out);
}

void cameraParamSerialize(const CameraParam& param, std::uint8_t out[kCameraParamFileSize])
{
    writeBigEndianInt(param.xsize, out);
    writeBigEndianInt(param.ysize, out + 4);
    std::uint8_t* q = out + 8;
    for (const auto& row : param.mat)
        for (double v : row) {
            writeBigEndianDouble(v, q);
            q += 8;
        }
    for (double v : param.dist) {
        writeBigEndianDouble(v, q);
        q += 8;
    }
}

int cameraParamSave(const char* path, const CameraParam& param)
{
    std::uint8_t buffer[kCameraParamFileSize];
    cameraParamSerialize(param, buffer);
    // Opening truncates an existing file at once, so its old contents are gone even if the write
    // then fails.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::fprintf(stderr, "tracking: camera parameter file \"%s\": cannot create (%s)\n", path,
                     std::strerror(errno));
        return -1;
    }
    out.write(reinterpret_cast<const char*>(buffer), sizeof buffer);
    // Closing flushes the buffer, so a full disk may show up only here; the stream is therefore
    // tested after close, not straight after write.
    out.close();
    if (!out) {
        std::fprintf(stderr, "tracking: camera parameter file \"%s\": write failed\n", path);
        return -1;
    }
    return 0;
}

int cameraParamChangeSize(const CameraParam& in, int xsize, int ysize, CameraParam* out)
{
    if (in.xsize <= 0 || xsize <= 0 || ysize <= 0 || !out)
        return trackingFail("camera parameters", "cannot scale " + std::to_string(in.xsize) + " pixels wide to " +
                                                     std::to_string(xsize) + " x " + std::to_string(ysize));
    const double k = static_cast<double>(xsize) / in.xsize;
    // All changes go into a copy, so out may point at the very set passed as in.
    CameraParam p = in;
    p.xsize = xsize;
    p.ysize = ysize;
    // Only the rows that yield pixel coordinates are scaled. The third row gives the divisor, and
    // scaling it too would cancel the change.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) p.mat[r][c] = in.mat[r][c] * k;
    p.dist[0] = in.dist[0] * k;
    p.dist[1] = in.dist[1] * k;
    // Dividing by k squared keeps the product with a squared pixel distance unchanged. From 640 to
    // 1280 pixels wide, k is 2, a centre at 320 moves to 640 and this value drops to a quarter.
    p.dist[2] = in.dist[2] / (k * k);
    p.dist[3] = in.dist[3];
    *out = p;
    return 0;
}

void cameraParamDisplay(const CameraParam& param, std::FILE* to)
{
    if (!to) to = stdout;
    std::fprintf(to, "--------------------------------------\n");
    std::fprintf(to, "SIZE = %d, %d\n", param.xsize, param.ysize);
    std::fprintf(to, "Distortion factor = %f %f %f %f\n", param.dist[0], param.dist[1], param.dist[2], param.dist[3]);
    for (const auto& row : param.mat) std::fprintf(to, "%7.5f %7.5f %7.5f %7.5f\n", row[0], row[1], row[2], row[3]);
    std::fprintf(to, "--------------------------------------\n");
}

void cameraIdealToObserved(const CameraParam& param, double ix, double iy, double* ox, double* oy)
{
    KESTREL_EXPECT(ox && oy, "cameraIdealToObserved was given no place for the observed point");
    tracking::detail::Distortion(param).idealToObserved(ix, iy, *ox, *oy);
}

void cameraObservedToIdeal(const CameraParam& param, double ox, double oy, double* ix, double* iy)
{
    KESTREL_EXPECT(ix && iy, "cameraObservedToIdeal was given no place for the ideal point");
    tracking::detail::Distortion(param).observedToIdeal(ox, oy, *ix, *iy);
}

// The rotation found on the way is discarded and the fourth column is not used, so only K comes
// out.
void cameraIntrinsics(const CameraParam& param, double K[3][3])
{
    // RQ decomposition of the left 3x3 block M = K R by Gram-Schmidt from the last row up.
    double m[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = param.mat[r][c];
    auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    double R[3][3];
    double k22 = std::sqrt(dot(m[2], m[2]));
    // A zero row would divide by zero; with 1 instead, its direction simply stays zero. The same
    // guard is used for the other two rows.
    if (k22 == 0.0) k22 = 1.0;
    for (int c = 0; c < 3; ++c) R[2][c] = m[2][c] / k22;
    const double k12 = dot(m[1], R[2]);
    double v1[3];
    // What remains after removing the part along the last row is perpendicular to it; its length
    // is the diagonal entry, which therefore is never negative.
    for (int c = 0; c < 3; ++c) v1[c] = m[1][c] - k12 * R[2][c];
    double k11 = std::sqrt(dot(v1, v1));
    if (k11 == 0.0) k11 = 1.0;
    for (int c = 0; c < 3; ++c) R[1][c] = v1[c] / k11;
    const double k02 = dot(m[0], R[2]);
    const double k01 = dot(m[0], R[1]);
    double v0[3];
    for (int c = 0; c < 3; ++c) v0[c] = m[0][c] - k02 * R[2][c] - k01 * R[1][c];
    double k00 = std::sqrt(dot(v0, v0));
    if (k00 == 0.0) k00 = 1.0;
    // Dividing by k22 makes K[2][2] equal 1 and cancels any common scale of the matrix. With rows
    // (1600, 0, 640), (0, 1600, 480) and (0, 0, 2), the focal lengths become 800 and the centre
    // (320, 240).
    K[0][0] = k00 / k22;
    K[0][1] = k01 / k22;
    K[0][2] = k02 / k22;
    K[1][0] = 0;
    K[1][1] = k11 / k22;
    K[1][2] = k12 / k22;
    K[2][0] = 0;
    K[2][1] = 0;
    K[2][2] = 1;
}

void cameraProjectionGL(const CameraParam& param, double nearMm, double farMm, double gl[16])
{
    double K[3][3];
    cameraIntrinsics(param, K);
    const double w = param.xsize, h = param.ysize;
    // Window x = u + 0.5 and window y (from the bottom) = h - (v + 0.5), where (u, v) is the
    // ideal projection whose pixel centres are integers; clip w = z (forward).
    double P[4][4] = {};
    P[0][0] = 2.0 * K[0][0] / w;
    P[0][1] = 2.0 * K[0][1] / w;
    // The half pixel moves from pixel centres to pixel edges: with w = 640 and a centre at 319.5,
    // the term is 2 * 320 / 640 - 1 = 0, the middle of the window.
    P[0][2] = 2.0 * (K[0][2] + 0.5) / w - 1.0;
    // Negative because image rows run downwards while OpenGL's window y runs upwards.
    P[1][1] = -2.0 * K[1][1] / h;
    P[1][2] = 1.0 - 2.0 * (K[1][2] + 0.5) / h;
    // Together with the next entry this maps depth nearMm to -1 and farMm to +1 after the division
    // by w. The two distances must differ.
    P[2][2] = (farMm + nearMm) / (farMm - nearMm);
    P[2][3] = -2.0 * farMm * nearMm / (farMm - nearMm);
    P[3][2] = 1.0;
    // OpenGL expects column-major order, so each column of P is stored contiguously.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) gl[c * 4 + r] = P[r][c];
}
