// The final render as a plan: everything that can be worked out once per
// file (the matrices multiplied together, the tables in the form the pixel
// loop reads, the curves as dense tables, where each pixel lands), then run
// on blocks of rows, each pixel in one pass from camera values to output
// samples. The steps live in render_crop, render_colour, render_look,
// render_transfer and render_orient.
#pragma once

#include <cstdint>

#include "develop/colour.hpp"
#include "develop/image.hpp"
#include "develop/render.hpp"
#include "develop/render_colour.hpp"
#include "develop/render_crop.hpp"
#include "develop/render_look.hpp"
#include "develop/render_orient.hpp"
#include "develop/render_transfer.hpp"

namespace dng::develop::render {

struct RenderPlan {
    int bits = 0;
    bool mono = false;
    CropStep crop;
    ColourStep colour;
    LookStep look;
    TransferStep transfer;
    Placement place;
};

// Throws as render_into does.
RenderPlan plan_render(const Image& stage3, const ColourInputs& inputs,
                       const RenderOptions& options);

// The rows r0 .. r1 of the picture (before orientation) into `out`: `src`
// is stage 3, read in `area`, or the crop already resampled, read whole.
void run_rows(const RenderPlan& plan, const Image& src, const CropArea& area, uint32_t r0,
              uint32_t r1, void* out);

}  // namespace dng::develop::render
