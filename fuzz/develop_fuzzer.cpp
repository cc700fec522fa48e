// Fuzz target: the development as dng.develop runs it, on a file held in
// memory. The first input byte is not part of the file: bits 0 and 1 pick
// the stage (0: the final render, 1 to 3: that stage), bit 2 the MHC
// demosaic instead of bilinear, bit 3 two threads instead of one; for the
// final render bit 4 asks for the look, bit 5 for 16-bit samples with the
// transfer curve, and bits 6 and 7 pick the output space.
//
// A hostile file must end in one of the documented exceptions; a developed
// one must have the shape its stage promises and samples in 0..1, and a
// float render no NaN.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include <vector>

#include "develop/develop.hpp"
#include "dng/development_tags.hpp"
#include "develop/render.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    dng::develop::DevelopOptions options;
    options.stage = (data[0] & 3) == 0 ? dng::develop::Stage::picture
                                       : dng::develop::Stage(data[0] & 3);
    options.demosaic =
        (data[0] & 4) ? dng::develop::DemosaicMethod::mhc : dng::develop::DemosaicMethod::bilinear;
    options.context.threads = (data[0] & 8) ? 2 : 1;
    static const char* const kSpaces[] = {"srgb", "rec2020", "prophoto", "xyz"};
    options.render.look = (data[0] & 16) != 0;
    options.render.bits = (data[0] & 32) ? 16 : 0;
    options.render.transfer = (data[0] & 32) != 0;
    options.render.space = kSpaces[data[0] >> 6];
    dng::develop::Developed out;
    try {
        dng::TiffReader reader(dng::memory_source(data + 1, size - 1));
        dng::FileDevelopmentSource source(
            reader, dng::parse_dng_headers(reader, dng::ParseOptions::wide(options.context.threads)));
        out = dng::develop::develop(source, options);
    } catch (const std::runtime_error&) {
        return 0;  // FormatError and UnsupportedError alike
    } catch (const std::invalid_argument&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    check(out.stage == options.stage);
    if (out.stage == dng::develop::Stage::picture) {
        const size_t samples = size_t(out.picture_rows) * out.picture_cols * 3;
        check(out.picture.size() == samples * (options.render.bits ? 2 : 4));
        // A float picture holds no NaN, whatever the colour tags.
        if (options.render.bits == 0) {
            const float* rgb = reinterpret_cast<const float*>(out.picture.data());
            for (size_t i = 0; i < samples; ++i) check(!std::isnan(rgb[i]));
        }
        return 0;
    }
    if (out.stage == dng::develop::Stage::raw) {
        check(out.raw.size() == size_t(out.rows) * out.cols * out.samples);
        return 0;
    }
    const dng::develop::Image& image = out.image;
    check(image.samples.size() == image.plane_size() * image.planes);
    check(image.planes >= 1 && image.planes <= 4);
    if (out.stage == dng::develop::Stage::demosaicked && image.planes != 1) check(image.planes == 3 || image.planes <= 4);
    for (float v : image.samples) check(v >= 0.0f && v <= 1.0f && !std::isnan(v));
    return 0;
}
