// The render's orientation step: where each pixel of the picture lands in
// the output for the file's Orientation, and the span's samples stored there.
#pragma once

#include <cstdint>
#include <type_traits>

#include "develop/render_span.hpp"
#include "develop/render_transfer.hpp"

namespace dng::develop::render {

// Pixel (r, c) of the picture before orientation lands at output pixel
// start + r * row_step + c * col_step.
struct Placement {
    int64_t start = 0, row_step = 0, col_step = 1;
    uint32_t rows = 0, cols = 0;  // of the output
};

Placement placement(uint16_t orientation, uint32_t rows, uint32_t cols);

// The samples of a span of picture row r from column c, one array a
// channel, stored into `out` (interleaved RGB).
template <typename Out>
DNG_RENDER_INLINE void store_span(const Placement& p, const Out* __restrict q0,
                                  const Out* __restrict q1, const Out* __restrict q2, int n,
                                  uint32_t r, uint32_t c, Out* __restrict out) {
    const int64_t at = p.start + int64_t(r) * p.row_step + int64_t(c) * p.col_step;
    // Rows left to right or mirrored are runs of pixels side by side; the
    // quarter turns step a whole output row from pixel to pixel.
    if (p.col_step == 1) {
        Out* o = out + at * 3;
        for (int i = 0; i < n; ++i) {
            o[3 * i] = q0[i];
            o[3 * i + 1] = q1[i];
            o[3 * i + 2] = q2[i];
        }
    } else if (p.col_step == -1) {
        Out* o = out + (at - (n - 1)) * 3;
        for (int i = 0; i < n; ++i) {
            const int j = n - 1 - i;
            o[3 * j] = q0[i];
            o[3 * j + 1] = q1[i];
            o[3 * j + 2] = q2[i];
        }
    } else {
        const int64_t step = p.col_step * 3;
        Out* o = out + at * 3;
        for (int i = 0; i < n; ++i, o += step) {
            o[0] = q0[i];
            o[1] = q1[i];
            o[2] = q2[i];
        }
    }
}

// The span's 8-bit samples read from the transfer's table as they are
// stored: one pass, no array of them in between.
DNG_RENDER_INLINE void store_span_8(const Placement& p, const uint8_t* __restrict table,
                                    const Encoded8& e, int n, uint32_t r, uint32_t c,
                                    uint8_t* __restrict out) {
    const int64_t at = p.start + int64_t(r) * p.row_step + int64_t(c) * p.col_step;
    const int32_t* __restrict a0 = e.at[0];
    const int32_t* __restrict a1 = e.at[1];
    const int32_t* __restrict a2 = e.at[2];
    const int64_t step = p.col_step * 3;
    uint8_t* o = out + at * 3;
    for (int i = 0; i < n; ++i, o += step) {
        o[0] = table[a0[i]];
        o[1] = table[a1[i]];
        o[2] = table[a2[i]];
    }
}

}  // namespace dng::develop::render
