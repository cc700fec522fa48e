// The bodies of the module functions and the NumPy array builders.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <string>

namespace dng_module {

namespace py = pybind11;

// A new (height, width) array, or (height, width, samples) when samples > 1,
// holding a copy of the first height x width x samples values.
py::array_t<uint16_t> make_uint16_array(const uint16_t* samples, uint32_t width, uint32_t height,
                                        uint16_t samples_per_pixel);

// A new 3 x 3 float32 array of nine row-major values.
py::array_t<float> make_float32_matrix(const std::array<float, 9>& values);

py::dict load_dng(const std::string& path);
py::array_t<uint16_t> load_dng_raw_only(const std::string& path);

}  // namespace dng_module
