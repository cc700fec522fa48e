#include "develop/develop.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/errors.hpp"
#include "develop/linearize.hpp"
#include "develop/opcodes/apply.hpp"
#include "develop/opcodes/opcodes.hpp"
#include "dng/parallel.hpp"
#include "dng/tag_table.hpp"

namespace dng::develop {
namespace {

// --- Opcode lists -----------------------------------------------------------

std::vector<Opcode> parse_list(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return {};
    return parse_opcode_list(bytes.data(), bytes.size());
}

// Applies one opcode list; the optional opcodes left out are added to
// `skipped`.
void apply_opcodes(Image& image, const std::vector<Opcode>& list, int list_number,
                   const Context& context, std::vector<std::string>& skipped) {
    if (list.empty()) return;
    OpcodeReport report;
    apply_opcode_list(image, list, list_number, context, report);
    skipped.insert(skipped.end(), report.skipped.begin(), report.skipped.end());
}

// The work of the lists the stages up to `stage` apply, on the sizes the
// images will have: stage 1's, the ActiveArea's part of what OpcodeList1
// leaves, and stage 3's planes.
uint64_t opcode_work(const std::array<std::vector<Opcode>, 3>& lists, const DngImage& image,
                     const Linearization& lin, Stage stage, uint32_t stage3_planes, bool half) {
    OpcodeShape shape{image.height, image.width, std::max<uint32_t>(1, image.samples_per_pixel)};
    uint64_t work = opcode_list_work(lists[0], shape);
    const auto& a = lin.area;
    shape.rows = a[0] < std::min(a[2], shape.rows) ? std::min(a[2], shape.rows) - a[0] : 0;
    shape.cols = a[1] < std::min(a[3], shape.cols) ? std::min(a[3], shape.cols) - a[1] : 0;
    const uint64_t list2 = opcode_list_work(lists[1], shape);
    work = work > UINT64_MAX - list2 ? UINT64_MAX : work + list2;
    if (stage >= Stage::demosaicked) {
        shape.planes = stage3_planes;
        if (half) {
            const std::array<uint32_t, 2> size = half_size(shape.rows, shape.cols);
            shape.rows = size[0];
            shape.cols = size[1];
        }
        const uint64_t list3 = opcode_list_work(lists[2], shape);
        work = work > UINT64_MAX - list3 ? UINT64_MAX : work + list3;
    }
    return work;
}

// The crop of a stage 3 at half size: its origin and size halved (the
// render rounds them); DefaultScale keeps its meaning, a ratio.
void halve_crop(ColourInputs& colour) {
    for (int i = 0; i < 2; ++i) {
        colour.crop_origin[i] *= 0.5;
        colour.crop_size[i] *= 0.5;
    }
}

// --- Stages -----------------------------------------------------------------

// Stage 1 as float planes: the 16-bit samples over 65535.
Image stage1_image(const DngImage& image, const Context& context) {
    const uint32_t planes = std::max<uint32_t>(1, image.samples_per_pixel);
    Image out(image.height, image.width, planes);
    const uint16_t* raw = image.raw.data();
    parallel_for(0, image.height, context.threads, [&](size_t r) {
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

// Whether the parameters of an opcode have an OpcodeArea.
template <typename T, typename = void>
struct HasArea : std::false_type {};
template <typename T>
struct HasArea<T, std::void_t<decltype(std::declval<T&>().area)>> : std::true_type {};

// An edge of an area at half size: halved, rounded half away from zero.
int32_t half_edge(int32_t v) {
    return int32_t(v >= 0 ? (int64_t(v) + 1) / 2 : -((-int64_t(v) + 1) / 2));
}

void scale_area(OpcodeArea& a) {
    if (a.empty()) return;  // the whole image, at any size
    a.top = half_edge(a.top);
    a.left = half_edge(a.left);
    a.bottom = half_edge(a.bottom);
    a.right = half_edge(a.right);
    if (a.empty()) {  // a row or column that halves to none: reaches nothing
        a.top = a.left = INT32_MAX - 1;
        a.bottom = a.right = INT32_MAX;
    }
}

}  // namespace

void scale_areas_to_half(std::vector<Opcode>& list) {
    for (Opcode& op : list) {
        std::visit(
            [](auto& p) {
                if constexpr (HasArea<std::decay_t<decltype(p)>>::value) scale_area(p.area);
            },
            op.parameters);
    }
}

namespace {

// The final picture of `stage3`, into the options' memory or the result's.
void render_picture(const Image& stage3, const DevelopOptions& options, Developed& out) {
    const std::array<uint32_t, 2> size =
        final_size(stage3.rows, stage3.cols, out.colour, options.render);
    out.picture_rows = size[0];
    out.picture_cols = size[1];
    void* memory = nullptr;
    if (options.context.picture_memory) {
        memory = options.context.picture_memory(size[0], size[1]);
    } else {
        const size_t bytes_per_sample =
            options.render.bits == 8 ? 1 : options.render.bits == 16 ? 2 : 4;
        out.picture.resize(size_t(size[0]) * size[1] * 3 * bytes_per_sample);
        memory = out.picture.data();
    }
    render_into(stage3, out.colour, options.render, options.context, memory);
}

}  // namespace

Developed develop(DevelopmentSource& source, const DevelopOptions& options) {
    DngImage& image = source.image();
    const uint16_t photometric = image.photometric_interpretation;
    const bool half = options.half && options.stage >= Stage::demosaicked;
    if (options.stage > Stage::raw && photometric != kCfa && photometric != kLinearRaw) {
        throw UnsupportedError(develop_msg::kUnsupportedPhotometric + std::to_string(photometric));
    }
    // The pattern is checked before the pixels are read.
    BayerPattern pattern;
    if (options.stage > Stage::linear && photometric == kCfa) {
        pattern = bayer_pattern(image.cfa_repeat_rows, image.cfa_repeat_cols, image.cfa_pattern,
                                image.cfa_layout);
    }
    Linearization lin;
    if (options.stage > Stage::raw) lin = source.linearization();
    Developed out;
    // The colour tags are read, and refused, before the pixels are decoded.
    if (options.stage == Stage::picture) out.colour = source.colour_inputs();
    // So are the opcode lists, and what they would cost.
    std::array<std::vector<Opcode>, 3> lists;
    if (options.stage > Stage::raw) {
        lists[0] = parse_list(image.opcode_list_1);
        lists[1] = parse_list(image.opcode_list_2);
        if (options.stage >= Stage::demosaicked) lists[2] = parse_list(image.opcode_list_3);
        const uint32_t stage3_planes =
            photometric == kCfa ? 3 : std::max<uint32_t>(1, image.samples_per_pixel);
        require_opcode_work_fits_file(
            opcode_work(lists, image, lin, options.stage, stage3_planes, half), source.file_size());
    }
    // Stage 1 into the caller's memory; past it, into the record's buffer.
    source.load_pixels(pixel_hooks(options.context, options.stage == Stage::raw),
                       options.context.threads);

    out.stage = options.stage;
    if (options.stage == Stage::raw) {
        out.rows = image.height;
        out.cols = image.width;
        out.samples = std::max<uint32_t>(1, image.samples_per_pixel);
        out.raw = std::move(image.raw);
        return out;
    }

    // Between the stages' steps, as between the pieces, an interrupt stops
    // the development.
    poll_interrupt(options.context);
    Image stage;
    if (lists[0].empty()) {
        // Nothing works on stage 1: it is linearised as read.
        stage = linearize(image.raw.data(), image.width, std::max<uint32_t>(1, image.samples_per_pixel),
                          lin, options.context);
        image.raw = PixelBuffer();
    } else {
        stage = stage1_image(image, options.context);
        image.raw = PixelBuffer();  // stage 1 is held as floats from here on
        apply_opcodes(stage, lists[0], 1, options.context, out.skipped_opcodes);
        stage = linearize(stage, lin, options.context);
    }
    poll_interrupt(options.context);
    apply_opcodes(stage, lists[1], 2, options.context, out.skipped_opcodes);
    if (options.stage >= Stage::demosaicked) {
        poll_interrupt(options.context);
        if (half) {
            scale_areas_to_half(lists[2]);
            if (options.stage == Stage::picture) halve_crop(out.colour);
        }
        // Straight into the caller's memory where nothing follows.
        const bool direct = options.stage == Stage::demosaicked && photometric == kCfa && lists[2].empty() &&
                            options.context.interleaved_memory;
        if (photometric == kCfa && direct) {
            const std::array<uint32_t, 2> size =
                half ? half_size(stage.rows, stage.cols) : std::array{stage.rows, stage.cols};
            float* dst = options.context.interleaved_memory(size[0], size[1], 3);
            if (half) {
                bin_mosaic(stage, pattern, options.context, nullptr, dst);
            } else {
                demosaic_interleaved(stage, pattern, options.demosaic, options.context, dst);
            }
            out.interleaved = true;
            return out;
        }
        if (photometric == kCfa && half) {
            const std::array<uint32_t, 2> size = half_size(stage.rows, stage.cols);
            Image binned(size[0], size[1], 3, stage.on_16_bit_grid);
            bin_mosaic(stage, pattern, options.context, &binned, nullptr);
            stage = std::move(binned);
        } else if (photometric == kCfa) {
            stage = demosaic(stage, pattern, options.demosaic, options.context);
        } else if (half) {
            stage = bin_planes(stage, options.context);
        }
        poll_interrupt(options.context);
        apply_opcodes(stage, lists[2], 3, options.context, out.skipped_opcodes);
    }
    if (options.stage == Stage::picture) {
        poll_interrupt(options.context);
        render_picture(stage, options, out);
    } else {
        out.image = std::move(stage);
    }
    return out;
}

}  // namespace dng::develop
