// The resampling of the warps: bicubic windows of 4 x 4 source samples at
// 1/32-sample steps, and the rows of the corrected image summed from them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "develop/opcodes/area.hpp"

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

// A row of the corrected image from its windows: line[c] the sum of the 16
// products of weights[c] and the 4 x 4 source samples from src + at[c]
// (rows `cols` apart) for c < n, then stored. The windows lie inside the
// source, which is at least 4 x 4 samples.
void resample(const float* src, size_t cols, const size_t* at, const float* const* weights,
              uint32_t n, float* line, bool grid);

// The same for a source under 4 samples across or down, in which a window
// reaches past the edges: there it reads the edge samples.
void resample_small(const float* src, uint32_t rows, uint32_t cols, const size_t* at,
                    const float* const* weights, float* line, bool grid);

}  // namespace dng::develop::opcodes
