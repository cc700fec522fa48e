// Loading the raw image's samples into the record's pixel buffer.
#pragma once

#include "dng/dng_image.hpp"
#include "dng/ifd.hpp"
#include "dng/reader.hpp"

namespace dng {

// Dispatches on image.compression: 1 (uncompressed 16-bit strips) and
// 7 (lossless JPEG tiles or strips); anything else is refused.
void load_raw_pixels(TiffReader& reader, const Ifd& raw_ifd, DngImage& image);

void load_uncompressed_strips(TiffReader& reader, const Ifd& raw_ifd, DngImage& image);
void load_ljpeg_tiles(TiffReader& reader, const Ifd& raw_ifd, DngImage& image);

}  // namespace dng
