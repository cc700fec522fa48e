// The frame the opcodes share: the 16-bit grid a stage's samples stay on,
// the samples an area reaches, the row-at-a-time pass and the blocks a
// reader of 16-bit stages works in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "develop/image.hpp"
#include "develop/opcodes/apply.hpp"
#include "develop/opcodes/opcodes.hpp"

namespace dng::develop::opcodes {

// A 16-bit sample as the stages hold it, and back.
inline constexpr float kToUnit = 1.0f / 65535.0f;

// A sample as a 16-bit stage stores it: held to 0..1, scaled, 0.5 added
// in float and the fraction dropped (so a product a hair under a half, which
// the float sum carries over, rounds up). NaN (from NaN parameters in the
// list) counts as 0.
inline uint32_t to_16_bit(float v) {
    if (!(v > 0.0f)) return 0;
    return uint32_t(std::min(v, 1.0f) * 65535.0f + 0.5f);
}

// A sample as a 16-bit stage holds it after an opcode, rounded as to_16_bit
// rounds; unchanged in an image off the grid. Each opcode stores what it
// writes this way, so the samples it leaves alone, on the grid already, cost
// no pass.
inline float stored(float v, bool grid) { return grid ? float(to_16_bit(v)) * kToUnit : v; }

inline float pin(float v) { return std::clamp(v, -1.0f, 1.0f); }

// The rows or columns an area reaches: first, first + step, ... below end.
struct Span {
    uint32_t first = 0;
    uint32_t end = 0;
    uint32_t step = 1;
    uint32_t count() const { return first < end ? (end - first + step - 1) / step : 0; }
};

// The samples an area-based opcode touches in this image.
struct Samples {
    Span rows;
    Span cols;
    uint32_t plane_begin = 0;
    uint32_t plane_end = 0;
    bool empty() const { return rows.count() == 0 || cols.count() == 0 || plane_begin >= plane_end; }
};

Samples samples_of(const OpcodeArea& a, const Image& image);

// Every sample of every plane of the image.
Samples whole_image(const Image& image);

// How many samples samples_of would give for an image of `shape`, each
// row counted `per_row` more for its call.
uint64_t area_samples(const OpcodeArea& a, const OpcodeShape& shape, uint64_t per_row);

// Calls fn(sample, index of its column) for the area's samples of a row.
template <typename Fn>
void for_each_col(float* line, const Samples& s, Fn&& fn) {
    uint32_t k = 0;
    for (uint64_t c = s.cols.first; c < s.cols.end; c += s.cols.step, ++k) fn(line[c], k);
}

// Rows per task on the pool: large enough that a task's start costs nothing
// beside it, small enough that two threads share a 3000-row image evenly.
inline constexpr uint32_t kRowsPerBlock = 32;

// An opcode that changes each sample by its value and position alone, as a
// function applied to one row of one plane at a time: row(line, plane, row,
// index of the row in the area). A run of such opcodes goes over the image
// once, each row through all of them in the list's order, which leaves every
// sample as applying them one after another over the whole image would.
struct RowOp {
    Samples s;
    std::function<void(float* line, uint32_t plane, uint32_t row, uint32_t k)> row;
};

void apply_row_ops(Image& image, const std::vector<RowOp>& ops, const Context& context);

// A reader of 16-bit stages works on an image in blocks: its height (width)
// cut into as few blocks of at most 256 rows (columns) as it takes, all of
// the same size but the last: 250 for 4000. Two opcodes show the blocks:
// GainMap restarts its stepping along a row at each block's first column,
// and the warps read only near each block (see warp.cpp).
uint32_t block_size(uint32_t size);

// Sums and products of work figures that stop at UINT64_MAX.
inline uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

inline uint64_t saturating_mul(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Per-row cost of the row-at-a-time opcodes: the call and its set-up.
inline constexpr uint64_t kRowCall = 16;

}  // namespace dng::develop::opcodes
