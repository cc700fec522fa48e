// Where a decoder writes one tile or strip: a window into the raw image.
#pragma once

#include <cstdint>

namespace dng {

// The part of the image that one piece covers, clipped at the image's right
// and bottom edges. Sample k of the piece's pixel (x, y), for x < width and
// y < height, goes to origin[y * row_stride + x * samples + k]. Pixels of the
// piece outside the window are decoded and dropped.
struct SampleWindow {
    uint16_t* origin = nullptr;
    uint64_t row_stride = 0;  // samples from one image row to the next
    uint32_t width = 0;       // pixels of the piece that land in the image
    uint32_t height = 0;
    uint32_t samples = 1;     // samples per pixel of the image
};

}  // namespace dng
