#include "develop/demosaic.hpp"

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "common/errors.hpp"
#include "dng/parallel.hpp"

namespace dng::develop {
namespace {

constexpr uint8_t kRed = 0, kGreen = 1, kBlue = 2;

// Rows per task on the pool: large enough that a task's start costs nothing
// beside it, small enough that two threads share a 3000-row image evenly.
constexpr uint32_t kRowsPerBlock = 32;

// How one output plane is made at the photosites of one colour.
enum class Kind {
    copy,       // the photosite's own colour
    green,      // green at red or blue: its four green neighbours
    across,     // red or blue at green, from the left and right neighbours
    down,       // red or blue at green, from the neighbours above and below
    diagonal,   // red at blue or blue at red: the four diagonal neighbours
};

Kind kind_of(const BayerPattern& pattern, uint32_t r, uint32_t c, uint8_t plane) {
    const uint8_t own = pattern.colour[r & 1][c & 1];
    if (own == plane) return Kind::copy;
    if (plane == kGreen) return Kind::green;
    if (own != kGreen) return Kind::diagonal;
    return pattern.colour[r & 1][(c + 1) & 1] == plane ? Kind::across : Kind::down;
}

// Index i of a line of n samples mirrored about its ends: -1 is 1, n is
// n - 2, so a mirrored photosite has the colour of the one it stands for.
inline int64_t mirror(int64_t i, int64_t n) {
    if (n == 1) return 0;
    const int64_t period = 2 * (n - 1);
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - i;
}

// Round to the 16-bit grid: adding 1.5 * 2^23 leaves no bits below the
// units, so the sum rounds to the nearest integer (ties to even) in the
// current rounding mode; a plain add that vectorises, unlike nearbyint
// without SSE4.1.
inline float on_grid(float v) {
    v = std::min(std::max(v, 0.0f), 1.0f) * 65535.0f;
    return ((v + 12582912.0f) - 12582912.0f) * (1.0f / 65535.0f);
}
inline float clipped(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// The bilinear averages on the 16-bit grid, rounded half up as a reader
// working in integers rounds them ((sum * weight + 128) >> 8, weights in
// 256ths): an average of 16-bit values is a whole number of quarters, so
// the float average is first put back on its quarter (its error is far
// below one), then halves go up. Ties to even would leave one average in
// eight a unit below the reference's.
inline float on_grid_half_up(float v) {
    const float quarters = ((std::min(std::max(v, 0.0f), 1.0f) * (4.0f * 65535.0f) + 12582912.0f) -
                            12582912.0f);
    return float(int32_t((quarters + 2.0f) * 0.25f)) * (1.0f / 65535.0f);
}

// The five rows around one row, and the sample at (dr, dc) from column c.
struct Rows {
    const float* row[5];  // rows r - 2 .. r + 2, mirrored at the edges
    float at(int dr, int64_t c) const { return row[dr + 2][c]; }
};

// The value of plane `kind` at column c of the middle row: `at(dr, dc)` reads
// the neighbourhood. Weights of the gradient-corrected filters are in
// eighths (Malvar, He and Cutler, 2004).
template <bool kMhc, typename At>
inline float interpolate(Kind kind, At at) {
    const float centre = at(0, 0);
    switch (kind) {
        case Kind::copy:
            return centre;
        case Kind::green: {
            const float near = at(-1, 0) + at(1, 0) + at(0, -1) + at(0, 1);
            if (!kMhc) return near * 0.25f;
            const float far = at(-2, 0) + at(2, 0) + at(0, -2) + at(0, 2);
            return (4.0f * centre + 2.0f * near - far) * 0.125f;
        }
        case Kind::across:
        case Kind::down: {
            const bool across = kind == Kind::across;
            const float near = across ? at(0, -1) + at(0, 1) : at(-1, 0) + at(1, 0);
            if (!kMhc) return near * 0.5f;
            const float along = across ? at(0, -2) + at(0, 2) : at(-2, 0) + at(2, 0);
            const float other = across ? at(-2, 0) + at(2, 0) : at(0, -2) + at(0, 2);
            const float diagonal = at(-1, -1) + at(-1, 1) + at(1, -1) + at(1, 1);
            return (5.0f * centre + 4.0f * near - along - diagonal + 0.5f * other) * 0.125f;
        }
        case Kind::diagonal: {
            const float diagonal = at(-1, -1) + at(-1, 1) + at(1, -1) + at(1, 1);
            if (!kMhc) return diagonal * 0.25f;
            const float far = at(-2, 0) + at(2, 0) + at(0, -2) + at(0, 2);
            return (6.0f * centre + 2.0f * diagonal - 1.5f * far) * 0.125f;
        }
    }
    return centre;
}

template <bool kMhc, bool kGrid>
inline float finish(float v) {
    if (kGrid) return kMhc ? on_grid(v) : on_grid_half_up(v);
    return kMhc ? clipped(v) : v;
}

// Columns start, start + 2, ... below end of one row, all of one kind: the
// kind is a constant here, so the loop is straight arithmetic on the rows.
template <bool kMhc, bool kGrid, Kind kKind>
void interior(const Rows& nb, float* dst, int64_t start, int64_t end) {
    for (int64_t c = start; c < end; c += 2) {
        dst[c] = finish<kMhc, kGrid>(
            interpolate<kMhc>(kKind, [&](int dr, int dc) { return nb.row[dr + 2][c + dc]; }));
    }
}

// Row r of the three planes, into dst[0..2] (each `cols` samples).
template <bool kMhc, bool kGrid>
void demosaic_row(const Image& mosaic, const BayerPattern& pattern, uint32_t r,
                  float* const dst_planes[3]) {
    const int64_t rows = mosaic.rows, cols = mosaic.cols;
    Rows nb;
    for (int dr = -2; dr <= 2; ++dr) {
        nb.row[dr + 2] = mosaic.plane(0) + mirror(int64_t(r) + dr, rows) * cols;
    }
    for (uint8_t p = 0; p < 3; ++p) {
        float* dst = dst_planes[p];
        // The two columns at each side read mirrored columns.
        auto edge = [&](int64_t c) {
            const Kind kind = kind_of(pattern, r, uint32_t(c), p);
            dst[c] = finish<kMhc, kGrid>(interpolate<kMhc>(
                kind, [&](int dr, int dc) { return nb.at(dr, mirror(c + dc, cols)); }));
        };
        const int64_t inner_end = std::max<int64_t>(2, cols - 2);
        for (int64_t c = 0; c < std::min<int64_t>(2, cols); ++c) edge(c);
        for (int64_t c = inner_end; c < cols; ++c) edge(c);
        // Inside, one pass per column parity, where the kind is fixed.
        for (int64_t start = 2; start < std::min<int64_t>(4, inner_end); ++start) {
            switch (kind_of(pattern, r, uint32_t(start), p)) {
                case Kind::copy:
                    interior<kMhc, kGrid, Kind::copy>(nb, dst, start, inner_end);
                    break;
                case Kind::green:
                    interior<kMhc, kGrid, Kind::green>(nb, dst, start, inner_end);
                    break;
                case Kind::across:
                    interior<kMhc, kGrid, Kind::across>(nb, dst, start, inner_end);
                    break;
                case Kind::down:
                    interior<kMhc, kGrid, Kind::down>(nb, dst, start, inner_end);
                    break;
                case Kind::diagonal:
                    interior<kMhc, kGrid, Kind::diagonal>(nb, dst, start, inner_end);
                    break;
            }
        }
    }
}

// Rows [begin, end) into the planes of `out`, or with `interleaved` set into
// it, a pixel's three samples adjacent: each row is made in `line` (three
// rows of samples, in the cache) and woven into place from there.
template <bool kMhc, bool kGrid>
void demosaic_rows(const Image& mosaic, const BayerPattern& pattern, uint32_t begin,
                   uint32_t end, Image* out, float* interleaved, std::vector<float>& line) {
    const size_t cols = mosaic.cols;
    for (uint32_t r = begin; r < end; ++r) {
        if (out) {
            float* const dst[3] = {out->plane(0) + r * cols, out->plane(1) + r * cols,
                                   out->plane(2) + r * cols};
            demosaic_row<kMhc, kGrid>(mosaic, pattern, r, dst);
            continue;
        }
        float* const dst[3] = {line.data(), line.data() + cols, line.data() + 2 * cols};
        demosaic_row<kMhc, kGrid>(mosaic, pattern, r, dst);
        float* row = interleaved + r * cols * 3;
        for (size_t c = 0; c < cols; ++c) {
            row[3 * c] = dst[0][c];
            row[3 * c + 1] = dst[1][c];
            row[3 * c + 2] = dst[2][c];
        }
    }
}

// The demosaic of whole blocks of rows on the pool, into planes or
// interleaved.
void run_demosaic(const Image& mosaic, const BayerPattern& pattern, DemosaicMethod method,
                  const Context& context, Image* out, float* interleaved) {
    const bool grid = mosaic.on_16_bit_grid;
    const uint32_t blocks = (mosaic.rows + kRowsPerBlock - 1) / kRowsPerBlock;
    parallel_for(0, blocks, context.threads, [&](size_t block) {
        const uint32_t end = std::min<uint32_t>(mosaic.rows, uint32_t(block + 1) * kRowsPerBlock);
        const uint32_t begin = uint32_t(block) * kRowsPerBlock;
        std::vector<float> line(out ? 0 : size_t(mosaic.cols) * 3);
        const auto rows = [&](auto mhc, auto on_grid) {
            demosaic_rows<decltype(mhc)::value, decltype(on_grid)::value>(
                mosaic, pattern, begin, end, out, interleaved, line);
        };
        const bool mhc = method == DemosaicMethod::mhc;
        if (mhc && grid) rows(std::true_type{}, std::true_type{});
        if (mhc && !grid) rows(std::true_type{}, std::false_type{});
        if (!mhc && grid) rows(std::false_type{}, std::true_type{});
        if (!mhc && !grid) rows(std::false_type{}, std::false_type{});
    });
}

// The second row (column) of a cell that starts at i, in an image of n: i + 1,
// or past the edge the one two before it, which has its colour (the last
// pattern repeated, as the reference's half-size render reads it); -1 when
// the image has a single row (column).
inline int64_t cell_second(int64_t i, int64_t n) { return i + 1 < n ? i + 1 : i - 1; }

// The mean of n samples on the 16-bit grid, rounded half up as the bilinear
// averages are; off the grid, the plain mean.
inline float cell_mean(float sum, float inverse_n, bool grid) {
    return grid ? on_grid_half_up(sum * inverse_n) : sum * inverse_n;
}

}  // namespace

DemosaicMethod demosaic_method(const std::string& name) {
    if (name == "bilinear") return DemosaicMethod::bilinear;
    if (name == "mhc") return DemosaicMethod::mhc;
    throw std::invalid_argument("demosaic must be one of bilinear, mhc, not '" + name + "'");
}

BayerPattern bayer_pattern(uint32_t rows, uint32_t cols, const std::vector<uint8_t>& pattern,
                           uint32_t layout) {
    std::string text = std::to_string(rows) + "x" + std::to_string(cols);
    if (!pattern.empty()) {
        text += " [";
        for (size_t i = 0; i < pattern.size(); ++i) {
            text += (i ? " " : "") + std::to_string(pattern[i]);
        }
        text += "]";
    }
    if (layout > 1) text += " in CFALayout " + std::to_string(layout);
    const auto refuse = [&] { return UnsupportedError("Unsupported CFA pattern: " + text); };
    if (rows != 2 || cols != 2 || pattern.size() != 4 || layout > 1) throw refuse();
    BayerPattern bayer;
    for (int i = 0; i < 4; ++i) bayer.colour[i / 2][i % 2] = pattern[i];
    const auto& c = bayer.colour;
    // Green on one diagonal, red and blue on the other.
    const bool green_diagonal = (c[0][0] == kGreen && c[1][1] == kGreen) ||
                                (c[0][1] == kGreen && c[1][0] == kGreen);
    const bool other_diagonal =
        (c[0][0] == kGreen) ? (c[0][1] + c[1][0] == kRed + kBlue && c[0][1] != kGreen)
                            : (c[0][0] + c[1][1] == kRed + kBlue && c[0][0] != kGreen);
    if (!green_diagonal || !other_diagonal) throw refuse();
    return bayer;
}

Image demosaic(const Image& mosaic, const BayerPattern& pattern, DemosaicMethod method,
               const Context& context) {
    if (mosaic.planes != 1) throw std::invalid_argument("a mosaic has one plane");
    Image out(mosaic.rows, mosaic.cols, 3, mosaic.on_16_bit_grid);
    if (out.samples.empty()) return out;
    run_demosaic(mosaic, pattern, method, context, &out, nullptr);
    return out;
}

void demosaic_interleaved(const Image& mosaic, const BayerPattern& pattern, DemosaicMethod method,
                          const Context& context, float* out) {
    if (mosaic.planes != 1) throw std::invalid_argument("a mosaic has one plane");
    if (mosaic.rows == 0 || mosaic.cols == 0) return;
    run_demosaic(mosaic, pattern, method, context, nullptr, out);
}

std::array<uint32_t, 2> half_size(uint32_t rows, uint32_t cols) {
    return {(rows + 1) / 2, (cols + 1) / 2};
}

void bin_mosaic(const Image& mosaic, const BayerPattern& pattern, const Context& context, Image* out,
                float* interleaved) {
    if (mosaic.planes != 1) throw std::invalid_argument("a mosaic has one plane");
    // Plain variables: C++17 lets no lambda capture a structured binding.
    const std::array<uint32_t, 2> size = half_size(mosaic.rows, mosaic.cols);
    const uint32_t rows = size[0], cols = size[1];
    if (rows == 0 || cols == 0) return;
    const bool grid = mosaic.on_16_bit_grid;
    const int64_t in_rows = mosaic.rows, in_cols = mosaic.cols;
    // Where each colour lies in a cell, (row, column): red, blue, the greens.
    std::array<std::array<uint32_t, 2>, 4> at{};
    for (uint32_t i = 0, greens = 0; i < 4; ++i) {
        const uint8_t c = pattern.colour[i / 2][i % 2];
        at[c == kRed ? 0 : c == kBlue ? 1 : 2 + greens++] = {i / 2, i % 2};
    }
    const float* src = mosaic.plane(0);
    // An image of one row (column) has no second row (column) to repeat.
    const std::vector<float> zeros(in_rows == 1 ? size_t(in_cols) : 0, 0.0f);
    parallel_for(0, (rows + kRowsPerBlock - 1) / kRowsPerBlock, context.threads, [&](size_t block) {
        const uint32_t begin = uint32_t(block) * kRowsPerBlock;
        const uint32_t end = std::min<uint32_t>(rows, begin + kRowsPerBlock);
        for (uint32_t r = begin; r < end; ++r) {
            const int64_t second = cell_second(2 * int64_t(r), in_rows);
            const float* line[2] = {src + 2 * size_t(r) * in_cols,
                                    second < 0 ? zeros.data() : src + size_t(second) * in_cols};
            // The colours' rows, from the cell's first column (the second
            // column of a colour at offset 1).
            const float* red = line[at[0][0]] + at[0][1];
            const float* blue = line[at[1][0]] + at[1][1];
            const float* green1 = line[at[2][0]] + at[2][1];
            const float* green2 = line[at[3][0]] + at[3][1];
            // Whole cells; then at an odd width the last one, whose second
            // column is the one two before it (none in a one-column image).
            const uint32_t whole = uint32_t(in_cols / 2);
            float last[3] = {0.0f, 0.0f, 0.0f};
            if (uint32_t(in_cols) % 2) {
                const int64_t col = in_cols - 1, col2 = cell_second(col, in_cols);
                auto sample = [&](uint32_t k) {
                    const int64_t x = at[k][1] ? col2 : col;
                    return x < 0 ? 0.0f : line[at[k][0]][x];
                };
                last[0] = sample(0);
                last[1] = cell_mean(sample(2) + sample(3), 0.5f, grid);
                last[2] = sample(1);
            }
            if (interleaved) {
                float* dst = interleaved + size_t(r) * cols * 3;
                for (uint32_t c = 0; c < whole; ++c) {
                    dst[3 * c] = red[2 * c];
                    dst[3 * c + 1] = cell_mean(green1[2 * c] + green2[2 * c], 0.5f, grid);
                    dst[3 * c + 2] = blue[2 * c];
                }
                if (whole < cols) std::copy(last, last + 3, dst + 3 * size_t(whole));
            } else {
                float* d0 = out->plane(0) + size_t(r) * cols;
                float* d1 = out->plane(1) + size_t(r) * cols;
                float* d2 = out->plane(2) + size_t(r) * cols;
                for (uint32_t c = 0; c < whole; ++c) {
                    d0[c] = red[2 * c];
                    d1[c] = cell_mean(green1[2 * c] + green2[2 * c], 0.5f, grid);
                    d2[c] = blue[2 * c];
                }
                if (whole < cols) {
                    d0[whole] = last[0];
                    d1[whole] = last[1];
                    d2[whole] = last[2];
                }
            }
        }
    });
}

Image bin_planes(const Image& image, const Context& context) {
    // Plain variables: C++17 lets no lambda capture a structured binding.
    const std::array<uint32_t, 2> size = half_size(image.rows, image.cols);
    const uint32_t rows = size[0], cols = size[1];
    Image out(rows, cols, image.planes, image.on_16_bit_grid);
    if (out.samples.empty()) return out;
    const bool grid = image.on_16_bit_grid;
    const size_t in_cols = image.cols;
    parallel_for(0, size_t(image.planes) * rows, context.threads, [&](size_t i) {
        const uint32_t p = uint32_t(i / rows), r = uint32_t(i % rows);
        const float* top = image.plane(p) + 2 * size_t(r) * in_cols;
        const bool two_rows = 2 * size_t(r) + 1 < image.rows;
        const float* below = two_rows ? top + in_cols : nullptr;
        float* dst = out.plane(p) + size_t(r) * cols;
        for (size_t c = 0; c < cols; ++c) {
            // A cell at the last row or column of an odd size holds what
            // lies in the image: the mean of two samples, or one.
            const bool two_cols = 2 * c + 1 < in_cols;
            float sum = top[2 * c] + (two_cols ? top[2 * c + 1] : 0.0f);
            if (below) sum += below[2 * c] + (two_cols ? below[2 * c + 1] : 0.0f);
            const float inverse = two_rows ? (two_cols ? 0.25f : 0.5f) : (two_cols ? 0.5f : 1.0f);
            dst[c] = cell_mean(sum, inverse, grid);
        }
    });
    return out;
}

}  // namespace dng::develop
