// The parser's entry point.
#pragma once

#include <string>

#include "dng/dataset_tags.hpp"
#include "dng/dng_image.hpp"
#include "dng/ifd.hpp"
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

// The directories of a DNG file without its pixels: the record with every
// tag taken (`raw` empty) and the raw image's directory, from which
// load_dng_pixels reads the pixels later. parse_dng is the two in a row, and
// fails with the same messages in the same order.
struct DngHeaders {
    ParsedDng parsed;
    Ifd ifd0;  // read once here: the development's colour tags come from it too
    Ifd raw_ifd;
};

DngHeaders parse_dng_headers(TiffReader& reader, const ParseOptions& options);
void load_dng_pixels(TiffReader& reader, DngHeaders& headers, const ParseOptions& options,
                     const PixelHooks& hooks = {});

}  // namespace dng
