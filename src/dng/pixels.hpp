// Loading the raw image's samples into the record's pixel buffer.
#pragma once

#include "dng/dng_image.hpp"
#include "dng/ifd.hpp"
#include "dng/options.hpp"
#include "dng/reader.hpp"

namespace dng {

// Dispatches on image.compression: 1 (uncompressed 16-bit strips) and
// 7 (lossless JPEG tiles or strips); anything else is refused. The samples
// go into image.raw.
void load_raw_pixels(TiffReader& reader, const Ifd& raw_ifd, DngImage& image);

// The same under the given rules; the samples go where hooks.allocate says,
// or into image.raw when it is empty.
void load_raw_pixels(TiffReader& reader, const Ifd& raw_ifd, DngImage& image,
                     const ParseOptions& options, const PixelHooks& hooks);

}  // namespace dng
