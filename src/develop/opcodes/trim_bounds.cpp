// TrimBounds: the image cut to a rectangle.
#include <utility>

#include "develop/opcodes/families.hpp"

namespace dng::develop::opcodes {

// Keeps rows top to bottom - 1 and columns left to right - 1; the unsigned sizes rely on top <=
// bottom and left <= right.
bool apply(Image& image, const TrimBounds& t, const OpcodeStep& step) {
    if (t.bottom > int64_t(image.rows) || t.right > int64_t(image.cols)) malformed_opcode_list(opcode_name(step.op.id), step.op.offset);
    Image out(uint32_t(t.bottom - t.top), uint32_t(t.right - t.left), image.planes,
              image.on_16_bit_grid);
    for (uint32_t p = 0; p < image.planes; ++p) {
        for (uint32_t r = 0; r < out.rows; ++r) {
            const float* from = &image.at(p, r + uint32_t(t.top), uint32_t(t.left));
            std::copy(from, from + out.cols, &out.at(p, r, 0));
        }
    }
    // Replaced only after the last copy, since the rows are read from image.
    image = std::move(out);
    return true;
}

// Narrows shape to the cut size: rows 2 to 8 leave 6. A rectangle past the image counts as 0 and
// leaves shape unchanged.
uint64_t work(const TrimBounds& op, OpcodeShape& shape) {
    if (op.bottom > int64_t(shape.rows) || op.right > int64_t(shape.cols)) return 0;
    shape.rows = uint32_t(op.bottom - op.top);
    shape.cols = uint32_t(op.right - op.left);
    return traits_of<TrimBounds>().weight * uint64_t(shape.rows) * shape.cols * shape.planes;
}

}  // namespace dng::develop::opcodes
