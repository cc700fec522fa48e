// Stage 3 from stage 2 for colour filter array data: the two colours each
// photosite lacks, interpolated from its neighbours.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "develop/image.hpp"

namespace dng::develop {

enum class DemosaicMethod {
    // Each missing colour the mean of the nearest photosites of that colour
    // (two or four), as the format's reference tool interpolates.
    bilinear,
    // Malvar, He and Cutler's gradient-corrected linear filters (5 x 5):
    // bilinear corrected by the Laplacian of the photosite's own colour.
    mhc,
};

// "bilinear" or "mhc"; throws std::invalid_argument naming the choices.
DemosaicMethod demosaic_method(const std::string& name);

// A 2 x 2 Bayer pattern: colour[r][c] is the colour (0 red, 1 green,
// 2 blue) of the photosites at rows r mod 2 and columns c mod 2 of stage 2.
struct BayerPattern {
    std::array<std::array<uint8_t, 2>, 2> colour{};
};

// The pattern of CFARepeatPatternDim `rows` x `cols` with CFAPattern
// `pattern` (colour codes 0 red, 1 green, 2 blue), CFALayout `layout`
// (0 when absent). Throws dng::UnsupportedError "Unsupported CFA pattern: ..."
// for anything but a rectangular 2 x 2 pattern with green on one diagonal and
// red and blue on the other (X-Trans, four-colour and other layouts).
BayerPattern bayer_pattern(uint32_t rows, uint32_t cols, const std::vector<uint8_t>& pattern,
                           uint32_t layout);

// Three planes (red, green, blue) from one. The image's edges are mirrored
// about the outermost photosites (sample -1 is sample 1), which keeps the
// colour of every mirrored photosite. Results are clipped to 0..1 and held on
// the 16-bit grid when the mosaic is. Rows run in blocks on the shared pool.
Image demosaic(const Image& mosaic, const BayerPattern& pattern, DemosaicMethod method,
               unsigned threads);

}  // namespace dng::develop
