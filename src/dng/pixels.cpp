#include "dng/pixels.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "dng/messages.hpp"
#include "ljpeg/ljpeg.hpp"

namespace dng {

namespace {

enum : uint16_t {
    kStripOffsets = 273,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kTileOffsets = 324,
    kTileByteCounts = 325,
};

// Offsets and byte counts of the strips or tiles, paired by index.
struct Pieces {
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> counts;
    size_t size() const { return std::min(offsets.size(), counts.size()); }
};

Pieces read_pieces(TiffReader& reader, const IfdEntry& offsets, const IfdEntry& counts) {
    return Pieces{read_uints(reader, offsets), read_uints(reader, counts)};
}

// The number of samples of the image, width x height x samples. The product
// is checked, since three 32- and 16-bit factors can exceed 64 bits; a count
// that no buffer can hold is the length error that the resize would give.
uint64_t image_samples(const DngImage& image, uint32_t samples) {
    uint64_t n = 0;
    if (__builtin_mul_overflow(uint64_t(image.width), uint64_t(image.height), &n) ||
        __builtin_mul_overflow(n, uint64_t(samples), &n) || n > image.raw.max_size()) {
        throw std::length_error(msg::kImageTooLarge);
    }
    return n;
}

// Bounds on what a file can make the loader do. Each refuses a claim only
// when it is large in absolute terms and also large against the file, so
// every small file reads as documented: zeros where it supplies nothing,
// decoding from zero bits past the end of a stream, shared tiles.
//
// The image: at most max(256 MiB, 64 x the file's size) of samples. Without
// this a file of a few hundred bytes that claims 32000 x 32000 pixels costs
// 2 GB, twice over once the array is copied out. 64 x leaves room for lossy
// codings that hold far more samples than bytes.
constexpr uint64_t kImageBytesAlways = uint64_t{256} << 20;
constexpr uint64_t kImageBytesPerFileByte = 64;
// The byte counts of the pieces, added up: at most max(64 MiB, 4 x the
// file's size). Pieces are separate parts of a file; a few hundred kilobytes
// that list one tile a hundred thousand times would otherwise read and
// decode it each time.
constexpr uint64_t kPieceBytesAlways = uint64_t{64} << 20;
constexpr uint64_t kPieceBytesPerFileByte = 4;
// The samples the pieces decode to, added up: at most max(4 Mi, 8 x the
// file's size), one per bit of the file. A stream of a hundred bytes may
// claim a frame of 4 Mi samples that decodes from zero bits (about 40 ns a
// sample); listed many times, the byte counts stay small while the work does
// not.
constexpr uint64_t kDecodedSamplesAlways = uint64_t{4} << 20;
constexpr uint64_t kDecodedSamplesPerFileByte = 8;

uint64_t bound(uint64_t always, uint64_t per_file_byte, uint64_t file_size) {
    return std::max(always, per_file_byte * file_size);
}

void require_room_in_file(const TiffReader& reader, uint64_t samples) {
    const uint64_t limit = bound(kImageBytesAlways, kImageBytesPerFileByte, reader.file_size());
    if (samples > limit / sizeof(uint16_t)) {
        throw std::runtime_error(msg::kImageLargerThanFile + std::to_string(samples));
    }
}

uint32_t samples_per_pixel(const DngImage& image) {
    return image.samples_per_pixel == 0 ? 1 : image.samples_per_pixel;
}

// The area of the image a piece covers: its origin and the tile's width and
// height (which may reach past the image's right and bottom edges).
struct TileGrid {
    uint32_t tw = 0, th = 0, across = 0;
    uint64_t x0(size_t i) const { return uint64_t(i % across) * tw; }
    uint64_t y0(size_t i) const { return uint64_t(i / across) * th; }
};

// Places a decoded piece whose tile has its top left corner at (x0, y0).
//
// Writers factor a tile's samples in different ways: a CFA tile of width tw
// is often coded as two components at half width (X = tw / 2, Nf = 2), and
// some writers put two tile rows into one frame line (X = 2 tw, Y = th / 2).
// Only the sample count is sure to match. So when a frame line holds exactly
// one tile row (X Nf = tw S) or the frame holds exactly one tile
// (X Y Nf = tw th S), the samples in stream order are the tile's samples in
// raster order. Any other piece is placed one decoded column per pixel, its
// first min(Nf, S) components filling the pixel's first samples. Both are
// clipped at the image's right and bottom edges only.
void place_piece(const LjpegImage& img, uint64_t x0, uint64_t y0, uint32_t tw, uint32_t th,
                 uint32_t s, DngImage& image) {
    const uint64_t w = image.width, h = image.height;
    const uint64_t x = uint64_t(img.width), y = uint64_t(img.height);
    const uint64_t nf = uint64_t(img.components);
    if (img.samples.empty() || x0 >= w || y0 >= h) return;
    const uint16_t* in = img.samples.data();
    uint16_t* raw = image.raw.data();

    const uint64_t row = uint64_t(tw) * s;  // samples in one tile row
    const uint64_t total = img.samples.size();  // x y nf
    if (x * nf == row || (total % row == 0 && total / row == th)) {
        const uint64_t rows = std::min<uint64_t>(total / row, h - y0);
        const uint64_t copy = std::min<uint64_t>(tw, w - x0) * s;
        // Invariant: r < rows <= h - y0 and copy <= (w - x0) s keep every row
        // inside the image, and (r + 1) row <= samples.size() keeps it inside
        // the decoded block.
        for (uint64_t r = 0; r < rows; ++r) {
            std::memcpy(raw + ((y0 + r) * w + x0) * s, in + r * row, copy * sizeof(uint16_t));
        }
        return;
    }

    const uint64_t n = std::min<uint64_t>(nf, s);
    const uint64_t rows = std::min<uint64_t>(y, h - y0);
    const uint64_t cols = std::min<uint64_t>(x, w - x0);
    for (uint64_t r = 0; r < rows; ++r) {
        for (uint64_t c = 0; c < cols; ++c) {
            const uint16_t* from = in + (r * x + c) * nf;
            uint16_t* to = raw + ((y0 + r) * w + x0 + c) * s;
            for (uint64_t k = 0; k < n; ++k) to[k] = from[k];
        }
    }
}

}  // namespace

void load_raw_pixels(TiffReader& reader, const Ifd& raw_ifd, DngImage& image) {
    if (image.compression == 1) return load_uncompressed_strips(reader, raw_ifd, image);
    if (image.compression == 7) return load_ljpeg_tiles(reader, raw_ifd, image);
    throw std::runtime_error(msg::kUnsupportedCompression + std::to_string(image.compression) +
                             msg::kUnsupportedCompressionTail);
}

void load_uncompressed_strips(TiffReader& reader, const Ifd& raw_ifd, DngImage& image) {
    if (image.bits_per_sample != 16) {
        throw std::runtime_error(msg::kUnsupportedBits + std::to_string(image.bits_per_sample) +
                                 msg::kUnsupportedBitsTail);
    }
    const IfdEntry* offsets = find_entry(raw_ifd, kStripOffsets);
    const IfdEntry* counts = find_entry(raw_ifd, kStripByteCounts);
    if (!offsets || !counts) throw std::runtime_error(msg::kMissingStrips);
    const Pieces strips = read_pieces(reader, *offsets, *counts);

    const uint64_t samples = image_samples(image, samples_per_pixel(image));
    const uint64_t total = samples * sizeof(uint16_t);  // samples <= max_size(): no wrap
    // The strips lie end to end in the buffer; bytes beyond it are not read
    // and a buffer the strips do not fill keeps zeros at its end. A strip
    // that is not in the file is reported first, before any room is made.
    auto for_each_strip = [&](auto&& f) {
        uint64_t pos = 0;
        for (size_t i = 0; i < strips.size(); ++i) {
            const uint64_t len = std::min<uint64_t>(strips.counts[i], total - pos);
            f(strips.offsets[i], pos, len);
            pos += len;
        }
        return pos;
    };
    for_each_strip([&](uint64_t offset, uint64_t, uint64_t len) {
        if (len > 0) reader.require(offset, len);
    });
    require_room_in_file(reader, samples);

    image.raw.resize(samples);  // zeros, which stay where no strip reaches
    auto* bytes = reinterpret_cast<uint8_t*>(image.raw.data());
    const uint64_t pos = for_each_strip([&](uint64_t offset, uint64_t at, uint64_t len) {
        reader.read_at(offset, bytes + at, len);
    });

    // Samples are stored in the file's byte order. Only the samples read need
    // swapping; the zeros after them are the same either way and stay
    // untouched (and unpaged).
    const bool native_little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    if (reader.little_endian != native_little) {
        uint16_t* v = image.raw.data();
        for (uint64_t i = 0, n = (pos + 1) / 2; i < n; ++i) {
            v[i] = static_cast<uint16_t>(v[i] << 8 | v[i] >> 8);
        }
    }
}

void load_ljpeg_tiles(TiffReader& reader, const Ifd& raw_ifd, DngImage& image) {
    const IfdEntry* tile_offsets = find_entry(raw_ifd, kTileOffsets);
    const IfdEntry* tile_counts = find_entry(raw_ifd, kTileByteCounts);
    const IfdEntry* strip_offsets = find_entry(raw_ifd, kStripOffsets);
    const IfdEntry* strip_counts = find_entry(raw_ifd, kStripByteCounts);
    const bool tiles = tile_offsets && tile_counts;
    if (!tiles && !(strip_offsets && strip_counts)) throw std::runtime_error(msg::kMissingPieces);
    const Pieces pieces = tiles ? read_pieces(reader, *tile_offsets, *tile_counts)
                                : read_pieces(reader, *strip_offsets, *strip_counts);

    const uint32_t s = samples_per_pixel(image);
    const uint64_t samples = image_samples(image, s);
    if (samples == 0) {  // a 0-pixel image: nothing to place
        image.raw.clear();
        return;
    }

    // Without a tile grid the whole image is one tile; strips with
    // RowsPerStrip are image-wide bands of that many rows.
    TileGrid grid;
    grid.tw = image.tile_width ? image.tile_width : image.width;
    grid.th = image.tile_length ? image.tile_length : image.height;
    if (!tiles) {
        if (const IfdEntry* rows = find_entry(raw_ifd, kRowsPerStrip)) {
            const uint32_t rps = read_first_uint(reader, *rows);
            if (rps > 0) {
                grid.tw = image.width;
                grid.th = rps;
            }
        }
    }
    grid.across = static_cast<uint32_t>((uint64_t(image.width) + grid.tw - 1) / grid.tw);

    // Room for the image is made once the first piece is decoded, so that a
    // first piece that is missing or no stream at all is reported as such.
    // Pieces need not cover the image; what none of them writes stays 0.
    bool room = false;
    auto make_room = [&] {
        require_room_in_file(reader, samples);
        image.raw.resize(samples);  // zeros
        room = true;
    };
    const uint64_t file_size = reader.file_size();
    const uint64_t piece_bytes_limit = bound(kPieceBytesAlways, kPieceBytesPerFileByte, file_size);
    const uint64_t decoded_limit =
        bound(kDecodedSamplesAlways, kDecodedSamplesPerFileByte, file_size);
    uint64_t claimed = 0;  // bytes of the pieces so far
    uint64_t decoded = 0;  // samples decoded so far
    std::vector<uint8_t> data;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const uint32_t count = pieces.counts[i];
        reader.require(pieces.offsets[i], count);  // before allocating
        claimed += count;
        if (claimed > piece_bytes_limit) {
            throw std::runtime_error(msg::kPiecesLargerThanFile + std::to_string(claimed));
        }
        data.resize(count);
        reader.read_at(pieces.offsets[i], data.data(), count);
        const LjpegImage img = decode_ljpeg(data.data(), data.size());
        decoded += img.samples.size();
        if (decoded > decoded_limit) {
            throw std::runtime_error(msg::kPiecesDecodeTooMuch + std::to_string(decoded));
        }
        if (!room) make_room();
        place_piece(img, grid.x0(i), grid.y0(i), grid.tw, grid.th, s, image);
    }
    if (!room) make_room();
}

}  // namespace dng
