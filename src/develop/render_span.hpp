// What the steps of the final render share: a span of pixels held as three
// arrays of floats (one per channel), which each step works through in
// loops the compiler turns into vector code, and curves tabulated on 0..1.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The span loops are built for the baseline instruction set and, on x86-64
// with GCC or Clang, once more for processors with AVX2 (eight floats a
// vector in place of four), chosen when the library loads. Both builds do
// the same float operations in the same order, so give the same results:
// AVX2 alone does not fuse multiplies and adds.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__linux__) && !defined(__AVX2__) && \
    !defined(DNG_RENDER_BASELINE_ONLY)
#define DNG_RENDER_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define DNG_RENDER_CLONES
#endif

namespace dng::develop::render {

// What the pass inlines into each of its builds (see DNG_RENDER_CLONES).
#if defined(__GNUC__)
#define DNG_RENDER_INLINE inline __attribute__((always_inline))
#else
#define DNG_RENDER_INLINE inline
#endif

// Pixels per span: half a kilobyte a channel, in the first-level cache
// with every step's temporaries.
inline constexpr int kSpan = 128;

struct alignas(32) Span {
    float r[kSpan];
    float g[kSpan];
    float b[kSpan];
};

// A value held to 0..1 with NaN taken to 0: what may index a table. As
// max(0, v) then min(.., 1), whose operands in this order take NaN to 0: two
// vector instructions, where nested comparisons would keep the compiler
// from vector code.
inline float unit(float v) { return std::min(std::max(0.0f, v), 1.0f); }
inline double unit(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

// A curve on 0..1 tabulated at 4096 steps, read with linear interpolation.
struct CurveTable {
    static constexpr int kSteps = 4096;
    std::vector<float> y;

    CurveTable() = default;
    // Values held to +-1e6 (NaN to 0): a curve from a spline through
    // points a hair apart may shoot off, and its table stays finite.
    template <typename F>
    explicit CurveTable(F f) : y(kSteps + 2) {
        for (int i = 0; i <= kSteps; ++i) {
            const double v = f(double(i) / kSteps);
            y[i] = std::isnan(v) ? 0.0f : float(std::clamp(v, -1.0e6, 1.0e6));
        }
        y[kSteps + 1] = y[kSteps];
    }

    bool empty() const { return y.empty(); }

    float operator()(float x) const {
        const float s = unit(x) * kSteps;
        const int i = int(s);  // 0..kSteps; y has one sample past the end
        const float f = s - float(i);
        return y[i] + (y[i + 1] - y[i]) * f;
    }
};

// The curve on n values, from `in` to `out` (which may be the same): the
// positions and fractions in one loop (vector code), the table read in a
// second.
DNG_RENDER_INLINE void apply_curve(const CurveTable& curve, const float* in, float* out, int n) {
    alignas(32) int32_t at[kSpan];
    alignas(32) float frac[kSpan];
    for (int i = 0; i < n; ++i) {
        const float s = unit(in[i]) * CurveTable::kSteps;
        at[i] = int32_t(s);
        frac[i] = s - float(at[i]);
    }
    const float* y = curve.y.data();
    int i = 0;
#if defined(__SSE2__)
    // Each position's two samples side by side, one 8-byte read; four
    // positions' pairs then parted into the first and the second samples.
    const auto pairs = [&](int j) {
        const __m128 lo =
            _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(y + at[j]));
        return _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(y + at[j + 1]));
    };
    for (; i + 4 <= n; i += 4) {
        const __m128 p01 = pairs(i), p23 = pairs(i + 2);
        const __m128 y0 = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 y1 = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 f = _mm_loadu_ps(frac + i);
        _mm_storeu_ps(out + i, _mm_add_ps(y0, _mm_mul_ps(_mm_sub_ps(y1, y0), f)));
    }
#endif
    for (; i < n; ++i) {
        const float y0 = y[at[i]], y1 = y[at[i] + 1];
        out[i] = y0 + (y1 - y0) * frac[i];
    }
}

DNG_RENDER_INLINE void apply_curve(const CurveTable& curve, float* v, int n) {
    apply_curve(curve, v, v, n);
}

}  // namespace dng::develop::render
