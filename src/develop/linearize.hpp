// Stage 2 from stage 1: the raw values through the LinearizationTable, less
// the black level, over the range up to the white level, cut to the
// ActiveArea.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "develop/context.hpp"
#include "develop/image.hpp"
#include "dng/reader.hpp"
#include "dng/walk.hpp"

namespace dng::develop {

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

// Reads the levels of the raw image in `headers` (BlackLevelDeltaH/V by
// their declared types), checked against its size and samples. Throws
// std::runtime_error (a message of linearize_msg) for levels that do not fit.
Linearization read_linearization(TiffReader& reader, const DngHeaders& headers);

// The black level that sets the scale of plane p: the largest that any
// sample of the plane has once the deltas are added. Values from it up to
// the white level span 0 to 1.
double max_black_level(const Linearization& lin, uint32_t plane);

// Stage 2: each sample of the ActiveArea of `stage1` (on the 16-bit grid,
// values over 65535) looked up in the table, less its black level, over
// (white - max_black_level), clipped to 0..1 and held on the 16-bit grid.
// The black pattern and the deltas run from the ActiveArea's top-left corner.
// A stage 1 that OpcodeList1 trimmed keeps the ActiveArea's top-left corner
// in its own coordinates and the part of the area inside it (the whole
// trimmed image when the file has no ActiveArea); std::runtime_error
// kBadArea when none of the area is left.
Image linearize(const Image& stage1, const Linearization& lin, const Context& context);

// The same from stage 1 as read: `planes` 16-bit samples per pixel, a pixel's
// samples adjacent, `width` pixels a row. It spares the float stage 1 where
// no opcode works on it.
Image linearize(const uint16_t* stage1, uint32_t width, uint32_t planes, const Linearization& lin,
                const Context& context);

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

}  // namespace dng::develop
