// The render's first step: the DefaultCrop, and the resample to
// DefaultScale where it changes the size.
#pragma once

#include <cstdint>

#include "develop/colour.hpp"
#include "develop/image.hpp"
#include "develop/render.hpp"

namespace dng::develop::render {

struct CropStep {
    CropArea area;          // of stage 3, read by the colour pass
    uint32_t rows = 0;      // of the picture before orientation
    uint32_t cols = 0;
    bool resample = false;  // the crop is resampled to rows x cols first
};

CropStep plan_crop(const ColourInputs& inputs, const Image& stage3, bool crop);

// The crop of stage 3 resampled to rows x cols, plane by plane (Catmull-Rom,
// widened by the reduction when the image shrinks).
Image resample(const Image& src, const CropArea& crop, uint32_t rows, uint32_t cols,
               const Context& context);

}  // namespace dng::develop::render
