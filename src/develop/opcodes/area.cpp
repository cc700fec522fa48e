/*
 * Turns an opcode's area into the rows, columns and planes it reaches within an image, and runs
 * row functions over them in parallel. The cost estimate and the real pass clip through the same
 * span code, so both count the same samples.
 */
#include "develop/opcodes/area.hpp"

#include "dng/parallel.hpp"

namespace dng::develop::opcodes {

namespace {

// Clips from..to to the image while keeping the pitch counted from the unclipped edge: from -3
// with pitch 2 starts at 1, not 0. The pitch must not be 0. An area with nothing inside gives a
// span of count 0.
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

// The rows and columns of an area in an image of rows x cols.
void area_spans(const OpcodeArea& a, uint32_t rows, uint32_t cols, Span& row_span, Span& col_span) {
    // An empty area drops the pitches too, but the opcode's plane range still applies.
    if (a.empty()) {  // the whole image
        row_span = Span{0, rows, 1};
        col_span = Span{0, cols, 1};
    } else {
        row_span = span(a.top, a.bottom, a.row_pitch, rows);
        col_span = span(a.left, a.right, a.col_pitch, cols);
    }
}

}  // namespace

Samples samples_of(const OpcodeArea& a, const Image& image) {
    Samples s;
    area_spans(a, image.rows, image.cols, s.rows, s.cols);
    // A first plane past the image gives begin equal to end, so the result is empty; the 64-bit
    // sum below cannot wrap.
    s.plane_begin = std::min(a.plane, image.planes);
    s.plane_end = uint32_t(std::min<uint64_t>(uint64_t(a.plane) + a.planes, image.planes));
    return s;
}

Samples whole_image(const Image& image) {
    Samples s;
    s.rows = Span{0, image.rows, 1};
    s.cols = Span{0, image.cols, 1};
    s.plane_end = image.planes;
    return s;
}

uint64_t area_samples(const OpcodeArea& a, const OpcodeShape& shape, uint64_t per_row) {
    Span rows, cols;
    area_spans(a, shape.rows, shape.cols, rows, cols);
    const uint64_t planes =
        std::min<uint64_t>(uint64_t(a.plane) + a.planes, shape.planes) - std::min(a.plane, shape.planes);
    // A row costs its call as well as its samples.
    return uint64_t(rows.count()) * planes * (uint64_t(cols.count()) + per_row);
}

void apply_row_ops(Image& image, const std::vector<RowOp>& ops, const Context& context) {
    const uint32_t blocks = (image.rows + kRowsPerBlock - 1) / kRowsPerBlock;
    parallel_for(0, blocks, context.threads, [&](size_t b) {
        const uint64_t r0 = uint64_t(b) * kRowsPerBlock;
        const uint64_t r1 = std::min<uint64_t>(image.rows, r0 + kRowsPerBlock);
        for (const RowOp& op : ops) {
            if (op.s.empty()) continue;
            const Span& rows = op.s.rows;
            // The area's first row in this block.
            uint64_t row = rows.first;
            // Rounds up to the area's own phase: first 1, step 3 and r0 32 give row 34.
            if (row < r0) row += (r0 - row + rows.step - 1) / rows.step * rows.step;
            for (; row < std::min<uint64_t>(r1, rows.end); row += rows.step) {
                // Counted from the area's start, not the block's, so the index does not depend on
                // how rows are shared out.
                const uint32_t k = uint32_t((row - rows.first) / rows.step);
                for (uint32_t p = op.s.plane_begin; p < op.s.plane_end; ++p) {
                    op.row(image.plane(p) + row * image.cols, p, uint32_t(row), k);
                }
            }
        }
    });
}

// A size of 257 makes two blocks, of 129 and 128. Size 0 gives 1, so a loop stepping by the result
// still advances.
uint32_t block_size(uint32_t size) {
    const uint32_t count = (size + 255) / 256;
    return count ? (size + count - 1) / count : 1;
}

}  // namespace dng::develop::opcodes
