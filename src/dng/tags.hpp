// Which tags of which directory fill which fields of the record.
#pragma once

#include <cstdint>
#include <vector>

#include "dng/dng_image.hpp"
#include "dng/ifd.hpp"
#include "dng/reader.hpp"

namespace dng {

// Colour calibration, identification, exposure (with the Exif IFD that IFD0
// points to), neutral, baseline exposure, illuminants, noise profile and
// DNG version, from IFD0.
//
// With declared_types each value is read as the field type its entry
// declares, and an entry of a type the tag cannot hold throws "Tag <name>
// (<number>) has a type it cannot hold: <type>"; the directories passed in
// hold no entry of a type code TIFF does not define (drop_unknown_types),
// and the Exif IFD is read so. Without, each tag is read with the
// fixed-width reader of the exact rules.
void take_ifd0_tags(TiffReader& reader, const Ifd& ifd0, DngImage& image,
                    bool declared_types = false);

// Geometry, encoding, tiling, colour filter array, levels, linearisation,
// area and crop, opcode lists and (when IFD0 had none) the noise profile,
// from the chosen raw image directory.
void take_raw_ifd_tags(TiffReader& reader, const Ifd& raw_ifd, DngImage& image,
                       bool declared_types = false);

// The tags these rules read, IFD0's (with the Exif IFD's) first, then the
// raw image directory's; with declared types each is read as the types the
// tag table gives it.
std::vector<uint16_t> record_tags();

}  // namespace dng
