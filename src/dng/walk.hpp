// The parser's entry point.
#pragma once

#include <string>

#include "dng/dng_image.hpp"

namespace dng {

// Reads the DNG file at `path` (used unchanged) and returns the complete
// record: IFD0 and its SubIFDs read, the raw image chosen among the SubIFDs,
// metadata taken and pixels loaded. Throws std::runtime_error with a fixed
// message on any failure; no partial record is ever returned.
DngImage parse_dng(const std::string& path);

}  // namespace dng
