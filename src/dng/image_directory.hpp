// What an image directory beside the raw image (a preview, a semantic mask)
// says of its pixels: their size and coding, and the pieces they are stored in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "dng/ifd.hpp"
#include "dng/pieces.hpp"
#include "dng/reader.hpp"

namespace dng {

struct ImageDirectoryInfo {
    size_t directory = 0;  // index in the directories it was found in
    uint32_t width = 0, height = 0;
    uint32_t compression = 1;
    uint32_t photometric = 0;  // 0 when the tag is absent
    uint32_t samples_per_pixel = 1;
    uint32_t bits_per_sample = 1;  // the first value
    bool tiled = false;
    uint64_t data_bytes = 0;  // the strips' or tiles' byte counts added up
    // The cell of the grid each piece is decoded into: the tile, or a strip
    // of RowsPerStrip rows (the whole image where the layout tags cannot be
    // read: decoding then fails on them).
    uint32_t piece_width = 0, piece_length = 0;
};

// The description of directory `directory`, `ifd`. Throws std::runtime_error
// for size or coding tags of a type that holds no such value, or cut off by
// the end of the file.
ImageDirectoryInfo read_image_directory(TiffReader& reader, const Ifd& ifd, size_t directory);

// One strip or tile of a directory's pixels, read whole, and the part of the
// image it holds.
struct DirectoryPiece {
    size_t index = 0;
    const uint8_t* bytes = nullptr;
    uint32_t count = 0;
    uint32_t x0 = 0, y0 = 0, width = 0, height = 0;
};

// Reads the strips or tiles of `ifd` one after another and hands each to
// `visit`, with the grid they lie on, whether they are tiles, and the
// budget of what the pieces may cost (their bytes are charged already).
// The grid is held to the image of `info` and `samples_per_pixel` samples a
// pixel, and each piece to the file, before it is read; a directory without
// strips or tiles throws `missing`.
using PieceVisit = std::function<void(const DirectoryPiece& piece, const TileGrid& grid,
                                      bool tiles, PieceBudget& budget)>;
void for_each_piece(TiffReader& reader, const Ifd& ifd, const ImageDirectoryInfo& info,
                    uint32_t samples_per_pixel, const std::string& missing,
                    const PieceVisit& visit);

// The first value of `tag` as an unsigned integer by its declared type (of
// the types the tag table gives the tag), or `absent` without the tag.
uint32_t uint_or(TiffReader& reader, const Ifd& ifd, uint16_t tag, uint32_t absent);

}  // namespace dng
