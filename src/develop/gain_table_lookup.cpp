#include "develop/gain_table_lookup.hpp"

#include <algorithm>
#include <cmath>

namespace dng::develop {

namespace {

// A position (0..1 over the image) on the map's axis of `points` points:
// the point before it and the fraction towards the next, held to the grid.
GainColumn axis_position(float at, double origin, double spacing, uint32_t points) {
    float p = (at - float(origin)) / float(spacing);
    const float top = float(points) - 1.0f;
    p = std::isnan(p) ? 0.0f : std::clamp(p, 0.0f, top);
    GainColumn c;
    c.x0 = uint32_t(p);
    c.x1 = std::min(c.x0 + 1, points - 1);
    c.xf = p - float(c.x0);
    return c;
}

}  // namespace

void gain_row(const GainTableMap& map, float v, std::vector<float>& out) {
    const GainColumn y = axis_position(v, map.origin_v, map.spacing_v, map.points_v);
    const size_t n = size_t(map.points_h) * map.table_points;
    out.resize(n);
    const float* a = map.gains.data() + size_t(y.x0) * n;
    const float* b = map.gains.data() + size_t(y.x1) * n;
    for (size_t i = 0; i < n; ++i) out[i] = a[i] + (b[i] - a[i]) * y.xf;
}

GainColumn gain_map_row(const GainTableMap& map, float v) {
    return axis_position(v, map.origin_v, map.spacing_v, map.points_v);
}

GainColumn gain_column(const GainTableMap& map, float u) {
    return axis_position(u, map.origin_h, map.spacing_h, map.points_h);
}

}  // namespace dng::develop
