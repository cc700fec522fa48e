/*
 * Plans the display transfer curve once as a table, then applies it in place to the three channels
 * of each span.
 */
#include "develop/render_transfer.hpp"

#include <algorithm>
#include <cmath>

namespace dng::develop::render {

TransferStep plan_transfer(Space space, bool transfer, int bits) {
    TransferStep t;
    t.on = transfer && space != Space::xyz;
    t.space = space;
    if (!t.on) return t;
    // Only one table is filled: apply_transfer reads encode, so it needs a plan made for bits
    // other than 8.
    if (bits == 8) {
        // The extra entry holds the curve at exactly 1, position 16384.
        t.encode_8.resize(TransferStep::kSteps8 + 1);
        for (int i = 0; i <= TransferStep::kSteps8; ++i) {
            const double v = encode_transfer(space, double(i) / TransferStep::kSteps8);
            t.encode_8[i] = uint8_t(std::floor(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5));
        }
    } else {
        t.encode = CurveTable([&](double x) { return encode_transfer(space, x); });
    }
    return t;
}

DNG_RENDER_CLONES void apply_transfer(const TransferStep& t, Span& s, int n, bool beyond_one) {
    float* channels[3] = {s.r, s.g, s.b};
    for (float* v : channels) {
        if (beyond_one) {
            bool above = false;
            for (int i = 0; i < n; ++i) above |= v[i] > 1.0f;
            // One sample above 1 moves the whole channel to this slower loop, where samples up to
            // 1 still use the table.
            if (above) {
                for (int i = 0; i < n; ++i) {
                    v[i] = v[i] > 1.0f ? float(encode_transfer(t.space, v[i])) : t.encode(v[i]);
                }
                continue;
            }
        }
        apply_curve(t.encode, v, n);
    }
}

}  // namespace dng::develop::render
