// Applying a parsed opcode list to a stage's image (list.cpp runs it, each
// family of opcodes in its own file: see families.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "develop/context.hpp"
#include "develop/image.hpp"
#include "develop/opcodes/opcodes.hpp"

namespace dng::develop {

// The optional opcodes left out, each "<Name> (OpcodeList<n>)".
struct OpcodeReport {
    std::vector<std::string> skipped;
};

// The newest DNG version whose opcodes this reader applies (1.7.1.0).
inline constexpr std::array<uint8_t, 4> kNewestDngVersion{1, 7, 1, 0};

// Whether an opcode comes from a DNG version after kNewestDngVersion.
bool newer_than_read(const Opcode& op);

// Applies the opcodes of list `list_number` (1, 2 or 3) in order, on up to
// context.threads threads.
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
// raises dng::UnsupportedError naming it otherwise. So is an opcode of a
// DNG version newer than kNewestDngVersion, whatever its id, refused with
// its version in the message. Parameters that do not
// fit the image (TrimBounds outside it) raise std::runtime_error. TrimBounds
// changes the image's size.
void apply_opcode_list(Image& image, const std::vector<Opcode>& list, int list_number,
                       const Context& context, OpcodeReport& report);

// The size of an image as the opcodes see it.
struct OpcodeShape {
    uint32_t rows = 0;
    uint32_t cols = 0;
    uint32_t planes = 0;
};

// What applying `list` to an image of `shape` costs, in units of about a
// nanosecond of one core (measured per opcode): per opcode the samples it
// reaches (its area within the image, every pitch-th row and column, its
// planes) times its weight in kOpcodeTraits (MapPolynomial adds 1 a
// coefficient, a warp 8 a pixel, each bad pixel of a FixBadPixelsList 512
// for its search of up to 64 rings), the copies an opcode makes, and 256
// for each opcode. Saturates at UINT64_MAX. TrimBounds
// changes `shape` as it would change the image (shape is left as is where it
// does not fit).
uint64_t opcode_list_work(const std::vector<Opcode>& list, OpcodeShape& shape);

// The most work the opcode lists of a file of `file_size` bytes may ask for:
// max(kOpcodeWorkAlways, kOpcodeWorkPerFileByte x file_size).
#ifndef DNG_OPCODE_WORK_ALWAYS
#define DNG_OPCODE_WORK_ALWAYS (uint64_t{1} << 30)
#endif
inline constexpr uint64_t kOpcodeWorkAlways = DNG_OPCODE_WORK_ALWAYS;
inline constexpr uint64_t kOpcodeWorkPerFileByte = 256;
uint64_t opcode_work_limit(uint64_t file_size);

// Throws std::runtime_error kOpcodeWorkTooLarge + work when `work` is above
// opcode_work_limit(file_size).
void require_opcode_work_fits_file(uint64_t work, uint64_t file_size);

namespace opcode_msg {
inline const std::string kUnsupportedOpcode = "Unsupported opcode: ";
inline const std::string kOpcodeWorkTooLarge =
    "Opcode lists ask for more work than the file can hold: ";
}  // namespace opcode_msg

}  // namespace dng::develop
