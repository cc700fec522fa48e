// Lossy (DCT) JPEG tiles, decoded with libjpeg: DNG Compression 34892
// ("lossy JPEG", as in Camera Raw's lossy DNG: 8-bit LinearRaw tiles), and
// the DCT frames that some writers put under Compression 7, which otherwise
// holds lossless JPEG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/sample_window.hpp"

namespace dng {

// What the first frame header (SOFn) of a JPEG stream says.
struct JpegFrame {
    int marker = 0;         // 0xC0..0xCF, without 0xC4 (DHT), 0xC8 (JPG), 0xCC (DAC)
    uint32_t precision = 0; // bits per sample
    uint32_t height = 0;    // lines; 0 if a DNL marker gives them later
    uint32_t width = 0;     // samples per line
    uint32_t components = 0;
};

// The frame header of a stream, read from the markers before it; nullopt if
// the stream does not start with SOI or ends, or reaches its scan or EOI,
// before a frame header. Never reads outside [data, data + size).
std::optional<JpegFrame> read_jpeg_frame(const uint8_t* data, size_t size);

// The SOFn marker of a stream (0xC3 for lossless Huffman coding, 0xC0 for
// baseline DCT, ...), 0 if there is none: tells a lossless JPEG piece from a
// lossy one under Compression 7.
int jpeg_frame_marker(const uint8_t* data, size_t size);

// True for the SOFn markers of DCT coding that decode_jpeg_tile reads:
// baseline, extended, progressive, each Huffman or arithmetic coded.
bool is_lossy_jpeg_marker(int marker);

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
