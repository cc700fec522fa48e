// The render's last steps on a pixel: the output space's display transfer
// curve, and the samples clipped and rounded to 8 or 16 bits.
#pragma once

#include <cstdint>
#include <type_traits>

#include "develop/colour.hpp"
#include "develop/render_span.hpp"

namespace dng::develop::render {

struct TransferStep {
    bool on = false;
    Space space = Space::srgb;
    // The curve as a fine table: a pow per sample would cost more than the
    // rest of the render.
    CurveTable encode;
};

TransferStep plan_transfer(Space space, bool transfer);

// The curve on a span. Scene-referred values may pass 1: in float output
// (`beyond_one`) the curve goes on there by its formula; integers clip at 1
// anyway.
void apply_transfer(const TransferStep& t, Span& s, int n, bool beyond_one);

// A sample clipped to 0..1 and rounded half up to the integer scale of T;
// NaN lands on 0.
template <typename T>
inline T to_integer(float v) {
    constexpr float top = std::is_same_v<T, uint8_t> ? 255.0f : 65535.0f;
    // max(0, v) is 0 for NaN; both compile to branch-free min and max.
    const float c = std::min(std::max(0.0f, v), 1.0f);
    return T(int32_t(c * top + 0.5f));
}

}  // namespace dng::develop::render
