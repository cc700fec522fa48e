// GainMap: gains on a grid over the image, blended between its points.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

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
//
// Where the stretches start and end, and where they fall on the map, is the
// same on every row: worked out once for the opcode (a Run per stretch that
// holds area columns), leaving each row its blend of the map's rows and,
// per stretch, its base and step.

// Where the stretch that starts at an image column falls on the map.
struct StretchPlace {
    enum Kind : uint8_t { kBefore, kBetween, kPast };
    Kind kind = kBefore;
    uint32_t col = 0;     // kBetween: the map column on its left
    double offset = 0.0;  // kBetween: how far past it the stretch starts, in map columns
    int64_t end = 0;      // the column where the next stretch starts (after the start in any case)
};

// The image column at which the map position reaches `position`.
int64_t column_at(double position, double scale_h) {
    const double c = std::ceil(position / scale_h - 0.5);
    return int64_t(std::clamp(c, -1.0e15, 1.0e15));
}

StretchPlace place_of(const GainMap& map, double scale_h, int64_t start) {
    StretchPlace p;
    const double f = (scale_h * (start + 0.5) - map.origin_h) / map.spacing_h;
    int64_t next;
    if (!(f > 0.0)) {  // before the map's first column (NaN counts so)
        next = column_at(map.origin_h, scale_h);
    } else if (f >= double(map.points_h - 1)) {
        p.kind = StretchPlace::kPast;
        next = std::numeric_limits<int64_t>::max();
    } else {
        p.kind = StretchPlace::kBetween;
        p.col = uint32_t(f);
        p.offset = f - p.col;
        next = column_at((p.col + 1) * map.spacing_h + map.origin_h, scale_h);
    }
    p.end = std::max(start + 1, next);
    return p;
}

// The area columns first, first + pitch, ... below stop of one stretch,
// whose stepping counts from column `start`.
struct Run {
    uint32_t first = 0;
    uint32_t stop = 0;
    int64_t start = 0;
    StretchPlace place;
};

// The runs of a row, block after block.
std::vector<Run> runs_of(const GainMap& map, const Span& cols, double scale_h, uint32_t block) {
    std::vector<Run> runs;
    const uint64_t step = cols.step;
    for (uint64_t b = 0; b < cols.end; b += block) {
        // The area's first column in this block.
        uint64_t c = cols.first;
        if (c < b) c += (b - c + step - 1) / step * step;
        const uint64_t end = std::min<uint64_t>(cols.end, b + block);
        // The stretches from the block's first area column on; those that
        // hold no area column are passed over.
        int64_t start = int64_t(c);
        while (c < end) {
            const StretchPlace place = place_of(map, scale_h, start);
            const uint64_t stop = std::min<uint64_t>(end, uint64_t(place.end));
            if (c < stop) {
                runs.push_back(Run{uint32_t(c), uint32_t(stop), start, place});
                c += (stop - c + step - 1) / step * step;
            }
            start = place.end;
        }
    }
    return runs;
}

// The map's rows a row of the image blends, and its gains there.
class GainRow {
public:
    GainRow(const GainMap& map, uint32_t plane, double scale_v, uint32_t row) : map_(map), plane_(plane) {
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

    // The gain at the start of a stretch placed so, and its step per column.
    void stretch(const StretchPlace& p, double scale_h, float& base, float& step) const {
        switch (p.kind) {
            case StretchPlace::kBefore:
                base = entry(0);
                step = 0.0f;
                break;
            case StretchPlace::kPast:
                base = entry(map_.points_h - 1);
                step = 0.0f;
                break;
            case StretchPlace::kBetween: {
                const double b = entry(p.col);
                const double delta = entry(p.col + 1) - b;
                base = float(b + delta * p.offset);
                step = float(delta * scale_h / map_.spacing_h);
                break;
            }
        }
    }

private:
    // The map's gain at map column `c`, blended between the row's map rows.
    float entry(uint32_t c) const {
        return map_.gain(row0_, c, plane_) * (1.0f - fraction_) +
               map_.gain(row1_, c, plane_) * fraction_;
    }

    const GainMap& map_;
    uint32_t plane_;
    uint32_t row0_ = 0;
    uint32_t row1_ = 0;
    float fraction_ = 0.0f;
};

// One sample under gain `gain`, held under 1 and stored.
inline float gained(float sample, float gain, bool grid) {
    return stored(std::min(sample * gain, 1.0f), grid);
}

#if defined(__GNUC__)
#define DNG_GAIN_VECTORS 1

// The vector part of gain_stretch, W columns at a time where the area takes
// every column or every other one; returns the column it stopped at. All W
// lanes are worked out, and for a pitch of 2 the odd lanes (columns of the
// other phases) are written back as they were read. The same float
// operations as `gained` in the same order, lane for lane: a multiply and
// an add for the gain (AVX2 alone has no fused multiply-add), the product
// held under 1 as std::min does (NaN kept) and the 16-bit rounding; the
// selects are bit masks, three instructions in the baseline build. The
// offsets from `start` stay below a block's width plus the pitch, so they
// are exact in float.
typedef float f4 __attribute__((vector_size(16)));
typedef int32_t i4 __attribute__((vector_size(16)));
typedef float f8 __attribute__((vector_size(32)));
typedef int32_t i8 __attribute__((vector_size(32)));

template <typename fv, typename iv>
inline __attribute__((always_inline)) uint64_t gain_lanes(float* line, uint64_t c, uint64_t stop, uint32_t step,
                                                          int64_t start, float base, float slope, bool grid) {
    constexpr int W = sizeof(fv) / sizeof(float);
    iv lanes, keep;
    for (int i = 0; i < W; ++i) {
        lanes[i] = i;
        keep[i] = step == 2 && (i & 1) ? -1 : 0;
    }
    const fv zero = {};
    const fv one = zero + 1.0f;
    for (; c + W <= stop; c += W) {
        fv x;
        std::memcpy(&x, line + c, sizeof x);
        const fv n = __builtin_convertvector(lanes + int32_t(int64_t(c) - start), fv);
        const fv gain = base + slope * n;
        const fv v = x * gain;
        const iv over = one < v;
        iv w = (over & iv(one)) | (~over & iv(v));
        if (grid) {
            // to_16_bit on a value under 1 (or NaN, which its test takes
            // to 0), then back to 0..1.
            const fv t = fv(w) * 65535.0f + 0.5f;
            const fv r = __builtin_convertvector(__builtin_convertvector(t, iv), fv) * kToUnit;
            w = (fv(w) > zero) & iv(r);
        }
        x = fv((keep & iv(x)) | (~keep & w));
        std::memcpy(line + c, &x, sizeof x);
    }
    return c;
}

uint64_t gain_lanes_baseline(float* line, uint64_t c, uint64_t stop, uint32_t step, int64_t start, float base,
                             float slope, bool grid) {
    return gain_lanes<f4, i4>(line, c, stop, step, start, base, slope, grid);
}

// On x86-64, once more for processors with AVX2 (eight floats a vector in
// place of four), chosen when the library loads.
#if defined(__x86_64__) && defined(__linux__) && !defined(__AVX2__) && !defined(DNG_RENDER_BASELINE_ONLY)
__attribute__((target("avx2"))) uint64_t gain_lanes_avx2(float* line, uint64_t c, uint64_t stop, uint32_t step,
                                                         int64_t start, float base, float slope, bool grid) {
    return gain_lanes<f8, i8>(line, c, stop, step, start, base, slope, grid);
}

using GainLanes = uint64_t (*)(float*, uint64_t, uint64_t, uint32_t, int64_t, float, float, bool);
const GainLanes gain_lanes_here = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? gain_lanes_avx2 : gain_lanes_baseline;
}();
#else
constexpr auto gain_lanes_here = gain_lanes_baseline;
#endif
#endif

// line[c], line[c + step], ... below `stop`, each under the gain
// base + slope * (column - start).
void gain_stretch(float* line, uint64_t c, uint64_t stop, uint32_t step, int64_t start, float base, float slope,
                  bool grid) {
#if defined(DNG_GAIN_VECTORS)
    if (step <= 2) c = gain_lanes_here(line, c, stop, step, start, base, slope, grid);
#endif
    for (; c < stop; c += step) line[c] = gained(line[c], base + slope * float(int64_t(c) - start), grid);
}

}  // namespace

RowOp rows_of(const Image& image, const GainMap& op, const OpcodeStep&) {
    const Samples s = samples_of(op.area, image);
    const double scale_v = 1.0 / image.rows;
    const double scale_h = 1.0 / image.cols;
    const bool grid = image.on_16_bit_grid;
    const GainMap* map = &op;
    auto runs = std::make_shared<const std::vector<Run>>(runs_of(op, s.cols, scale_h, block_size(image.cols)));
    return {s, [s, scale_v, scale_h, grid, map, runs](float* line, uint32_t plane, uint32_t row, uint32_t) {
                // The map plane of an image plane: its own, or the map's last.
                const GainRow gains(*map, std::min(plane, map->map_planes - 1), scale_v, row);
                for (const Run& run : *runs) {
                    float base = 0.0f, step = 0.0f;
                    gains.stretch(run.place, scale_h, base, step);
                    gain_stretch(line, run.first, run.stop, s.cols.step, run.start, base, step, grid);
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
