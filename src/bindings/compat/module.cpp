// The _dng extension module: registration of the two functions.
#include "bindings/compat/binding.hpp"

namespace py = pybind11;

namespace {

constexpr const char* kModuleDoc = "DNG parser for corvel project (multi-vendor: DJI, Apple ProRAW)";

constexpr const char* kLoadDngDoc =
    "Parse a DNG file and return a dict of metadata + raw pixel array.\n"
    "\n"
    "Args:\n"
    "    path: Path to the .dng file.\n"
    "\n"
    "Returns:\n"
    "    dict with keys: raw (HxW uint16), width, height, bits_per_sample,\n"
    "    compression, cfa_pattern, black_level, white_level, color_matrix_1/2,\n"
    "    as_shot_neutral, active_area, noise_profile, exposure metadata, etc.";

constexpr const char* kLoadDngRawOnlyDoc =
    "Parse a DNG file and return only the raw pixel array.\n"
    "For CFA data: (H, W) uint16.\n"
    "For LinearRaw data: (H, W, C) uint16.";

}  // namespace

PYBIND11_MODULE(_dng, m) {
    m.doc() = kModuleDoc;
    m.def("load_dng", &dng_module::load_dng, py::arg("path"), kLoadDngDoc);
    m.def("load_dng_raw_only", &dng_module::load_dng_raw_only, py::arg("path"), kLoadDngRawOnlyDoc);
    m.attr("__version__") = "0.1.0";
}
