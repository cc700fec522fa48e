// The camera's colour: the matrices that take camera values to XYZ D50
// (the profile connection space) for a white balance, interpolated between
// the calibration illuminants, from the colour tags src/dng reads.
#pragma once

#include <array>

#include "develop/chromaticity.hpp"
#include "develop/matrix3.hpp"
#include "dng/development_inputs.hpp"

namespace dng::develop {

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

}  // namespace dng::develop
