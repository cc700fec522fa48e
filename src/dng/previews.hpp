// Preview images: the reduced-resolution copies (NewSubfileType bit 0) that a
// DNG carries beside its raw image, decoded to 8-bit RGB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/tile_decoders.hpp"
#include "dng/directories.hpp"
#include "dng/image_directory.hpp"
#include "dng/reader.hpp"

namespace dng {

struct PreviewInfo : ImageDirectoryInfo {
    uint32_t new_subfile_type = 1;
};

// The image directories flagged as reduced-resolution copies, in the order of
// `directories`. A directory whose size tags cannot be read is passed over.
std::vector<PreviewInfo> find_previews(TiffReader& reader,
                                       const std::vector<Directory>& directories);

// Refuses a preview that claims more than the file can hold, by the rules
// of the raw image: uncompressed, max(256 MiB, 64 x the file's size) bytes
// of RGB; JPEG and JPEG XL, max(16 Mi, k x the file's size) samples, and
// for each piece what its decoder holds and the 16-bit samples it is
// decoded to, bound as a raw image's tile is. Called before the pixels are
// allocated.
void require_preview_fits_file(const PreviewInfo& preview, uint64_t file_size);

// Decodes the preview into `out`, width x height x 3 bytes, zeroed by the
// caller: JPEG (Compression 7 or 34892, DCT-coded) and JPEG XL (52546)
// through the decoders given, uncompressed (1) RGB or grey directly; one
// sample to a pixel is repeated as grey. 8-bit samples only. Throws
// dng::UnsupportedError for what this build does not decode, a
// std::runtime_error for a damaged preview. Pieces the file does not list
// stay zero.
void decode_preview(TiffReader& reader, const Ifd& ifd, const PreviewInfo& preview,
                    const TileDecoders& decoders, uint8_t* out);

}  // namespace dng
