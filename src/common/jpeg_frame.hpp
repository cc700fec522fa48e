// The frame header of a JPEG stream, found by walking its markers: what
// tells a lossless stream from a DCT-coded one, and the frame's size before
// any decoder runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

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

}  // namespace dng
