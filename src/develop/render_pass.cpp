// The pass of the final render over a block of rows: span by span, every
// step of the plan from camera values to output samples.
#include <algorithm>
#include <type_traits>

#include "develop/render_plan.hpp"

namespace dng::develop::render {

namespace {

// ProPhoto to the output space and, for 8-bit output with the curve, each
// sample's place in the curve's table, in one loop: work_to_final, then
// encode_8_positions (unit() twice is unit() once), without the span stored
// in between.
DNG_RENDER_INLINE void final_positions_8(const ColourStep& c, const Span& s, int n, Encoded8& e) {
    // The matrix is held row by row: f0 to f2 make the first output channel.
    const float* f = c.to_final;
    const float f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3], f4 = f[4], f5 = f[5];
    const float f6 = f[6], f7 = f[7], f8 = f[8];
    const float* __restrict R = s.r;
    const float* __restrict G = s.g;
    const float* __restrict B = s.b;
    int32_t* __restrict a0 = e.at[0];
    int32_t* __restrict a1 = e.at[1];
    int32_t* __restrict a2 = e.at[2];
    constexpr float steps = float(TransferStep::kSteps8);
    for (int i = 0; i < n; ++i) {
        const float r = R[i], g = G[i], b = B[i];
        // Adding 0.5 before the cut to an integer rounds to the nearest step, as unit() leaves
        // nothing negative. A channel of 1.3 gives kSteps8 itself and NaN gives 0, so the table
        // needs an entry at both ends.
        a0[i] = int32_t(unit(f0 * r + f1 * g + f2 * b) * steps + 0.5f);
        a1[i] = int32_t(unit(f3 * r + f4 * g + f5 * b) * steps + 0.5f);
        a2[i] = int32_t(unit(f6 * r + f7 * g + f8 * b) * steps + 0.5f);
    }
}

// Rows r0 up to but not including r1 are rendered. `out` is the start of the whole output, not of
// the block, because the placement counts from the picture's row 0.
template <typename Out>
inline __attribute__((always_inline)) void pass(const RenderPlan& p, const Image& src,
                                                const CropArea& area, uint32_t r0, uint32_t r1,
                                                Out* out) {
    const float* p0 = src.plane(0);
    // A mono render points all three channels at plane 0, so planes 1 and 2 are never asked for.
    const float* p1 = p.mono ? p0 : src.plane(1);
    const float* p2 = p.mono ? p0 : src.plane(2);
    const uint32_t cols = p.crop.cols;
    const LookStep& look = p.look;
    Span s;
    Samples<Out> q;
    Encoded8 e8;
    GainRow gain_row;
    for (uint32_t r = r0; r < r1; ++r) {
        // Done once per row, ahead of its spans, since every apply_gain call below reads gain_row.
        // The row is counted from the top of the crop.
        if (look.on && !look.gain.empty()) prepare_gain_row(look.gain, r, gain_row);
        const size_t row = size_t(area.top + r) * src.cols + area.left;
        for (uint32_t c = 0; c < cols; c += kSpan) {
            // The last span takes what is left: 300 columns run as 128, 128 and 44.
            const int n = int(std::min<uint32_t>(kSpan, cols - c));
            camera_to_work(p.colour, p0 + row + c, p1 + row + c, p2 + row + c, n, s);
            if (look.on) {
                // The HueSatMap and the gain table map read values in 0..1;
                // without them the ramp holds its input there itself.
                if (!look.hue_sat.empty() || !look.gain.empty()) to_unit(s, n);
                if (!look.hue_sat.empty()) apply_hue_sat(look.hue_sat, s, n);
                if (!look.gain.empty()) apply_gain(look.gain, gain_row, c, s, n);
                // The ramp runs even when both tables are absent, and leaves values in 0..1 for
                // the look table.
                apply_ramp(look.ramp, s, n);
                if (!look.look_table.empty()) apply_hue_sat(look.look_table, s, n);
                apply_tone(look.tone, s, n);
                if constexpr (std::is_same_v<Out, uint8_t>) {
                    if (p.transfer.on) {
                        final_positions_8(p.colour, s, n, e8);
                        store_span_8(p.place, p.transfer.encode_8.data(), e8, n, r, c, out);
                        // The samples are already stored, and `s` still holds working-space
                        // values, so falling through would encode the wrong colours over them.
                        continue;
                    }
                }
                // With the look off this is skipped, and the span goes from camera_to_work
                // straight to the encoding.
                work_to_final(p.colour, s, n);
            }
            if constexpr (std::is_same_v<Out, uint8_t>) {
                if (p.transfer.on) {
                    // Only reached with the look off; with it on, the branch above has already
                    // stored the span.
                    encode_8_positions(s, n, e8);
                    store_span_8(p.place, p.transfer.encode_8.data(), e8, n, r, c, out);
                    continue;
                }
            }
            // 8-bit output gets here only with the transfer off, so in effect this serves 16-bit
            // and float.
            if (p.transfer.on) apply_transfer(p.transfer, s, n, std::is_same_v<Out, float>);
            if constexpr (std::is_same_v<Out, float>) {
                store_span(p.place, s.r, s.g, s.b, n, r, c, out);
            } else {
                quantise(s, n, q);
                store_span(p.place, q.c[0], q.c[1], q.c[2], n, r, c, out);
            }
        }
    }
}

DNG_RENDER_CLONES void pass_float(const RenderPlan& p, const Image& src, const CropArea& area,
                                  uint32_t r0, uint32_t r1, float* out) {
    pass(p, src, area, r0, r1, out);
}

DNG_RENDER_CLONES void pass_8(const RenderPlan& p, const Image& src, const CropArea& area,
                              uint32_t r0, uint32_t r1, uint8_t* out) {
    pass(p, src, area, r0, r1, out);
}

DNG_RENDER_CLONES void pass_16(const RenderPlan& p, const Image& src, const CropArea& area,
                               uint32_t r0, uint32_t r1, uint16_t* out) {
    pass(p, src, area, r0, r1, out);
}

}  // namespace

// `out` must point to samples of the type that `bits` selects, as the cast cannot check it. Any
// value other than 8 or 16 is written as float.
void run_rows(const RenderPlan& p, const Image& src, const CropArea& area, uint32_t r0,
              uint32_t r1, void* out) {
    if (p.bits == 8) {
        pass_8(p, src, area, r0, r1, static_cast<uint8_t*>(out));
    } else if (p.bits == 16) {
        pass_16(p, src, area, r0, r1, static_cast<uint16_t*>(out));
    } else {
        pass_float(p, src, area, r0, r1, static_cast<float*>(out));
    }
}

}  // namespace dng::develop::render
