// A plain lossless JPEG decoder for the differential fuzz target: written
// straight from T.81 and the decoder's documented behaviour, with nothing
// shared with src/ljpeg but the result type, the failure messages and the
// frame bound. It is slow on purpose: a 65536-entry lookup table per Huffman
// table and a bit reader that takes one byte at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ljpeg/ljpeg.hpp"

namespace fuzz {

// Decodes like dng::decode_ljpeg with `options`: the same result, or a
// std::runtime_error with the same message.
dng::LjpegImage reference_decode_ljpeg(const uint8_t* data, size_t size,
                                       const dng::LjpegOptions& options);

}  // namespace fuzz
