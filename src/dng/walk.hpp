// The parser's entry point.
#pragma once

#include <string>

#include "dng/dataset_tags.hpp"
#include "dng/dng_image.hpp"
#include "dng/options.hpp"
#include "dng/reader.hpp"

namespace dng {

// Reads the DNG file at `path` (used unchanged) and returns the complete
// record: IFD0 and its SubIFDs read, the raw image chosen among the SubIFDs,
// metadata taken and pixels loaded. Throws std::runtime_error with a fixed
// message on any failure; no partial record is ever returned.
DngImage parse_dng(const std::string& path);

// A parse under the given rules, with where the raw image was found.
struct ParsedDng {
    DngImage image;       // `raw` is empty when hooks.allocate took the pixels
    int raw_sub_ifd = -1;  // index in IFD0's SubIFDs, or -1 for IFD0 itself
    DatasetMetadata dataset;  // with options.dataset_metadata
};

ParsedDng parse_dng(TiffReader& reader, const ParseOptions& options, const PixelHooks& hooks = {});

}  // namespace dng
