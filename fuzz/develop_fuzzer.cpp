// Fuzz target: the development stages 1 to 3 as dng.develop runs them, on a
// file held in memory. The first input byte is not part of the file: bits 0
// and 1 pick the stage (0 and 1: stage 1, 2: stage 2, 3: stage 3), bit 2 the
// MHC demosaic instead of bilinear, bit 3 two threads instead of one.
//
// A hostile file must end in one of the documented exceptions; a developed
// one must have the shape its stage promises and samples in 0..1.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "develop/develop.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    dng::develop::DevelopOptions options;
    options.stage = (data[0] & 3) < 2 ? 1 : data[0] & 3;
    options.demosaic =
        (data[0] & 4) ? dng::develop::DemosaicMethod::mhc : dng::develop::DemosaicMethod::bilinear;
    options.threads = (data[0] & 8) ? 2 : 1;
    dng::develop::Developed out;
    try {
        dng::TiffReader reader(dng::memory_source(data + 1, size - 1));
        out = dng::develop::develop(reader, options);
    } catch (const std::runtime_error&) {
        return 0;  // FormatError and UnsupportedError alike
    } catch (const std::bad_alloc&) {
        return 0;
    }
    check(out.stage == options.stage);
    if (out.stage == 1) {
        check(out.raw.size() == size_t(out.rows) * out.cols * out.samples);
        return 0;
    }
    const dng::develop::Image& image = out.image;
    check(image.samples.size() == image.plane_size() * image.planes);
    check(image.planes >= 1 && image.planes <= 4);
    if (out.stage == 3 && image.planes != 1) check(image.planes == 3 || image.planes <= 4);
    for (float v : image.samples) check(v >= 0.0f && v <= 1.0f && !std::isnan(v));
    return 0;
}
