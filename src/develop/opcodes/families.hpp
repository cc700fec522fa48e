// What each family of opcodes gives the list runner (list.cpp), by the
// pass its traits name (kOpcodeTraits):
// - kRows: `RowOp rows_of(const Image&, const T&, const OpcodeStep&)`, the
//   opcode as a function of one row;
// - kImage: `bool apply(Image&, const T&, const OpcodeStep&)`, the opcode
//   applied to the whole image, false where this build does not apply it
//   to such an image;
// and, for both, `uint64_t work(const T&, OpcodeShape&)`: what applying it
// to an image of that shape costs (see opcode_list_work), 0 where it would
// not be applied; one that changes the image's size changes `shape` so.
#pragma once

#include <cstdint>

#include "develop/image.hpp"
#include "develop/opcodes/apply.hpp"
#include "develop/opcodes/area.hpp"
#include "develop/opcodes/opcodes.hpp"

namespace dng::develop::opcodes {

// The opcode being applied and where.
struct OpcodeStep {
    const Opcode& op;
    int list_number;  // 1, 2 or 3
    const Context& context;
};

// Pointwise maps (pointwise.cpp).
RowOp rows_of(const Image& image, const MapTable& op, const OpcodeStep& step);
RowOp rows_of(const Image& image, const MapPolynomial& op, const OpcodeStep& step);
RowOp rows_of(const Image& image, const DeltaPerRow& op, const OpcodeStep& step);
RowOp rows_of(const Image& image, const ScalePerRow& op, const OpcodeStep& step);
RowOp rows_of(const Image& image, const DeltaPerColumn& op, const OpcodeStep& step);
RowOp rows_of(const Image& image, const ScalePerColumn& op, const OpcodeStep& step);
uint64_t work(const MapTable& op, OpcodeShape& shape);
uint64_t work(const MapPolynomial& op, OpcodeShape& shape);
uint64_t work(const DeltaPerRow& op, OpcodeShape& shape);
uint64_t work(const ScalePerRow& op, OpcodeShape& shape);
uint64_t work(const DeltaPerColumn& op, OpcodeShape& shape);
uint64_t work(const ScalePerColumn& op, OpcodeShape& shape);

// GainMap (gain_map.cpp).
RowOp rows_of(const Image& image, const GainMap& op, const OpcodeStep& step);
uint64_t work(const GainMap& op, OpcodeShape& shape);

// The lens opcodes (vignette.cpp, warp.cpp).
RowOp rows_of(const Image& image, const FixVignetteRadial& op, const OpcodeStep& step);
uint64_t work(const FixVignetteRadial& op, OpcodeShape& shape);
bool apply(Image& image, const WarpRectilinear& op, const OpcodeStep& step);
bool apply(Image& image, const WarpRectilinear2& op, const OpcodeStep& step);
uint64_t work(const WarpRectilinear& op, OpcodeShape& shape);
uint64_t work(const WarpRectilinear2& op, OpcodeShape& shape);

// Bad pixels (bad_pixels.cpp).
bool apply(Image& image, const FixBadPixelsConstant& op, const OpcodeStep& step);
bool apply(Image& image, const FixBadPixelsList& op, const OpcodeStep& step);
uint64_t work(const FixBadPixelsConstant& op, OpcodeShape& shape);
uint64_t work(const FixBadPixelsList& op, OpcodeShape& shape);

// TrimBounds (trim_bounds.cpp).
bool apply(Image& image, const TrimBounds& op, const OpcodeStep& step);
uint64_t work(const TrimBounds& op, OpcodeShape& shape);

}  // namespace dng::develop::opcodes
