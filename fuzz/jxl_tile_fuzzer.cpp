// Fuzz target: the JPEG XL tile decoder (decode_jxl_tile) on one stream, with
// the tile's size, samples per pixel, BitsPerSample and window from the
// input's header (tile_input.hpp).
//
// A bad stream, or one that does not match the tile, must end in
// std::runtime_error (dng::UnsupportedError among them). A decoded tile must
// have written every sample of its window, each within BitsPerSample, and
// nothing beside the window.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "jxl/jxl.hpp"
#include "tile_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<fuzz::TileInput> in = fuzz::read_tile_input(data, size, true);
    if (!in) return 0;
    fuzz::TileImage image(*in);
    bool decoded = false;
    try {
        dng::decode_jxl_tile(in->stream, in->stream_size, in->tile_width, in->tile_length,
                             in->samples, in->bits_per_sample, image.window());
        decoded = true;
    } catch (const std::runtime_error&) {
    }
    fuzz::check(image.gaps_untouched());
    if (decoded) {
        fuzz::check(in->bits_per_sample >= 1);
        // Below 16 bits an unwritten sample (0xFFFF) is out of range too.
        if (in->bits_per_sample < 16) {
            fuzz::check(image.max_sample() <= (1u << in->bits_per_sample) - 1);
        }
    }
    return 0;
}
