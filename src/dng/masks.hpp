// Semantic masks: the single-channel mattes (sky, skin, hair, ...) that a DNG
// keeps in image directories of NewSubfileType 0x10004 beside its raw
// image, as Apple ProRAW does; decoded to 8- or 16-bit samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codecs/tile_decoders.hpp"
#include "dng/directories.hpp"
#include "dng/image_directory.hpp"
#include "dng/reader.hpp"

namespace dng {

// NewSubfileType of a semantic mask (its PhotometricInterpretation is
// kSemanticMask).
constexpr uint32_t kSemanticMaskSubfileType = 0x10004;

// An XMP packet of a mask above this many bytes is not read (the reference
// reader passes over the same).
constexpr uint32_t kMaskXmpBytesMax = uint32_t{16} << 20;

struct MaskInfo : ImageDirectoryInfo {
    // SemanticName and SemanticInstanceID; nullopt when absent or unreadable
    // (or past the bound of what the text of all masks may cost).
    std::optional<std::string> name, instance_id;
    // MaskSubArea: top, left, and the width and height of the whole image the
    // mask is a part of; nullopt when absent, or when the mask does not lie
    // inside that image (the reference then reads it as absent too).
    std::optional<std::array<uint32_t, 4>> sub_area;
    // The directory's XMP packet (tag 700) as stored; nullopt when absent,
    // larger than kMaskXmpBytesMax, not inside the file, or past the bound of
    // what the text of all masks may cost: max(1 MiB, 4 x the file's size).
    std::optional<std::string> xmp;
};

// The semantic mask directories among IFD0 and its SubIFDs (at any depth;
// the chain after IFD0 is not read), in the order of `directories`. A
// directory whose size tags cannot be read is passed over. Reads no pixels,
// so a file cut off before them lists its masks.
std::vector<MaskInfo> find_masks(TiffReader& reader, const std::vector<Directory>& directories);

// Bytes a sample of the decoded mask: 1 for 8-bit masks, 2 for 16-bit.
inline uint32_t mask_sample_bytes(const MaskInfo& mask) {
    return mask.bits_per_sample > 8 ? 2 : 1;
}

// Refuses a mask that claims more than the file can hold, by the rules of
// the raw image (uncompressed and lossless JPEG: max(256 MiB, 64 x the
// file's size) bytes; lossy JPEG and JPEG XL: max(16 Mi, k x the file's
// size) samples), and a piece whose decoder and 16-bit samples need more
// memory than a raw image's tile may. Called before the pixels are
// allocated.
void require_mask_fits_file(const MaskInfo& mask, uint64_t file_size);

// Refuses, before anything is allocated for its pixels, a mask that
// decode_mask would refuse without reading them: its coding, samples and
// size (require_mask_fits_file).
void require_mask_decodable(TiffReader& reader, const Ifd& ifd, const MaskInfo& mask,
                            const TileDecoders& decoders);

// Decodes the mask into `out`, width x height samples of
// mask_sample_bytes(mask) bytes (native order), zeroed by the caller:
// uncompressed (1) 8- or 16-bit samples; Compression 7 as lossless JPEG, or,
// for a DCT-coded stream, as lossy JPEG (early ProRAW files mark lossy masks
// so); lossy JPEG (34892, 8-bit); JPEG XL (52546). One sample to a pixel
// only. Throws dng::UnsupportedError for what this build does not decode, a
// std::runtime_error for a damaged or cut-off mask. Pieces the file does not
// list stay zero.
void decode_mask(TiffReader& reader, const Ifd& ifd, const MaskInfo& mask,
                 const TileDecoders& decoders, uint8_t* out);

}  // namespace dng
