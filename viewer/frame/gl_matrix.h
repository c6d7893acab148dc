#pragma once

// Fixed-function matrix arithmetic on the CPU, done as the GL's own matrix stack does it: in
// single precision, element by element in the same order. A modelview built here is the one GL
// would build from the same calls (glLoadMatrixd, glRotated, glTranslated, glMultMatrixf), bit
// for bit, so the frame's update step can compute every pass's matrices and the passes draw
// with exactly the pixels GL-built matrices give.

#include <cstddef>

// A column-major 4x4 matrix as GL keeps it: element (row r, column c) is m[c * 4 + r].
struct GlMatrix {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    // A 3x4 transform (rows 0..2, the 4th row 0 0 0 1), each element rounded to single
    // precision, as glLoadMatrixd takes it.
    static GlMatrix fromTransform(const double transform[3][4]);

    // this = this * other (glMultMatrixf).
    void multiply(const float other[16]);
    // this = this * rotation by angle degrees about (x, y, z) (glRotated: the arguments are
    // taken in single precision; an axis shorter than 1e-4 leaves the matrix as it is).
    void rotate(double angleDegrees, double x, double y, double z);
    // this = this * translation (glTranslated / glTranslatef).
    void translate(double x, double y, double z);

    // Length of the translation column: the distance of the origin from the eye, in the
    // matrix's units.
    double originDistance() const;
};
