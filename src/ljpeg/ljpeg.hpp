// Lossless JPEG (ITU-T T.81 process 14, frame marker SOF3) decoder for the
// compressed strips and tiles of DNG files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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
    // false: a DRI segment is passed over and a restart marker (RST0 to RST7)
    // in the entropy-coded data ends it like any other marker; the samples
    // after it decode from zero bits (as DNG readers have always read tiles).
    // true: a DRI segment sets the restart interval Ri, in pixels (one pixel
    // is one sample of each component), which must be a whole number of
    // lines; after every Ri pixels but the last the data must go on with the
    // next restart marker, RST0 to RST7 in turn, and prediction starts over
    // as at the start of the scan. Ri = 0 (or no DRI) means no intervals.
    bool restart_intervals = false;
};

// Decodes one complete stream (starting at its SOI marker) of `size` bytes.
// Never reads outside [data, data + size). Throws std::runtime_error with a
// fixed message on a malformed stream. The two-argument form reads with the
// default options.
LjpegImage decode_ljpeg(const uint8_t* data, size_t size);
LjpegImage decode_ljpeg(const uint8_t* data, size_t size, const LjpegOptions& options);

// The number of samples decode_ljpeg allocates for a stream of `size` bytes,
// from its first `available` of them, without decoding it: X x Y x Nf of the
// frame header, 0 for a stream that the decoder refuses before it allocates
// or that has no frame. nullopt when the headers run past `available` bytes
// and `available` < `size`: ask again with more.
std::optional<uint64_t> ljpeg_frame_samples(const uint8_t* data, size_t available,
                                            size_t size, const LjpegOptions& options);

}  // namespace dng
