// The development of a raw image, stage after stage: stage 1 as decoded,
// OpcodeList1, linearisation cut to the ActiveArea, OpcodeList2 (stage 2),
// demosaic, OpcodeList3 (stage 3), then the final render.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "develop/colour.hpp"
#include "develop/demosaic.hpp"
#include "develop/image.hpp"
#include "develop/opcodes/opcodes.hpp"
#include "dng/options.hpp"
#include "dng/pixel_buffer.hpp"
#include "dng/reader.hpp"
#include "dng/walk.hpp"

namespace dng::develop {

inline constexpr int kFinalStage = 4;

struct DevelopOptions {
    int stage = 3;  // 1, 2, 3 or kFinalStage
    DemosaicMethod demosaic = DemosaicMethod::bilinear;
    unsigned threads = 1;  // as dng.load: pieces decoded and rows worked at once
    // Stages 3 and final: each 2 x 2 cell of stage 2 one pixel, in place of
    // the demosaic (bin_mosaic; bin_planes for LinearRaw), with OpcodeList3
    // and the crop at half size (scale_areas_to_half, ColourInputs halved).
    bool half = false;
    // Stage 3: memory for rows x cols x planes floats, a pixel's samples
    // adjacent. When set and nothing works on the image after the demosaic
    // (or the half-size cells), that step writes there and
    // Developed::interleaved says so; empty, or where OpcodeList3 follows,
    // the image is left in Developed::image.
    std::function<float*(uint32_t rows, uint32_t cols, uint32_t planes)> interleaved;
    // The pixel load's hooks: `poll` at every stage (an interrupt stops the
    // decoding between pieces); `allocate` at stage 1 only, where the
    // samples are decoded (the caller's array), else into Developed::raw.
    PixelHooks pixel_hooks;
};

struct Developed {
    int stage = 0;
    // Stage 1: the raw samples as dng.load_raw gives them, rows x cols x
    // samples, the samples of a pixel adjacent; empty when
    // pixel_hooks.allocate took them.
    PixelBuffer raw;
    uint32_t rows = 0, cols = 0, samples = 0;
    // Stages 2 and 3: the image, 0..1. For the final stage, stage 3, which
    // the caller renders with `colour` into memory of its own.
    Image image;
    bool interleaved = false;  // stage 3 went into options.interleaved's memory
    ColourInputs colour;
    // The optional opcodes left out, e.g. "WarpFisheye (OpcodeList3)".
    std::vector<std::string> skipped_opcodes;
};

// Reads the file and runs the stages up to options.stage. Throws
// std::runtime_error for a damaged file, dng::UnsupportedError for what is
// not developed (a CFA other than 2 x 2 Bayer, a required opcode that is not
// applied).
Developed develop(TiffReader& reader, const DevelopOptions& options);

// The same on a file whose directories are parsed already (a DngFile's):
// `headers` as parse_dng_headers gave them under ParseOptions::wide.
Developed develop(TiffReader& reader, DngHeaders headers, const DevelopOptions& options);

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
