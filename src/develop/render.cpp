/*
 * Plans a render once from the image, its colour data and the options, then carries the plan out
 * over blocks of rows in parallel. Planning checks the options and plane count, then settles crop
 * and size, colour, look, transfer and orientation, with later steps drawing on earlier ones. The
 * size query uses the same crop and scale functions as the plan, so a buffer sized from it matches
 * the picture.
 */
#include "develop/render.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/errors.hpp"
#include "develop/output_space.hpp"
#include "develop/render_plan.hpp"
#include "dng/parallel.hpp"

namespace dng::develop {

namespace render {

RenderPlan plan_render(const Image& stage3, const ColourInputs& in, const RenderOptions& options) {
    const Space space = space_named(options.space);
    if (options.bits != 0 && options.bits != 8 && options.bits != 16) {
        throw std::invalid_argument("bits must be None, 8 or 16");
    }
    if (stage3.planes != 1 && stage3.planes != 3) {
        throw UnsupportedError("Colour of other than one or three planes is not supported");
    }
    if (stage3.planes != in.planes) throw std::invalid_argument("stage 3 has the wrong planes");

    RenderPlan p;
    p.bits = options.bits;
    p.mono = stage3.planes == 1;
    // Crop and scale first, as the colour of a pixel does not depend on its
    // neighbours: fewer pixels to colour.
    p.crop = plan_crop(in, stage3, options.crop);
    // Beyond 64 stops either way every sample is white (black) whatever
    // the exact figure; held there, 2^exposure stays a float.
    const double exposure = std::clamp(
        options.baseline_exposure ? in.baseline_exposure + in.baseline_exposure_offset : 0.0,
        -kMaxExposure, kMaxExposure);
    // Without the look the exposure goes into this matrix, 1 stop doubling its entries; with it,
    // into the look's ramp and tone curve. This comes before plan_look, which needs the weights
    // found here.
    p.colour = plan_colour(in, space, options.look, p.mono, stage3.on_16_bit_grid, exposure);
    if (options.look) {
        p.look = plan_look(in, p.colour.weights, p.mono, exposure);
        // After the camera matrix and the HueSatMap, before the exposure
        // ramp; positions over the whole stage 3 image.
        const CropArea area = p.crop.resample ? CropArea{0, 0, p.crop.rows, p.crop.cols}
                                              : p.crop.area;
        // The step keeps the raw map pointer, so `in` must outlive the plan.
        p.look.gain = plan_gain(in.gain_table_map.get(), exposure, stage3.rows, stage3.cols,
                                area.top, area.left, p.crop.cols);
    }
    p.transfer = plan_transfer(space, options.transfer, options.bits);
    p.place = placement(options.orient ? in.orientation : 1, p.crop.rows, p.crop.cols);
    return p;
}

}  // namespace render

std::array<uint32_t, 2> final_size(uint32_t rows, uint32_t cols, const ColourInputs& in,
                                   const RenderOptions& options) {
    if (options.crop) {
        const std::array<uint32_t, 2> size =
            default_final_size(in, default_crop_area(in, rows, cols));
        rows = size[0];
        cols = size[1];
    }
    const uint16_t orientation = options.orient ? in.orientation : 1;
    // Orientations 5 to 8 swap the axes: 4000 x 6000 becomes 6000 x 4000.
    if (orientation >= 5) std::swap(rows, cols);
    return {rows, cols};
}

void render_into(const Image& stage3, const ColourInputs& in, const RenderOptions& options,
                 const Context& context, void* out) {
    const render::RenderPlan plan = render::plan_render(stage3, in, options);
    // Declared outside the branch because src may point at it until the last block is done.
    Image scaled;
    const Image* src = &stage3;
    CropArea area = plan.crop.area;
    if (plan.crop.resample) {
        scaled = render::resample(stage3, area, plan.crop.rows, plan.crop.cols, context);
        src = &scaled;
        // The resampled image holds only the crop, so its origin is now 0, 0.
        area = {0, 0, plan.crop.rows, plan.crop.cols};
    }
    constexpr uint32_t kRowsPerBlock = 16;
    const uint32_t rows = plan.crop.rows;
    // Rounded up: 100 rows make 7 blocks, the last of rows 96 to 99; 0 rows make none.
    const size_t blocks = (rows + kRowsPerBlock - 1) / kRowsPerBlock;
    parallel_for(0, blocks, context.threads, [&](size_t block) {
        const uint32_t r0 = uint32_t(block * kRowsPerBlock);
        render::run_rows(plan, *src, area, r0, std::min(rows, r0 + kRowsPerBlock), out);
    });
}

}  // namespace dng::develop
