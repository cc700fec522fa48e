// The parser's record as Python values: the NumPy arrays and the dictionary
// entries that both extension modules (_dng and dng._core) return. Built as
// one static library that both link.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>

#include "dng/dng_image.hpp"

namespace record_dict {

namespace py = pybind11;

// A new (height, width) array, or (height, width, samples) when samples > 1,
// holding a copy of the first height x width x samples values.
py::array_t<uint16_t> make_uint16_array(const uint16_t* samples, uint32_t width, uint32_t height,
                                        uint16_t samples_per_pixel);

// A new 3 x 3 float32 array of nine row-major values.
py::array_t<float> make_float32_matrix(const std::array<float, 9>& values);

// Sets the 44 keys after "raw", in their order, from the record.
void add_record_fields(py::dict& result, const dng::DngImage& image);

}  // namespace record_dict
