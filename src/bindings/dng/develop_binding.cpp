// dng._core's development: the stages of dng.develop, run with the
// interpreter lock released, and the demosaic alone for tests and benchmarks.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "develop/demosaic.hpp"
#include "develop/develop.hpp"
#include "dng/parallel.hpp"
#include "dng/development_tags.hpp"
#include "bindings/dng/array_memory.hpp"
#include "bindings/dng/binding_helpers.hpp"

namespace py = pybind11;
using namespace dng::develop;
using dng_core::develop_context;

namespace {

// dng.develop's stage (checked by the package already): 1, 2, 3 or "final".
Stage stage_of(const py::object& stage) {
    if (py::isinstance<py::str>(stage)) {
        if (stage.cast<std::string>() == "final") return Stage::picture;
    } else if (py::isinstance<py::int_>(stage) && !py::isinstance<py::bool_>(stage)) {
        const int n = stage.cast<int>();
        if (n >= 1 && n <= 3) return Stage(n);
    }
    throw py::value_error("stage must be 1, 2, 3 or 'final', not " +
                          py::repr(stage).cast<std::string>());
}

// A stage's planes as a float32 array: (H, W) for one plane, else (H, W, C)
// with the samples of a pixel adjacent.
py::array_t<float> planes_array(const Image& image, const Context& context) {
    dng_core::LargeArrayMemory memory;
    py::array_t<float> array =
        image.planes == 1
            ? py::array_t<float>({size_t(image.rows), size_t(image.cols)})
            : py::array_t<float>({size_t(image.rows), size_t(image.cols), size_t(image.planes)});
    float* out = array.mutable_data();
    py::gil_scoped_release unlocked;
    const size_t cols = image.cols, planes = image.planes;
    dng::parallel_for(0, image.rows, context.threads, [&](size_t r) {
        float* dst = out + r * cols * planes;
        for (size_t p = 0; p < planes; ++p) {
            const float* src = image.plane(uint32_t(p)) + r * cols;
            for (size_t c = 0; c < cols; ++c) dst[c * planes + p] = src[c];
        }
    });
    return array;
}

// Stage 1 from the record's buffer: an image of no samples, which the
// hooks never allocated.
py::array_t<uint16_t> raw_array(const Developed& d) {
    dng_core::LargeArrayMemory memory;
    py::array_t<uint16_t> array =
        d.samples == 1
            ? py::array_t<uint16_t>({size_t(d.rows), size_t(d.cols)})
            : py::array_t<uint16_t>({size_t(d.rows), size_t(d.cols), size_t(d.samples)});
    if (!d.raw.empty()) std::memcpy(array.mutable_data(), d.raw.data(), d.raw.size() * 2);
    return array;
}

}  // namespace

namespace {

// The final picture's array, rows x cols x 3 of uint8, uint16 or float32 as
// `bits` says, its memory from the NumPy handler and not cleared: the render
// writes every sample.
py::array picture_array(uint32_t rows, uint32_t cols, int bits) {
    const std::vector<py::ssize_t> shape{py::ssize_t(rows), py::ssize_t(cols), 3};
    dng_core::LargeArrayMemory memory;
    if (bits == 8) return py::array_t<uint8_t>(shape);
    if (bits == 16) return py::array_t<uint16_t>(shape);
    return py::array_t<float>(shape);
}

}  // namespace

py::array dng_core::render_array(const Image& stage3, const dng::ColourInputs& colour,
                                 const RenderOptions& options, const Context& context) {
    const std::array<uint32_t, 2> size = final_size(stage3.rows, stage3.cols, colour, options);
    py::array out = picture_array(size[0], size[1], options.bits);
    void* dst = out.mutable_data();
    py::gil_scoped_release unlocked;
    render_into(stage3, colour, options, context, dst);
    return out;
}

py::tuple dng_core::develop_file(dng::TiffReader& reader, const dng::DngHeaders& headers,
                                 py::object stage, const std::string& method, bool half,
                                 const py::dict& render, std::optional<int> threads) {
    DevelopOptions options;
    options.render = dng_core::render_options(render);
    options.stage = stage_of(stage);
    try {
        options.demosaic = demosaic_method(method);
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
    options.context = develop_context(threads);
    options.half = half;
    // Stage 1 is decoded straight into its array, and stage 3 made there
    // where nothing works on it after the demosaic; at every stage the main
    // thread looks for signals while the pixels are decoded and between the
    // steps after.
    py::object raw;
    dng::PixelHooks hooks = dng_core::raw_array_hooks(raw);
    options.context.raw_memory = std::move(hooks.allocate);
    options.context.poll = std::move(hooks.poll);
    py::object stage3;
    if (options.stage == Stage::demosaicked) {
        options.context.interleaved_memory = [&stage3](uint32_t rows, uint32_t cols,
                                                       uint32_t planes) {
            return static_cast<float*>(dng_core::array_memory(stage3, [&] {
                dng_core::LargeArrayMemory memory;
                return py::array_t<float>({size_t(rows), size_t(cols), size_t(planes)});
            }));
        };
    }
    // The picture is rendered straight into its array.
    py::object picture;
    options.context.picture_memory = [&picture, bits = options.render.bits](uint32_t rows,
                                                                            uint32_t cols) {
        return dng_core::array_memory(picture, [&] { return picture_array(rows, cols, bits); });
    };
    Developed developed;
    dng_core::run_without_lock([&] {
        dng::FileDevelopmentSource source(reader, headers);
        developed = develop(source, options);
    });
    py::object image;
    if (developed.stage == Stage::raw) {
        image = raw ? raw : raw_array(developed);
    } else if (developed.interleaved) {
        image = stage3;
    } else if (developed.stage == Stage::picture) {
        image = picture;
    } else {
        image = planes_array(developed.image, options.context);
    }
    py::tuple skipped(developed.skipped_opcodes.size());
    for (size_t i = 0; i < developed.skipped_opcodes.size(); ++i) {
        skipped[i] = py::str(developed.skipped_opcodes[i]);
    }
    return py::make_tuple(image, skipped);
}

namespace {

// The demosaic alone: a (H, W) float32 mosaic in 0..1, its 2 x 2 CFAPattern
// (colour codes, row by row) and a method; (H, W, 3) float32. `on_grid`:
// the mosaic holds 16-bit values, and so does the result.
py::array_t<float> demosaic_array(py::array_t<float, py::array::c_style | py::array::forcecast> mosaic,
                                  std::vector<uint8_t> cfa, const std::string& method,
                                  bool on_grid, std::optional<int> threads) {
    if (mosaic.ndim() != 2) throw py::value_error("the mosaic must be (H, W)");
    const BayerPattern pattern = bayer_pattern(2, 2, cfa, 1);
    DemosaicMethod m;
    try {
        m = demosaic_method(method);
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
    const Context context = develop_context(threads);
    Image in(uint32_t(mosaic.shape(0)), uint32_t(mosaic.shape(1)), 1, on_grid);
    std::memcpy(in.samples.data(), mosaic.data(), in.samples.size() * sizeof(float));
    Image out;
    {
        py::gil_scoped_release unlocked;
        out = demosaic(in, pattern, m, context);
    }
    return planes_array(out, context);
}

}  // namespace

void bind_develop(py::module_& m) {
    m.def("_demosaic", &demosaic_array, py::arg("mosaic"), py::arg("cfa"), py::arg("method"),
          py::arg("on_grid"), py::arg("threads"),
          "Demosaic a float32 (H, W) mosaic with a 2 x 2 CFAPattern to (H, W, 3).");
}
