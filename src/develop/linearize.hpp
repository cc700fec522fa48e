// Stage 2 from stage 1: the raw values through the LinearizationTable, less
// the black level, over the range up to the white level, cut to the
// ActiveArea.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "develop/context.hpp"
#include "develop/image.hpp"
#include "dng/development_inputs.hpp"

namespace dng::develop {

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

}  // namespace dng::develop
