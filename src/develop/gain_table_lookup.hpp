// A ProfileGainTableMap applied: the gain of a pixel, looked up in the map
// (src/dng/gain_table_map.hpp) by position and weighted brightness.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "dng/gain_table_map.hpp"

namespace dng::develop {

// The map's gain for pixels of linear ProPhoto RGB (each 0..1), trilinear
// over row, column and table point, worked out in three steps so that a
// render pays for the spatial part once per row and column:
// - gain_row: the tables of one image row, interpolated between the map's
//   rows at position v (the row's centre over the image's height), into
//   `out` (points_h x table_points);
// - gain_columns: per image column (centre u over the width) the map column
//   before it and the fraction towards the next;
// - gain_of: a pixel's gain from its row's tables and its column, with the
//   weight scaled by `weight_gain` (2^BaselineExposure).
struct GainColumn {
    uint32_t x0 = 0;
    uint32_t x1 = 0;
    float xf = 0.0f;
};

void gain_row(const GainTableMap& map, float v, std::vector<float>& out);
GainColumn gain_column(const GainTableMap& map, float u);
GainColumn gain_map_row(const GainTableMap& map, float v);

// Row tables of more gains than this are not made (a map of one row of
// millions of gains would take as much per thread): gain_of then reads
// the map itself, between its rows at `y` (gain_column of the row's v).
inline constexpr size_t kMaxRowTable = size_t(1) << 16;

inline float gain_of(const GainTableMap& map, const float* row, const GainColumn& c, float r,
                     float g, float b, float weight_gain, const GainColumn* y = nullptr) {
    const std::array<float, 5>& w = map.weights;
    const float lo = std::min(r, std::min(g, b));
    const float hi = std::max(r, std::max(g, b));
    float weight = (w[0] * r + w[1] * g + w[2] * b + w[3] * lo + w[4] * hi) * weight_gain;
    // NaN and infinities weigh 0.
    if (!(std::fabs(weight) <= std::numeric_limits<float>::max())) weight = 0.0f;
    weight = std::min(std::max(weight, 0.0f), 1.0f);
    if (map.gamma != 1.0f) weight = std::pow(weight, map.gamma);
    // Scaled by the number of table points, not that less one: the top
    // table point stands for weights of 1 - 1/N and above.
    const float scaled = weight * float(map.table_points);
    const uint32_t limit = map.table_points - 1;
    const uint32_t n0 = std::min(uint32_t(scaled), limit);
    const uint32_t n1 = std::min(n0 + 1, limit);
    const float nf = scaled - float(n0);
    auto at = [&](const float* t) { return t[n0] + (t[n1] - t[n0]) * nf; };
    const size_t n = map.table_points;
    if (y) {
        const size_t stride = size_t(map.points_h) * n;
        const float* a = map.gains.data() + y->x0 * stride;
        const float* b2 = map.gains.data() + y->x1 * stride;
        const float a0 = at(a + c.x0 * n), a1 = at(a + c.x1 * n);
        const float b0 = at(b2 + c.x0 * n), b1 = at(b2 + c.x1 * n);
        const float top = a0 + (a1 - a0) * c.xf, bottom = b0 + (b1 - b0) * c.xf;
        return top + (bottom - top) * y->xf;
    }
    const float g0 = at(row + c.x0 * n);
    const float g1 = at(row + c.x1 * n);
    return g0 + (g1 - g0) * c.xf;
}

}  // namespace dng::develop
