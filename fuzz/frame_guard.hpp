// The frame guard of the fuzz targets.
//
// The decoder decodes from zero bits once a stream's data is used up, so a
// stream of a few dozen bytes whose frame header claims 65535 x 65535 pixels
// of 4 components makes it allocate 34 GB and run for minutes. Under the
// fuzzer that is an out-of-memory report on nearly every input, and the
// fuzzer finds nothing else. Until the decoder refuses such frames itself,
// the targets refuse them first, with the rule the decoder is to get: every
// sample of a complete stream takes at least one bit (a Huffman code is at
// least one bit long), so a frame of more samples than its stream has bits
// cannot be complete.
//
// The guard switches itself off when the decoder already refuses a frame
// that claims more samples than its stream has bits (probed once, with a
// 1000 x 1000 frame in 47 bytes), so the targets then test the decoder's own
// refusal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "ljpeg/ljpeg_internal.hpp"

namespace fuzz {

// The largest X * Y * Nf of any SOF3 segment header in [data, data + size):
// every FF C3 with the five bytes after its length, wherever it lies, so
// this is at least what the decoder will see.
inline uint64_t largest_claimed_frame(const uint8_t* data, size_t size) {
    uint64_t largest = 0;
    for (size_t i = 0; i + 9 < size; ++i) {
        if (data[i] != 0xFF || data[i + 1] != 0xC3) continue;
        const uint64_t y = uint64_t(data[i + 5]) << 8 | data[i + 6];
        const uint64_t x = uint64_t(data[i + 7]) << 8 | data[i + 8];
        const uint64_t nf = data[i + 9];
        if (x * y * nf > largest) largest = x * y * nf;
    }
    return largest;
}

inline bool probe_decoder() {
    // SOI; SOF3 P=8, Y=X=1000, Nf=1; DHT with one 1-bit code for category 0;
    // SOS with one component; no entropy-coded data at all.
    static const uint8_t kProbe[] = {
        0xFF, 0xD8,
        0xFF, 0xC3, 0x00, 0x0B, 0x08, 0x03, 0xE8, 0x03, 0xE8, 0x01, 0x00, 0x11, 0x00,
        0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,
        0xFF, 0xDA, 0x00, 0x08, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00,
    };
    try {
        // The decoder's entry point by its internal name: the DNG target
        // puts the guard in front of dng::decode_ljpeg itself.
        using dng::ljpeg_detail::SampleLoop;
        dng::ljpeg_detail::decode_ljpeg(kProbe, sizeof kProbe, SampleLoop::fast);
        return false;
    } catch (const std::runtime_error&) {
        return true;
    }
}

// Whether the decoder refuses frames of more samples than their stream has
// bits, with the message kFrameTooLarge.
inline bool decoder_refuses_oversized_frames() {
    static const bool refuses = probe_decoder();
    return refuses;
}

constexpr char kFrameTooLarge[] = "LJPEG frame has more samples than its stream has bits";

// True when the input holds a frame that the decoder would decode mostly
// from zero bits; the targets skip it (or, inside a DNG, refuse the piece).
inline bool oversized_frame(const uint8_t* data, size_t size) {
    if (decoder_refuses_oversized_frames()) return false;
    return largest_claimed_frame(data, size) > 8 * uint64_t(size);
}

}  // namespace fuzz
