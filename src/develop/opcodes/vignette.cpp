// FixVignetteRadial: a radial gain about the optical centre.
#include <array>
#include <utility>
#include <vector>

#include "develop/opcodes/families.hpp"
#include "develop/opcodes/lens.hpp"

namespace dng::develop::opcodes {

RowOp rows_of(const Image& image, const FixVignetteRadial& op, const OpcodeStep&) {
    const LensFrame f = lens_frame(image, op.centre_x, op.centre_y);
    const double inv = 1.0 / f.radius;
    const Samples s = whole_image(image);
    // The vignette is measured at sample centres; each column's square
    // distance along the row once.
    std::vector<double> dx2(image.cols);
    for (uint32_t c = 0; c < image.cols; ++c) {
        const double dx = (c + 0.5 - f.centre_x) * inv;
        dx2[c] = dx * dx;
    }
    const bool grid = image.on_16_bit_grid;
    const std::array<double, 5> k = op.k;
    return {s, [f, inv, dx2 = std::move(dx2), grid, k](float* line, uint32_t, uint32_t row, uint32_t) {
                const double dy = (row + 0.5 - f.centre_y) * inv;
                const double dy2 = dy * dy;
                for (size_t c = 0; c < dx2.size(); ++c) {
                    const double r2 = dx2[c] + dy2;
                    const double gain =
                        1.0 + r2 * (k[0] + r2 * (k[1] + r2 * (k[2] + r2 * (k[3] + r2 * k[4]))));
                    line[c] = stored(float(line[c] * gain), grid);
                }
            }};
}

// The gain's polynomial at each sample, and each column's square distance.
uint64_t work(const FixVignetteRadial&, OpcodeShape& shape) {
    const uint64_t samples = uint64_t(shape.rows) * shape.cols * shape.planes;
    return traits_of<FixVignetteRadial>().weight * samples + 8 * uint64_t(shape.cols);
}

}  // namespace dng::develop::opcodes
