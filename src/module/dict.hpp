// The record's fields as Python values, shared by the modules built on the
// parser.
#pragma once

#include <pybind11/pybind11.h>

#include "dng/dng_image.hpp"

namespace dng_module {

namespace py = pybind11;

// Sets the 44 keys after "raw", in their order, from the record.
void add_record_fields(py::dict& result, const dng::DngImage& image);

}  // namespace dng_module
