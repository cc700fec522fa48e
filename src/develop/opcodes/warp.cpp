// WarpRectilinear and WarpRectilinear2: each sample of the corrected image
// read from the source at the position the lens model gives it (lens.hpp),
// resampled bicubically (resample.hpp), block by block as a reader of
// 16-bit stages reads.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "develop/opcodes/families.hpp"
#include "develop/opcodes/lens.hpp"
#include "develop/opcodes/resample.hpp"
#include "dng/parallel.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dng::develop::opcodes {

WarpLens lens_of(const WarpRectilinear::Plane& p) {
    WarpLens l;
    std::copy(p.radial.begin(), p.radial.end(), l.k.begin());
    l.kt0 = p.tangential[0];
    l.kt1 = p.tangential[1];
    return l;
}

WarpLens lens_of(const WarpRectilinear2::Plane& p, bool reciprocal) {
    WarpLens l;
    l.even = false;
    l.k = p.radial;
    l.kt0 = p.tangential[0];
    l.kt1 = p.tangential[1];
    l.min_radius = p.min_valid_radius;
    l.max_radius = p.max_valid_radius;
    l.reciprocal = reciprocal;
    l.degree = int(l.k.size()) - 1;
    while (l.degree > 0 && l.k[l.degree] == 0.0) --l.degree;
    return l;
}

bool same_lens(const WarpLens& a, const WarpLens& b) {
    return a.even == b.even && a.k == b.k && a.kt0 == b.kt0 && a.kt1 == b.kt1 &&
           a.min_radius == b.min_radius && a.max_radius == b.max_radius &&
           a.reciprocal == b.reciprocal;
}

bool leaves_in_place(const WarpLens& lens) {
    if (lens.k[0] != 1.0 || lens.kt0 != 0.0 || lens.kt1 != 0.0) return false;
    return std::all_of(lens.k.begin() + 1, lens.k.end(), [](double k) { return k == 0.0; });
}

bool scales_only(const WarpLens& lens, const LensFrame& f) {
    return lens.even && lens.k[1] == 0.0 && lens.k[2] == 0.0 && lens.k[3] == 0.0 &&
           lens.kt0 == 0.0 && lens.kt1 == 0.0 && std::isfinite(lens.k[0]) &&
           std::isfinite(f.centre_x) && std::isfinite(f.centre_y) && std::isfinite(f.radius);
}

namespace {

// Positions far outside are held near the image: the windows are moved
// inside it in any case, and the conversions stay defined. NaN stays NaN.
double held(double v, uint32_t size) { return std::clamp(v, -8.0, size + 8.0); }

// The work of each pixel's source position, beside the weight of each
// plane's resampling.
constexpr uint64_t kSourcePosition = 8;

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

// The planes of an image and the lens model of each (the warp's last one
// for planes past those it lists), in their frame.
struct WarpLenses {
    const std::vector<WarpLens>& lenses;
    LensFrame frame;
    double inverse;  // 1 / frame.radius

    const WarpLens& of_plane(uint32_t p) const { return lenses[std::min<size_t>(p, lenses.size() - 1)]; }
};

WarpBlock warp_block(const WarpLenses& w, uint32_t planes, uint32_t rows, uint32_t cols,
                     uint32_t t0, uint32_t t1, uint32_t l0, uint32_t l1) {
    double top = std::numeric_limits<double>::infinity();
    double left = top;
    double bottom = -top;
    double right = -top;
    auto point = [&](const WarpLens& lens, uint32_t r, uint32_t c) {
        return lens_point(lens, w.frame, w.inverse, r, c);
    };
    for (uint32_t p = 0; p < planes; ++p) {
        const WarpLens& lens = w.of_plane(p);
        for (uint32_t c = l0; c < l1; ++c) {
            top = std::min(top, std::floor(held(point(lens, t0, c).y, rows)));
            bottom = std::max(bottom, std::ceil(held(point(lens, t1 - 1, c).y, rows)));
        }
        for (uint32_t r = t0; r < t1; ++r) {
            left = std::min(left, std::floor(held(point(lens, r, l0).x, cols)));
            right = std::max(right, std::ceil(held(point(lens, r, l1 - 1).x, cols)));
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

// The blocks of an image (block_size) and what each may read.
struct WarpBlocks {
    uint32_t rows = 0;     // of a block
    uint32_t across = 0;   // blocks in a row of blocks
    std::vector<WarpBlock> blocks;  // row of blocks after row of blocks
    std::vector<uint32_t> block_of;  // each column's block across

    const WarpBlock* row_of_blocks(uint32_t row) const { return blocks.data() + size_t(row / rows) * across; }
};

WarpBlocks warp_blocks(const WarpLenses& w, const Image& image, const Context& context) {
    WarpBlocks b;
    const uint32_t rows = image.rows;
    const uint32_t cols = image.cols;
    b.rows = block_size(rows);
    const uint32_t block_cols = block_size(cols);
    b.across = (cols + block_cols - 1) / block_cols;
    const uint32_t down = (rows + b.rows - 1) / b.rows;
    b.blocks.resize(size_t(b.across) * down);
    parallel_for(0, b.blocks.size(), context.threads, [&](size_t i) {
        const uint32_t t0 = uint32_t(i / b.across) * b.rows;
        const uint32_t l0 = uint32_t(i % b.across) * block_cols;
        b.blocks[i] = warp_block(w, image.planes, rows, cols, t0, std::min(rows, t0 + b.rows), l0,
                                 std::min(cols, l0 + block_cols));
    });
    b.block_of.resize(cols);
    for (uint32_t c = 0; c < cols; ++c) b.block_of[c] = c / block_cols;
    return b;
}

// lens_column of every column, one array a part (for the SSE2 path's
// loads of two columns at once).
struct LensColumns {
    std::vector<double> offset;
    std::vector<double> xx;
    std::vector<double> kt0_2x;
    std::vector<double> kt1_2x;
    std::vector<double> two_xx;

    LensColumn<double> at(uint32_t c) const { return {offset[c], xx[c], kt0_2x[c], kt1_2x[c], two_xx[c]}; }
};

LensColumns lens_columns(const WarpLens& lens, const WarpLenses& w, uint32_t cols) {
    LensColumns l;
    for (auto* v : {&l.offset, &l.xx, &l.kt0_2x, &l.kt1_2x, &l.two_xx}) v->resize(cols);
    for (uint32_t c = 0; c < cols; ++c) {
        const LensColumn<double> column = lens_column(lens, w.frame, w.inverse, c);
        l.offset[c] = column.offset;
        l.xx[c] = column.xx;
        l.kt0_2x[c] = column.kt0_2x;
        l.kt1_2x[c] = column.kt1_2x;
        l.two_xx[c] = column.two_xx;
    }
    return l;
}

// Planes with the same lens model (all of them when the warp gives one)
// read at the same positions: each group's windows are worked out once a
// row.
struct LensGroup {
    const WarpLens* lens = nullptr;
    std::vector<uint32_t> planes;
    LensColumns columns;
    // For a lens that only scales (scales_only): the floor_steps of each
    // column's held source column, the same on every row.
    bool scales_only = false;
    std::vector<int64_t> column_steps;
};

std::vector<LensGroup> lens_groups(const WarpLenses& w, const Image& image) {
    std::vector<LensGroup> groups;
    for (uint32_t p = 0; p < image.planes; ++p) {
        const WarpLens& lens = w.of_plane(p);
        auto same = [&](const LensGroup& g) { return same_lens(*g.lens, lens); };
        auto g = std::find_if(groups.begin(), groups.end(), same);
        if (g == groups.end()) {
            groups.push_back({&lens, {p}, {}, false, {}});
        } else {
            g->planes.push_back(p);
        }
    }
    for (LensGroup& g : groups) {
        g.columns = lens_columns(*g.lens, w, image.cols);
        g.scales_only = scales_only(*g.lens, w.frame);
        if (!g.scales_only) continue;
        // Any row's positions serve: those of row 0.
        g.column_steps.resize(image.cols);
        for (uint32_t c = 0; c < image.cols; ++c) {
            const double x = lens_point(*g.lens, w.frame, w.inverse, 0, c).x;
            g.column_steps[c] = floor_steps(held(x, image.cols));
        }
    }
    return groups;
}

// The windows of one row of the corrected image: the offset of each
// window's first sample in the plane and its weights; a NaN position reads
// the plane's first window (every image here has one) and is marked lost,
// to be written as 0.
struct RowWindows {
    RowWindows(const WarpBlocks& b, uint32_t rows_, uint32_t cols_)
        : blocks(b), rows(rows_), cols(cols_), table(cubic_weights()), at(cols_), weights(cols_),
          lost(cols_) {}

    void start(uint32_t row) {
        block_row = blocks.row_of_blocks(row);
        any_lost = false;
    }

    // What placing a row's windows writes and reads, copied out of the
    // vectors: held in registers across the row's loop. Placed through the
    // vectors themselves, each column's byte of `lost` (a char type, which
    // may alias anything) would make the compiler load every vector's
    // pointer again for the next column.
    struct Placer {
        size_t* at;
        const float** weights;
        uint8_t* lost;
        const uint32_t* block_of;
        const WarpBlock* block_row;
        const CubicWeights* table;
        int64_t rows;
        int64_t cols;
        bool any_lost;

        // Column c's window from the floors of 32 times its held source
        // position (floor_steps), or none for a NaN position.
        void place(uint32_t c, int64_t qy, int64_t qx, bool nan) {
            if (nan) {
                lost[c] = 1;
                any_lost = true;
                at[c] = 0;
                weights[c] = table->w[0][0];
                return;
            }
            lost[c] = 0;
            const WarpBlock& b = block_row[block_of[c]];
            int64_t top, left;
            int fy, fx;
            window_at(qy, b.top, b.bottom, rows, top, fy);
            window_at(qx, b.left, b.right, cols, left, fx);
            at[c] = size_t(top) * size_t(cols) + size_t(left);
            weights[c] = table->w[fy][fx];
        }
    };

    Placer placer() {
        return {at.data(), weights.data(), lost.data(), blocks.block_of.data(), block_row, &table,
                rows, cols, false};
    }
    void placed(const Placer& p) { any_lost = any_lost || p.any_lost; }

    const WarpBlocks& blocks;
    const uint32_t rows;
    const uint32_t cols;
    const CubicWeights& table;
    const WarpBlock* block_row = nullptr;  // the blocks of the row
    std::vector<size_t> at;
    std::vector<const float*> weights;
    std::vector<uint8_t> lost;
    bool any_lost = false;
};

// The windows of a row of a lens that only scales: its source row once,
// its columns' from the group.
void place_scaled(const LensGroup& g, const WarpLenses& w, uint32_t row, RowWindows& windows) {
    const double y = lens_point(*g.lens, w.frame, w.inverse, row, 0).y;
    const int64_t qy = floor_steps(held(y, windows.rows));
    RowWindows::Placer placer = windows.placer();
    const int64_t* qx = g.column_steps.data();
    for (uint32_t c = 0; c < g.column_steps.size(); ++c) placer.place(c, qy, qx[c], false);
    windows.placed(placer);
}

// The windows of columns [from, cols) of a row, one at a time.
void place_each(const LensGroup& g, const WarpLenses& w, uint32_t row, uint32_t from,
                RowWindows& windows) {
    const LensTerms<double> terms = lens_terms(*g.lens, w.frame);
    const LensRow<double> r = lens_row(w.frame, w.inverse, row);
    auto ratio = [&](double r2) { return lens_ratio(*g.lens, r2); };
    RowWindows::Placer placer = windows.placer();
    for (uint32_t c = from; c < windows.cols; ++c) {
        const LensPoint<double> p = lens_point(terms, g.columns.at(c), r, ratio);
        const double sy = held(p.y, windows.rows);
        const double sx = held(p.x, windows.cols);
        const bool nan = std::isnan(sx) || std::isnan(sy);
        placer.place(c, nan ? 0 : floor_steps(sy), nan ? 0 : floor_steps(sx), nan);
    }
    windows.placed(placer);
}

#if defined(__SSE2__)
// Two doubles, for lens_point on two columns at once: each lane goes
// through the scalar steps.
struct Pair {
    __m128d v;
};
inline Pair operator+(Pair a, Pair b) { return {_mm_add_pd(a.v, b.v)}; }
inline Pair operator*(Pair a, Pair b) { return {_mm_mul_pd(a.v, b.v)}; }
inline Pair both(double v) { return {_mm_set1_pd(v)}; }
inline Pair pair_at(const std::vector<double>& v, uint32_t c) { return {_mm_loadu_pd(&v[c])}; }

// The windows of a row of WarpRectilinear two columns at a time, as far as
// pairs go; returns the first column left. Positions are held with min
// and max (NaN is marked first), the floor of 32 times the position taken
// by truncation to 32 bits (within range for an image under 2^25 samples
// across and down) less one where that lies above it.
uint32_t place_pairs(const LensGroup& g, const WarpLenses& w, uint32_t row, RowWindows& windows) {
    const WarpLens& lens = *g.lens;
    const LensColumns& lc = g.columns;
    const LensTerms<Pair> terms{both(lens.kt0), both(lens.kt1), both(w.frame.centre_x),
                                both(w.frame.centre_y), both(w.frame.radius)};
    const LensRow<double> one_row = lens_row(w.frame, w.inverse, row);
    const LensRow<Pair> r{both(one_row.offset), both(one_row.y), both(one_row.yy),
                          both(one_row.two_yy)};
    const Pair k0 = both(lens.k[0]), k1 = both(lens.k[1]), k2 = both(lens.k[2]), k3 = both(lens.k[3]);
    auto ratio = [&](Pair r2) { return even_ratio(k0, k1, k2, k3, r2); };
    const __m128d steps = _mm_set1_pd(kSubsteps);
    const __m128d low = _mm_set1_pd(-8.0), one = _mm_set1_pd(1.0);
    const __m128d high_x = _mm_set1_pd(windows.cols + 8.0), high_y = _mm_set1_pd(windows.rows + 8.0);
    auto floor_steps2 = [&](__m128d v) {
        const __m128d scaled = _mm_mul_pd(v, steps);
        const __m128d whole = _mm_cvtepi32_pd(_mm_cvttpd_epi32(scaled));
        const __m128d below = _mm_and_pd(_mm_cmpgt_pd(whole, scaled), one);
        return _mm_cvttpd_epi32(_mm_sub_pd(whole, below));
    };
    RowWindows::Placer placer = windows.placer();
    uint32_t c = 0;
    for (; c + 2 <= windows.cols; c += 2) {
        const LensColumn<Pair> column{pair_at(lc.offset, c), pair_at(lc.xx, c), pair_at(lc.kt0_2x, c),
                                      pair_at(lc.kt1_2x, c), pair_at(lc.two_xx, c)};
        const LensPoint<Pair> p = lens_point(terms, column, r, ratio);
        const int nan = _mm_movemask_pd(_mm_cmpunord_pd(p.x.v, p.y.v));
        const __m128i qy = floor_steps2(_mm_min_pd(_mm_max_pd(p.y.v, low), high_y));
        const __m128i qx = floor_steps2(_mm_min_pd(_mm_max_pd(p.x.v, low), high_x));
        placer.place(c, _mm_cvtsi128_si32(qy), _mm_cvtsi128_si32(qx), nan & 1);
        placer.place(c + 1, _mm_cvtsi128_si32(_mm_srli_si128(qy, 4)),
                     _mm_cvtsi128_si32(_mm_srli_si128(qx, 4)), nan & 2);
    }
    windows.placed(placer);
    return c;
}
#endif

// The windows of a row: by the quickest path the lens allows.
void place_row(const LensGroup& g, const WarpLenses& w, uint32_t row, RowWindows& windows) {
    if (g.scales_only) return place_scaled(g, w, row, windows);
    uint32_t from = 0;
#if defined(__SSE2__)
    if (g.lens->even && windows.rows < (1u << 25) && windows.cols < (1u << 25)) {
        from = place_pairs(g, w, row, windows);
    }
#endif
    place_each(g, w, row, from, windows);
}

// A row of each of the group's planes of `out` from the windows, read in
// `image`. Flattened: resample() is compiled into the loop over the planes,
// as one piece with it (some 5% quicker than a call of it a row).
[[gnu::flatten]] void resample_row(const LensGroup& g, const RowWindows& windows,
                                   const Image& image, uint32_t row, Image& out) {
    const uint32_t rows = image.rows;
    const uint32_t cols = image.cols;
    const bool grid = image.on_16_bit_grid;
    // window_at() keeps every window in an image of 4 x 4 samples or more;
    // in a smaller one, past the window's reach a sample is the edge one.
    const bool roomy = rows >= 4 && cols >= 4;
    for (const uint32_t plane : g.planes) {
        const float* src = image.plane(plane);
        float* line = out.plane(plane) + size_t(row) * cols;
        if (roomy) {
            resample(src, cols, windows.at.data(), windows.weights.data(), cols, line, grid);
        } else {
            resample_small(src, rows, cols, windows.at.data(), windows.weights.data(), line, grid);
        }
        if (windows.any_lost) {
            for (uint32_t c = 0; c < cols; ++c) {
                if (windows.lost[c]) line[c] = 0.0f;
            }
        }
    }
}

// The warp of an image by one lens model a plane; reads the image as it was
// and writes a new one.
void warp(Image& image, const std::vector<WarpLens>& lenses, double cx, double cy,
          const Context& context) {
    const LensFrame frame = lens_frame(image, cx, cy);
    const WarpLenses w{lenses, frame, 1.0 / frame.radius};
    const uint32_t rows = image.rows;
    const uint32_t cols = image.cols;
    const WarpBlocks blocks = warp_blocks(w, image, context);
    const std::vector<LensGroup> groups = lens_groups(w, image);
    Image out(rows, cols, image.planes, image.on_16_bit_grid);
    const uint32_t chunks = (rows + kRowsPerBlock - 1) / kRowsPerBlock;
    parallel_for(0, chunks * groups.size(), context.threads, [&](size_t i) {
        const LensGroup& g = groups[i / chunks];
        const uint32_t r0 = uint32_t(i % chunks) * kRowsPerBlock;
        const uint32_t r1 = std::min(rows, r0 + kRowsPerBlock);
        RowWindows windows(blocks, rows, cols);
        for (uint32_t row = r0; row < r1; ++row) {
            windows.start(row);
            place_row(g, w, row, windows);
            resample_row(g, windows, image, row, out);
        }
    });
    image.samples.swap(out.samples);
}

// A warp whose every plane leaves the samples in place is skipped, as a
// reader skips an opcode that does nothing; applied, it would still move
// the windows at the edges.
template <typename Warp, typename LensOf>
bool apply_warp(Image& image, const Warp& op, const OpcodeStep& step, LensOf&& lens_of_plane) {
    std::vector<WarpLens> lenses;
    for (const auto& p : op.planes) lenses.push_back(lens_of_plane(p));
    if (!std::all_of(lenses.begin(), lenses.end(), leaves_in_place)) {
        warp(image, lenses, op.centre_x, op.centre_y, step.context);
    }
    return true;
}

// Each pixel's source position, then the weight of each plane's
// resampling.
template <typename Warp>
uint64_t warp_work(const OpcodeShape& shape) {
    const uint64_t pixels = uint64_t(shape.rows) * shape.cols;
    return pixels * (kSourcePosition + traits_of<Warp>().weight * uint64_t(shape.planes));
}

}  // namespace

bool apply(Image& image, const WarpRectilinear& op, const OpcodeStep& step) {
    return apply_warp(image, op, step, [](const WarpRectilinear::Plane& p) { return lens_of(p); });
}

bool apply(Image& image, const WarpRectilinear2& op, const OpcodeStep& step) {
    return apply_warp(image, op, step, [&op](const WarpRectilinear2::Plane& p) {
        return lens_of(p, op.reciprocal);
    });
}

uint64_t work(const WarpRectilinear&, OpcodeShape& shape) { return warp_work<WarpRectilinear>(shape); }
uint64_t work(const WarpRectilinear2&, OpcodeShape& shape) { return warp_work<WarpRectilinear2>(shape); }

}  // namespace dng::develop::opcodes
