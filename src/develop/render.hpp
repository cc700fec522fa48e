// The final render: stage 3 in camera colour to RGB in an output space,
// cropped, scaled and turned upright.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "develop/colour.hpp"
#include "develop/context.hpp"
#include "develop/image.hpp"
#include "develop/render_tone.hpp"

namespace dng::develop {

struct RenderOptions {
    std::string space = "srgb";  // srgb, rec2020, prophoto, display_p3, xyz
    bool look = false;      // the profile's look and tone curve, as the reference render
    bool transfer = false;  // the space's display transfer curve
    int bits = 0;           // 0: float; 8, 16: integers
    bool baseline_exposure = true;
    bool crop = true;    // DefaultCrop, with DefaultScale
    bool orient = true;  // Orientation
};

// The area of stage 3 the DefaultCrop keeps: top, left, rows, cols. The
// origin and size are rounded to whole pixels and the area is slid back
// inside the image where rounding pushed it out.
struct CropArea {
    uint32_t top = 0;
    uint32_t left = 0;
    uint32_t rows = 0;
    uint32_t cols = 0;
};
CropArea default_crop_area(const ColourInputs& inputs, uint32_t rows, uint32_t cols);

// Bounds on what the colour tags may make the render do.
// BaselineExposure (with the profile's offset) is held to +-kMaxExposure
// stops; a transform from camera to output with an entry beyond
// kMaxTransformEntry is refused (colour_msg::kNotFinite); a picture scaled
// up by DefaultScale has at most max(kScaledPixelsAlways,
// kScaledPixelsPerFileByte x the file's size) pixels.
inline constexpr double kMaxExposure = 64.0;
inline constexpr double kMaxTransformEntry = 1.0e30;
inline constexpr double kScaledPixelsAlways = double(1 << 22);
inline constexpr double kScaledPixelsPerFileByte = 16.0;

namespace colour_msg {
inline const std::string kNotFinite = "Colour tags give a colour transform that is not finite";
}  // namespace colour_msg

// The size of the final image before orientation: the crop times
// DefaultScale, rounded (rows, cols). Throws std::runtime_error "DefaultScale
// is out of range" for more than 16 times the crop either way, or a picture
// scaled up beyond the bound above.
std::array<uint32_t, 2> default_final_size(const ColourInputs& inputs, const CropArea& crop);

// The size (rows, cols) of the render of a stage 3 of rows x cols.
std::array<uint32_t, 2> final_size(uint32_t rows, uint32_t cols, const ColourInputs& inputs,
                                   const RenderOptions& options);

// The render written straight into `out`: final_size's rows x cols x 3
// samples, float for bits 0, else uint8_t or uint16_t clipped to 0..1 and
// rounded half up. It is planned once (render_plan.hpp), then run in blocks
// of rows on up to context.threads threads, each pixel in one pass from camera
// values to output samples. Throws std::invalid_argument for an unknown
// space or bits other than 0, 8, 16.
void render_into(const Image& stage3, const ColourInputs& inputs, const RenderOptions& options,
                 const Context& context, void* out);

}  // namespace dng::develop
