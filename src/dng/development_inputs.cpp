#include "dng/development_inputs.hpp"

#include <algorithm>
#include <cmath>

namespace dng {

double max_black_level(const Linearization& lin, uint32_t plane) {
    const uint32_t planes = uint32_t(lin.black.size() / (size_t(lin.black_rows) * lin.black_cols));
    // The largest delta of each phase of the pattern: a column of phase k
    // carries the level of pattern column k plus its own delta.
    std::vector<double> most_h(lin.black_cols, 0.0), most_v(lin.black_rows, 0.0);
    for (size_t j = 0; j < lin.delta_h.size(); ++j) {
        double& m = most_h[j % lin.black_cols];
        m = j < lin.black_cols ? lin.delta_h[j] : std::max(m, lin.delta_h[j]);
    }
    for (size_t j = 0; j < lin.delta_v.size(); ++j) {
        double& m = most_v[j % lin.black_rows];
        m = j < lin.black_rows ? lin.delta_v[j] : std::max(m, lin.delta_v[j]);
    }
    double most = -INFINITY;
    for (uint32_t r = 0; r < lin.black_rows; ++r) {
        for (uint32_t c = 0; c < lin.black_cols; ++c) {
            const double b = lin.black[(size_t(r) * lin.black_cols + c) * planes + plane];
            most = std::max(most, b + most_h[c] + most_v[r]);
        }
    }
    return most;
}

}  // namespace dng
