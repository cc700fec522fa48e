// What a development reads of a file, as plain values: the levels that
// linearise the raw image, and the colour, profile and geometry of the final
// render. src/dng reads them (development_tags.hpp); src/develop works from
// them and reads no file itself.
//
// The record (dng_image.hpp) holds some of the same tags under the rules of
// dng.load, which are not the development's: a ColorMatrix1 of 12 values
// keeps its first nine in the record, while the development, as the
// reference render does, takes a matrix only of the size the colour planes
// need (here it is left out, and the render refuses the file for want of
// ColorMatrix1). The development's readers state their own rules below.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "dng/dng_image.hpp"
#include "dng/gain_table_map.hpp"
#include "dng/options.hpp"

namespace dng {

// What linearisation needs of the raw image's directory. Black levels are
// in raw units after the table, as the file gives them.
struct Linearization {
    std::vector<uint16_t> table;  // LinearizationTable; empty: none
    // BlackLevel, one value per (row, column, plane) of its repeat pattern,
    // in that order (BlackLevelRepeatDim rows x columns, then planes).
    uint32_t black_rows = 1;
    uint32_t black_cols = 1;
    std::vector<double> black;
    // BlackLevelDeltaH (one value per column of the ActiveArea) and
    // BlackLevelDeltaV (one per row); empty: absent.
    std::vector<double> delta_h;
    std::vector<double> delta_v;
    std::vector<double> white;  // WhiteLevel, one per plane
    // ActiveArea: top, left, bottom, right; the whole image when absent.
    std::array<uint32_t, 4> area{};
};

// The black level that sets the scale of plane p: the largest that any
// sample of the plane has once the deltas are added. Values from it up to
// the white level span 0 to 1.
double max_black_level(const Linearization& lin, uint32_t plane);

// A chromaticity.
struct Xy {
    double x = 0.0;
    double y = 0.0;
};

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

// What a development reads of an opened file, each part when a stage first
// needs it, in the order the stages check them: a development that fails
// early reads no more of the file than it has to.
class DevelopmentSource {
public:
    virtual ~DevelopmentSource() = default;
    // The record of the raw image, its pixels not read yet: geometry,
    // encoding, the colour filter, the record's levels, the opcode lists.
    virtual DngImage& image() = 0;
    // The levels, checked against the image's size and samples; throws
    // std::runtime_error (a message of linearize_msg) for levels that do
    // not fit.
    virtual Linearization linearization() = 0;
    virtual ColourInputs colour_inputs() = 0;
    // Decodes the raw image's samples into image().raw, or into the memory
    // hooks.allocate gives, on up to `threads` threads.
    virtual void load_pixels(const PixelHooks& hooks, unsigned threads) = 0;
    virtual uint64_t file_size() const = 0;
};

namespace linearize_msg {
inline constexpr const char* kBadArea = "ActiveArea lies outside the raw image or is empty";
inline constexpr const char* kBadBlackCount =
    "BlackLevel count does not match BlackLevelRepeatDim and SamplesPerPixel";
inline constexpr const char* kBadRepeatDim = "BlackLevelRepeatDim is out of range";
inline constexpr const char* kBadDeltaH = "BlackLevelDeltaH count does not match the ActiveArea width";
inline constexpr const char* kBadDeltaV = "BlackLevelDeltaV count does not match the ActiveArea height";
inline constexpr const char* kBadWhiteCount = "WhiteLevel count does not match SamplesPerPixel";
inline constexpr const char* kNoRange = "WhiteLevel is not above the black level";
}  // namespace linearize_msg

}  // namespace dng
