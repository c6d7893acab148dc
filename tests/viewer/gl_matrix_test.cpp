// The frame's update step computes every pass's matrix on the CPU; the passes load them into GL.
// They must be the matrices GL itself builds from the same calls, bit for bit, or the pictures
// drawn would move by a fraction of a pixel now and then. Checked against the GL of this
// machine (Mesa under Xvfb) for many random poses, angles and axes.

#include <gtest/gtest.h>

#include <GL/freeglut.h>
#include <GL/gl.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "frame_update.h"
#include "gl_matrix.h"

namespace {

void ensureContext()
{
    // The static initialiser runs once per process, so later calls reuse the window and its
    // context, and glutInit is not called a second time.
    static const bool made = [] {
        int argc = 1;
        char name[] = "gl_matrix_test";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_RGBA);
        glutInitWindowSize(16, 16);
        return glutCreateWindow("gl_matrix_test") > 0;
    }();
    ASSERT_TRUE(made);
}

// One random case, handed unchanged to both sides so that any difference comes from the matrix
// arithmetic alone.
struct Inputs {
    double transform[3][4];
    double angle;  // degrees
    double axis[3];
    double offset[3];  // mm
    float flatten[16];
};

// One composition, made twice: through GL's matrix stack and through GlMatrix.
struct Composition {
    const char* name;
    // Leaves its result on top of GL's modelview stack, where the test reads it back.
    std::function<void(const Inputs&)> gl;
    std::function<void(const Inputs&, GlMatrix&)> cpu;
};

void loadGl(const double transform[3][4])
{
    // GL stores matrices by column, so row r, column c goes to m[c * 4 + r]: the x translation,
    // transform[0][3], lands in m[12]. The bottom row stays 0, 0, 0 apart from the 1 set below.
    double m[16] = {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m[c * 4 + r] = transform[r][c];
    m[15] = 1.0;
    glMatrixMode(GL_MODELVIEW);
    // Loading replaces the current matrix, so nothing carries over from the previous case.
    glLoadMatrixd(m);
}

}  // namespace

TEST(GlMatrix, BuildsTheMatricesGlBuilds)
{
    ensureContext();
    // Both halves of a composition must make the same calls in the same order. Float rounding
    // depends on that order, so even a mathematically equal rearrangement could differ in the last
    // bit.
    const Composition compositions[] = {
        {"model: pose, rotation, offset",
         [](const Inputs& in) {
             loadGl(in.transform);
             glRotated(in.angle, in.axis[0], in.axis[1], in.axis[2]);
             glTranslated(in.offset[0], in.offset[1], in.offset[2]);
         },
         [](const Inputs& in, GlMatrix& m) {
             m = GlMatrix::fromTransform(in.transform);
             m.rotate(in.angle, in.axis[0], in.axis[1], in.axis[2]);
             m.translate(in.offset[0], in.offset[1], in.offset[2]);
         }},
        {"shadow: pose, flattening, rotation, offset",
         [](const Inputs& in) {
             loadGl(in.transform);
             glMultMatrixf(in.flatten);
             glRotated(in.angle, in.axis[0], in.axis[1], in.axis[2]);
             glTranslated(in.offset[0], in.offset[1], in.offset[2]);
         },
         [](const Inputs& in, GlMatrix& m) {
             m = GlMatrix::fromTransform(in.transform);
             m.multiply(in.flatten);
             m.rotate(in.angle, in.axis[0], in.axis[1], in.axis[2]);
             m.translate(in.offset[0], in.offset[1], in.offset[2]);
         }},
        {"text: pose, turn, stand up, offset",
         [](const Inputs& in) {
             loadGl(in.transform);
             glRotated(in.angle, in.axis[0], in.axis[1], in.axis[2]);
             glRotated(90.0, 1.0, 0.0, 0.0);
             // The offset is narrowed to float on both sides; keeping doubles on one of them would
             // feed the multiplication slightly different numbers.
             glTranslatef(static_cast<float>(in.offset[0]), static_cast<float>(in.offset[1]),
                          static_cast<float>(in.offset[2]));
         },
         [](const Inputs& in, GlMatrix& m) {
             m = GlMatrix::fromTransform(in.transform);
             m.rotate(in.angle, in.axis[0], in.axis[1], in.axis[2]);
             m.rotate(90.0, 1.0, 0.0, 0.0);
             m.translate(static_cast<float>(in.offset[0]), static_cast<float>(in.offset[1]),
                         static_cast<float>(in.offset[2]));
         }},
    };
    // The fixed seed repeats the same sequence on each run, so a case number in a failure message
    // can be found again.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (const Composition& c : compositions) {
        SCOPED_TRACE(c.name);
        int different = 0;
        std::string first;
        for (int k = 0; k < 20000; ++k) {
            Inputs in{};
            // Every third case scales all entries up to 600, the others stay within 1. The entries
            // are independent random numbers and not true rotations, which is enough for comparing
            // arithmetic.
            for (auto& row : in.transform)
                for (double& v : row) v = unit(random) * (k % 3 == 0 ? 600.0 : 1.0);
            in.angle = unit(random) * 360.0;
            for (double& v : in.axis) v = unit(random);
            // Every kind of axis: each one alone (either sign), none, and any other.
            switch (k % 6) {
                case 0: in.axis[1] = in.axis[2] = 0.0; break;
                case 1: in.axis[0] = in.axis[2] = 0.0; break;
                case 2: in.axis[0] = in.axis[1] = 0.0; break;
                // A zero axis has no direction to normalise, so both sides must agree on what to
                // do with it.
                case 3: in.axis[0] = in.axis[1] = in.axis[2] = 0.0; break;
                default: break;
            }
            for (double& v : in.offset) v = unit(random) * 100.0;
            // The plane z + 0.99 = 0, that is z = -0.99. The light's fourth component is 0, which
            // makes it a direction and not a point.
            const float plane[4] = {0.0f, 0.0f, 1.0f, 0.99f};
            const float light[4] = {static_cast<float>(unit(random) * 1000.0),
                                    static_cast<float>(unit(random) * 1000.0),
                                    static_cast<float>(unit(random) * 1000.0), 0.0f};
            shadowMatrix(plane, light, in.flatten);

            c.gl(in);
            float byGl[16];
            glGetFloatv(GL_MODELVIEW_MATRIX, byGl);
            GlMatrix byCpu;
            c.cpu(in, byCpu);
            // The byte comparison also tells 0.0 from -0.0, which == would not. The counter is
            // only raised on a mismatch, so the text describes the first differing case; within
            // it, each differing element overwrites the one before.
            if (std::memcmp(byGl, byCpu.m, sizeof byGl) != 0 && different++ == 0) {
                for (int e = 0; e < 16; ++e)
                    if (byGl[e] != byCpu.m[e])
                        first = "case " + std::to_string(k) + " element " + std::to_string(e) + ": GL " +
                                std::to_string(byGl[e]) + ", CPU " + std::to_string(byCpu.m[e]);
            }
        }
        EXPECT_EQ(different, 0) << first;
    }
}

TEST(GlMatrix, DistanceIsTheLengthOfTheTranslation)
{
    GlMatrix m;
    m.translate(30.0, -40.0, 120.0);
    // 30, 40 and 120 give 900 + 1600 + 14400 = 16900, the square of 130, so the expected length is
    // exact.
    EXPECT_DOUBLE_EQ(m.originDistance(), 130.0);
    m.rotate(0.0, 0.0, 0.0, 0.0);  // no axis: nothing turns
    EXPECT_DOUBLE_EQ(m.originDistance(), 130.0);
}
