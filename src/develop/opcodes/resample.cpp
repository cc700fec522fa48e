/*
 * Builds the table of bicubic weights and sums rows for sources too small to hold a whole window.
 * The table is filled on the first cubic_weights() call and only read after that. resample_small()
 * gets its weights through the caller's pointers and repeats edge samples where a window
 * overhangs.
 */
#include "develop/opcodes/resample.hpp"

#include <cmath>

namespace dng::develop::opcodes {

namespace {

// The bicubic kernel of the warps (a = -0.75).
double cubic(double x) {
    constexpr double a = -0.75;
    x = std::fabs(x);
    if (x >= 2.0) return 0.0;
    if (x >= 1.0) return ((a * x - 5.0 * a) * x + 8.0 * a) * x - 4.0 * a;
    return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
}

}  // namespace

CubicWeights::CubicWeights() {
    for (int fy = 0; fy < kSubsteps; ++fy) {
        for (int fx = 0; fx < kSubsteps; ++fx) {
            float* v = w[fy][fx];
            double total = 0.0;
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) {
                    // The window's second sample lies at the position's floor, hence the - 1: with
                    // fx = 8 the four columns are at -1.25, -0.25, 0.75 and 1.75 from the
                    // position.
                    v[4 * i + j] = float(cubic(j - 1 - fx * (1.0 / kSubsteps))) *
                                   float(cubic(i - 1 - fy * (1.0 / kSubsteps)));
                    total += v[4 * i + j];
                }
            }
            const float scale = float(1.0 / total);
            for (int n = 0; n < 16; ++n) v[n] *= scale;
        }
    }
}

const CubicWeights& cubic_weights() {
    static const CubicWeights weights;
    return weights;
}

void resample_small(const float* src, uint32_t rows, uint32_t cols, const size_t* at,
                    const float* const* weights, float* line, bool grid) {
    auto index = [](int64_t k, uint32_t size) { return size_t(std::clamp<int64_t>(k, 0, size - 1)); };
    for (uint32_t c = 0; c < cols; ++c) {
        // Offset 4 with cols = 3 gives top 1 and left 1, so the clamped columns read are 1, 2, 2,
        // 2.
        const int64_t top = int64_t(at[c] / cols);
        const int64_t left = int64_t(at[c] % cols);
        const float* w = weights[c];
        float total = 0.0f;
        for (int a = 0; a < 4; ++a) {
            const float* srow = src + index(top + a, rows) * cols;
            for (int k = 0; k < 4; ++k) total += w[4 * a + k] * srow[index(left + k, cols)];
        }
        line[c] = stored(total, grid);
    }
}

}  // namespace dng::develop::opcodes
