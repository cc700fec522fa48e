// Row and column interleaving of a stored raw image: RowInterleaveFactor
// (tag 50975) and ColumnInterleaveFactor (tag 52547).
//
// With a row factor N the image's rows are stored as N fields one after
// another: field f holds the image rows f, f + N, f + 2N, ... in that order,
// so stored row s is image row f + N * i for the field f and the place i in
// it that s falls on. When the height H is not a multiple of N the first
// H mod N fields have one row more than the others. Columns work the same
// way with the column factor. The image put together from the tiles (or
// strips) is the stored image; its pixels are moved to image order as the
// pieces are decoded. A raw CFA image with both factors 2, for example, is
// stored as four quarter images, one per position in the 2x2 pattern,
// which compress better than the mosaic.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/sample_window.hpp"

namespace dng {

struct Interleave {
    uint32_t rows = 1;     // RowInterleaveFactor; 1: rows in image order
    uint32_t columns = 1;  // ColumnInterleaveFactor
};

inline bool is_interleaved(const Interleave& interleave) {
    return interleave.rows > 1 || interleave.columns > 1;
}

// The image row (or column) at stored position `stored` of an extent of
// `extent` rows stored in `factor` fields; stored < extent, factor >= 1.
inline uint32_t image_index(uint32_t stored, uint32_t extent, uint32_t factor) {
    if (factor <= 1) return stored;
    const uint32_t short_field = extent / factor;    // rows of the later fields
    const uint32_t long_fields = extent % factor;    // fields with one row more
    const uint64_t long_part = uint64_t{long_fields} * (short_field + 1);
    uint32_t field = 0;
    uint32_t place = 0;
    if (stored < long_part) {
        field = stored / (short_field + 1);
        place = stored % (short_field + 1);
    } else {
        const uint32_t rest = static_cast<uint32_t>(stored - long_part);
        field = long_fields + rest / short_field;
        place = rest % short_field;
    }
    return field + place * factor;
}

// Moves a decoded piece of the stored image to its places in the image.
// The piece's pixel (x, y), for x < width and y < height, is pixel
// (x0 + x, y0 + y) of the stored image, at piece[y * piece_row_stride +
// x * image.samples + k]; the piece must lie inside the image. `image` is
// the whole raw image (origin at its top left, width and height its size).
// Decoders write a piece into a tile buffer of its own when the image is
// interleaved, and this places it.
inline void scatter_interleaved(const uint16_t* piece, uint64_t piece_row_stride, uint32_t x0,
                                uint32_t y0, uint32_t width, uint32_t height,
                                const SampleWindow& image, const Interleave& interleave) {
    const uint32_t samples = image.samples;
    std::vector<uint64_t> column_offsets(width);
    for (uint32_t x = 0; x < width; ++x) {
        column_offsets[x] =
            uint64_t{image_index(x0 + x, image.width, interleave.columns)} * samples;
    }
    for (uint32_t y = 0; y < height; ++y) {
        const uint16_t* src = piece + y * piece_row_stride;
        uint16_t* row = image.origin +
                        uint64_t{image_index(y0 + y, image.height, interleave.rows)} *
                            image.row_stride;
        for (uint32_t x = 0; x < width; ++x) {
            std::copy_n(src + uint64_t{x} * samples, samples, row + column_offsets[x]);
        }
    }
}

}  // namespace dng
