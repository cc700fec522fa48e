#include "develop/linearize.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dng/parallel.hpp"

namespace dng::develop {
namespace {

// Rounds half away from zero, as the levels' fixed-point values are rounded.
int32_t round_to_int(double x) {
    if (std::isnan(x)) return 0;  // levels summed to inf - inf
    x = std::clamp(x, -2.0e9, 2.0e9);
    return int32_t(x > 0.0 ? x + 0.5 : x - 0.5);
}

// Calls fn(row) for rows 0 .. rows - 1, in blocks of rows on the pool.
template <typename Fn>
void for_row_blocks(uint32_t rows, unsigned threads, Fn&& fn) {
    constexpr uint32_t kRowsPerBlock = 32;
    parallel_for(0, (rows + kRowsPerBlock - 1) / kRowsPerBlock, threads, [&](size_t b) {
        const uint32_t end = std::min<uint32_t>(rows, uint32_t(b + 1) * kRowsPerBlock);
        for (uint32_t r = uint32_t(b) * kRowsPerBlock; r < end; ++r) fn(r);
    });
}

// 16-bit stage 1 to 16-bit stage 2, in one of the two ways a reader of
// 16-bit stages works (and the files' makers check against):
// - a black level the same for every sample: one table from raw value to
//   output, worked in double and rounded once;
// - a black level that varies (a pattern of more than one column, or rows
//   that differ, or the deltas): the table and the blacks in fixed point
//   with 8 fraction bits, each rounded to its 256th, the difference rounded
//   by its top bits. The second rounding moves a value within 1/256 of a
//   half up or down, so the two ways differ by 1 at some values.
//
// `raw(r, c)` is the 16-bit value of plane p at (r, c) of stage 1.
template <typename Raw>
void linearize_plane(const Raw& raw, uint32_t planes, const Linearization& lin, uint32_t p,
                     Image& out, unsigned threads) {
    const auto& a = lin.area;
    const uint32_t rows = out.rows;
    const uint32_t cols = out.cols;
    const double scale = 1.0 / (lin.white[p] - max_black_level(lin, p));
    const size_t table_size = lin.table.size();
    auto level = [&](uint32_t x) -> uint32_t {
        return table_size ? lin.table[std::min<size_t>(x, table_size - 1)] : x;
    };
    auto black = [&](uint32_t r, uint32_t c) {
        return lin.black[(size_t(r % lin.black_rows) * lin.black_cols + c % lin.black_cols) * planes + p];
    };
    // Blacks by column (with DeltaH, every column of the area; else the
    // pattern's columns when there are several) and by row.
    const bool by_column = !lin.delta_h.empty() || lin.black_cols > 1;
    uint32_t by_row = 0;
    if (!lin.delta_v.empty()) {
        by_row = rows;
    } else if (!by_column && lin.black_rows > 1) {
        by_row = lin.black_rows;
    }
    if (by_row != 0) {
        bool all_zero = true;
        for (uint32_t r = 0; r < by_row && all_zero; ++r) {
            const double x = (by_column ? 0.0 : black(r, 0)) + (lin.delta_v.empty() ? 0.0 : lin.delta_v[r]);
            all_zero = x == 0.0;
        }
        if (all_zero) by_row = 0;
    }

    float* dst_plane = out.plane(p);
    constexpr float kUnit = 1.0f / 65535.0f;

    if (!by_column && by_row == 0) {
        std::vector<float> value(65536);
        for (uint32_t x = 0; x < 65536; ++x) {
            const double y = std::clamp((level(x) - black(0, 0)) * scale, 0.0, 1.0);
            value[x] = float(round_to_int(y * 65535.0)) * kUnit;
        }
        for_row_blocks(rows, threads, [&](uint32_t r) {
            float* dst = dst_plane + r * size_t(cols);
            for (uint32_t c = 0; c < cols; ++c) dst[c] = value[raw(a[0] + r, a[1] + c)];
        });
        return;
    }

    constexpr double kFixed = 65535.0 * 256.0;
    std::vector<int32_t> value(65536);
    for (uint32_t x = 0; x < 65536; ++x) value[x] = round_to_int(level(x) * scale * kFixed);
    // The blacks of every column of a row of each phase of the pattern
    // (none when they do not vary by column).
    const uint32_t black_cols = !lin.delta_h.empty() ? cols : (by_column ? lin.black_cols : 0);
    std::vector<int32_t> column_black(black_cols ? size_t(lin.black_rows) * cols : 0);
    for (uint32_t r = 0; r < lin.black_rows && black_cols; ++r) {
        for (uint32_t c = 0; c < black_cols; ++c) {
            const double x = black(r, c) + (lin.delta_h.empty() ? 0.0 : lin.delta_h[c]);
            const int32_t b = round_to_int(x * scale * kFixed);
            for (uint32_t k = c; k < cols; k += black_cols) column_black[size_t(r) * cols + k] = b;
        }
    }
    std::vector<int32_t> row_black(by_row);
    for (uint32_t r = 0; r < by_row; ++r) {
        const double x = (by_column ? 0.0 : black(r, 0)) + (lin.delta_v.empty() ? 0.0 : lin.delta_v[r]);
        row_black[r] = round_to_int(x * scale * kFixed);
    }
    for_row_blocks(rows, threads, [&](uint32_t r) {
        // 128: the rounding of the shift by 8 bits.
        const int32_t b1 = (by_row ? row_black[r % by_row] : 0) - 128;
        float* dst = dst_plane + r * size_t(cols);
        if (black_cols) {
            const int32_t* b2 = column_black.data() + size_t(r % lin.black_rows) * cols;
            for (uint32_t c = 0; c < cols; ++c) {
                const int32_t x = value[raw(a[0] + r, a[1] + c)] - b1 - b2[c];
                dst[c] = float(std::clamp(x >> 8, 0, 65535)) * kUnit;
            }
        } else {
            for (uint32_t c = 0; c < cols; ++c) {
                const int32_t x = value[raw(a[0] + r, a[1] + c)] - b1;
                dst[c] = float(std::clamp(x >> 8, 0, 65535)) * kUnit;
            }
        }
    });
}

}  // namespace

Image linearize(const Image& stage1, const Linearization& file_lin, const Context& context) {
    // OpcodeList1 may have trimmed stage 1 (TrimBounds). The ActiveArea is
    // then read in the trimmed image's coordinates, as the reference reader
    // reads it (absent, it is the trimmed image whole), and cut to the part
    // of it the image holds: the part that reader fills.
    Linearization lin = file_lin;
    auto& a = lin.area;
    a[2] = std::min(a[2], stage1.rows);
    a[3] = std::min(a[3], stage1.cols);
    if (a[0] >= a[2] || a[1] >= a[3]) throw std::runtime_error(linearize_msg::kBadArea);
    Image out(a[2] - a[0], a[3] - a[1], stage1.planes);
    for (uint32_t p = 0; p < stage1.planes; ++p) {
        const float* plane = stage1.plane(p);
        const size_t cols = stage1.cols;
        auto raw = [plane, cols](uint32_t r, uint32_t c) {
            return uint32_t(std::clamp(plane[r * cols + c], 0.0f, 1.0f) * 65535.0f + 0.5f);
        };
        linearize_plane(raw, stage1.planes, lin, p, out, context.threads);
    }
    return out;
}

Image linearize(const uint16_t* stage1, uint32_t width, uint32_t planes, const Linearization& lin,
                const Context& context) {
    const auto& a = lin.area;
    Image out(a[2] - a[0], a[3] - a[1], planes);
    for (uint32_t p = 0; p < planes; ++p) {
        const size_t pitch = size_t(width) * planes;
        auto raw = [stage1, pitch, planes, p](uint32_t r, uint32_t c) -> uint32_t {
            return stage1[r * pitch + size_t(c) * planes + p];
        };
        linearize_plane(raw, planes, lin, p, out, context.threads);
    }
    return out;
}

}  // namespace dng::develop
