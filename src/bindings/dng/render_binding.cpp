// The final render's private test hooks in dng._core: the render of a given
// stage 3 with the colour inputs of a file, and the colour transform a file
// asks for.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "develop/colour.hpp"
#include "develop/render.hpp"
#include "dng/parallel.hpp"
#include "bindings/dng/binding_helpers.hpp"

namespace py = pybind11;
namespace dd = dng::develop;
using dng_core::develop_context;

// Starts from the defaults of RenderOptions and overwrites just the fields whose keys appear in
// the dict, so a key left out keeps its default. An unknown key raises TypeError, so a misspelt
// option cannot pass unnoticed.
dd::RenderOptions dng_core::render_options(const py::dict& d) {
    dd::RenderOptions o;
    for (const auto& item : d) {
        const std::string key = py::str(item.first);
        const py::handle v = item.second;
        if (key == "space") {
            o.space = py::cast<std::string>(v);
        } else if (key == "look") {
            o.look = py::cast<bool>(v);
        } else if (key == "transfer") {
            o.transfer = py::cast<bool>(v);
        } else if (key == "bits") {
            // None is stored as 0, the value for which render_seconds counts four bytes per
            // channel. A plain 0 from Python is therefore accepted as well and means the same.
            o.bits = v.is_none() ? 0 : py::cast<int>(v);
        } else if (key == "baseline_exposure") {
            o.baseline_exposure = py::cast<bool>(v);
        } else if (key == "crop") {
            o.crop = py::cast<bool>(v);
        } else if (key == "orient") {
            o.orient = py::cast<bool>(v);
        } else {
            throw py::type_error("unknown render option: " + key);
        }
    }
    // render_seconds relies on this check: it divides bits by 8 to get the bytes per channel,
    // which gives 1 or 2 for the values let through.
    if (o.bits != 0 && o.bits != 8 && o.bits != 16) throw py::value_error("bits must be None, 8 or 16");
    return o;
}

namespace {

// Stage 3 from an (H, W) or (H, W, C) array, planes apart.
dd::Image stage3_of(const py::array_t<float, py::array::c_style | py::array::forcecast>& stage3,
                    const dd::Context& context) {
    // The rank has to be checked before the shape is read, as shape(1) and shape(2) are meaningful
    // for these two ranks only. The argument type has already forced float32 in C order, which the
    // plain index arithmetic below depends on.
    if (stage3.ndim() != 2 && stage3.ndim() != 3) {
        throw py::value_error("stage 3 must be (H, W) or (H, W, C)");
    }
    const uint32_t rows = uint32_t(stage3.shape(0)), cols = uint32_t(stage3.shape(1));
    const uint32_t planes = stage3.ndim() == 3 ? uint32_t(stage3.shape(2)) : 1;
    dd::Image image(rows, cols, planes);
    const float* in = stage3.data();
    // The workers use only the raw pointer taken above and the new image, no Python object, so the
    // GIL can be released. The guard takes it back when the function returns.
    py::gil_scoped_release unlocked;
    // Each row writes its own range of every plane, so rows need no locking. In a 2 x 3 image of 3
    // planes, row 1, column 2, plane 1 is read from in[9 + 7] and written to plane(1)[3 + 2].
    dng::parallel_for(0, rows, context.threads, [&](size_t r) {
        const float* src = in + r * cols * planes;
        for (uint32_t p = 0; p < planes; ++p) {
            float* dst = image.plane(p) + r * cols;
            for (uint32_t c = 0; c < cols; ++c) dst[c] = src[size_t(c) * planes + p];
        }
    });
    return image;
}

py::array render(const py::array_t<float, py::array::c_style | py::array::forcecast>& stage3,
                 const py::object& source, const py::dict& options, std::optional<int> threads) {
    // The options and colour inputs are converted before the stage 3 copy, so a bad option raises
    // before the large allocation.
    const dd::Context context = develop_context(threads);
    const dd::RenderOptions o = dng_core::render_options(options);
    const dng::ColourInputs inputs = dng_core::colour_inputs_of(source);
    const dd::Image image = stage3_of(stage3, context);
    return dng_core::render_array(image, inputs, o, context);
}

// The best time in seconds of `runs` renders of a stage 3 already in planes:
// what the benchmark reports, without the hook's conversions.
double render_seconds(const py::array_t<float, py::array::c_style | py::array::forcecast>& stage3,
                      const py::object& source, const py::dict& options, int runs,
                      std::optional<int> threads) {
    const dd::Context context = develop_context(threads);
    const dd::RenderOptions o = dng_core::render_options(options);
    const dng::ColourInputs inputs = dng_core::colour_inputs_of(source);
    const dd::Image image = stage3_of(stage3, context);
    const std::array<uint32_t, 2> size = dd::final_size(image.rows, image.cols, inputs, o);
    // Three channels per pixel, of 4 bytes for bits 0, 1 for 8 and 2 for 16: a 100 x 200 result at
    // 16 bits takes 120000 bytes. The cast on the first factor keeps the product in size_t.
    const size_t bytes = size_t(size[0]) * size[1] * 3 * (o.bits == 0 ? 4 : o.bits / 8);
    std::unique_ptr<uint8_t[]> out(new uint8_t[bytes]);
    // Larger than any real timing, so the first run replaces it; with runs at 0 or below it is
    // returned as it is.
    double best = 1e30;
    py::gil_scoped_release unlocked;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        dd::render_into(image, inputs, o, context, out.get());
        const std::chrono::duration<double> t = std::chrono::steady_clock::now() - t0;
        // The minimum is kept rather than a mean, because other load on the machine can only
        // lengthen a run.
        best = std::min(best, t.count());
    }
    return best;
}

py::list matrix_list(const dd::Matrix3& m) {
    py::list rows;
    for (int r = 0; r < 3; ++r) rows.append(py::make_tuple(m[r * 3], m[r * 3 + 1], m[r * 3 + 2]));
    return rows;
}

// The colour transform of a file for its own white balance, or for the
// given white.
py::dict camera_colour(const py::object& source, std::optional<std::pair<double, double>> white) {
    const dng::ColourInputs inputs = dng_core::colour_inputs_of(source);
    // A given white takes precedence; otherwise as_shot_white tries the file's neutral, then its
    // white xy, then D55.
    const dng::Xy xy = white ? dng::Xy{white->first, white->second} : dd::as_shot_white(inputs);
    const dd::CameraColour cc = dd::camera_colour(inputs, xy);
    py::dict d;
    d["white_xy"] = py::make_tuple(cc.white.x, cc.white.y);
    d["temperature"] = cc.temperature;
    // In the order of the file's illuminants, adding up to 1. With illuminants of 2850 K and 6500
    // K and a white of 4000 K they are about 0.488 and 0.512.
    d["weights"] = py::make_tuple(cc.weights[0], cc.weights[1], cc.weights[2]);
    d["camera_white"] = py::make_tuple(cc.camera_white[0], cc.camera_white[1], cc.camera_white[2]);
    d["camera_to_xyz_d50"] = matrix_list(cc.camera_to_pcs);
    d["orientation"] = inputs.orientation;
    // There is no image here to give a size, so a very large one is passed; halving the maximum
    // lets two such values be added within 32 bits.
    const dd::CropArea crop = dd::default_crop_area(inputs, UINT32_MAX / 2, UINT32_MAX / 2);
    d["crop"] = py::make_tuple(crop.top, crop.left, crop.rows, crop.cols);
    d["baseline_exposure"] = inputs.baseline_exposure + inputs.baseline_exposure_offset;
    return d;
}

}  // namespace

void bind_render(py::module_& m) {
    m.def("_render", &render, py::arg("stage3"), py::arg("source"), py::arg("options"),
          py::arg("threads") = py::none(),
          "Test hook: the final render of a float32 stage 3 (H, W[, C]) in 0..1 with the "
          "colour inputs of the DNG file at `source`.");
    m.def("_render_seconds", &render_seconds, py::arg("stage3"), py::arg("source"),
          py::arg("options"), py::arg("runs"), py::arg("threads") = py::none(),
          "Benchmark hook: the best time in seconds of `runs` renders, stage 3 in planes already.");
    m.def("_camera_colour", &camera_colour, py::arg("source"), py::arg("white_xy") = py::none(),
          "Test hook: the white, its temperature, the illuminant weights, the camera white and "
          "camera to XYZ D50 matrix of the file at `source`, for its white balance or white_xy.");
    m.def("_temperature", [](double x, double y) { return dd::temperature_of({x, y}); }, py::arg("x"), py::arg("y"),
          "Test hook: the correlated colour temperature of a chromaticity.");
}
