// Decoder entry points for tests: the same decoder with a choice of sample
// loop, so that the fast loop can be compared with the plain one on any input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ljpeg/ljpeg.hpp"

// Frames of up to this many samples decode whatever the length of their
// stream; larger ones only with at least one bit of stream per sample (see
// decode_scan). Fuzz builds lower it (fuzz/CMakeLists.txt): decoding 4 Mi
// samples from zero bits takes seconds under the fuzzer's instrumentation,
// past its timeout, and the fuzzer finds such inputs at once.
#ifndef LJPEG_FRAME_SAMPLES_ALWAYS
#define LJPEG_FRAME_SAMPLES_ALWAYS (uint64_t{4} << 20)
#endif

namespace dng::ljpeg_detail {

constexpr uint64_t kFrameSamplesAlways = LJPEG_FRAME_SAMPLES_ALWAYS;

enum class SampleLoop {
    // The fast loop while at least 31 bits of entropy-coded data are left
    // (the most that one sample can take), the plain loop for the rest.
    // decode_ljpeg uses this.
    fast,
    // As fast, but the build of the fast loop for the baseline instruction
    // set even where the processor offers more (see cpu_has_bmi2).
    fast_baseline,
    // The plain loop for every sample: one code lookup, then the additional
    // bits, with the end-of-data rules applied at every step.
    plain,
};

LjpegImage decode_ljpeg(const uint8_t* data, size_t size, SampleLoop loop,
                        const LjpegOptions& options = {});

}  // namespace dng::ljpeg_detail
