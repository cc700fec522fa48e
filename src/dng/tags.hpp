// Which tags of which directory fill which fields of the record.
#pragma once

#include "dng/dng_image.hpp"
#include "dng/ifd.hpp"
#include "dng/reader.hpp"

namespace dng {

// Colour calibration, identification, exposure (with the Exif IFD that IFD0
// points to), neutral, baseline exposure, illuminants, noise profile and
// DNG version, from IFD0.
void take_ifd0_tags(TiffReader& reader, const Ifd& ifd0, DngImage& image);

// Geometry, encoding, tiling, colour filter array, levels, linearisation,
// area and crop, opcode lists and (when IFD0 had none) the noise profile,
// from the chosen raw image directory.
void take_raw_ifd_tags(TiffReader& reader, const Ifd& raw_ifd, DngImage& image);

}  // namespace dng
