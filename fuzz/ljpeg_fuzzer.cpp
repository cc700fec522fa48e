// Fuzz target: the lossless JPEG decoder on arbitrary bytes. A malformed
// stream must end in std::runtime_error; a decoded one must be consistent
// with its frame header. Every input is decoded with the default options;
// one that holds a DRI marker (FF DD) also with restart intervals, the only
// inputs for which that option can make a difference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "ljpeg/ljpeg.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();  // a broken invariant is a bug, not bad input
}

bool has_dri_marker(const uint8_t* data, size_t size) {
    static const uint8_t kDri[] = {0xFF, 0xDD};
    return size >= 2 && memmem(data, size, kDri, sizeof kDri) != nullptr;
}

void decode(const uint8_t* data, size_t size, const dng::LjpegOptions& options) {
    try {
        const dng::LjpegImage img = dng::decode_ljpeg(data, size, options);
        check(img.components >= 0 && img.components <= 4);
        check(img.precision == 0 || (img.precision >= 2 && img.precision <= 16));
        check(img.width >= 0 && img.width <= 65535 && img.height >= 0 && img.height <= 65535);
        const size_t expected = size_t(img.width) * size_t(img.height) * size_t(img.components);
        check(img.samples.size() == expected);
    } catch (const std::runtime_error&) {
        // the documented failure
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decode(data, size, dng::LjpegOptions{});
    if (has_dri_marker(data, size)) decode(data, size, dng::LjpegOptions{true});
    return 0;
}
