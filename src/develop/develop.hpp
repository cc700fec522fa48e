// The development of a raw image, stage after stage: stage 1 as decoded,
// OpcodeList1, linearisation cut to the ActiveArea, OpcodeList2 (stage 2),
// demosaic, OpcodeList3 (stage 3), then the final render.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "develop/colour.hpp"
#include "develop/context.hpp"
#include "develop/demosaic.hpp"
#include "develop/image.hpp"
#include "develop/opcodes/opcodes.hpp"
#include "develop/render.hpp"
#include "dng/development_inputs.hpp"
#include "dng/options.hpp"
#include "dng/pixel_buffer.hpp"

namespace dng::develop {

// The stages of a development, in order: each works further on what the
// one before it made.
enum class Stage : uint8_t {
    raw = 1,          // the samples as decoded: what dng.load_raw returns
    linear = 2,       // OpcodeList1, linearised, cut to the ActiveArea, OpcodeList2
    demosaicked = 3,  // demosaicked (or 2 x 2 cells, or LinearRaw as it is), OpcodeList3
    picture = 4,      // the final render
};

struct DevelopOptions {
    Stage stage = Stage::demosaicked;
    DemosaicMethod demosaic = DemosaicMethod::bilinear;
    // Stages 3 and final: each 2 x 2 cell of stage 2 one pixel, in place of
    // the demosaic (bin_mosaic; bin_planes for LinearRaw), with OpcodeList3
    // and the crop at half size (scale_areas_to_half, ColourInputs halved).
    bool half = false;
    // The picture: how it is rendered.
    RenderOptions render;
    // The threads, the interrupt's poll and the memory of the large arrays.
    Context context;
};

struct Developed {
    Stage stage = Stage::raw;
    // Stage 1: the raw samples as dng.load_raw gives them, rows x cols x
    // samples, the samples of a pixel adjacent; empty when
    // context.raw_memory took them.
    PixelBuffer raw;
    uint32_t rows = 0, cols = 0, samples = 0;
    // Stages 2 and 3: the image, 0..1.
    Image image;
    bool interleaved = false;  // stage 3 went into context.interleaved_memory
    ColourInputs colour;  // the final stage's colour inputs
    // The final stage: the picture's size, and its samples where the
    // options gave no memory for them.
    uint32_t picture_rows = 0, picture_cols = 0;
    std::vector<uint8_t> picture;
    // The optional opcodes left out, e.g. "WarpFisheye (OpcodeList3)".
    std::vector<std::string> skipped_opcodes;
};

// Runs the stages up to options.stage on what `source` reads of its file
// (dng::FileDevelopmentSource for an opened file). Throws
// std::runtime_error for a damaged file, dng::UnsupportedError for what is
// not developed (a CFA other than 2 x 2 Bayer, a required opcode that is not
// applied).
Developed develop(DevelopmentSource& source, const DevelopOptions& options);

// An opcode list's areas (MapTable, MapPolynomial, GainMap and the per-row
// and per-column opcodes) for an image of half the size: each edge halved
// and rounded half away from zero, the pitches kept; an area that comes to
// nothing reaches no sample (where an empty one in a file stands for the
// whole image). Opcodes placed in fractions of the image (the warps,
// FixVignetteRadial, a GainMap's points) need no change.
void scale_areas_to_half(std::vector<Opcode>& list);

namespace develop_msg {
inline const std::string kUnsupportedPhotometric =
    "Unsupported PhotometricInterpretation for development: ";
}  // namespace develop_msg

}  // namespace dng::develop
