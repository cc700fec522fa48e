// 3 x 3 matrices and 3-vectors in doubles: the colour's small linear
// algebra, done once per image.
#pragma once

#include <array>

namespace dng::develop {

// Row-major.
using Matrix3 = std::array<double, 9>;
using Vector3 = std::array<double, 3>;

Matrix3 identity3();
Matrix3 diagonal3(const Vector3& v);
Matrix3 multiply(const Matrix3& a, const Matrix3& b);
Vector3 multiply(const Matrix3& m, const Vector3& v);
Matrix3 scaled(const Matrix3& m, double s);
// Throws "Colour matrix is singular" for a matrix without an inverse.
Matrix3 inverse(const Matrix3& m);

}  // namespace dng::develop
