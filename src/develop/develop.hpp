// The development of a raw image, stage after stage: stage 1 as decoded,
// OpcodeList1, linearisation cut to the ActiveArea, OpcodeList2 (stage 2),
// demosaic, OpcodeList3 (stage 3), then the final render.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "develop/colour.hpp"
#include "develop/demosaic.hpp"
#include "develop/image.hpp"
#include "dng/options.hpp"
#include "dng/pixel_buffer.hpp"
#include "dng/reader.hpp"

namespace dng::develop {

inline constexpr int kFinalStage = 4;

struct DevelopOptions {
    int stage = 3;  // 1, 2, 3 or kFinalStage
    DemosaicMethod demosaic = DemosaicMethod::bilinear;
    unsigned threads = 1;  // as dng.load: pieces decoded and rows worked at once
    // Stage 1: where the samples are decoded (the caller's array); empty,
    // into Developed::raw.
    PixelHooks raw_hooks;
};

struct Developed {
    int stage = 0;
    // Stage 1: the raw samples as dng.load_raw gives them, rows x cols x
    // samples, the samples of a pixel adjacent; empty when raw_hooks took
    // them.
    PixelBuffer raw;
    uint32_t rows = 0, cols = 0, samples = 0;
    // Stages 2 and 3: the image, 0..1. For the final stage, stage 3, which
    // the caller renders with `colour` into memory of its own.
    Image image;
    ColourInputs colour;
    // The optional opcodes left out, e.g. "WarpFisheye (OpcodeList3)".
    std::vector<std::string> skipped_opcodes;
};

// Reads the file and runs the stages up to options.stage. Throws
// std::runtime_error for a damaged file, dng::UnsupportedError for what is
// not developed (a CFA other than 2 x 2 Bayer, a required opcode that is not
// applied).
Developed develop(TiffReader& reader, const DevelopOptions& options);

namespace develop_msg {
inline const std::string kUnsupportedPhotometric =
    "Unsupported PhotometricInterpretation for development: ";
}  // namespace develop_msg

}  // namespace dng::develop
