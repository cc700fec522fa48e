// ProfileGainTableMap (tag 52525, raw IFD) and ProfileGainTableMap2 (tag
// 52544, IFD0 or raw IFD): a grid of gain tables over the image, each table
// indexed by a weighted brightness of the pixel. Apple ProRAW's local tone
// mapping. The stream is in the file's byte order: MapPointsV, MapPointsH
// (uint32), MapSpacingV, MapSpacingH, MapOriginV, MapOriginH (float64, in
// units of the image's height and width), MapPointsN (uint32), five float32
// weights (R, G, B, min, max); version 2 then DataType (0 u8, 1 u16, 2 f16,
// 3 f32), Gamma, GainMin, GainMax (float32); then the gains, row by column
// by table point.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace dng::develop {

struct GainTableMap {
    int version = 1;  // 1: tag 52525's layout, 2: tag 52544's
    uint32_t points_v = 0;
    uint32_t points_h = 0;
    double spacing_v = 1.0;
    double spacing_h = 1.0;
    double origin_v = 0.0;
    double origin_h = 0.0;
    uint32_t table_points = 0;
    std::array<float, 5> weights{};  // R, G, B, min(R, G, B), max(R, G, B)
    uint32_t data_type = 3;          // as stored; the gains below are floats
    float gamma = 1.0f;
    float gain_min = 1.0f;
    float gain_max = 1.0f;
    std::vector<float> gains;  // points_v x points_h x table_points

    float gain(uint32_t v, uint32_t h, uint32_t n) const {
        return gains[(size_t(v) * points_h + h) * table_points + n];
    }
};

// The most gains a map may hold (points_v x points_h x table_points).
inline constexpr uint64_t kMaxGainTablePoints = 16777216 - 1;

// Parses a map; version 2 reads the data type, gamma and gain range.
// Throws std::runtime_error ("Malformed ProfileGainTableMap: <what>") on a
// stream that is short, a count of zero or past the bound, a spacing, origin
// or gamma that is not finite or out of range, a data type above 3, or a
// gain that is NaN or outside 1/4096..4096.
GainTableMap parse_gain_table_map(const uint8_t* data, size_t size, bool little_endian,
                                  int version);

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

namespace gain_table_msg {
inline const std::string kMalformed = "Malformed ProfileGainTableMap: ";
}  // namespace gain_table_msg

}  // namespace dng::develop
