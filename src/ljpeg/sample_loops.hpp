// The sample loops: decode one difference per sample and add it to the
// prediction from the neighbouring samples, line by line.
//
// The output first receives the reconstructed values R themselves: they lie
// below 2^P <= 2^16 and fit its 16-bit samples exactly. So the line above is
// read back from the output, which serves as both line buffers, and each
// sample costs one store. The caller applies the point transform shift to the
// whole output once every sample is decoded.
#pragma once

#include <cstdint>

#include "ljpeg/bit_reader.hpp"
#include "ljpeg/huffman.hpp"
#include "ljpeg/ljpeg_internal.hpp"

namespace dng::ljpeg_detail {

// The scan in progress: where the next sample goes and all that decoding it
// needs.
struct Scan {
    const HuffmanTable* table[4] = {};  // the table of each frame component
    int32_t width = 0;
    int32_t height = 0;
    int32_t components = 0;
    int predictor = 1;    // 1 to 7
    uint32_t mask = 0;    // 2^P - 1
    int32_t initial = 0;  // prediction of the first sample: 2^(P - Pt - 1)
    // Lines per restart interval; 0 without restart intervals.
    int32_t interval_lines = 0;
    BitReader br;
    const uint8_t* stream_end = nullptr;  // where the entropy-coded data must stop
    uint16_t* samples = nullptr;          // height * width * components
    int32_t y = 0, x = 0, c = 0;          // the next sample
    // The lines of the restart interval under way (the whole scan without
    // restart intervals). Its first line predicts like the first line of the
    // scan: the initial prediction for its first pixel, the left neighbour
    // for the others.
    int32_t first_line = 0;
    int32_t end_line = 0;
};

// Decodes every sample of the scan, from its start, with the given loop (the
// plain loop finishes what the fast one leaves). With restart intervals, the
// restart marker after each interval but the last is taken as it comes.
void decode_samples(Scan& s, SampleLoop loop);

}  // namespace dng::ljpeg_detail
