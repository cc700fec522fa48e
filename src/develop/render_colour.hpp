// The render's colour step: camera values, clipped at the camera's white,
// through one matrix to the working space (linear ProPhoto for the look,
// else the output space), and after the look from ProPhoto to the output.
#pragma once

#include <array>

#include "develop/colour.hpp"
#include "develop/output_space.hpp"
#include "develop/render_span.hpp"

namespace dng::develop::render {

struct ColourStep {
    float to_work[9] = {};   // camera to working space, row-major
    float to_final[9] = {};  // ProPhoto to the output space (after the look)
    float white[3] = {1.0f, 1.0f, 1.0f};
    bool clip_white = false;  // samples held to the camera's white first
    std::array<double, 3> weights{1.0, 0.0, 0.0};  // of the calibration illuminants
};

// `exposure` is the BaselineExposure in force, in stops; without the look it
// is folded into the matrix. Throws colour_msg::kNotFinite for a matrix
// whose entries pass kMaxTransformEntry.
ColourStep plan_colour(const ColourInputs& inputs, Space space, bool look, bool mono,
                       bool on_16_bit_grid, double exposure);

// One row's span of camera values (three planes; a monochrome image passes
// its one plane three times) to the working space.
DNG_RENDER_INLINE void camera_to_work(const ColourStep& s, const float* __restrict a,
                           const float* __restrict b, const float* __restrict c, int n,
                           Span& out) {
    const float m0 = s.to_work[0], m1 = s.to_work[1], m2 = s.to_work[2];
    const float m3 = s.to_work[3], m4 = s.to_work[4], m5 = s.to_work[5];
    const float m6 = s.to_work[6], m7 = s.to_work[7], m8 = s.to_work[8];
    const float w0 = s.white[0], w1 = s.white[1], w2 = s.white[2];
    float* __restrict R = out.r;
    float* __restrict G = out.g;
    float* __restrict B = out.b;
    if (s.clip_white) {
        for (int i = 0; i < n; ++i) {
            const float x = std::min(a[i], w0), y = std::min(b[i], w1), z = std::min(c[i], w2);
            R[i] = m0 * x + m1 * y + m2 * z;
            G[i] = m3 * x + m4 * y + m5 * z;
            B[i] = m6 * x + m7 * y + m8 * z;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const float x = a[i], y = b[i], z = c[i];
            R[i] = m0 * x + m1 * y + m2 * z;
            G[i] = m3 * x + m4 * y + m5 * z;
            B[i] = m6 * x + m7 * y + m8 * z;
        }
    }
}

// The span held to 0..1, NaN to 0.
DNG_RENDER_INLINE void to_unit(Span& s, int n) {
    float* __restrict R = s.r;
    float* __restrict G = s.g;
    float* __restrict B = s.b;
    for (int i = 0; i < n; ++i) {
        R[i] = unit(R[i]);
        G[i] = unit(G[i]);
        B[i] = unit(B[i]);
    }
}

// ProPhoto to the output space, held to 0..1.
DNG_RENDER_INLINE void work_to_final(const ColourStep& s, Span& span, int n) {
    const float* f = s.to_final;
    const float f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3], f4 = f[4], f5 = f[5];
    const float f6 = f[6], f7 = f[7], f8 = f[8];
    float* __restrict R = span.r;
    float* __restrict G = span.g;
    float* __restrict B = span.b;
    for (int i = 0; i < n; ++i) {
        const float r = R[i], g = G[i], b = B[i];
        R[i] = unit(f0 * r + f1 * g + f2 * b);
        G[i] = unit(f3 * r + f4 * g + f5 * b);
        B[i] = unit(f6 * r + f7 * g + f8 * b);
    }
}

}  // namespace dng::develop::render
