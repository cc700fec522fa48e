// The opcodes that map each sample by its value, or by its row or column:
// MapTable, MapPolynomial, and DeltaPerRow/Column and ScalePerRow/Column.
#include <utility>

#include "develop/opcodes/families.hpp"

namespace dng::develop::opcodes {

namespace {

// A list of one value per row (column) of an area, every pitch-th one: the
// value of the area's k-th row (column) in this image, the first of them
// maybe cut off by the image's edge. Deltas are in the units of the image's
// samples: 16-bit units for an integer image, so they are scaled to its
// 0..1.
template <bool kDelta>
struct LineList {
    const std::vector<float>* values;
    uint32_t skip;  // the lines of the area before the image
    float scale;

    LineList(const Image& image, const LineValues& op, uint32_t first, int32_t area_first, uint32_t step)
        : values(&op.values), skip(op.area.empty() ? 0 : (first - area_first) / step),
          scale(kDelta && image.on_16_bit_grid ? kToUnit : 1.0f) {}

    // False past the list's end.
    bool has(uint32_t k) const { return skip + uint64_t(k) < values->size(); }
    float at(uint32_t k) const { return (*values)[skip + k] * scale; }

    static float applied(float v, float x, bool grid) { return stored(pin(kDelta ? v + x : v * x), grid); }
};

template <bool kDelta>
RowOp per_row(const Image& image, const LineValues& op) {
    const Samples s = samples_of(op.area, image);
    const bool grid = image.on_16_bit_grid;
    const LineList<kDelta> list(image, op, s.rows.first, op.area.top, s.rows.step);
    return {s, [s, grid, list](float* line, uint32_t, uint32_t, uint32_t k) {
                if (!list.has(k)) return;
                const float x = list.at(k);
                for_each_col(line, s, [&](float& v, uint32_t) { v = list.applied(v, x, grid); });
            }};
}

template <bool kDelta>
RowOp per_column(const Image& image, const LineValues& op) {
    const Samples s = samples_of(op.area, image);
    const bool grid = image.on_16_bit_grid;
    const LineList<kDelta> list(image, op, s.cols.first, op.area.left, s.cols.step);
    return {s, [s, grid, list](float* line, uint32_t, uint32_t, uint32_t) {
                for_each_col(line, s, [&](float& v, uint32_t k) {
                    if (list.has(k)) v = list.applied(v, list.at(k), grid);
                });
            }};
}

// The work of a list of one value per row or column: its weight a sample.
template <typename T>
uint64_t line_work(const T& op, const OpcodeShape& shape) {
    return traits_of<T>().weight * area_samples(op.area, shape, kRowCall);
}

}  // namespace

RowOp rows_of(const Image& image, const MapTable& op, const OpcodeStep&) {
    const Samples s = samples_of(op.area, image);
    const bool grid = image.on_16_bit_grid;
    // Inputs past the table take its last entry.
    std::vector<float> table(op.table.size());
    for (size_t i = 0; i < table.size(); ++i) table[i] = stored(float(op.table[i]) * kToUnit, grid);
    const size_t last = table.size() - 1;
    return {s, [s, table = std::move(table), last](float* line, uint32_t, uint32_t, uint32_t) {
                for_each_col(line, s, [&](float& v, uint32_t) {
                    v = table[std::min<size_t>(to_16_bit(v), last)];
                });
            }};
}

RowOp rows_of(const Image& image, const MapPolynomial& op, const OpcodeStep& step) {
    // In OpcodeList1 a 16-bit image holds raw values, and the polynomial
    // maps them as such: y/65535 = sum(c_j * 65535^(j-1) * (x/65535)^j).
    // Later stages (and float images) are on 0..1 already.
    const double scale = (step.list_number == 1 && image.on_16_bit_grid) ? 65535.0 : 1.0;
    std::vector<float> c(op.coefficients.size());
    double factor = 1.0 / scale;
    for (size_t j = 0; j < c.size(); ++j) {
        c[j] = float(op.coefficients[j] * factor);
        factor *= scale;
    }
    const bool grid = image.on_16_bit_grid;
    // Negative inputs (float images) are mapped point-symmetrically about
    // c0: y = c0 - sum(c_j |x|^j).
    auto evaluate = [c = std::move(c)](float x) {
        const size_t degree = c.size() - 1;
        const bool negative = x < 0.0f;
        const float a = negative ? -x : x;
        float sum = 0.0f;
        if (degree <= 4) {
            for (size_t j = degree; j >= 1; --j) sum = (sum + c[j]) * a;
        } else {
            float power = a;
            for (size_t j = 1; j <= degree; ++j) {
                sum += c[j] * power;
                power *= a;
            }
        }
        return pin(negative ? c[0] - sum : c[0] + sum);
    };
    const Samples s = samples_of(op.area, image);
    return {s, [s, evaluate, grid](float* line, uint32_t, uint32_t, uint32_t) {
                for_each_col(line, s, [&](float& v, uint32_t) { v = stored(evaluate(v), grid); });
            }};
}

RowOp rows_of(const Image& image, const DeltaPerRow& op, const OpcodeStep&) {
    return per_row<true>(image, op);
}

RowOp rows_of(const Image& image, const ScalePerRow& op, const OpcodeStep&) {
    return per_row<false>(image, op);
}

RowOp rows_of(const Image& image, const DeltaPerColumn& op, const OpcodeStep&) {
    return per_column<true>(image, op);
}

RowOp rows_of(const Image& image, const ScalePerColumn& op, const OpcodeStep&) {
    return per_column<false>(image, op);
}

uint64_t work(const MapTable& op, OpcodeShape& shape) {
    return op.table.size() + traits_of<MapTable>().weight * area_samples(op.area, shape, kRowCall);
}

// Horner's steps, one a coefficient.
uint64_t work(const MapPolynomial& op, OpcodeShape& shape) {
    return saturating_mul(area_samples(op.area, shape, kRowCall),
                          traits_of<MapPolynomial>().weight + op.coefficients.size());
}

uint64_t work(const DeltaPerRow& op, OpcodeShape& shape) { return line_work(op, shape); }
uint64_t work(const ScalePerRow& op, OpcodeShape& shape) { return line_work(op, shape); }
uint64_t work(const DeltaPerColumn& op, OpcodeShape& shape) { return line_work(op, shape); }
uint64_t work(const ScalePerColumn& op, OpcodeShape& shape) { return line_work(op, shape); }

}  // namespace dng::develop::opcodes
