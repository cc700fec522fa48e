// Chromaticities and whites: xy and XYZ, correlated colour temperature,
// the temperatures of the calibration illuminants, Bradford adaptation.
#pragma once

#include <cstdint>

#include "develop/matrix3.hpp"
#include "dng/development_inputs.hpp"

namespace dng::develop {

constexpr Xy kD50{0.3457, 0.3585};  // the profile connection space's white
constexpr Xy kD55{0.3324, 0.3474};  // the white of a file that names none

Vector3 xy_to_xyz(const Xy& xy);  // Y = 1
Xy xyz_to_xy(const Vector3& xyz);  // D50 for black
// The XYZ of D50 with Y = 1.
Vector3 d50_xyz();

// The correlated colour temperature in kelvin of a chromaticity, by
// Robertson's isotemperature lines in the CIE 1960 uv plane.
double temperature_of(const Xy& xy);

// The temperature of a CalibrationIlluminant code (Exif LightSource), 0 for
// one without a known temperature (255 "other", 0 "unknown").
double illuminant_temperature(uint16_t illuminant);

// Bradford chromatic adaptation from one white to another.
Matrix3 bradford(const Xy& from, const Xy& to);

}  // namespace dng::develop
