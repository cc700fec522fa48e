#include "develop/opcodes/resample.hpp"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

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

namespace {

// Resampling a row from its windows: line[c] the sum of the 16 products of
// weights[c] and the 4 x 4 source samples from src + at[c] (rows `cols`
// apart), in the window's order, row by row, left to right, from +0 in
// float; then stored. Every sum is formed so, whatever the path: lanes of
// a vector each take one sample's sum through the same steps.
void resample_scalar(const float* src, size_t cols, const size_t* at, const float* const* weights,
                     uint32_t begin, uint32_t end, float* line, bool grid) {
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

}  // namespace

#if defined(__SSE2__)
void resample(const float* src, size_t cols, const size_t* at, const float* const* weights,
              uint32_t n, float* line, bool grid) {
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
    resample_scalar(src, cols, at, weights, c, n, line, grid);
}
#else
void resample(const float* src, size_t cols, const size_t* at, const float* const* weights,
              uint32_t n, float* line, bool grid) {
    resample_scalar(src, cols, at, weights, 0, n, line, grid);
}
#endif

void resample_small(const float* src, uint32_t rows, uint32_t cols, const size_t* at,
                    const float* const* weights, float* line, bool grid) {
    auto index = [](int64_t k, uint32_t size) { return size_t(std::clamp<int64_t>(k, 0, size - 1)); };
    for (uint32_t c = 0; c < cols; ++c) {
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
