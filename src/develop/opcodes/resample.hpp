// The resampling of the warps: bicubic windows of 4 x 4 source samples at
// 1/32-sample steps, and the rows of the corrected image summed from them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "develop/opcodes/area.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace dng::develop::opcodes {

// The warps resample at 1/32-sample steps with 4 x 4 weights per step of
// row and column: the products of the kernel's values (as float), scaled in
// float to sum 1.
inline constexpr int kSubsteps = 32;
static_assert(kSubsteps == 32, "window_at() divides by 32 as a shift by 5");

struct CubicWeights {
    // w[fy][fx][4 * i + j]: the weight of the window's row i, column j for
    // a position whose fractions are fy / 32 and fx / 32.
    float w[kSubsteps][kSubsteps][16];
    CubicWeights();
};

const CubicWeights& cubic_weights();

// A window's place comes from a held position (no NaN, within 8 of the
// image): the floor of 32 times it, whose fifth part (rounded down) is the
// position's floor and whose rest is the fraction in 1/32 steps. The product
// is exact, and so is the fraction (position less its floor) times 32,
// whose whole part is those steps (below 0 the window lies before the
// image, is moved inside and reads no fraction). The truncation is the
// floor but below 0.
inline int64_t floor_steps(double position) {
    const double scaled = position * kSubsteps;
    int64_t q = int64_t(scaled);
    if (double(q) > scaled) --q;
    return q;
}

// The first row (column) of the 4 x 4 window about a position from
// floor_steps(position), and its fraction in 1/32 steps; the window moved
// inside [lo, hi).
inline void window_at(int64_t q, int64_t lo, int64_t hi, int64_t size, int64_t& first, int& step) {
    first = (q >> 5) - 1;  // floor(q / 32): kSubsteps is 2^5
    step = int(q & (kSubsteps - 1));
    if (first < lo) {
        first = lo;
        step = 0;
    } else if (first + 4 > hi) {
        first = hi - 4;
        step = 0;
    }
    // An image under 5 samples across has no room for the window.
    first = std::clamp<int64_t>(first, 0, std::max<int64_t>(size - 4, 0));
}

namespace detail {

// Resampling a row from its windows: line[c] the sum of the 16 products of
// weights[c] and the 4 x 4 source samples from src + at[c] (rows `cols`
// apart), in the window's order, row by row, left to right, from +0 in
// float; then stored. Every sum is formed so, whatever the path: lanes of
// a vector each take one sample's sum through the same steps.
inline void resample_scalar(const float* src, size_t cols, const size_t* at,
                            const float* const* weights, uint32_t begin, uint32_t end, float* line,
                            bool grid) {
    uint32_t c = begin;
    // Four samples at a time: the four sums are independent, so their
    // additions overlap where one sum's would wait on each other.
    for (; c + 4 <= end; c += 4) {
        const float* s0 = src + at[c];
        const float* s1 = src + at[c + 1];
        const float* s2 = src + at[c + 2];
        const float* s3 = src + at[c + 3];
        const float* w0 = weights[c];
        const float* w1 = weights[c + 1];
        const float* w2 = weights[c + 2];
        const float* w3 = weights[c + 3];
        float t0 = 0.0f, t1 = 0.0f, t2 = 0.0f, t3 = 0.0f;
        for (int a = 0; a < 4; ++a, s0 += cols, s1 += cols, s2 += cols, s3 += cols, w0 += 4,
                 w1 += 4, w2 += 4, w3 += 4) {
            for (int k = 0; k < 4; ++k) {
                t0 += w0[k] * s0[k];
                t1 += w1[k] * s1[k];
                t2 += w2[k] * s2[k];
                t3 += w3[k] * s3[k];
            }
        }
        line[c] = stored(t0, grid);
        line[c + 1] = stored(t1, grid);
        line[c + 2] = stored(t2, grid);
        line[c + 3] = stored(t3, grid);
    }
    for (; c < end; ++c) {
        const float* s0 = src + at[c];
        const float* w = weights[c];
        float total = 0.0f;
        for (int a = 0; a < 4; ++a, s0 += cols) {
            for (int k = 0; k < 4; ++k) total += w[4 * a + k] * s0[k];
        }
        line[c] = stored(total, grid);
    }
}

#if defined(__SSE2__)
// stored() on four lanes: max with 0 first takes NaN and -0 to 0 as
// to_16_bit does, the rest is the same float steps.
inline __m128 stored4(__m128 v, bool grid) {
    if (!grid) return v;
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    v = _mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(65535.0f)), _mm_set1_ps(0.5f));
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(v)), _mm_set1_ps(kToUnit));
}

// Four samples' sums, one a lane: each window row's four source samples
// and four weights per sample, turned so that vector k holds every lane's
// k-th, then the products added in the window's order.
inline __m128 sum4(const float* src, size_t cols, const size_t* at, const float* const* weights) {
    __m128 total = _mm_setzero_ps();
    for (size_t a = 0; a < 4; ++a) {
        __m128 s0 = _mm_loadu_ps(src + at[0] + a * cols);
        __m128 s1 = _mm_loadu_ps(src + at[1] + a * cols);
        __m128 s2 = _mm_loadu_ps(src + at[2] + a * cols);
        __m128 s3 = _mm_loadu_ps(src + at[3] + a * cols);
        __m128 w0 = _mm_loadu_ps(weights[0] + 4 * a);
        __m128 w1 = _mm_loadu_ps(weights[1] + 4 * a);
        __m128 w2 = _mm_loadu_ps(weights[2] + 4 * a);
        __m128 w3 = _mm_loadu_ps(weights[3] + 4 * a);
        _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
        _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
        total = _mm_add_ps(total, _mm_mul_ps(w0, s0));
        total = _mm_add_ps(total, _mm_mul_ps(w1, s1));
        total = _mm_add_ps(total, _mm_mul_ps(w2, s2));
        total = _mm_add_ps(total, _mm_mul_ps(w3, s3));
    }
    return total;
}

// Whether four samples read side by side windows with the same weights, as
// they do wherever the lens model moves the samples by much less than one
// across four: the windows' rows are then four loads, and the weights one.
inline bool side_by_side(const size_t* at, const float* const* weights) {
    return at[1] == at[0] + 1 && at[2] == at[0] + 2 && at[3] == at[0] + 3 &&
           weights[1] == weights[0] && weights[2] == weights[0] && weights[3] == weights[0];
}
#endif

}  // namespace detail

// A row of the corrected image from its windows: line[c] the sum of the 16
// products of weights[c] and the 4 x 4 source samples from src + at[c]
// (rows `cols` apart) for c < n, then stored. The windows lie inside the
// source, which is at least 4 x 4 samples. Defined here, with its parts, so
// that the warp's row loop is compiled as one piece with it: called across
// files, the loop loses some 5%.
inline void resample(const float* src, size_t cols, const size_t* at, const float* const* weights,
                     uint32_t n, float* line, bool grid) {
#if defined(__SSE2__)
    using detail::side_by_side, detail::stored4, detail::sum4;
    uint32_t c = 0;
    // Eight at a time, as two vectors whose additions overlap.
    for (; c + 8 <= n; c += 8) {
        __m128 t0, t1;
        if (side_by_side(at + c, weights + c) && side_by_side(at + c + 4, weights + c + 4)) {
            const float* s0 = src + at[c];
            const float* s1 = src + at[c + 4];
            const float* w0 = weights[c];
            const float* w1 = weights[c + 4];
            t0 = _mm_setzero_ps();
            t1 = _mm_setzero_ps();
            for (size_t a = 0; a < 4; ++a, s0 += cols, s1 += cols, w0 += 4, w1 += 4) {
                for (int k = 0; k < 4; ++k) {
                    t0 = _mm_add_ps(t0, _mm_mul_ps(_mm_set1_ps(w0[k]), _mm_loadu_ps(s0 + k)));
                    t1 = _mm_add_ps(t1, _mm_mul_ps(_mm_set1_ps(w1[k]), _mm_loadu_ps(s1 + k)));
                }
            }
        } else {
            t0 = sum4(src, cols, at + c, weights + c);
            t1 = sum4(src, cols, at + c + 4, weights + c + 4);
        }
        _mm_storeu_ps(line + c, stored4(t0, grid));
        _mm_storeu_ps(line + c + 4, stored4(t1, grid));
    }
    detail::resample_scalar(src, cols, at, weights, c, n, line, grid);
#else
    detail::resample_scalar(src, cols, at, weights, 0, n, line, grid);
#endif
}

// The same for a source under 4 samples across or down, in which a window
// reaches past the edges: there it reads the edge samples.
void resample_small(const float* src, uint32_t rows, uint32_t cols, const size_t* at,
                    const float* const* weights, float* line, bool grid);

}  // namespace dng::develop::opcodes
