/*
 * Describes an image directory from its tags, and walks its strips or tiles, reading each into
 * memory for a callback. read_image_directory only gathers numbers and tolerates layout tags it
 * cannot read; for_each_piece takes the resulting size, builds the grid again and lets a failure
 * through to the caller. Both use uint_or to fetch single tags with a default.
 */
#include "dng/image_directory.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "dng/pieces.hpp"
#include "dng/tag_table.hpp"

namespace dng {

// Only a missing tag gives `absent`; one that is present with an unsuitable type or without values
// throws from typed::read_uint.
uint32_t uint_or(TiffReader& reader, const Ifd& ifd, uint16_t tag, uint32_t absent) {
    const IfdEntry* e = find_entry(ifd, tag);
    return e ? typed::read_uint(reader, *e, tag_types(tag)) : absent;
}

ImageDirectoryInfo read_image_directory(TiffReader& reader, const Ifd& ifd, size_t directory) {
    ImageDirectoryInfo info;
    info.directory = directory;
    info.width = uint_or(reader, ifd, kImageWidth, 0);
    info.height = uint_or(reader, ifd, kImageLength, 0);
    info.compression = uint_or(reader, ifd, kCompression, kUncompressed);
    info.photometric = uint_or(reader, ifd, kPhotometricInterpretation, 0);
    info.samples_per_pixel = uint_or(reader, ifd, kSamplesPerPixel, 1);
    info.bits_per_sample = uint_or(reader, ifd, kBitsPerSample, 1);
    Pieces pieces;
    if (find_pieces(reader, ifd, true, pieces, info.tiled)) {
        for (size_t k = 0; k < pieces.size(); ++k) info.data_bytes += pieces.counts[k];
    }
    info.piece_width = info.width;
    info.piece_length = info.height;
    try {
        const uint32_t tw = info.tiled ? uint_or(reader, ifd, kTileWidth, 0) : 0;
        const uint32_t th = info.tiled ? uint_or(reader, ifd, kTileLength, 0) : 0;
        if (info.width > 0 && info.height > 0) {
            // The two fields are assigned only after tile_grid returns, so a throw leaves the
            // whole-image size set above.
            const TileGrid grid =
                tile_grid(reader, ifd, true, info.width, info.height, tw, th, info.tiled);
            info.piece_width = grid.tw;
            info.piece_length = grid.th;
        }
    } catch (const std::runtime_error&) {
    }
    return info;
}

void for_each_piece(TiffReader& reader, const Ifd& ifd, const ImageDirectoryInfo& info,
                    uint32_t samples_per_pixel, const std::string& missing,
                    const PieceVisit& visit) {
    Pieces pieces;
    bool tiles = false;
    if (!find_pieces(reader, ifd, true, pieces, tiles)) throw std::runtime_error(missing);
    const uint32_t tw = tiles ? uint_or(reader, ifd, kTileWidth, 0) : 0;
    const uint32_t th = tiles ? uint_or(reader, ifd, kTileLength, 0) : 0;
    const TileGrid grid = tile_grid(reader, ifd, true, info.width, info.height, tw, th, tiles);
    require_grid_fits_image(grid, samples_per_pixel,
                            uint64_t(info.width) * info.height * samples_per_pixel);

    PieceBudget budget(reader.file_size());
    // Pieces beyond the grid's cells are ignored; with too few pieces the last cells are not
    // visited.
    const size_t n = std::min<uint64_t>(pieces.size(), grid.cells());
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t count = pieces.counts[i];
        // Charged before the read, so pieces that repeat one file range count in full each time.
        budget.spend_bytes(count);
        require_piece_in_file(reader, pieces.offsets[i], count, i, true);
        bytes.resize(count);
        reader.read_at(pieces.offsets[i], bytes.data(), count);
        DirectoryPiece piece;
        piece.index = i;
        // Points into a buffer the next piece overwrites, so a visitor must not keep it after
        // returning.
        piece.bytes = bytes.data();
        piece.count = count;
        piece.x0 = static_cast<uint32_t>(grid.x0(i));
        piece.y0 = static_cast<uint32_t>(grid.y0(i));
        // Cells at the right and bottom edges are cut to the image: at width 1000 with 256-wide
        // tiles, the fourth starts at 768 and holds 232 columns.
        piece.width = std::min<uint32_t>(grid.tw, info.width - piece.x0);
        piece.height = std::min<uint32_t>(grid.th, info.height - piece.y0);
        visit(piece, grid, tiles, budget);
    }
}

}  // namespace dng
