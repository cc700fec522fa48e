// The bodies of the _dng module functions.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace dng_module {

namespace py = pybind11;

// Python's own words for a path with a NUL byte in it (open() says the same).
constexpr const char* kEmbeddedNull = "embedded null byte";

py::dict load_dng(const std::string& path);
py::array_t<uint16_t> load_dng_raw_only(const std::string& path);

}  // namespace dng_module
