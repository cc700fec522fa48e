// The decoders of the lossy codings that the wide rules read: JPEG XL and
// DCT-coded JPEG tiles. The parser calls them through this table rather than
// linking them, so a build of the exact rules alone carries neither library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/sample_window.hpp"

namespace dng {

struct TileDecoders {
    // decode_jxl_tile (jxl/jxl.hpp); null where this build has no libjxl.
    void (*jpeg_xl)(const uint8_t* data, size_t size, uint32_t tile_width,
                    uint32_t tile_length, uint32_t samples, uint32_t bits_per_sample,
                    const SampleWindow& out, uint32_t white_level) = nullptr;
    // decode_jpeg_tile (jpeg/jpeg.hpp); null where this build has no libjpeg.
    void (*lossy_jpeg)(const uint8_t* data, size_t size, uint32_t tile_width,
                       uint32_t tile_length, uint32_t samples, const SampleWindow& out) = nullptr;
    // Why a decoder is missing, for the refusal of its format, e.g. "built
    // with DNG_WITH_JXL=OFF"; null where it is there or nothing says why.
    const char* jpeg_xl_left_out = nullptr;
    const char* lossy_jpeg_left_out = nullptr;
};

// The decoders this build was made with.
TileDecoders built_in_tile_decoders();

// The library behind each decoder and its version as the library reports
// it, e.g. "libjxl 0.7.0" or "libjpeg-turbo 2.1.5"; empty where this build
// has no such decoder.
std::string jpeg_xl_library();
std::string lossy_jpeg_library();

}  // namespace dng
