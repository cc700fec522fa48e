// Lossy (DCT) JPEG tiles, decoded with libjpeg: DNG Compression 34892
// ("lossy JPEG", as in Camera Raw's lossy DNG: 8-bit LinearRaw tiles), and
// the DCT frames that some writers put under Compression 7, which otherwise
// holds lossless JPEG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/jpeg_frame.hpp"
#include "common/sample_window.hpp"

namespace dng {

// Decodes one lossy JPEG tile into the window it lands in. The frame must be
// tile_width x tile_length with `samples` components, checked from the
// header before decoding. Samples come out as the stream's 8-bit values
// after the colour transform the stream itself declares (a three-component
// YCbCr stream, such as Camera Raw's, gives RGB; one marked RGB or of
// unknown colour space is left as coded), the same values other libjpeg
// readers give. Pixels outside the window are dropped, and decoding stops
// after the window's last row.
//
// Throws dng::UnsupportedError for 12-bit frames (this build's libjpeg
// decodes 8-bit DCT only) and for hierarchical or lossless frames, and
// std::runtime_error (a message of jpeg_msg) for a frame that does not
// match the tile or a damaged stream; corrupt-data warnings count as damage.
void decode_jpeg_tile(const uint8_t* data, size_t size, uint32_t tile_width,
                      uint32_t tile_length, uint32_t samples, const SampleWindow& out);

// The libjpeg this was built with, e.g. "libjpeg-turbo 2.1.5". libjpeg has
// no call that reports its version, so this is the one of the headers; the
// library checks at run time that it implements the same interface.
std::string jpeg_library_version();

// The decoder's failure messages; some are completed by numbers or by
// libjpeg's own words.
namespace jpeg_msg {

inline const std::string kNoFrame = "Lossy JPEG tile has no frame header";
inline const std::string kUnsupported12Bit =
    "12-bit lossy JPEG is not supported by this build's JPEG decoder";
inline const std::string kBadPrecision = "Lossy JPEG tile has an invalid sample precision: ";
inline const std::string kUnsupportedProcess =
    "JPEG coding process not supported by the lossy JPEG decoder: SOF marker 0x";
inline const std::string kSizeMismatch = "Lossy JPEG tile size does not match the tile: ";
inline const std::string kDamaged = "Lossy JPEG tile could not be decoded: ";
inline const std::string kSamplesMismatch =
    "Lossy JPEG tile: samples per pixel differ from the output window's";

}  // namespace jpeg_msg

}  // namespace dng
