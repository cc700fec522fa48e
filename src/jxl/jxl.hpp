// JPEG XL tiles (DNG Compression 52546), decoded with libjxl.
//
// Each tile or strip of such an image is one bare JPEG XL codestream (or one
// in the ISOBMFF container) coding the piece's pixels: the colour channels
// (1 for CFA or monochrome data, 3 for LinearRaw RGB) followed by extra
// channels for a second or fourth sample. The integers a lossless stream
// holds are the stored samples; a lossy stream decodes to the same scale,
// rounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/sample_window.hpp"

namespace dng {

// Decodes one JPEG XL tile into the window it lands in. The stream must code
// tile_width x tile_length pixels (or just the window's width x height, as
// an edge tile may be written) of `samples` channels; this is checked from
// the stream's header before any pixel memory is spent. Samples come out as
// the stream's integers (its bit depth, at most bits_per_sample), unless
// `white_level` (the raw image's WhiteLevel) is above the largest value of
// that depth: its samples then come out on the 16-bit scale, as libjxl's
// 16-bit output gives them (value * 65535 / (2^depth - 1), rounded), since
// the image's levels are of that scale. Pixels outside the window are
// dropped. Single-threaded: callers run tiles in
// parallel.
//
// Throws std::runtime_error (a message of jxl_msg) for a stream that does
// not match the tile or that libjxl rejects, and dng::UnsupportedError for
// floating-point samples.
void decode_jxl_tile(const uint8_t* data, size_t size, uint32_t tile_width,
                     uint32_t tile_length, uint32_t samples, uint32_t bits_per_sample,
                     const SampleWindow& out, uint32_t white_level = 0);

// "libjxl 0.7.0": the version of the libjxl loaded at run time.
std::string jxl_library_version();

// The decoder's failure messages; some are completed by numbers.
namespace jxl_msg {

inline const std::string kNotJxl = "JPEG XL tile is not a JPEG XL stream";
inline const std::string kDamaged = "JPEG XL tile could not be decoded: the stream is damaged";
inline const std::string kTruncated = "JPEG XL tile ends before its image";
inline const std::string kSizeMismatch = "JPEG XL tile size does not match the tile: ";
inline const std::string kChannelMismatch =
    "JPEG XL tile channel count does not match SamplesPerPixel: ";
inline const std::string kDepthTooLarge =
    "JPEG XL tile bit depth is larger than BitsPerSample: ";
inline const std::string kFloatSamples =
    "JPEG XL tiles of floating-point samples are not supported";
inline const std::string kSamplesMismatch =
    "JPEG XL tile: samples per pixel differ from the output window's";
inline const std::string kLibraryFailed = "JPEG XL decoder could not be set up";

}  // namespace jxl_msg

}  // namespace dng
