/*
 * Builds and combines 4x4 matrices in single precision, changing the matrix in place. Each
 * operation multiplies on the right, so the transformation applied last is the first to act on a
 * point. A rotation is built in a temporary matrix and goes through the general product, while a
 * translation needs to touch just the last column.
 */
#include "gl_matrix.h"

#include <cmath>
#include <cstring>

namespace {

float& at(float* m, int row, int column) { return m[column * 4 + row]; }
float at(const float* m, int row, int column) { return m[column * 4 + row]; }

// The rotation matrix of glRotate: axis-aligned axes take exact sines and cosines, others the
// normalised axis. False when the axis is too short to rotate about.
bool rotationMatrix(float angle, float x, float y, float z, float r[16])
{
    constexpr double kPi = 3.14159265358979323846;
    // The angle in radians is rounded to single precision before its sine is taken.
    const float radians = static_cast<float>(angle * kPi / 180.0);
    const float s = std::sin(radians);
    const float c = std::cos(radians);
    // Starting from the identity lets each single-axis branch write four elements and leaves the
    // fourth row and column right for all branches.
    const GlMatrix identity;
    std::memcpy(r, identity.m, sizeof identity.m);
    // Only the sign of z matters here, not its size: (0, 0, -5) turns like (0, 0, -1). At 90
    // degrees about +z, element (1, 0) is 1 and (0, 1) is -1, so x turns towards y.
    if (x == 0.0f && y == 0.0f && z != 0.0f) {
        at(r, 0, 0) = c;
        at(r, 1, 1) = c;
        at(r, 0, 1) = z < 0.0f ? s : -s;
        at(r, 1, 0) = z < 0.0f ? -s : s;
        return true;
    }
    if (x == 0.0f && y != 0.0f && z == 0.0f) {
        at(r, 0, 0) = c;
        at(r, 2, 2) = c;
        at(r, 0, 2) = y < 0.0f ? -s : s;
        at(r, 2, 0) = y < 0.0f ? s : -s;
        return true;
    }
    if (x != 0.0f && y == 0.0f && z == 0.0f) {
        at(r, 1, 1) = c;
        at(r, 2, 2) = c;
        at(r, 1, 2) = x < 0.0f ? s : -s;
        at(r, 2, 1) = x < 0.0f ? -s : s;
        return true;
    }
    const float length = std::sqrt(x * x + y * y + z * z);
    // This also keeps a zero axis from dividing by zero below.
    if (length <= 1.0e-4f) return false;
    x /= length;
    y /= length;
    z /= length;
    // For example, axis (0, 3, 4) becomes (0, 0.6, 0.8); at 90 degrees the diagonal is then about
    // 0, 0.36, 0.64.
    const float oneMinusC = 1.0f - c;
    at(r, 0, 0) = (oneMinusC * (x * x)) + c;
    at(r, 0, 1) = (oneMinusC * (x * y)) - z * s;
    at(r, 0, 2) = (oneMinusC * (z * x)) + y * s;
    at(r, 1, 0) = (oneMinusC * (x * y)) + z * s;
    at(r, 1, 1) = (oneMinusC * (y * y)) + c;
    at(r, 1, 2) = (oneMinusC * (y * z)) - x * s;
    at(r, 2, 0) = (oneMinusC * (z * x)) - y * s;
    at(r, 2, 1) = (oneMinusC * (y * z)) + x * s;
    at(r, 2, 2) = (oneMinusC * (z * z)) + c;
    return true;
}

}  // namespace

GlMatrix GlMatrix::fromTransform(const double transform[3][4])
{
    // The fourth row stays 0 0 0 1 from the default identity, since the loop fills rows 0 to 2
    // alone.
    GlMatrix result;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            at(result.m, row, column) = static_cast<float>(transform[row][column]);
    return result;
}

void GlMatrix::multiply(const float other[16])
{
    // The product is built aside and copied last, so `other` may be this matrix's own elements.
    float product[16];
    for (int row = 0; row < 4; ++row) {
        const float a0 = at(m, row, 0), a1 = at(m, row, 1), a2 = at(m, row, 2), a3 = at(m, row, 3);
        for (int column = 0; column < 4; ++column)
            at(product, row, column) = a0 * at(other, 0, column) + a1 * at(other, 1, column) +
                                       a2 * at(other, 2, column) + a3 * at(other, 3, column);
    }
    std::memcpy(m, product, sizeof product);
}

void GlMatrix::rotate(double angleDegrees, double x, double y, double z)
{
    float r[16];
    if (rotationMatrix(static_cast<float>(angleDegrees), static_cast<float>(x), static_cast<float>(y),
                       static_cast<float>(z), r))
        multiply(r);
}

void GlMatrix::translate(double x, double y, double z)
{
    const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
    // Column 3 is read before it is overwritten and columns 0 to 2 stay as they are, so no
    // temporary is needed. After a 90 degree turn about z, translate(1, 0, 0) moves the origin to
    // about (0, 1, 0).
    for (int row = 0; row < 4; ++row)
        at(m, row, 3) = at(m, row, 0) * fx + at(m, row, 1) * fy + at(m, row, 2) * fz + at(m, row, 3);
}

double GlMatrix::originDistance() const
{
    const double x = m[12], y = m[13], z = m[14];
    return std::sqrt(x * x + y * y + z * z);
}
