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

// The span of picture row r from column c stored into `out` (interleaved
// RGB), as floats or clipped and rounded integers.
template <typename Out>
inline void store_span(const Placement& p, const Span& s, int n, uint32_t r, uint32_t c,
                       Out* __restrict out) {
    const int64_t at = p.start + int64_t(r) * p.row_step + int64_t(c) * p.col_step;
    alignas(32) Out q[3][kSpan];
    const float* R = s.r;
    const float* G = s.g;
    const float* B = s.b;
    if constexpr (std::is_same_v<Out, float>) {
        std::copy_n(R, n, q[0]);
        std::copy_n(G, n, q[1]);
        std::copy_n(B, n, q[2]);
    } else {
        for (int i = 0; i < n; ++i) {
            q[0][i] = to_integer<Out>(R[i]);
            q[1][i] = to_integer<Out>(G[i]);
            q[2][i] = to_integer<Out>(B[i]);
        }
    }
    // Rows left to right or mirrored are runs of pixels side by side; the
    // quarter turns step a whole output row from pixel to pixel.
    if (p.col_step == 1) {
        Out* o = out + at * 3;
        for (int i = 0; i < n; ++i) {
            o[3 * i] = q[0][i];
            o[3 * i + 1] = q[1][i];
            o[3 * i + 2] = q[2][i];
        }
    } else if (p.col_step == -1) {
        Out* o = out + (at - (n - 1)) * 3;
        for (int i = 0; i < n; ++i) {
            const int j = n - 1 - i;
            o[3 * j] = q[0][i];
            o[3 * j + 1] = q[1][i];
            o[3 * j + 2] = q[2][i];
        }
    } else {
        const int64_t step = p.col_step * 3;
        Out* o = out + at * 3;
        for (int i = 0; i < n; ++i, o += step) {
            o[0] = q[0][i];
            o[1] = q[1][i];
            o[2] = q[2][i];
        }
    }
}

}  // namespace dng::develop::render
