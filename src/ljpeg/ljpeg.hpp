// Lossless JPEG (ITU-T T.81 process 14, frame marker SOF3) decoder for the
// compressed strips and tiles of DNG files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dng {

// One decoded frame. Samples are line by line, pixel by pixel, and within a
// pixel component by component: the sample of component c at column x of
// line y has index (y * width + x) * components + c.
struct LjpegImage {
    std::vector<uint16_t> samples;
    int32_t width = 0;       // X of the frame header (samples per line)
    int32_t height = 0;      // Y of the frame header (lines)
    int32_t components = 0;  // Nf of the frame header (1 to 4)
    int32_t precision = 0;   // P of the frame header (2 to 16)
};

// How a stream is read.
struct LjpegOptions {
    bool restart_intervals = false;
};

// Decodes one complete stream (starting at its SOI marker) of `size` bytes.
// Never reads outside [data, data + size). Throws std::runtime_error with a
// fixed message on a malformed stream.
LjpegImage decode_ljpeg(const uint8_t* data, size_t size);
LjpegImage decode_ljpeg(const uint8_t* data, size_t size, const LjpegOptions& options);

}  // namespace dng
