// GainMap: gains on a grid over the image, blended between its points.
#include <cmath>
#include <cstring>
#include <limits>

#include "develop/opcodes/families.hpp"

namespace dng::develop::opcodes {

namespace {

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

}  // namespace

// The stretch loop is built for the baseline instruction set and, on x86-64
// with GCC or Clang, once more for processors with AVX2, chosen when the
// library loads. Both builds do the same float operations in the same order
// as the plain loop, sample for sample: a multiply and an add for the gain
// (AVX2 alone does not fuse them), the product held under 1, and the 16-bit
// rounding; so all give the same results.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__linux__) && !defined(__AVX2__) && \
    !defined(DNG_RENDER_BASELINE_ONLY)
#define DNG_GAIN_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define DNG_GAIN_CLONES
#endif

// One sample under gain `gain`, held under 1 and stored.
inline float gained(float sample, float gain, bool grid) {
    return stored(std::min(sample * gain, 1.0f), grid);
}

// line[c], line[c + step], ... below `stop`, each under the gain
// base + slope * (column - start).
DNG_GAIN_CLONES void gain_stretch(float* line, uint64_t c, uint64_t stop, uint32_t step, int64_t start,
                                  float base, float slope, bool grid) {
#if defined(__GNUC__)
    // Eight columns at a time where the area takes every column or every
    // other one: all eight lanes are worked out, and for a pitch of 2 the
    // odd lanes (columns of the other phases) are written back as they were
    // read. The offsets from `start` stay below a block's width plus the
    // pitch, so they are exact in float.
    if (step <= 2) {
        typedef float f8 __attribute__((vector_size(32)));
        typedef int32_t i8 __attribute__((vector_size(32)));
        const i8 lanes = {0, 1, 2, 3, 4, 5, 6, 7};
        const i8 keep = step == 1 ? i8{} : i8{0, -1, 0, -1, 0, -1, 0, -1};
        const f8 zero = {};
        const f8 one = zero + 1.0f;
        for (; c + 8 <= stop; c += 8) {
            f8 x;
            std::memcpy(&x, line + c, sizeof x);
            const f8 n = __builtin_convertvector(lanes + int32_t(int64_t(c) - start), f8);
            const f8 gain = base + slope * n;
            f8 v = x * gain;
            v = one < v ? one : v;  // std::min(v, 1.0f): NaN stays NaN
            if (grid) {
                // to_16_bit on a value under 1 (or NaN, which the test
                // takes to 0), then back to 0..1.
                const f8 t = v * 65535.0f + 0.5f;
                const f8 r = __builtin_convertvector(__builtin_convertvector(t, i8), f8) * kToUnit;
                v = v > zero ? r : zero;
            }
            x = keep ? x : v;
            std::memcpy(line + c, &x, sizeof x);
        }
    }
#endif
    for (; c < stop; c += step) line[c] = gained(line[c], base + slope * float(int64_t(c) - start), grid);
}

RowOp rows_of(const Image& image, const GainMap& op, const OpcodeStep&) {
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
                        if (c < stop) {
                            gain_stretch(line, c, stop, step, start, st.base, st.step, grid);
                            c += (stop - c + step - 1) / step * step;
                        }
                        start = st.end;
                    }
                }
            }};
}

uint64_t work(const GainMap& op, OpcodeShape& shape) {
    // A stretch per map column or block along each row (at most one a
    // column).
    return traits_of<GainMap>().weight *
           area_samples(op.area, shape, kRowCall + 2 * std::min(op.points_h, shape.cols));
}

}  // namespace dng::develop::opcodes
