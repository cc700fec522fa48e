// The camera's colour: the tags that describe it, and the matrices that take
// camera values to XYZ D50 (the profile connection space) for a white
// balance, interpolated between the calibration illuminants.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dng/development_inputs.hpp"

namespace dng::develop {

// A 3 x 3 matrix, row-major, and a 3-vector, in doubles: colour is small
// linear algebra done once per image.
using Matrix3 = std::array<double, 9>;
using Vector3 = std::array<double, 3>;

Matrix3 identity3();
Matrix3 diagonal3(const Vector3& v);
Matrix3 multiply(const Matrix3& a, const Matrix3& b);
Vector3 multiply(const Matrix3& m, const Vector3& v);
Matrix3 scaled(const Matrix3& m, double s);
// Throws "Colour matrix is singular" for a matrix without an inverse.
Matrix3 inverse(const Matrix3& m);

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

// The colour transform of one white balance.
struct CameraColour {
    Xy white;                  // the white balance's chromaticity
    double temperature = 0.0;  // its correlated colour temperature
    std::array<double, 3> weights{1.0, 0.0, 0.0};  // of illuminants 1, 2, 3
    Vector3 camera_white{1.0, 1.0, 1.0};  // the camera values of white, max 1
    Matrix3 camera_to_pcs = identity3();  // camera to XYZ D50
};

// The weights of calibration illuminants 1, 2, 3 at a temperature: inverse
// temperature interpolation between the two illuminants around it, the
// nearest one outside their range, illuminant 1 alone without two known
// temperatures.
std::array<double, 3> illuminant_weights(const ColourInputs& in, double temperature);

// XYZ to camera for a white (AnalogBalance x CameraCalibration x
// ColorMatrix, interpolated for the white's temperature).
Matrix3 xyz_to_camera(const ColourInputs& in, const Xy& white);

// The white of a camera neutral, found by iteration: the neutral mapped to
// XYZ with the matrix of the last white's temperature, until it holds still.
Xy neutral_to_xy(const ColourInputs& in, const Vector3& neutral);

// The white balance the file asks for: AsShotNeutral, else AsShotWhiteXY,
// else D55.
Xy as_shot_white(const ColourInputs& in);

// The camera-to-PCS transform for a white: with ForwardMatrix, the camera
// white balanced then mapped by it; without, the inverse of ColorMatrix
// with a Bradford adaptation from D50 to the white.
CameraColour camera_colour(const ColourInputs& in, const Xy& white);

// Bradford chromatic adaptation from one white to another.
Matrix3 bradford(const Xy& from, const Xy& to);

// The output spaces: their primaries adapted to D50 by Bradford and scaled
// so that RGB 1, 1, 1 is exactly the PCS white.
enum class Space { srgb, rec2020, prophoto, display_p3, xyz };

// Throws std::invalid_argument, as dng.develop words it ("space must be
// one of srgb, ..., not '<name>'").
Space space_named(const std::string& name);
Matrix3 space_to_pcs(Space space);
Matrix3 pcs_to_space(Space space);

// The space's display transfer curve, from linear 0..1.
double encode_transfer(Space space, double linear);

}  // namespace dng::develop
