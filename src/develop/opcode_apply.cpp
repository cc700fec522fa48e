#include "develop/opcode_apply.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "common/errors.hpp"
#include "dng/parallel.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace dng::develop {

namespace {

// A 16-bit sample as the stages hold it, and back.
constexpr float kToUnit = 1.0f / 65535.0f;

// A sample as a 16-bit stage stores it: held to 0..1, scaled, 0.5 added
// in float and the fraction dropped (so a product a hair under a half, which
// the float sum carries over, rounds up). NaN (from NaN parameters in the
// list) counts as 0.
uint32_t to_16_bit(float v) {
    if (!(v > 0.0f)) return 0;
    return uint32_t(std::min(v, 1.0f) * 65535.0f + 0.5f);
}

// A sample as a 16-bit stage holds it after an opcode, rounded as to_16_bit
// rounds; unchanged in an image off the grid. Each opcode stores what it
// writes this way, so the samples it leaves alone, on the grid already, cost
// no pass.
inline float stored(float v, bool grid) { return grid ? float(to_16_bit(v)) * kToUnit : v; }

float pin(float v) { return std::clamp(v, -1.0f, 1.0f); }

// The rows or columns an area reaches: first, first + step, ... below end.
struct Span {
    uint32_t first = 0;
    uint32_t end = 0;
    uint32_t step = 1;
    uint32_t count() const { return first < end ? (end - first + step - 1) / step : 0; }
};

Span span(int32_t from, int32_t to, uint32_t pitch, uint32_t size) {
    Span s;
    s.step = pitch;
    const int64_t lo = std::max<int64_t>(from, 0);
    const int64_t hi = std::min<int64_t>(to, size);
    if (lo >= hi) return s;
    // The first row at or after lo that is a whole number of pitches from
    // the area's first row.
    const int64_t first = from + (lo - from + pitch - 1) / pitch * int64_t(pitch);
    if (first >= hi) return s;
    s.first = uint32_t(first);
    s.end = uint32_t(hi);
    return s;
}

// The samples an area-based opcode touches in this image.
struct Samples {
    Span rows;
    Span cols;
    uint32_t plane_begin = 0;
    uint32_t plane_end = 0;
    bool empty() const { return rows.count() == 0 || cols.count() == 0 || plane_begin >= plane_end; }
};

Samples samples_of(const OpcodeArea& a, const Image& image) {
    Samples s;
    if (a.empty()) {  // the whole image
        s.rows = Span{0, image.rows, 1};
        s.cols = Span{0, image.cols, 1};
    } else {
        s.rows = span(a.top, a.bottom, a.row_pitch, image.rows);
        s.cols = span(a.left, a.right, a.col_pitch, image.cols);
    }
    s.plane_begin = std::min(a.plane, image.planes);
    s.plane_end = uint32_t(std::min<uint64_t>(uint64_t(a.plane) + a.planes, image.planes));
    return s;
}

// Rows per task on the pool: large enough that a task's start costs nothing
// beside it, small enough that two threads share a 3000-row image evenly.
constexpr uint32_t kRowsPerBlock = 32;

// An opcode that changes each sample by its value and position alone, as a
// function applied to one row of one plane at a time: row(line, plane, row,
// index of the row in the area). A run of such opcodes goes over the image
// once, each row through all of them in the list's order, which leaves every
// sample as applying them one after another over the whole image would.
struct RowOp {
    Samples s;
    std::function<void(float* line, uint32_t plane, uint32_t row, uint32_t k)> row;
};

void apply_row_ops(Image& image, const std::vector<RowOp>& ops, unsigned threads) {
    const uint32_t blocks = (image.rows + kRowsPerBlock - 1) / kRowsPerBlock;
    parallel_for(0, blocks, threads, [&](size_t b) {
        const uint64_t r0 = uint64_t(b) * kRowsPerBlock;
        const uint64_t r1 = std::min<uint64_t>(image.rows, r0 + kRowsPerBlock);
        for (const RowOp& op : ops) {
            if (op.s.empty()) continue;
            const Span& rows = op.s.rows;
            // The area's first row in this block.
            uint64_t row = rows.first;
            if (row < r0) row += (r0 - row + rows.step - 1) / rows.step * rows.step;
            for (; row < std::min<uint64_t>(r1, rows.end); row += rows.step) {
                const uint32_t k = uint32_t((row - rows.first) / rows.step);
                for (uint32_t p = op.s.plane_begin; p < op.s.plane_end; ++p) {
                    op.row(image.plane(p) + row * image.cols, p, uint32_t(row), k);
                }
            }
        }
    });
}

// Calls fn(sample, index of its column) for the area's samples of a row.
template <typename Fn>
void for_each_col(float* line, const Samples& s, Fn&& fn) {
    uint32_t k = 0;
    for (uint64_t c = s.cols.first; c < s.cols.end; c += s.cols.step, ++k) fn(line[c], k);
}

RowOp row_op(const Image& image, const MapTable& op) {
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

RowOp row_op(const Image& image, const MapPolynomial& op, int list_number) {
    // In OpcodeList1 a 16-bit image holds raw values, and the polynomial
    // maps them as such: y/65535 = sum(c_j * 65535^(j-1) * (x/65535)^j).
    // Later stages (and float images) are on 0..1 already.
    const double scale = (list_number == 1 && image.on_16_bit_grid) ? 65535.0 : 1.0;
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

// Deltas are in the units of the image's samples: 16-bit units for an
// integer image, so they are scaled to its 0..1.
float delta_scale(const Image& image) { return image.on_16_bit_grid ? kToUnit : 1.0f; }

template <bool kDelta, typename PerRow>
RowOp per_row_op(const Image& image, const PerRow& op) {
    const Samples s = samples_of(op.area, image);
    const float scale = kDelta ? delta_scale(image) : 1.0f;
    const bool grid = image.on_16_bit_grid;
    const uint32_t skip = op.area.empty() ? 0 : (s.rows.first - op.area.top) / s.rows.step;
    const std::vector<float>* values = &op.values;
    return {s, [s, scale, grid, skip, values](float* line, uint32_t, uint32_t, uint32_t k) {
                if (skip + uint64_t(k) >= values->size()) return;
                const float x = (*values)[skip + k];
                if (kDelta) {
                    const float d = x * scale;
                    for_each_col(line, s, [&](float& v, uint32_t) { v = stored(pin(v + d), grid); });
                } else {
                    for_each_col(line, s, [&](float& v, uint32_t) { v = stored(pin(v * x), grid); });
                }
            }};
}

template <bool kDelta, typename PerColumn>
RowOp per_column_op(const Image& image, const PerColumn& op) {
    const Samples s = samples_of(op.area, image);
    const float scale = kDelta ? delta_scale(image) : 1.0f;
    const bool grid = image.on_16_bit_grid;
    const uint32_t skip = op.area.empty() ? 0 : (s.cols.first - op.area.left) / s.cols.step;
    const std::vector<float>* values = &op.values;
    return {s, [s, scale, grid, skip, values](float* line, uint32_t, uint32_t, uint32_t) {
                for_each_col(line, s, [&](float& v, uint32_t k) {
                    if (skip + uint64_t(k) >= values->size()) return;
                    const float x = (*values)[skip + k];
                    v = stored(kDelta ? pin(v + x * scale) : pin(v * x), grid);
                });
            }};
}

// The gain map's gains along one row of the image, read as a reader of
// 16-bit stages reads them: the map's rows are blended in float at the row's
// sample centre, and along the row the gain steps linearly from a base
// worked out at the start of each stretch between two map columns (or at the
// start of a block of columns, see block_size): base + step * n, in float,
// n counting the image columns since that start. The stepping's float
// rounding is what a reader working the same way shows, to within 1 of
// 65535, and what files are tuned against.
class GainRow {
public:
    GainRow(const GainMap& map, uint32_t plane, double scale_v, double scale_h, uint32_t row)
        : map_(map), plane_(plane), scale_h_(scale_h) {
        const double f = (scale_v * (row + 0.5) - map.origin_v) / map.spacing_v;
        if (f > 0.0) {
            const uint32_t last = map.points_v - 1;
            if (f >= double(last)) {
                row0_ = row1_ = last;
            } else {
                row0_ = uint32_t(f);
                row1_ = row0_ + 1;
                fraction_ = float(f - row0_);
            }
        }
    }

    // The stretch that starts at image column `start`: the gain at column
    // start + n is base + step * n, up to the column `end` where the next
    // stretch starts (after `start` in any case).
    struct Stretch {
        float base = 0.0f;
        float step = 0.0f;
        int64_t end = 0;
    };

    Stretch stretch(int64_t start) const {
        Stretch s;
        const double f = (scale_h_ * (start + 0.5) - map_.origin_h) / map_.spacing_h;
        int64_t next;
        if (!(f > 0.0)) {  // before the map's first column (NaN counts so)
            s.base = entry(0);
            next = column_at(map_.origin_h);
        } else if (f >= double(map_.points_h - 1)) {
            s.base = entry(map_.points_h - 1);
            next = std::numeric_limits<int64_t>::max();
        } else {
            const uint32_t c = uint32_t(f);
            const double base = entry(c);
            const double delta = entry(c + 1) - base;
            s.base = float(base + delta * (f - c));
            s.step = float(delta * scale_h_ / map_.spacing_h);
            next = column_at((c + 1) * map_.spacing_h + map_.origin_h);
        }
        s.end = std::max(start + 1, next);
        return s;
    }

private:
    // The map's gain at map column `c`, blended between the row's map rows.
    float entry(uint32_t c) const {
        return map_.gain(row0_, c, plane_) * (1.0f - fraction_) +
               map_.gain(row1_, c, plane_) * fraction_;
    }

    // The image column at which the map position reaches `position`.
    int64_t column_at(double position) const {
        const double c = std::ceil(position / scale_h_ - 0.5);
        return int64_t(std::clamp(c, -1.0e15, 1.0e15));
    }

    const GainMap& map_;
    uint32_t plane_;
    double scale_h_;
    uint32_t row0_ = 0;
    uint32_t row1_ = 0;
    float fraction_ = 0.0f;
};

// A reader of 16-bit stages works on an image in blocks: its height (width)
// cut into as few blocks of at most 256 rows (columns) as it takes, all of
// the same size but the last: 250 for 4000. Two opcodes show the blocks:
// GainMap restarts its stepping along a row at each block's first column,
// and the warps read only near each block (see WarpBlock).
uint32_t block_size(uint32_t size) {
    const uint32_t count = (size + 255) / 256;
    return count ? (size + count - 1) / count : 1;
}

RowOp row_op(const Image& image, const GainMap& op) {
    const Samples s = samples_of(op.area, image);
    const double scale_v = 1.0 / image.rows;
    const double scale_h = 1.0 / image.cols;
    const uint32_t block = block_size(image.cols);
    const bool grid = image.on_16_bit_grid;
    const GainMap* map = &op;
    return {s, [s, scale_v, scale_h, block, grid, map](float* line, uint32_t plane, uint32_t row,
                                                         uint32_t) {
                // The map plane of an image plane: its own, or the map's last.
                const GainRow gains(*map, std::min(plane, map->map_planes - 1), scale_v, scale_h,
                                    row);
                const uint64_t step = s.cols.step;
                for (uint64_t b = 0; b < s.cols.end; b += block) {
                    // The area's first column in this block.
                    uint64_t c = s.cols.first;
                    if (c < b) c += (b - c + step - 1) / step * step;
                    const uint64_t end = std::min<uint64_t>(s.cols.end, b + block);
                    // The stretches from the block's first area column on;
                    // those that hold no area column are passed over.
                    int64_t start = int64_t(c);
                    while (c < end) {
                        const GainRow::Stretch st = gains.stretch(start);
                        const uint64_t stop = std::min<uint64_t>(end, uint64_t(st.end));
                        for (; c < stop; c += step) {
                            const float gain = st.base + st.step * float(int64_t(c) - start);
                            line[c] = stored(std::min(line[c] * gain, 1.0f), grid);
                        }
                        start = st.end;
                    }
                }
            }};
}

// The frame of the lens opcodes: the optical centre at (cx * width,
// cy * height), samples at whole positions, and the normalised radius 1 the
// distance from it to the farthest corner of the image.
struct LensFrame {
    double centre_x = 0.0;
    double centre_y = 0.0;
    double radius = 1.0;
};

LensFrame lens_frame(const Image& image, double cx, double cy) {
    LensFrame f;
    f.centre_x = cx * image.cols;
    f.centre_y = cy * image.rows;
    const double dx = std::max(f.centre_x, image.cols - f.centre_x);
    const double dy = std::max(f.centre_y, image.rows - f.centre_y);
    f.radius = std::sqrt(dx * dx + dy * dy);
    if (!(f.radius > 0.0)) f.radius = 1.0;
    return f;
}

RowOp row_op(const Image& image, const FixVignetteRadial& op) {
    const LensFrame f = lens_frame(image, op.centre_x, op.centre_y);
    const double inv = 1.0 / f.radius;
    Samples s;
    s.rows = Span{0, image.rows, 1};
    s.cols = Span{0, image.cols, 1};
    s.plane_end = image.planes;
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

// The bicubic kernel of the warps (a = -0.75).
double cubic(double x) {
    constexpr double a = -0.75;
    x = std::fabs(x);
    if (x >= 2.0) return 0.0;
    if (x >= 1.0) return ((a * x - 5.0 * a) * x + 8.0 * a) * x - 4.0 * a;
    return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
}

// The warps resample at 1/32-sample steps with 4 x 4 weights per step of
// row and column: the products of the kernel's values (as float), scaled in
// float to sum 1.
constexpr int kSubsteps = 32;
static_assert(kSubsteps == 32, "window_at() divides by 32 as a shift by 5");

struct CubicWeights {
    // w[fy][fx][4 * i + j]: the weight of the window's row i, column j for
    // a position whose fractions are fy / 32 and fx / 32.
    float w[kSubsteps][kSubsteps][16];
    CubicWeights() {
        for (int fy = 0; fy < kSubsteps; ++fy) {
            for (int fx = 0; fx < kSubsteps; ++fx) {
                float* v = w[fy][fx];
                double total = 0.0;
                for (int i = 0; i < 4; ++i) {
                    for (int j = 0; j < 4; ++j) {
                        v[4 * i + j] = float(cubic(j - 1 - fx * (1.0 / kSubsteps))) *
                                       float(cubic(i - 1 - fy * (1.0 / kSubsteps)));
                        total += v[4 * i + j];
                    }
                }
                const float scale = float(1.0 / total);
                for (int n = 0; n < 16; ++n) v[n] *= scale;
            }
        }
    }
};

const CubicWeights& cubic_weights() {
    static const CubicWeights weights;
    return weights;
}

// One plane's lens model, as either warp gives it.
struct WarpLens {
    bool even = true;                 // WarpRectilinear: sum k[i] r^(2i), i < 4
    std::array<double, 15> k{};       // else WarpRectilinear2: sum k[i] r^i
    double kt0 = 0.0;
    double kt1 = 0.0;
    double min_radius = 0.0;
    double max_radius = std::numeric_limits<double>::infinity();
    bool reciprocal = false;
};

// Where the sample at (row, col) of the corrected image is read in the
// source, in that image's samples: the model's ratio from the normalised
// offset (the offset from the centre times the radius's reciprocal), then
// the centre plus the pixel offset times the ratio plus the tangential
// terms times the radius, in double. This order is the reference tool's to
// the last bit where it matters: a plane the model leaves in place reads its
// own samples, and a position on a whole sample (ratios held constant past
// WarpRectilinear2's valid radius) is not cut to the one before.
struct SourcePoint {
    double y;
    double x;
};

SourcePoint source_point(const WarpLens& p, const LensFrame& f, double inverse, uint32_t row,
                         uint32_t col) {
    const double x = (col - f.centre_x) * inverse;
    const double y = (row - f.centre_y) * inverse;
    const double r2 = x * x + y * y;
    double ratio;
    if (p.even) {
        ratio = p.k[0] + r2 * (p.k[1] + r2 * (p.k[2] + r2 * p.k[3]));
    } else {
        const double r = std::clamp(std::sqrt(r2), p.min_radius, p.max_radius);
        ratio = 0.0;
        for (int i = 14; i >= 0; --i) ratio = ratio * r + p.k[i];
        if (p.reciprocal) ratio = ratio != 0.0 ? 1.0 / ratio : 0.0;
    }
    const double tx = p.kt0 * 2.0 * x * y + p.kt1 * (r2 + 2.0 * x * x);
    const double ty = p.kt1 * 2.0 * x * y + p.kt0 * (r2 + 2.0 * y * y);
    return {f.centre_y + (row - f.centre_y) * ratio + ty * f.radius,
            f.centre_x + (col - f.centre_x) * ratio + tx * f.radius};
}

// Positions far outside are held near the image: the windows are moved
// inside it in any case, and the conversions stay defined. NaN stays NaN.
double held(double v, uint32_t size) { return std::clamp(v, -8.0, size + 8.0); }

// The source samples a block of the corrected image may read, as a reader
// working in blocks (block_size) fetches them: from the floor of the
// smallest to the ceiling of the largest position along the block's edges,
// over every plane, widened by the kernel's reach of 2, within the image
// less its last row and column. A 4 x 4 window reaching past them is moved
// inside, and then reads at the whole sample (the fraction dropped). Inside
// the image this shows on the last row and column of a block where the lens
// model barely moves the samples (each such sample takes its neighbour's
// value); at the image's edges on the first and the last two or three rows
// and columns.
struct WarpBlock {
    int64_t top = 0;
    int64_t left = 0;
    int64_t bottom = 0;  // past the last row it may read
    int64_t right = 0;
};

WarpBlock warp_block(const std::vector<WarpLens>& lenses, uint32_t planes, const LensFrame& f,
                     double inverse, uint32_t rows, uint32_t cols, uint32_t t0, uint32_t t1,
                     uint32_t l0, uint32_t l1) {
    double top = std::numeric_limits<double>::infinity();
    double left = top;
    double bottom = -top;
    double right = -top;
    for (uint32_t p = 0; p < planes; ++p) {
        const WarpLens& lens = lenses[std::min<size_t>(p, lenses.size() - 1)];
        for (uint32_t c = l0; c < l1; ++c) {
            top = std::min(top, std::floor(held(source_point(lens, f, inverse, t0, c).y, rows)));
            bottom = std::max(bottom, std::ceil(held(source_point(lens, f, inverse, t1 - 1, c).y, rows)));
        }
        for (uint32_t r = t0; r < t1; ++r) {
            left = std::min(left, std::floor(held(source_point(lens, f, inverse, r, l0).x, cols)));
            right = std::max(right, std::ceil(held(source_point(lens, f, inverse, r, l1 - 1).x, cols)));
        }
    }
    auto whole = [](double v) { return std::isfinite(v) ? int64_t(v) : int64_t(0); };
    WarpBlock b;
    b.top = std::max<int64_t>(whole(top) - 2, 0);
    b.left = std::max<int64_t>(whole(left) - 2, 0);
    b.bottom = std::min<int64_t>(whole(bottom) + 2, int64_t(rows) - 1);
    b.right = std::min<int64_t>(whole(right) + 2, int64_t(cols) - 1);
    return b;
}

// A window's place comes from a held position (no NaN, within 8 of the
// image): the floor of 32 times it, whose fifth part (rounded down) is the
// position's floor and whose rest is the fraction in 1/32 steps. The product
// is exact, and so is the fraction (position less its floor) times 32,
// whose whole part is those steps (below 0 the window lies before the
// image, is moved inside and reads no fraction). The truncation is the
// floor but below 0.
inline int64_t floor_steps(double position) {
    const double scaled = position * kSubsteps;
    int64_t q = int64_t(scaled);
    if (double(q) > scaled) --q;
    return q;
}

// The first row (column) of the 4 x 4 window about a position from
// floor_steps(position), and its fraction in 1/32 steps; the window moved
// inside [lo, hi).
inline void window_at(int64_t q, int64_t lo, int64_t hi, int64_t size, int64_t& first, int& step) {
    first = (q >> 5) - 1;  // floor(q / 32): kSubsteps is 2^5
    step = int(q & (kSubsteps - 1));
    if (first < lo) {
        first = lo;
        step = 0;
    } else if (first + 4 > hi) {
        first = hi - 4;
        step = 0;
    }
    // An image under 5 samples across has no room for the window.
    first = std::clamp<int64_t>(first, 0, std::max<int64_t>(size - 4, 0));
}

// Whether two planes' lens models are the same, field for field.
bool same_lens(const WarpLens& a, const WarpLens& b) {
    return a.even == b.even && a.k == b.k && a.kt0 == b.kt0 && a.kt1 == b.kt1 &&
           a.min_radius == b.min_radius && a.max_radius == b.max_radius &&
           a.reciprocal == b.reciprocal;
}

// The parts of the source position that hang on the column alone, worked
// out once per plane, each as source_point forms it: the offset from the
// centre in samples and normalised, x * x, the first tangential products
// (kt0 * 2 * x, kt1 * 2 * x: multiplied by y later, the same left-to-right
// order) and 2 * x * x.
struct LensColumns {
    std::vector<double> offset;  // col - centre_x
    std::vector<double> x;
    std::vector<double> xx;
    std::vector<double> kt0_2x;
    std::vector<double> kt1_2x;
    std::vector<double> two_xx;
};

LensColumns lens_columns(const WarpLens& p, const LensFrame& f, double inverse, uint32_t cols) {
    LensColumns l;
    for (auto* v : {&l.offset, &l.x, &l.xx, &l.kt0_2x, &l.kt1_2x, &l.two_xx}) v->resize(cols);
    for (uint32_t c = 0; c < cols; ++c) {
        const double x = (c - f.centre_x) * inverse;
        l.offset[c] = c - f.centre_x;
        l.x[c] = x;
        l.xx[c] = x * x;
        l.kt0_2x[c] = p.kt0 * 2.0 * x;
        l.kt1_2x[c] = p.kt1 * 2.0 * x;
        l.two_xx[c] = 2.0 * x * x;
    }
    return l;
}

// The model's ratio at r^2 (source_point's). WarpRectilinear2's polynomial
// starts at its highest non-zero coefficient: the zeros above it leave the
// Horner sum at a zero, which times a finite r plus that coefficient is the
// coefficient, so the sum is the same.
inline double lens_ratio(const WarpLens& p, int degree, double r2) {
    if (p.even) return p.k[0] + r2 * (p.k[1] + r2 * (p.k[2] + r2 * p.k[3]));
    const double r = std::clamp(std::sqrt(r2), p.min_radius, p.max_radius);
    double ratio = 0.0;
    for (int i = std::isfinite(r) ? degree : int(p.k.size()) - 1; i >= 0; --i) ratio = ratio * r + p.k[i];
    if (p.reciprocal) ratio = ratio != 0.0 ? 1.0 / ratio : 0.0;
    return ratio;
}

int lens_degree(const WarpLens& p) {
    int degree = int(p.k.size()) - 1;
    while (degree > 0 && p.k[degree] == 0.0) --degree;
    return degree;
}

// Resampling a row from its windows: line[c] the sum of the 16 products of
// weights[c] and the 4 x 4 source samples from src + at[c] (rows `cols`
// apart), in the window's order, row by row, left to right, from +0 in
// float; then stored. Every sum is formed so, whatever the path: lanes of
// a vector each take one sample's sum through the same steps.
void resample_scalar(const float* src, size_t cols, const size_t* at, const float* const* weights,
                     uint32_t begin, uint32_t end, float* line, bool grid) {
    uint32_t c = begin;
    // Four samples at a time: the four sums are independent, so their
    // additions overlap where one sum's would wait on each other.
    for (; c + 4 <= end; c += 4) {
        const float* s0 = src + at[c];
        const float* s1 = src + at[c + 1];
        const float* s2 = src + at[c + 2];
        const float* s3 = src + at[c + 3];
        const float* w0 = weights[c];
        const float* w1 = weights[c + 1];
        const float* w2 = weights[c + 2];
        const float* w3 = weights[c + 3];
        float t0 = 0.0f, t1 = 0.0f, t2 = 0.0f, t3 = 0.0f;
        for (int a = 0; a < 4; ++a, s0 += cols, s1 += cols, s2 += cols, s3 += cols, w0 += 4,
                 w1 += 4, w2 += 4, w3 += 4) {
            for (int k = 0; k < 4; ++k) {
                t0 += w0[k] * s0[k];
                t1 += w1[k] * s1[k];
                t2 += w2[k] * s2[k];
                t3 += w3[k] * s3[k];
            }
        }
        line[c] = stored(t0, grid);
        line[c + 1] = stored(t1, grid);
        line[c + 2] = stored(t2, grid);
        line[c + 3] = stored(t3, grid);
    }
    for (; c < end; ++c) {
        const float* s0 = src + at[c];
        const float* w = weights[c];
        float total = 0.0f;
        for (int a = 0; a < 4; ++a, s0 += cols) {
            for (int k = 0; k < 4; ++k) total += w[4 * a + k] * s0[k];
        }
        line[c] = stored(total, grid);
    }
}

#if defined(__SSE2__)
// stored() on four lanes: max with 0 first takes NaN and -0 to 0 as
// to_16_bit does, the rest is the same float steps.
inline __m128 stored4(__m128 v, bool grid) {
    if (!grid) return v;
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    v = _mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(65535.0f)), _mm_set1_ps(0.5f));
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(v)), _mm_set1_ps(kToUnit));
}

// Four samples' sums, one a lane: each window row's four source samples
// and four weights per sample, turned so that vector k holds every lane's
// k-th, then the products added in the window's order.
inline __m128 sum4(const float* src, size_t cols, const size_t* at, const float* const* weights) {
    __m128 total = _mm_setzero_ps();
    for (size_t a = 0; a < 4; ++a) {
        __m128 s0 = _mm_loadu_ps(src + at[0] + a * cols);
        __m128 s1 = _mm_loadu_ps(src + at[1] + a * cols);
        __m128 s2 = _mm_loadu_ps(src + at[2] + a * cols);
        __m128 s3 = _mm_loadu_ps(src + at[3] + a * cols);
        __m128 w0 = _mm_loadu_ps(weights[0] + 4 * a);
        __m128 w1 = _mm_loadu_ps(weights[1] + 4 * a);
        __m128 w2 = _mm_loadu_ps(weights[2] + 4 * a);
        __m128 w3 = _mm_loadu_ps(weights[3] + 4 * a);
        _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
        _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
        total = _mm_add_ps(total, _mm_mul_ps(w0, s0));
        total = _mm_add_ps(total, _mm_mul_ps(w1, s1));
        total = _mm_add_ps(total, _mm_mul_ps(w2, s2));
        total = _mm_add_ps(total, _mm_mul_ps(w3, s3));
    }
    return total;
}

// Whether four samples read side by side windows with the same weights, as
// they do wherever the lens model moves the samples by much less than one
// across four: the windows' rows are then four loads, and the weights one.
inline bool side_by_side(const size_t* at, const float* const* weights) {
    return at[1] == at[0] + 1 && at[2] == at[0] + 2 && at[3] == at[0] + 3 &&
           weights[1] == weights[0] && weights[2] == weights[0] && weights[3] == weights[0];
}

void resample(const float* src, size_t cols, const size_t* at, const float* const* weights,
              uint32_t n, float* line, bool grid) {
    uint32_t c = 0;
    // Eight at a time, as two vectors whose additions overlap.
    for (; c + 8 <= n; c += 8) {
        __m128 t0, t1;
        if (side_by_side(at + c, weights + c) && side_by_side(at + c + 4, weights + c + 4)) {
            const float* s0 = src + at[c];
            const float* s1 = src + at[c + 4];
            const float* w0 = weights[c];
            const float* w1 = weights[c + 4];
            t0 = _mm_setzero_ps();
            t1 = _mm_setzero_ps();
            for (size_t a = 0; a < 4; ++a, s0 += cols, s1 += cols, w0 += 4, w1 += 4) {
                for (int k = 0; k < 4; ++k) {
                    t0 = _mm_add_ps(t0, _mm_mul_ps(_mm_set1_ps(w0[k]), _mm_loadu_ps(s0 + k)));
                    t1 = _mm_add_ps(t1, _mm_mul_ps(_mm_set1_ps(w1[k]), _mm_loadu_ps(s1 + k)));
                }
            }
        } else {
            t0 = sum4(src, cols, at + c, weights + c);
            t1 = sum4(src, cols, at + c + 4, weights + c + 4);
        }
        _mm_storeu_ps(line + c, stored4(t0, grid));
        _mm_storeu_ps(line + c + 4, stored4(t1, grid));
    }
    resample_scalar(src, cols, at, weights, c, n, line, grid);
}
#else
void resample(const float* src, size_t cols, const size_t* at, const float* const* weights,
              uint32_t n, float* line, bool grid) {
    resample_scalar(src, cols, at, weights, 0, n, line, grid);
}
#endif

void apply_warp(Image& image, const std::vector<WarpLens>& lenses, double cx, double cy,
                unsigned threads) {
    const LensFrame f = lens_frame(image, cx, cy);
    const double inverse = 1.0 / f.radius;
    const uint32_t rows = image.rows;
    const uint32_t cols = image.cols;
    const uint32_t block_rows = block_size(rows);
    const uint32_t block_cols = block_size(cols);
    const uint32_t across = (cols + block_cols - 1) / block_cols;
    const uint32_t down = (rows + block_rows - 1) / block_rows;
    std::vector<WarpBlock> blocks(size_t(across) * down);
    parallel_for(0, blocks.size(), threads, [&](size_t i) {
        const uint32_t t0 = uint32_t(i / across) * block_rows;
        const uint32_t l0 = uint32_t(i % across) * block_cols;
        blocks[i] = warp_block(lenses, image.planes, f, inverse, rows, cols, t0,
                               std::min(rows, t0 + block_rows), l0, std::min(cols, l0 + block_cols));
    });
    // Planes with the same lens model (all of them when the warp gives one)
    // read at the same positions: each group's windows are worked out once
    // a row. The group's first plane stands for its lens.
    std::vector<std::vector<uint32_t>> groups;
    for (uint32_t p = 0; p < image.planes; ++p) {
        const WarpLens& lens = lenses[std::min<size_t>(p, lenses.size() - 1)];
        auto same = [&](const std::vector<uint32_t>& g) {
            return same_lens(lenses[std::min<size_t>(g[0], lenses.size() - 1)], lens);
        };
        auto g = std::find_if(groups.begin(), groups.end(), same);
        if (g == groups.end()) {
            groups.push_back({p});
        } else {
            g->push_back(p);
        }
    }
    std::vector<LensColumns> columns(groups.size());
    std::vector<int> degrees(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        const WarpLens& lens = lenses[std::min<size_t>(groups[g][0], lenses.size() - 1)];
        columns[g] = lens_columns(lens, f, inverse, cols);
        degrees[g] = lens_degree(lens);
    }
    // A model that only scales about the centre (WarpRectilinear's k1..k3
    // and both tangential terms zero, as in the GoPro Fusion's colour
    // fringe correction) puts a sample's source column by its column alone
    // and its row by its row alone. With k0, the centre and the radius
    // finite (|x|, |y| <= 1, no NaN anywhere), source_point's ratio is k0
    // plus a zero and its tangential terms are zeros: its sums differ from
    // the centre plus k0 times the offset at most in the sign of a zero
    // position, which falls on the same window. Such a group's column
    // floors are worked out once, its row floors once a row.
    std::vector<uint8_t> scales_only(groups.size());
    std::vector<std::vector<int64_t>> column_steps(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        const WarpLens& lens = lenses[std::min<size_t>(groups[g][0], lenses.size() - 1)];
        scales_only[g] = lens.even && lens.k[1] == 0.0 && lens.k[2] == 0.0 && lens.k[3] == 0.0 &&
                         lens.kt0 == 0.0 && lens.kt1 == 0.0 && std::isfinite(lens.k[0]) &&
                         std::isfinite(f.centre_x) && std::isfinite(f.centre_y) &&
                         std::isfinite(f.radius);
        if (!scales_only[g]) continue;
        column_steps[g].resize(cols);
        for (uint32_t c = 0; c < cols; ++c) {
            const double sx = f.centre_x + columns[g].offset[c] * lens.k[0];
            column_steps[g][c] = floor_steps(held(sx, cols));
        }
    }
    // Each column's block across.
    std::vector<uint32_t> block_of(cols);
    for (uint32_t c = 0; c < cols; ++c) block_of[c] = c / block_cols;
    // Held positions times 32 fit 32 bits.
    const bool narrow = rows < (1u << 25) && cols < (1u << 25);
    (void)narrow;
    // The warp reads the image as it was and writes a new one.
    Image out(rows, cols, image.planes, image.on_16_bit_grid);
    const CubicWeights& cw = cubic_weights();
    // window_at() keeps every window in an image of 4 x 4 samples or more;
    // in a smaller one, past the window's reach a sample is the edge one.
    const bool roomy = rows >= 4 && cols >= 4;
    const bool grid = image.on_16_bit_grid;
    auto index = [](int64_t k, uint32_t size) { return size_t(std::clamp<int64_t>(k, 0, size - 1)); };
    const uint32_t chunks = (rows + kRowsPerBlock - 1) / kRowsPerBlock;
    parallel_for(0, chunks * groups.size(), threads, [&](size_t i) {
        const size_t group = i / chunks;
        const uint32_t r0 = uint32_t(i % chunks) * kRowsPerBlock;
        const uint32_t r1 = std::min(rows, r0 + kRowsPerBlock);
        const WarpLens& lens = lenses[std::min<size_t>(groups[group][0], lenses.size() - 1)];
        const LensColumns& lc = columns[group];
        const int degree = degrees[group];
        // A row's windows: the offset of each window's first sample in the
        // plane and its weights; a NaN position reads the plane's first
        // window (every image here has one) and is then written as 0.
        std::vector<size_t> at(cols);
        std::vector<const float*> weights(cols);
        std::vector<uint8_t> lost(cols);
        for (uint32_t row = r0; row < r1; ++row) {
            const WarpBlock* block_row = blocks.data() + size_t(row / block_rows) * across;
            // The row's parts of source_point, in its order.
            const double y = (row - f.centre_y) * inverse;
            const double yy = y * y;
            const double two_yy = 2.0 * y * y;
            const double offset_y = row - f.centre_y;
            bool any_lost = false;
            // The window of column c from the floors of 32 times its held
            // source position, or none for a NaN position.
            auto place = [&](uint32_t c, int64_t qy, int64_t qx, bool nan) {
                if (nan) {
                    lost[c] = 1;
                    any_lost = true;
                    at[c] = 0;
                    weights[c] = cw.w[0][0];
                    return;
                }
                lost[c] = 0;
                const WarpBlock& b = block_row[block_of[c]];
                int64_t top, left;
                int fy, fx;
                window_at(qy, b.top, b.bottom, rows, top, fy);
                window_at(qx, b.left, b.right, cols, left, fx);
                at[c] = size_t(top) * cols + size_t(left);
                weights[c] = cw.w[fy][fx];
            };
            uint32_t c = 0;
            if (scales_only[group]) {
                const int64_t qy = floor_steps(held(f.centre_y + offset_y * lens.k[0], rows));
                const int64_t* qx = column_steps[group].data();
                for (; c < cols; ++c) place(c, qy, qx[c], false);
            }
#if defined(__SSE2__)
            if (lens.even && narrow) {
                // Two columns at a time, each through source_point's double
                // steps in its order; held with min and max (NaN is marked
                // first), the floor of 32 times the position by truncation
                // to 32 bits (narrow: within range) less one where that lies
                // above it.
                const __m128d k0 = _mm_set1_pd(lens.k[0]), k1 = _mm_set1_pd(lens.k[1]);
                const __m128d k2 = _mm_set1_pd(lens.k[2]), k3 = _mm_set1_pd(lens.k[3]);
                const __m128d kt0 = _mm_set1_pd(lens.kt0), kt1 = _mm_set1_pd(lens.kt1);
                const __m128d vy = _mm_set1_pd(y), vyy = _mm_set1_pd(yy);
                const __m128d vtwo_yy = _mm_set1_pd(two_yy), voffset_y = _mm_set1_pd(offset_y);
                const __m128d cx = _mm_set1_pd(f.centre_x), cy = _mm_set1_pd(f.centre_y);
                const __m128d radius = _mm_set1_pd(f.radius), steps = _mm_set1_pd(kSubsteps);
                const __m128d low = _mm_set1_pd(-8.0), one = _mm_set1_pd(1.0);
                const __m128d high_x = _mm_set1_pd(cols + 8.0), high_y = _mm_set1_pd(rows + 8.0);
                auto floor_steps2 = [&](__m128d v) {
                    const __m128d scaled = _mm_mul_pd(v, steps);
                    const __m128d whole = _mm_cvtepi32_pd(_mm_cvttpd_epi32(scaled));
                    const __m128d below = _mm_and_pd(_mm_cmpgt_pd(whole, scaled), one);
                    return _mm_cvttpd_epi32(_mm_sub_pd(whole, below));
                };
                for (; c + 2 <= cols; c += 2) {
                    const __m128d r2 = _mm_add_pd(_mm_loadu_pd(&lc.xx[c]), vyy);
                    const __m128d ratio = _mm_add_pd(
                        k0, _mm_mul_pd(r2, _mm_add_pd(k1, _mm_mul_pd(r2, _mm_add_pd(k2, _mm_mul_pd(r2, k3))))));
                    const __m128d tx = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(&lc.kt0_2x[c]), vy),
                                                  _mm_mul_pd(kt1, _mm_add_pd(r2, _mm_loadu_pd(&lc.two_xx[c]))));
                    const __m128d ty = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(&lc.kt1_2x[c]), vy),
                                                  _mm_mul_pd(kt0, _mm_add_pd(r2, vtwo_yy)));
                    const __m128d sy = _mm_add_pd(_mm_add_pd(cy, _mm_mul_pd(voffset_y, ratio)),
                                                  _mm_mul_pd(ty, radius));
                    const __m128d sx = _mm_add_pd(_mm_add_pd(cx, _mm_mul_pd(_mm_loadu_pd(&lc.offset[c]), ratio)),
                                                  _mm_mul_pd(tx, radius));
                    const int nan = _mm_movemask_pd(_mm_cmpunord_pd(sx, sy));
                    const __m128i qy = floor_steps2(_mm_min_pd(_mm_max_pd(sy, low), high_y));
                    const __m128i qx = floor_steps2(_mm_min_pd(_mm_max_pd(sx, low), high_x));
                    place(c, _mm_cvtsi128_si32(qy), _mm_cvtsi128_si32(qx), nan & 1);
                    place(c + 1, _mm_cvtsi128_si32(_mm_srli_si128(qy, 4)),
                          _mm_cvtsi128_si32(_mm_srli_si128(qx, 4)), nan & 2);
                }
            }
#endif
            for (; c < cols; ++c) {
                const double r2 = lc.xx[c] + yy;
                const double ratio = lens_ratio(lens, degree, r2);
                const double tx = lc.kt0_2x[c] * y + lens.kt1 * (r2 + lc.two_xx[c]);
                const double ty = lc.kt1_2x[c] * y + lens.kt0 * (r2 + two_yy);
                const double sy = held(f.centre_y + offset_y * ratio + ty * f.radius, rows);
                const double sx = held(f.centre_x + lc.offset[c] * ratio + tx * f.radius, cols);
                const bool nan = std::isnan(sx) || std::isnan(sy);
                place(c, nan ? 0 : floor_steps(sy), nan ? 0 : floor_steps(sx), nan);
            }
            for (const uint32_t plane : groups[group]) {
                const float* src = image.plane(plane);
                float* line = out.plane(plane) + size_t(row) * cols;
                if (roomy) {
                    resample(src, cols, at.data(), weights.data(), cols, line, grid);
                } else {
                    for (uint32_t c = 0; c < cols; ++c) {
                        const int64_t top = int64_t(at[c] / cols);
                        const int64_t left = int64_t(at[c] % cols);
                        const float* w = weights[c];
                        float total = 0.0f;
                        for (int a = 0; a < 4; ++a) {
                            const float* srow = src + index(top + a, rows) * cols;
                            for (int k = 0; k < 4; ++k) total += w[4 * a + k] * srow[index(left + k, cols)];
                        }
                        line[c] = stored(total, grid);
                    }
                }
                if (any_lost) {
                    for (uint32_t c = 0; c < cols; ++c) {
                        if (lost[c]) line[c] = 0.0f;
                    }
                }
            }
        }
    });
    image.samples.swap(out.samples);
}

// A warp whose every plane leaves the samples in place (ratio 1, no
// tangential terms) is skipped, as a reader skips an opcode that does
// nothing; applied, it would still move the windows at the edges.
bool leaves_in_place(const std::vector<WarpLens>& lenses) {
    for (const WarpLens& l : lenses) {
        if (l.k[0] != 1.0 || l.kt0 != 0.0 || l.kt1 != 0.0) return false;
        for (size_t i = 1; i < l.k.size(); ++i) {
            if (l.k[i] != 0.0) return false;
        }
    }
    return true;
}

WarpLens lens_of(const WarpRectilinear::Plane& p) {
    WarpLens l;
    std::copy(p.radial.begin(), p.radial.end(), l.k.begin());
    l.kt0 = p.tangential[0];
    l.kt1 = p.tangential[1];
    return l;
}

WarpLens lens_of(const WarpPlane& p, bool reciprocal) {
    WarpLens l;
    l.even = false;
    l.k = p.radial;
    l.kt0 = p.tangential[0];
    l.kt1 = p.tangential[1];
    l.min_radius = p.min_valid_radius;
    l.max_radius = p.max_valid_radius;
    l.reciprocal = reciprocal;
    return l;
}

// Bad pixels of a colour filter array of 2 x 2 cells. BayerPhase is read as
// the reference tool reads it, which is what files are written against: the
// greens are the samples whose row + column is even for phases 0 and 3 and
// odd for phases 1 and 2 (the format's text, red or blue top-left for 0 and
// 3, would have them the other way). A bad green takes the mean of the good
// ones of its four diagonal neighbours, a bad red or blue that of the good
// ones of the four two samples away along its row and column (its colour in
// every 2 x 2 pattern); the mean rounded half up on 16 bits. When none of
// them is good, FixBadPixelsConstant leaves the sample as it is, as the
// reference does; FixBadPixelsList (whose rectangles may be wider) looks
// further, in rings, for the nearest good samples of the colour.
bool is_green(uint32_t row, uint32_t col, uint32_t phase) {
    const uint32_t green_parity = (phase == 1 || phase == 2) ? 1 : 0;
    return ((row + col) & 1) == green_parity;
}

void fix_bad_pixels(Image& image, const std::vector<uint8_t>& bad, uint32_t phase,
                    bool look_further, unsigned threads) {
    const Image source = image;
    const int64_t rows = image.rows;
    const int64_t cols = image.cols;
    parallel_for(0, image.rows, threads, [&](size_t r) {
        float* line = image.plane(0) + r * image.cols;
        for (int64_t c = 0; c < cols; ++c) {
            if (!bad[r * image.cols + c]) continue;
            const bool green = is_green(uint32_t(r), uint32_t(c), phase);
            uint32_t total = 0;
            uint32_t count = 0;
            auto take = [&](int64_t dr, int64_t dc) {
                const int64_t rr = int64_t(r) + dr;
                const int64_t cc = c + dc;
                if (rr < 0 || rr >= rows || cc < 0 || cc >= cols) return;
                if (bad[size_t(rr) * image.cols + size_t(cc)]) return;
                total += to_16_bit(source.at(0, uint32_t(rr), uint32_t(cc)));
                ++count;
            };
            if (green) {
                take(-1, -1), take(-1, 1), take(1, -1), take(1, 1);
            } else {
                take(-2, 0), take(2, 0), take(0, -2), take(0, 2);
            }
            // Further rings: the colour repeats every two samples along rows
            // and columns, and (greens) on every diagonal step.
            for (int64_t k = 2; look_further && count == 0 && k <= 64; ++k) {
                if (k % 2 == 0) take(-k, 0), take(k, 0), take(0, -k), take(0, k);
                if (count == 0 && (green || k % 2 == 0)) {
                    take(-k, -k), take(-k, k), take(k, -k), take(k, k);
                }
            }
            if (count > 0) line[c] = float((total + count / 2) / count) * kToUnit;
        }
    });
}

void apply(Image& image, const FixBadPixelsConstant& op, unsigned threads) {
    std::vector<uint8_t> bad(image.plane_size());
    const float* s = image.plane(0);
    for (size_t i = 0; i < bad.size(); ++i) bad[i] = to_16_bit(s[i]) == op.constant;
    fix_bad_pixels(image, bad, op.bayer_phase, false, threads);
}

void apply(Image& image, const FixBadPixelsList& op, unsigned threads) {
    std::vector<uint8_t> bad(image.plane_size());
    auto mark = [&](int64_t r, int64_t c) {
        if (r >= 0 && r < image.rows && c >= 0 && c < image.cols) bad[size_t(r) * image.cols + c] = 1;
    };
    for (const auto& p : op.points) mark(p[0], p[1]);
    for (const BadRect& rect : op.rects) {
        for (int64_t r = std::max(rect.top, 0); r < std::min<int64_t>(rect.bottom, image.rows); ++r) {
            for (int64_t c = std::max(rect.left, 0); c < std::min<int64_t>(rect.right, image.cols); ++c) {
                mark(r, c);
            }
        }
    }
    fix_bad_pixels(image, bad, op.bayer_phase, true, threads);
}

[[noreturn]] void misfit(const Opcode& op) {
    throw std::runtime_error("Malformed opcode list: " + opcode_name(op.id) + " at byte " +
                             std::to_string(op.offset));
}

void apply(Image& image, const TrimBounds& t, const Opcode& op) {
    if (t.bottom > int64_t(image.rows) || t.right > int64_t(image.cols)) misfit(op);
    Image out(uint32_t(t.bottom - t.top), uint32_t(t.right - t.left), image.planes,
              image.on_16_bit_grid);
    for (uint32_t p = 0; p < image.planes; ++p) {
        for (uint32_t r = 0; r < out.rows; ++r) {
            const float* from = &image.at(p, r + uint32_t(t.top), uint32_t(t.left));
            std::copy(from, from + out.cols, &out.at(p, r, 0));
        }
    }
    image = std::move(out);
}

// The opcodes that go a row at a time (see RowOp); nothing for the others.
std::optional<RowOp> row_op(const Image& image, const Opcode& op, int list_number) {
    return std::visit(
        [&](const auto& params) -> std::optional<RowOp> {
            using T = std::decay_t<decltype(params)>;
            if constexpr (std::is_same_v<T, MapTable> || std::is_same_v<T, GainMap> ||
                          std::is_same_v<T, FixVignetteRadial>) {
                return row_op(image, params);
            } else if constexpr (std::is_same_v<T, MapPolynomial>) {
                return row_op(image, params, list_number);
            } else if constexpr (std::is_same_v<T, DeltaPerRow>) {
                return per_row_op<true>(image, params);
            } else if constexpr (std::is_same_v<T, ScalePerRow>) {
                return per_row_op<false>(image, params);
            } else if constexpr (std::is_same_v<T, DeltaPerColumn>) {
                return per_column_op<true>(image, params);
            } else if constexpr (std::is_same_v<T, ScalePerColumn>) {
                return per_column_op<false>(image, params);
            } else {
                return std::nullopt;
            }
        },
        op.parameters);
}

// Applies one of the other opcodes; false when this build does not apply
// it. Each leaves the image on the grid: the warps store what they write,
// the bad pixels take means of 16-bit values, TrimBounds copies.
bool apply_one(Image& image, const Opcode& op, unsigned threads) {
    return std::visit(
        [&](const auto& params) -> bool {
            using T = std::decay_t<decltype(params)>;
            if constexpr (std::is_same_v<T, WarpRectilinear>) {
                std::vector<WarpLens> lenses;
                for (const auto& p : params.planes) lenses.push_back(lens_of(p));
                if (!leaves_in_place(lenses)) {
                    apply_warp(image, lenses, params.centre_x, params.centre_y, threads);
                }
                return true;
            } else if constexpr (std::is_same_v<T, WarpRectilinear2>) {
                std::vector<WarpLens> lenses;
                for (const auto& p : params.planes) lenses.push_back(lens_of(p, params.reciprocal));
                if (!leaves_in_place(lenses)) {
                    apply_warp(image, lenses, params.centre_x, params.centre_y, threads);
                }
                return true;
            } else if constexpr (std::is_same_v<T, FixBadPixelsConstant> ||
                                 std::is_same_v<T, FixBadPixelsList>) {
                if (image.planes != 1) return false;  // a colour filter array only
                apply(image, params, threads);
                return true;
            } else if constexpr (std::is_same_v<T, TrimBounds>) {
                apply(image, params, op);
                return true;
            } else {
                return false;  // WarpFisheye, unknown opcodes
            }
        },
        op.parameters);
}

// --- Work ------------------------------------------------------------------

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint64_t saturating_mul(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// The samples of an area in an image of `shape`, as samples_of counts them.
uint64_t area_samples(const OpcodeArea& a, const OpcodeShape& shape, uint64_t per_row = 0) {
    Span rows{0, shape.rows, 1}, cols{0, shape.cols, 1};
    if (!a.empty()) {
        rows = span(a.top, a.bottom, a.row_pitch, shape.rows);
        cols = span(a.left, a.right, a.col_pitch, shape.cols);
    }
    const uint64_t planes =
        std::min<uint64_t>(uint64_t(a.plane) + a.planes, shape.planes) - std::min(a.plane, shape.planes);
    // A row costs its call as well as its samples.
    return uint64_t(rows.count()) * planes * (uint64_t(cols.count()) + per_row);
}

// Per-row cost of the row-at-a-time opcodes: the call and its set-up.
constexpr uint64_t kRowCall = 16;
// Every opcode's own cost, whatever it reaches: its parse and its turn in
// the list.
constexpr uint64_t kPerOpcode = 256;
// A bad pixel's search: up to 64 rings of 8 neighbours.
constexpr uint64_t kBadPixelSearch = 512;

uint64_t opcode_work(const Opcode& op, OpcodeShape& shape) {
    const uint64_t pixels = uint64_t(shape.rows) * shape.cols;
    const uint64_t samples = pixels * shape.planes;
    return std::visit(
        [&](const auto& params) -> uint64_t {
            using T = std::decay_t<decltype(params)>;
            if constexpr (std::is_same_v<T, MapTable>) {
                return params.table.size() + 2 * area_samples(params.area, shape, kRowCall);
            } else if constexpr (std::is_same_v<T, MapPolynomial>) {
                return saturating_mul(area_samples(params.area, shape, kRowCall),
                                      4 + params.coefficients.size());
            } else if constexpr (std::is_same_v<T, GainMap>) {
                // A stretch per map column or block along each row (at most
                // one a column).
                return 4 * area_samples(params.area, shape,
                                        kRowCall + 2 * std::min(params.points_h, shape.cols));
            } else if constexpr (std::is_same_v<T, DeltaPerRow> || std::is_same_v<T, ScalePerRow> ||
                                 std::is_same_v<T, DeltaPerColumn> ||
                                 std::is_same_v<T, ScalePerColumn>) {
                return 3 * area_samples(params.area, shape, kRowCall);
            } else if constexpr (std::is_same_v<T, FixVignetteRadial>) {
                return 6 * samples + 8 * uint64_t(shape.cols);
            } else if constexpr (std::is_same_v<T, WarpRectilinear> ||
                                 std::is_same_v<T, WarpRectilinear2>) {
                // Each pixel's source position, then 16 products a plane.
                return pixels * (8 + 16 * uint64_t(shape.planes));
            } else if constexpr (std::is_same_v<T, FixBadPixelsConstant>) {
                if (shape.planes != 1) return 0;
                // The mask, the copy, and each bad pixel's four neighbours.
                return 16 * pixels;
            } else if constexpr (std::is_same_v<T, FixBadPixelsList>) {
                if (shape.planes != 1) return 0;
                uint64_t marked = params.points.size();
                for (const BadRect& r : params.rects) {
                    const int64_t h = std::min<int64_t>(r.bottom, shape.rows) - std::max(r.top, 0);
                    const int64_t w = std::min<int64_t>(r.right, shape.cols) - std::max(r.left, 0);
                    marked = saturating_add(marked, 1);
                    if (h > 0 && w > 0) marked = saturating_add(marked, uint64_t(h) * uint64_t(w));
                }
                return saturating_add(saturating_add(4 * pixels, marked),
                                      saturating_mul(std::min(marked, pixels), kBadPixelSearch));
            } else if constexpr (std::is_same_v<T, TrimBounds>) {
                if (params.bottom > int64_t(shape.rows) || params.right > int64_t(shape.cols)) return 0;
                shape.rows = uint32_t(params.bottom - params.top);
                shape.cols = uint32_t(params.right - params.left);
                return uint64_t(shape.rows) * shape.cols * shape.planes;
            } else {
                return 0;  // not applied
            }
        },
        op.parameters);
}

}  // namespace

uint64_t opcode_list_work(const std::vector<Opcode>& list, OpcodeShape& shape) {
    uint64_t total = 0;
    for (const Opcode& op : list) {
        // One of a newer DNG version is skipped or refused, never applied.
        const uint64_t work = newer_than_read(op) ? 0 : opcode_work(op, shape);
        total = saturating_add(total, saturating_add(kPerOpcode, work));
    }
    return total;
}

uint64_t opcode_work_limit(uint64_t file_size) {
    return std::max(kOpcodeWorkAlways, saturating_mul(kOpcodeWorkPerFileByte, file_size));
}

void require_opcode_work_fits_file(uint64_t work, uint64_t file_size) {
    if (work > opcode_work_limit(file_size)) {
        throw std::runtime_error(opcode_msg::kOpcodeWorkTooLarge + std::to_string(work));
    }
}

namespace {

// "<Name> (OpcodeList<n>)".
std::string opcode_label(const Opcode& op, int list_number) {
    return opcode_name(op.id) + " (OpcodeList" + std::to_string(list_number) + ")";
}

// "1.8.0.0".
std::string version_text(const std::array<uint8_t, 4>& v) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) +
           "." + std::to_string(v[3]);
}

}  // namespace

bool newer_than_read(const Opcode& op) {
    // Versions compare as the big-endian number of their four bytes.
    return std::lexicographical_compare(kNewestDngVersion.begin(), kNewestDngVersion.end(),
                                        op.version.begin(), op.version.end());
}

void apply_opcode_list(Image& image, const std::vector<Opcode>& list, int list_number,
                       unsigned threads, OpcodeReport& report) {
    // Consecutive opcodes that go a row at a time are run together.
    std::vector<RowOp> run;
    auto flush = [&] {
        if (!run.empty()) apply_row_ops(image, run, threads);
        run.clear();
    };
    for (const Opcode& op : list) {
        if (image.plane_size() == 0 || image.planes == 0) continue;
        if (newer_than_read(op)) {
            // Of a DNG version after the newest one this reader knows: what
            // it means may have changed, so it is neither applied nor
            // guessed at.
            const std::string label = opcode_label(op, list_number);
            if (!op.optional) {
                throw UnsupportedError(opcode_msg::kOpcodeTooNew + label + ", DNG version " +
                                       version_text(op.version));
            }
            report.skipped.push_back(label);
            continue;
        }
        if (std::optional<RowOp> r = row_op(image, op, list_number)) {
            run.push_back(std::move(*r));
            continue;
        }
        flush();
        if (!apply_one(image, op, threads)) {
            const std::string label = opcode_label(op, list_number);
            if (!op.optional) throw UnsupportedError("Unsupported opcode: " + label);
            report.skipped.push_back(label);
        }
    }
    flush();
}

}  // namespace dng::develop
