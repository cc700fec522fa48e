// The render's last steps on a pixel: the output space's display transfer
// curve, and the samples clipped and rounded to 8 or 16 bits.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "develop/output_space.hpp"
#include "develop/render_span.hpp"

namespace dng::develop::render {

struct TransferStep {
    bool on = false;
    Space space = Space::srgb;
    // The curve as a fine table: a pow per sample would cost more than the
    // rest of the render.
    CurveTable encode;
    // For 8-bit output, the curve's rounded 8-bit sample at steps of
    // 1/kSteps8, read at the nearest step: within a tenth of an 8-bit step
    // of the curve (whose steepest slope is 12.92), one read a sample.
    static constexpr int kSteps8 = 16384;
    std::vector<uint8_t> encode_8;
};

TransferStep plan_transfer(Space space, bool transfer, int bits);

// The curve on a span. Scene-referred values may pass 1: in float output
// (`beyond_one`) the curve goes on there by its formula; integers clip at 1
// anyway.
void apply_transfer(const TransferStep& t, Span& s, int n, bool beyond_one);

// A sample clipped to 0..1 and rounded half up to the integer scale of T;
// NaN lands on 0.
template <typename T>
inline T to_integer(float v) {
    constexpr float top = std::is_same_v<T, uint8_t> ? 255.0f : 65535.0f;
    return T(int32_t(unit(v) * top + 0.5f));
}

// The span's samples as the output's type, one array a channel.
template <typename Out>
struct Samples {
    alignas(32) Out c[3][kSpan];
};

// The samples clipped and rounded to integers.
template <typename Out>
DNG_RENDER_INLINE void quantise(const Span& s, int n, Samples<Out>& q) {
    const float* v[3] = {s.r, s.g, s.b};
    for (int k = 0; k < 3; ++k) {
        const float* __restrict in = v[k];
        Out* __restrict out = q.c[k];
        for (int i = 0; i < n; ++i) out[i] = to_integer<Out>(in[i]);
    }
}

// Where each sample of the span reads the 8-bit table (TransferStep::encode_8):
// the curve and the rounding to 8 bits in one read.
struct Encoded8 {
    alignas(32) int32_t at[3][kSpan];
};

DNG_RENDER_INLINE void encode_8_positions(const Span& s, int n, Encoded8& e) {
    const float* v[3] = {s.r, s.g, s.b};
    for (int k = 0; k < 3; ++k) {
        const float* __restrict in = v[k];
        int32_t* __restrict at = e.at[k];
        for (int i = 0; i < n; ++i) {
            at[i] = int32_t(unit(in[i]) * float(TransferStep::kSteps8) + 0.5f);
        }
    }
}

}  // namespace dng::develop::render
