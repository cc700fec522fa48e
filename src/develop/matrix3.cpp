/*
 * Small matrix algebra on plain values: each function returns a new array and leaves its arguments
 * alone, so calls share no state.
 */
#include "develop/matrix3.hpp"

#include <cmath>
#include <stdexcept>

namespace dng::develop {

Matrix3 identity3() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

Matrix3 diagonal3(const Vector3& v) { return {v[0], 0, 0, 0, v[1], 0, 0, 0, v[2]}; }

// Order matters: the product applied to a column vector acts as b first, then a.
Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 m{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
        }
    }
    return m;
}

Vector3 multiply(const Matrix3& m, const Vector3& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

Matrix3 scaled(const Matrix3& m, double s) {
    Matrix3 r = m;
    for (double& v : r) v *= s;
    return r;
}

Matrix3 inverse(const Matrix3& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6],
                 h = m[7], i = m[8];
    // Cofactors of the first row, used twice: for the determinant and as the inverse's first
    // column.
    const double A = e * i - f * h, B = f * g - d * i, C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    // Written as a negated comparison so that a NaN determinant throws too.
    if (!(std::fabs(det) > 1e-12)) throw std::runtime_error("Colour matrix is singular");
    const double k = 1.0 / det;
    // The transposed cofactors over the determinant: for diagonal 2, 4, 5, A is 20 and det 40, so
    // the first entry is 0.5.
    return {A * k, (c * h - b * i) * k, (b * f - c * e) * k,
            B * k, (a * i - c * g) * k, (c * d - a * f) * k,
            C * k, (b * g - a * h) * k, (a * e - b * d) * k};
}

}  // namespace dng::develop
