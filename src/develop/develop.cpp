#include "develop/develop.hpp"

#include <algorithm>
#include <stdexcept>

#include "common/errors.hpp"
#include "develop/linearize.hpp"
#include "develop/opcode_apply.hpp"
#include "develop/opcodes.hpp"
#include "dng/parallel.hpp"
#include "dng/walk.hpp"

namespace dng::develop {
namespace {

constexpr uint16_t kCfa = 32803;
constexpr uint16_t kLinearRaw = 34892;

// --- Opcode lists -----------------------------------------------------------

// Parses and applies one opcode list; the optional opcodes left out are
// added to `skipped`.
void apply_opcodes(Image& image, const std::vector<uint8_t>& list, int list_number,
                   unsigned threads, std::vector<std::string>& skipped) {
    if (list.empty()) return;
    OpcodeReport report;
    apply_opcode_list(image, parse_opcode_list(list.data(), list.size()), list_number, threads,
                      report);
    skipped.insert(skipped.end(), report.skipped.begin(), report.skipped.end());
}

// --- Stages -----------------------------------------------------------------

// Stage 1 as float planes: the 16-bit samples over 65535.
Image stage1_image(const DngImage& image, unsigned threads) {
    const uint32_t planes = std::max<uint32_t>(1, image.samples_per_pixel);
    Image out(image.height, image.width, planes);
    const uint16_t* raw = image.raw.data();
    parallel_for(0, image.height, threads, [&](size_t r) {
        const uint16_t* src = raw + r * size_t(image.width) * planes;
        for (uint32_t p = 0; p < planes; ++p) {
            float* dst = out.plane(p) + r * image.width;
            for (uint32_t c = 0; c < image.width; ++c) {
                dst[c] = float(src[size_t(c) * planes + p]) * (1.0f / 65535.0f);
            }
        }
    });
    return out;
}

}  // namespace

Developed develop(TiffReader& reader, const DevelopOptions& options) {
    const ParseOptions parse = ParseOptions::wide(options.threads);
    DngHeaders headers = parse_dng_headers(reader, parse);
    DngImage& image = headers.parsed.image;
    const uint16_t photometric = image.photometric_interpretation;
    if (options.stage > 1 && photometric != kCfa && photometric != kLinearRaw) {
        throw UnsupportedError(develop_msg::kUnsupportedPhotometric + std::to_string(photometric));
    }
    // The pattern is checked before the pixels are read.
    BayerPattern pattern;
    if (options.stage > 2 && photometric == kCfa) {
        pattern = bayer_pattern(image.cfa_repeat_rows, image.cfa_repeat_cols, image.cfa_pattern,
                                image.cfa_layout);
    }
    Linearization lin;
    if (options.stage > 1) lin = read_linearization(reader, headers);
    Developed out;
    // The colour tags are read, and refused, before the pixels are decoded.
    if (options.stage == kFinalStage) out.colour = read_colour_inputs(reader, headers);
    load_dng_pixels(reader, headers, parse);

    out.stage = options.stage;
    if (options.stage == 1) {
        out.rows = image.height;
        out.cols = image.width;
        out.samples = std::max<uint32_t>(1, image.samples_per_pixel);
        out.raw = std::move(image.raw);
        return out;
    }

    Image stage;
    if (image.opcode_list_1.empty()) {
        // Nothing works on stage 1: it is linearised as read.
        stage = linearize(image.raw.data(), image.width, std::max<uint32_t>(1, image.samples_per_pixel),
                          lin, options.threads);
        image.raw = PixelBuffer();
    } else {
        stage = stage1_image(image, options.threads);
        image.raw = PixelBuffer();  // stage 1 is held as floats from here on
        apply_opcodes(stage, image.opcode_list_1, 1, options.threads, out.skipped_opcodes);
        stage = linearize(stage, lin, options.threads);
    }
    apply_opcodes(stage, image.opcode_list_2, 2, options.threads, out.skipped_opcodes);
    if (options.stage >= 3) {
        if (photometric == kCfa) stage = demosaic(stage, pattern, options.demosaic, options.threads);
        apply_opcodes(stage, image.opcode_list_3, 3, options.threads, out.skipped_opcodes);
    }
    out.image = std::move(stage);
    return out;
}

}  // namespace dng::develop
