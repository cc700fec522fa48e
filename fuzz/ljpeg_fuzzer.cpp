// Fuzz target: the lossless JPEG decoder on arbitrary bytes. A malformed
// stream must end in std::runtime_error; a decoded one must be consistent
// with its frame header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "frame_guard.hpp"
#include "ljpeg/ljpeg.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();  // a broken invariant is a bug, not bad input
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (fuzz::oversized_frame(data, size)) return 0;
    try {
        const dng::LjpegImage img = dng::decode_ljpeg(data, size);
        check(img.components >= 0 && img.components <= 4);
        check(img.precision == 0 || (img.precision >= 2 && img.precision <= 16));
        check(img.width >= 0 && img.width <= 65535 && img.height >= 0 && img.height <= 65535);
        const size_t expected = size_t(img.width) * size_t(img.height) * size_t(img.components);
        check(img.samples.size() == expected);
    } catch (const std::runtime_error&) {
        // the documented failure
    }
    return 0;
}
