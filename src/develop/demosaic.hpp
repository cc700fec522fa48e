// Stage 3 from stage 2 for colour filter array data: the two colours each
// photosite lacks, interpolated from its neighbours.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "develop/context.hpp"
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
               const Context& context);

// The same written into `out`, rows x cols x 3 floats with the samples of a
// pixel adjacent: each row is woven from the three planes while they are in
// the cache, so no whole-image planes are made.
void demosaic_interleaved(const Image& mosaic, const BayerPattern& pattern, DemosaicMethod method,
                          const Context& context, float* out);

// Half size: (rows + 1) / 2 x (cols + 1) / 2.
std::array<uint32_t, 2> half_size(uint32_t rows, uint32_t cols);

// A mosaic at half size: each 2 x 2 cell, from the mosaic's top-left
// corner, one pixel of its red, the mean of its two greens and its blue (the
// mean rounded half up on the 16-bit grid when the mosaic is on it, as the
// bilinear demosaic rounds). At an odd last row or column the cell's second
// row or column is the one two before it (the same colours), as the
// reference's half-size render repeats the last pattern; an image one row or
// column wide reads zeros there, as it does. Into the planes of `out` (made
// by the caller, half_size x 3), or with `interleaved` set into it, a
// pixel's three samples adjacent.
void bin_mosaic(const Image& mosaic, const BayerPattern& pattern, const Context& context, Image* out,
                float* interleaved);

// Any image at half size: each plane's 2 x 2 means, rounded so; a cell at an
// odd last row or column the mean of the samples it holds.
Image bin_planes(const Image& image, const Context& context);

}  // namespace dng::develop
