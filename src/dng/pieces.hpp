// The strips or tiles of an image: where they lie in the file, where they go
// in the image, what they may cost, and the order-exact way of running them
// on several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "dng/ifd.hpp"
#include "dng/reader.hpp"

namespace dng {

// Offsets and byte counts of the strips or tiles, paired by index.
struct Pieces {
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> counts;
    size_t size() const { return offsets.size() < counts.size() ? offsets.size() : counts.size(); }
};

// The value(s) of a layout tag (offsets, byte counts, RowsPerStrip, ...):
// by the declared type, of the types the tag table gives the tag (BYTE,
// SHORT or LONG; any other type refused) when `declared_types`, else SHORT
// as 16-bit and anything else as 32-bit values.
uint32_t read_layout_uint(TiffReader& reader, const IfdEntry& entry, bool declared_types);
std::vector<uint32_t> read_layout_uints(TiffReader& reader, const IfdEntry& entry,
                                        bool declared_types);

// The tile pieces when the directory has both tile tags, else the strip
// pieces when it has both strip tags; false when it has neither pair.
bool find_pieces(TiffReader& reader, const Ifd& ifd, bool declared_types, Pieces& pieces,
                 bool& tiles);

// Pieces [begin, end) of `pieces` (clipped to its size), e.g. one plane's.
Pieces slice_pieces(const Pieces& pieces, size_t begin, size_t end);

// Where piece i lies in the image: the grid of tw x th cells, `across` to a
// row of cells, filled row by row. Strips are image-wide cells of
// RowsPerStrip rows; an image with neither is one cell.
struct TileGrid {
    uint32_t tw = 0, th = 0, across = 0, down = 0;
    uint64_t x0(size_t i) const { return uint64_t(i % across) * tw; }
    uint64_t y0(size_t i) const { return uint64_t(i / across) * th; }
    uint64_t cells() const { return uint64_t(across) * down; }
};

TileGrid tile_grid(TiffReader& reader, const Ifd& ifd, bool declared_types, uint32_t width,
                   uint32_t height, uint32_t tile_width, uint32_t tile_length, bool tiles);

// Bounds on what a file can make the loader do. Each refuses a claim only
// when it is large in absolute terms and also large against the file or the
// image, so every small file reads as documented: zeros where it supplies
// nothing, decoding from zero bits past the end of a stream, shared tiles.
namespace bounds {

// The image: at most max(256 MiB, 64 x the file's size) of samples. Without
// this a file of a few hundred bytes that claims 32000 x 32000 pixels costs
// 2 GB, twice over once the array is copied out.
constexpr uint64_t kImageBytesAlways = uint64_t{256} << 20;
constexpr uint64_t kImageBytesPerFileByte = 64;
// A lossy coding's image: at most max(16 Mi, k x the file's size) samples.
// Lossy codings hold far more samples than bytes: real scenes at JPEG XL
// distance 8 hold about 400 samples a byte, so k is 1024 for JPEG XL. JPEG
// is bound by pixels, as chroma is subsampled: real scenes at quality 10
// hold 49 pixels a byte in colour (145 samples), 66 in grey, and k is 128
// pixels a byte (384 samples for RGB). The densest baseline JPEG, two bits a
// block, holds 256 pixels a byte in grey and 171 in colour at 4:2:0. A flat
// JPEG XL tile codes next to nothing (14 KB hold 11584 x 11584 samples), so
// what a tiny file may claim is the constant: a 4096 x 4096 image.
constexpr uint64_t kLossySamplesAlways = uint64_t{16} << 20;
constexpr uint64_t kJpegPixelsPerFileByte = 128;
constexpr uint64_t kJxlSamplesPerFileByte = 1024;
// What a lossy decoder holds while it decodes one piece, besides the image
// it writes into: at most max(272 MiB, the decoder's bytes a sample x the
// image's k x the file's size). libjxl holds about 16 bytes a pixel for a
// one-channel frame, 25 with an extra channel, 4 for three colour channels
// (measured, lossless and lossy alike); libjpeg up to 2.6 bytes a sample
// (a progressive or multi-scan frame keeps all its coefficients). The
// constant is what a one-channel JPEG XL tile of 4096 x 4096 needs.
constexpr uint64_t kDecodeBytesAlways = kLossySamplesAlways * 17;
// The byte counts of the pieces, added up: at most max(64 MiB, 4 x the
// file's size). Pieces are separate parts of a file; a few hundred kilobytes
// that list one tile a hundred thousand times would otherwise read and
// decode it each time.
constexpr uint64_t kPieceBytesAlways = uint64_t{64} << 20;
constexpr uint64_t kPieceBytesPerFileByte = 4;
// The samples lossless JPEG pieces decode to, added up: at most max(4 Mi,
// 8 x the file's size), one per bit of the file, as no lossless code is
// shorter than a bit. A stream of a hundred bytes may claim a frame of 4 Mi
// samples that decodes from zero bits (about 40 ns a sample); listed many
// times, the byte counts stay small while the work does not.
constexpr uint64_t kDecodedSamplesAlways = uint64_t{4} << 20;
constexpr uint64_t kDecodedSamplesPerFileByte = 8;
// The samples of the tile grid of a lossy coding (every cell a whole tile):
// at most max(16 Mi, 4 x the image's samples). Tiles no larger than the
// image stay under 4 x; a tile of 8192 x 8192 on a 16 x 16 image, which a
// JPEG XL stream of a few kilobytes codes, does not.
constexpr uint64_t kGridSamplesAlways = uint64_t{16} << 20;
constexpr uint64_t kGridSamplesPerImageSample = 4;

inline uint64_t limit(uint64_t always, uint64_t per_unit, uint64_t units) {
    const uint64_t scaled = units > UINT64_MAX / per_unit ? UINT64_MAX : per_unit * units;
    return scaled > always ? scaled : always;
}

}  // namespace bounds

// How an image's samples are coded, for the bounds of what it may claim.
enum class ImageCoding { lossless, lossy_jpeg, jpeg_xl };

// The samples a lossy image of `samples_per_pixel` samples a pixel in a file
// of `file_size` bytes may have: max(16 Mi, k x file_size).
uint64_t lossy_samples_limit(ImageCoding coding, uint32_t samples_per_pixel,
                             uint64_t file_size);

// Refuses an image of more samples than a file of `file_size` bytes may
// claim ("Raw image has more samples than the file can hold: <n>").
void require_image_fits_file(uint64_t samples, uint32_t samples_per_pixel, uint64_t file_size,
                             ImageCoding coding);

// The bytes a lossy decoder holds while it decodes a piece of `pixels`
// pixels of `samples_per_pixel` samples (0 for lossless coding).
uint64_t decoder_bytes(ImageCoding coding, uint32_t samples_per_pixel, uint64_t pixels);

// Refuses a lossy piece of tile_pixels pixels whose decoding holds more
// than a file of `file_size` bytes may make it hold: the decoder's memory
// and `buffer_bytes_per_pixel` of the caller's own for each pixel ("Tile
// needs more memory to decode than the file can hold: <bytes>").
void require_decode_fits_file(ImageCoding coding, uint32_t samples_per_pixel,
                              uint64_t tile_pixels, uint64_t buffer_bytes_per_pixel,
                              uint64_t file_size);

// Refuses a lossy tile grid far larger than its image.
void require_grid_fits_image(const TileGrid& grid, uint32_t samples_per_pixel,
                             uint64_t image_samples);

// What the pieces of one image may cost, spent in piece order.
struct PieceBudget {
    uint64_t bytes_limit, samples_limit;
    uint64_t bytes = 0, samples = 0;

    explicit PieceBudget(uint64_t file_size);
    void spend_bytes(uint32_t count);
    void spend_samples(uint64_t decoded);
};

// What run_pieces does with each piece.
struct PieceWork {
    // The samples piece i decodes to that count against the budget's
    // samples, from the first `available` bytes of the piece: charged before
    // the piece is decoded. kNeedWholePiece asks for all of its bytes (only
    // ever returned when `available` is less than the piece's byte count).
    static constexpr uint64_t kNeedWholePiece = UINT64_MAX;
    std::function<uint64_t(size_t i, const uint8_t* bytes, size_t available)> cost;
    // Decodes piece i (all of its bytes) and places it in the image. Out of
    // order (in_order false) a piece that may only be placed in its turn, as
    // it reaches into other pieces' cells, returns false and keeps nothing:
    // it is decoded again in order.
    std::function<bool(size_t i, const uint8_t* bytes, bool in_order)> decode;
    // A piece not inside the file is "File is truncated: ..." when set, else
    // the reader's read failure.
    bool name_truncation = false;
};

// Refuses piece `index`, `count` bytes at `offset`, when it is not inside
// the file: "File is truncated: piece <i> at offset <o> len <n> (file size
// <s>)" under `name_truncation`, else the reader's read failure. Called
// before anything is made for the piece.
void require_piece_in_file(const TiffReader& reader, uint64_t offset, uint64_t count,
                           size_t index, bool name_truncation);

// Runs pieces [first, n) with the outcome of a loop over them in order: for
// each, its range is checked against the file, its bytes and its cost are
// spent, and it is decoded and placed. The first failure in piece order ends
// the load, whatever order the threads finished in. `poll` (may be empty)
// runs now and then on the calling thread only, between pieces; what it
// throws ends the load at once.
void run_pieces(const TiffReader& reader, const Pieces& pieces, size_t first,
                PieceBudget& budget, unsigned threads, const std::function<void()>& poll,
                const PieceWork& work);

}  // namespace dng
