// Applying a parsed opcode list to a stage's image.
#pragma once

#include <string>
#include <vector>

#include "develop/image.hpp"
#include "develop/opcodes.hpp"

namespace dng::develop {

// The optional opcodes left out, each "<Name> (OpcodeList<n>)".
struct OpcodeReport {
    std::vector<std::string> skipped;
};

// Applies the opcodes of list `list_number` (1, 2 or 3) in order.
//
// Values are those of the image's stage: for an image on the 16-bit grid
// (an integer raw) a 16-bit sample k is k / 65535, and every opcode sees and
// leaves the samples as 16-bit ones would be: such an image comes on the
// grid, and each opcode puts what it writes back on it; the deltas of DeltaPerRow/Column are then in
// 16-bit units, and MapPolynomial in OpcodeList1 maps 16-bit values. An
// image off the grid (float raws) is worked on as it is.
//
// Every opcode is applied, those a preview may skip (flags bit 1) too: the
// development is of the full-quality image. An opcode this build does not
// apply (WarpFisheye, an unknown id, bad pixels of an image of several
// planes) is recorded in report.skipped when the file marks it optional and
// raises dng::UnsupportedError naming it otherwise. Parameters that do not
// fit the image (TrimBounds outside it) raise std::runtime_error. TrimBounds
// changes the image's size.
void apply_opcode_list(Image& image, const std::vector<Opcode>& list, int list_number,
                       unsigned threads, OpcodeReport& report);

}  // namespace dng::develop
