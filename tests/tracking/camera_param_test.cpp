/*
 * Checks the camera parameters from their bytes on disk to the projection built from them. A file
 * assembled by hand fixes the byte layout independently of the saving code, and damaged copies of
 * it exercise the loader's refusals. The remaining tests need no parameter file: they compare
 * resizing, distortion and projection with numbers worked out by hand, and run the two point
 * converters against each other in both orders. Temporary files carry the process id in their
 * names, so test processes running side by side do not overwrite one another's.
 */
#include "tracking/tracking.h"
#include "test_camera.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string tempPath(const char* name)
{
    return std::string(::testing::TempDir()) + "tracking_" + std::to_string(::getpid()) + "_" + name;
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A 136-byte file written byte by byte: 640 x 480, mat = [[700, 0, 320.5, 0], [0, 701, 240.25, 0],
// [0, 0, 1, 0]], dist = {318.5, 263.5, 26.2, 1.0127}.
std::vector<std::uint8_t> handBuiltFile()
{
    // Two big-endian 32-bit integers: 0x0280 = 640 and 0x01E0 = 480. The matrix's 12 doubles and
    // the distortion's 4 follow, giving 8 + 16 * 8 = 136 bytes.
    std::vector<std::uint8_t> b = {0x00, 0x00, 0x02, 0x80, 0x00, 0x00, 0x01, 0xE0};
    auto add = [&](std::initializer_list<std::uint8_t> bytes) { b.insert(b.end(), bytes); };
    const std::initializer_list<std::uint8_t> zero = {0, 0, 0, 0, 0, 0, 0, 0};
    const std::initializer_list<std::uint8_t> one = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
    // Big-endian IEEE doubles, sign and exponent first. Here 0x408 is 1032, less the bias 1023
    // gives 2^9, and the fraction 0x5E is 94/256, so the value is 512 * 1.3671875 = 700.
    add({0x40, 0x85, 0xE0, 0, 0, 0, 0, 0});  // 700
    add(zero);
    add({0x40, 0x74, 0x08, 0, 0, 0, 0, 0});  // 320.5
    add(zero);
    add(zero);
    add({0x40, 0x85, 0xE8, 0, 0, 0, 0, 0});  // 701
    add({0x40, 0x6E, 0x08, 0, 0, 0, 0, 0});  // 240.25
    add(zero);
    add(zero);
    add(zero);
    add(one);
    add(zero);
    add({0x40, 0x73, 0xE8, 0, 0, 0, 0, 0});                 // 318.5
    add({0x40, 0x70, 0x78, 0, 0, 0, 0, 0});                 // 263.5
    add({0x40, 0x3A, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33});  // 26.2
    add({0x3F, 0xF0, 0x34, 0x04, 0xEA, 0x4A, 0x8C, 0x15});  // 1.0127
    return b;
}

}  // namespace

TEST(CameraParam, HandBuiltBigEndianFileReadsItsNumbers)
{
    const auto bytes = handBuiltFile();
    ASSERT_EQ(bytes.size(), kCameraParamFileSize);
    const std::string path = tempPath("hand.dat");
    writeBytes(path, bytes);
    CameraParam p;
    ASSERT_EQ(cameraParamLoad(path.c_str(), &p), 0);
    expectSameCamera(p, makeTestCamera(640, 480, {{700, 0, 320.5, 0}, {0, 701, 240.25, 0}, {0, 0, 1, 0}},
                                       {318.5, 263.5, 26.2, 1.0127}));
    std::remove(path.c_str());
}

TEST(CameraParam, SaveThenLoadIsEqualAndBytesAreStable)
{
    const CameraParam p = makeTestCamera(320, 240, {{350.25, 0.5, 160.125, 0}, {0, 351.75, 119.5, 0}, {0, 0, 1, 0}},
                                         {159.0, 121.5, 80.0, 0.995});
    const std::string path = tempPath("roundtrip.dat");
    ASSERT_EQ(cameraParamSave(path.c_str(), p), 0);
    CameraParam q;
    ASSERT_EQ(cameraParamLoad(path.c_str(), &q), 0);
    // Comparing bytes is stricter than comparing values: it would also tell 0.0 from -0.0, and it
    // allows no rounding on the way through the file.
    EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0);
    std::uint8_t a[kCameraParamFileSize], b[kCameraParamFileSize];
    cameraParamSerialize(p, a);
    cameraParamSerialize(q, b);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    // 320 is 0x00000140, so the last two bytes of the first integer are 0x01 and 0x40.
    EXPECT_EQ(a[3], 0x40);  // 320, big-endian
    EXPECT_EQ(a[2], 0x01);
    std::remove(path.c_str());
}

TEST(CameraParam, BadFilesFailWithALineNamingTheFile)
{
    const std::string shortPath = tempPath("short.dat");
    auto bytes = handBuiltFile();
    // One byte short of 136, which is the 135 the message has to report.
    bytes.pop_back();
    writeBytes(shortPath, bytes);
    const std::string zeroSize = tempPath("zero.dat");
    auto zero = handBuiltFile();
    zero[2] = zero[3] = 0;  // xsize 0
    writeBytes(zeroSize, zero);
    const std::string nan = tempPath("nan.dat");
    auto nanBytes = handBuiltFile();
    // The two sizes take bytes 0 to 7, so byte 8 starts mat[0][0]. 0x7FF8 sets every exponent bit
    // and the top fraction bit, which is a NaN whatever the other six bytes hold.
    nanBytes[8] = 0x7F;
    nanBytes[9] = 0xF8;  // mat[0][0] = NaN
    writeBytes(nan, nanBytes);
    const std::string fifo = tempPath("fifo.dat");
    ::unlink(fifo.c_str());
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here. A
    // loader that did so would hang the test, and reading /dev/zero to its end would never finish,
    // so both must be refused by file type.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {tempPath("missing.dat"), "cannot open"},
        {fifo, "is a FIFO, not a regular file"},
        {"/dev/zero", "is a device, not a regular file"},
        {shortPath, "135 bytes"},
        {zeroSize, "bad image size"},
        {nan, "non-finite"},
    };
    for (const auto& c : cases) {
        CameraParam p;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(cameraParamLoad(c.path.c_str(), &p), -1) << c.path;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.path), std::string::npos) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        // Exactly one newline: a failure is reported once, in a single line that holds both the
        // path and the reason.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    CameraParam p;
    ::testing::internal::CaptureStderr();
    // An empty path and a null buffer must fail by return value. The capture around them only
    // keeps their messages out of the test output.
    EXPECT_EQ(cameraParamLoad("", &p), -1);
    EXPECT_EQ(cameraParamParse(nullptr, 0, "x", &p), -1);
    ::testing::internal::GetCapturedStderr();
    std::remove(shortPath.c_str());
    std::remove(zeroSize.c_str());
    std::remove(nan.c_str());
}

TEST(CameraParam, ChangeSizeScalesAsComputedByHand)
{
    const CameraParam in =
        makeTestCamera(640, 480, {{700, 1, 320, 2}, {0, 702, 240, 4}, {0, 0, 1, 6}}, {318, 262, 26, 1.01});
    CameraParam out;
    ASSERT_EQ(cameraParamChangeSize(in, 320, 240, &out), 0);
    EXPECT_EQ(out.xsize, 320);
    EXPECT_EQ(out.ysize, 240);
    // Halving both sizes halves rows 0 and 1, including their fourth column. Row 2 holds no pixel
    // units, so its 6 stays.
    const double want[3][4] = {{350, 0.5, 160, 1}, {0, 351, 120, 2}, {0, 0, 1, 6}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_DOUBLE_EQ(out.mat[r][c], want[r][c]) << r << "," << c;
    EXPECT_DOUBLE_EQ(out.dist[0], 159);
    EXPECT_DOUBLE_EQ(out.dist[1], 131);
    // The factor multiplies a squared pixel distance. At half size that square is a quarter as
    // large, so the factor must grow fourfold to bend the image equally; the scale in dist[3] has
    // no unit and stays.
    EXPECT_DOUBLE_EQ(out.dist[2], 104);  // 26 / 0.5^2
    EXPECT_DOUBLE_EQ(out.dist[3], 1.01);
    // The distortion of a scaled point is the scaled distortion.
    double ox1, oy1, ox2, oy2;
    // (300, 25) is (600, 50) at half size, so the two results must differ by exactly that factor
    // of two.
    cameraIdealToObserved(in, 600, 50, &ox1, &oy1);
    cameraIdealToObserved(out, 300, 25, &ox2, &oy2);
    EXPECT_NEAR(ox2, ox1 / 2, 1e-9);
    EXPECT_NEAR(oy2, oy1 / 2, 1e-9);
}

TEST(CameraParam, DistortionMatchesTheFormulaByHand)
{
    // The matrix is left at zero because the expected numbers come from the four distortion values
    // alone.
    const CameraParam p = makeTestCamera(640, 480, {}, {300, 200, 50, 2});
    // ideal (400, 260): x = 100 * 2 = 200, y = 60 * 2 = 120, d = 1 - 50e-8 * (40000 + 14400) = 0.9728
    // observed = (200 * 0.9728 + 300, 120 * 0.9728 + 200) = (494.56, 316.736)
    double ox, oy;
    cameraIdealToObserved(p, 400, 260, &ox, &oy);
    EXPECT_NEAR(ox, 494.56, 1e-9);
    EXPECT_NEAR(oy, 316.736, 1e-9);
    double ix, iy;
    // The way back has to undo a formula that is cubic in the distance from the centre, and is
    // held to 1e-6 instead of 1e-9.
    cameraObservedToIdeal(p, 494.56, 316.736, &ix, &iy);
    EXPECT_NEAR(ix, 400, 1e-6);
    EXPECT_NEAR(iy, 260, 1e-6);
    // The centre maps to itself.
    cameraIdealToObserved(p, 300, 200, &ox, &oy);
    // Exact equality is meant: the distance from the centre is 0 here, and dividing by it would
    // give a NaN, which equals nothing.
    EXPECT_EQ(ox, 300);
    EXPECT_EQ(oy, 200);
    cameraObservedToIdeal(p, 300, 200, &ix, &iy);
    EXPECT_EQ(ix, 300);
    EXPECT_EQ(iy, 200);
}

TEST(CameraParam, IdealObservedIdealRoundTripOverTheWholeImage)
{
    const CameraParam p =
        makeTestCamera(640, 480, {{640, 0, 320, 0}, {0, 640, 240, 0}, {0, 0, 1, 0}}, {318.5, 263.5, 26.2, 1.0127});
    double worst = 0;
    // The grid reaches 8 pixels past each edge of the image, with 125 rows of 165 points.
    for (int y = -8; y <= 488; y += 4)
        for (int x = -8; x <= 648; x += 4) {
            double ix, iy, ox, oy;
            cameraObservedToIdeal(p, x, y, &ix, &iy);
            cameraIdealToObserved(p, ix, iy, &ox, &oy);
            worst = std::max(worst, std::hypot(ox - x, oy - y));
            // The same point is now taken as an ideal one and sent through in the opposite order;
            // both errors feed the one maximum.
            cameraIdealToObserved(p, x, y, &ox, &oy);
            cameraObservedToIdeal(p, ox, oy, &ix, &iy);
            worst = std::max(worst, std::hypot(ix - x, iy - y));
        }
    EXPECT_LT(worst, 0.01);
}

TEST(CameraParam, DisplayPrintsSizeDistortionAndMatrix)
{
    const CameraParam p = makeTestCamera(640, 480, {{700, 0, 0, 0}}, {0, 0, 0, 1});
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    cameraParamDisplay(p, f);
    // A stream that has just been written must be repositioned before it is read, and this also
    // goes back to the start of the text.
    std::rewind(f);
    char buffer[1024] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    const std::string text(buffer, n);
    EXPECT_NE(text.find("SIZE = 640, 480"), std::string::npos) << text;
    EXPECT_NE(text.find("Distortion factor"), std::string::npos) << text;
    EXPECT_NE(text.find("700.00000"), std::string::npos) << text;
}

TEST(CameraParam, ProjectionMapsDepthAndPixelCentres)
{
    const CameraParam p = makeTestCamera(640, 480, {{600, 0, 310, 0}, {0, 610, 250, 0}, {0, 0, 1, 0}}, {0, 0, 0, 1});
    double gl[16];
    cameraProjectionGL(p, 50, 5000, gl);
    auto project = [&](const double X[3], double out[3]) {
        double clip[4];
        // The matrix is stored column by column, as OpenGL expects, so row r of column c is gl[4 *
        // c + r].
        for (int r = 0; r < 4; ++r) clip[r] = gl[r] * X[0] + gl[4 + r] * X[1] + gl[8 + r] * X[2] + gl[12 + r];
        for (int i = 0; i < 3; ++i) out[i] = clip[i] / clip[3];
    };
    const double X[3] = {100, -40, 800};
    double ndc[3];
    project(X, ndc);
    // The plain pinhole projection: u = 75 + 310 = 385 and v = -30.5 + 250 = 219.5.
    const double u = 600 * 100 / 800.0 + 310, v = 610 * -40 / 800.0 + 250;
    // Camera coordinates put pixel centres on whole numbers, while the viewport counts from the
    // image's edge, hence the added half: 385 becomes 385.5, or 0.2046875 in normalized
    // coordinates. The next line also flips y, since OpenGL counts upwards and image rows run
    // down.
    EXPECT_NEAR((ndc[0] + 1) / 2 * 640, u + 0.5, 1e-9);
    EXPECT_NEAR(480 - (ndc[1] + 1) / 2 * 480, v + 0.5, 1e-9);
    // Depth 50 has to land on -1 and depth 5000 on 1, the ends of OpenGL's normalized depth range.
    const double nearPoint[3] = {0, 0, 50}, farPoint[3] = {0, 0, 5000};
    project(nearPoint, ndc);
    EXPECT_NEAR(ndc[2], -1, 1e-12);
    project(farPoint, ndc);
    EXPECT_NEAR(ndc[2], 1, 1e-12);
}
