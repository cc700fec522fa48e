// The camera's colour: the tags that describe it, and the matrices that take
// camera values to XYZ D50 (the profile connection space) for a white
// balance, interpolated between the calibration illuminants.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "develop/gain_table_map.hpp"

#include "dng/reader.hpp"
#include "dng/walk.hpp"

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

// A chromaticity.
struct Xy {
    double x = 0.0;
    double y = 0.0;
};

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

// A camera profile's hue, saturation and value table (ProfileHueSatMap,
// ProfileLookTable): per (value, hue, saturation) cell, in that nesting, a
// hue shift in degrees, a saturation scale and a value scale.
struct HueSatTable {
    uint32_t hues = 0;
    uint32_t sats = 0;
    uint32_t vals = 0;  // 1 for a table without value divisions
    std::vector<float> data;  // hues * sats * vals * 3
    bool srgb_value_encoding = false;  // the value axis indexed by sRGB-encoded value

    bool empty() const { return data.empty(); }
};

// Everything the render reads from the file, by declared type. Matrices
// that are absent or not of the size the colour planes need are empty; the
// reference reader drops such tags the same way.
struct ColourInputs {
    uint32_t planes = 3;  // colour planes of stage 3

    // Per calibration illuminant 1, 2, 3.
    std::array<std::vector<double>, 3> color_matrix;   // XYZ to camera, 3 x 3
    std::array<std::vector<double>, 3> forward_matrix;  // camera to XYZ D50
    std::array<std::vector<double>, 3> camera_calibration;
    std::array<std::vector<double>, 3> reduction_matrix;
    std::array<uint16_t, 3> illuminant{0, 0, 0};
    // CameraCalibration applies only when CameraCalibrationSignature equals
    // ProfileCalibrationSignature (both absent counts as equal).
    bool use_camera_calibration = true;

    std::vector<double> analog_balance;   // empty: ones
    std::vector<double> as_shot_neutral;  // empty: absent
    bool has_as_shot_white_xy = false;
    Xy as_shot_white_xy;

    double baseline_exposure = 0.0;         // BaselineExposure
    double baseline_exposure_offset = 0.0;  // the profile's BaselineExposureOffset
    double shadow_scale = 1.0;
    bool output_referred = false;  // ColorimetricReference != 0
    bool default_black_render_none = false;  // DefaultBlackRender 1

    // DefaultCrop, in stage 3 coordinates; size 0 means the whole image.
    std::array<double, 2> crop_origin{0.0, 0.0};  // horizontal, vertical
    std::array<double, 2> crop_size{0.0, 0.0};
    std::array<double, 2> default_scale{1.0, 1.0};
    uint16_t orientation = 1;

    // The profile's look.
    std::array<HueSatTable, 3> hue_sat_map;  // per illuminant
    HueSatTable look_table;
    std::vector<double> tone_curve;  // x0, y0, x1, y1, ...
    // ProfileGainTableMap2 of IFD0, else that of the raw IFD, else the raw
    // IFD's ProfileGainTableMap; none when absent or malformed.
    std::shared_ptr<const GainTableMap> gain_table_map;

    // The size of the file, which bounds what DefaultScale may make of it
    // (0: unknown, the constant bound alone).
    uint64_t file_size = 0;
};

// Reads the colour inputs from IFD0 (the camera profile and calibration) and
// the raw directory (crop and scale). Tags of a type or size the format does
// not allow are left out, and so are tags holding a NaN or an infinity, a
// ProfileToneCurve with a coordinate outside 0..1 and hue/saturation tables
// with entries beyond a million.
ColourInputs read_colour_inputs(TiffReader& reader, const DngHeaders& headers);

// The gain table map the render applies (see ColourInputs), or null. A map
// that does not parse is passed over, or with `strict` its error raised.
std::shared_ptr<const GainTableMap> read_gain_table_map(TiffReader& reader, const Ifd& ifd0,
                                                        const Ifd& raw, bool strict);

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
