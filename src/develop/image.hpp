// The image a development stage works on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "develop/context.hpp"
#include "dng/pixel_buffer.hpp"

namespace dng::develop {

// Samples as float, one plane after another: sample (p, r, c) lies at
// samples[(p * rows + r) * cols + c]. Planes suit the opcodes, which each
// address a range of planes, and the demosaic, which fills one colour at a
// time.
//
// Integer raw images carry their values divided by 65535, so 1.0 is the top
// of the 16-bit range before linearisation and white after it. Such stages
// are held on the 16-bit grid between steps (`on_16_bit_grid`), as images
// of 16-bit samples would be; float raws are not.
struct Image {
    uint32_t rows = 0;
    uint32_t cols = 0;
    uint32_t planes = 0;
    // Memory the system hands out zeroed (on huge pages where large): a
    // stage's planes cost no pass of zeros before the pass that fills them,
    // which for 12 MP of three planes was most of a demosaic's time.
    std::vector<float, PixelAllocator<float>> samples;
    bool on_16_bit_grid = true;

    Image() = default;
    Image(uint32_t rows_, uint32_t cols_, uint32_t planes_, bool on_grid = true)
        : rows(rows_), cols(cols_), planes(planes_),
          samples(size_t(rows_) * cols_ * planes_), on_16_bit_grid(on_grid) {}

    size_t plane_size() const { return size_t(rows) * cols; }
    float* plane(uint32_t p) { return samples.data() + p * plane_size(); }
    const float* plane(uint32_t p) const { return samples.data() + p * plane_size(); }
    float& at(uint32_t p, uint32_t r, uint32_t c) { return plane(p)[size_t(r) * cols + c]; }
    float at(uint32_t p, uint32_t r, uint32_t c) const { return plane(p)[size_t(r) * cols + c]; }
};

// Rounds every sample to the nearest multiple of 1/65535 within [0, 1], as
// a stage stored in 16-bit samples holds it. Does nothing for an image off
// the grid (float raws).
void snap_to_16_bit_grid(Image& image, const Context& context);

}  // namespace dng::develop
