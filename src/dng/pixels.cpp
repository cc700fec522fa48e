// The codec glue of the loader: which decoder reads the raw image's pieces,
// and where each decoded piece lands. The pieces themselves, their budgets
// and the order-exact parallel loop are in pieces.hpp.
#include "dng/pixels.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/jpeg_frame.hpp"
#include "dng/errors.hpp"
#include "dng/interleave.hpp"
#include "dng/messages.hpp"
#include "dng/packed.hpp"
#include "dng/pieces.hpp"
#include "dng/tag_table.hpp"
#include "ljpeg/ljpeg.hpp"

namespace dng {

namespace {

// The number of samples of a width x height image of `samples` samples a
// pixel. The product is checked, since three 32- and 16-bit factors can
// exceed 64 bits; a count that no buffer can hold is the length error that
// the resize would give.
uint64_t image_samples(const DngImage& image, uint32_t width, uint32_t height, uint32_t samples) {
    uint64_t n = 0;
    if (__builtin_mul_overflow(uint64_t(width), uint64_t(height), &n) ||
        __builtin_mul_overflow(n, uint64_t(samples), &n) || n > image.raw.max_size()) {
        throw std::length_error(msg::kImageTooLarge);
    }
    return n;
}

uint32_t samples_per_pixel(const DngImage& image) {
    return image.samples_per_pixel == 0 ? 1 : image.samples_per_pixel;
}

// Where the samples go: the record's buffer, or the caller's memory.
struct Destination {
    DngImage& image;
    const PixelHooks& hooks;
    uint16_t* raw = nullptr;

    uint16_t* make_room(const TiffReader& reader, uint64_t samples, ImageCoding coding) {
        require_image_fits_file(samples, samples_per_pixel(image), reader.file_size(), coding);
        if (hooks.allocate) {
            raw = hooks.allocate(image, samples);
        } else {
            image.raw.resize(samples);  // zeros
            raw = image.raw.data();
        }
        return raw;
    }
};

// The image, or one plane of it, that pieces are decoded into: width x
// height pixels of `samples` samples, row by row. Its memory is made when
// first asked for, after the checks that come before it.
struct Target {
    uint32_t width = 0, height = 0, samples = 1;
    uint64_t size = 0;  // width x height x samples
    std::function<uint16_t*(ImageCoding coding)> make_room;
    uint16_t* raw = nullptr;

    uint16_t* room(ImageCoding coding) {
        if (!raw) raw = make_room(coding);
        return raw;
    }

    // The part a piece at (x0, y0) of tw x th covers, clipped at the right
    // and bottom edges.
    SampleWindow window(uint64_t x0, uint64_t y0, uint32_t tw, uint32_t th) const {
        SampleWindow w;
        w.samples = samples;
        w.row_stride = uint64_t(width) * samples;
        if (x0 >= width || y0 >= height) return w;  // width, height 0
        w.origin = raw + (y0 * width + x0) * samples;
        w.width = static_cast<uint32_t>(std::min<uint64_t>(tw, width - x0));
        w.height = static_cast<uint32_t>(std::min<uint64_t>(th, height - y0));
        return w;
    }
};

// The pieces of a tiled or stripped image (or plane) and where they go:
// strips follow RowsPerStrip (image-wide bands of that many rows), tiles
// their grid.
struct PieceLayout {
    Pieces pieces;
    bool tiles = false;
    TileGrid grid;
};

PieceLayout piece_layout(TiffReader& reader, const Ifd& ifd, bool declared_types) {
    PieceLayout layout;
    if (!find_pieces(reader, ifd, declared_types, layout.pieces, layout.tiles)) {
        throw std::runtime_error(msg::kMissingPieces);
    }
    return layout;
}

void add_grid(TiffReader& reader, const Ifd& ifd, bool declared_types, const DngImage& image,
              PieceLayout& layout) {
    layout.grid = tile_grid(reader, ifd, declared_types, image.width, image.height,
                            image.tile_width, image.tile_length, layout.tiles);
}

// The grid a lossy coding's pieces are decoded on: a strip holds only the
// rows of the image, however large RowsPerStrip is.
TileGrid codec_grid(const PieceLayout& layout, uint32_t height) {
    TileGrid grid = layout.grid;
    if (!layout.tiles) grid.th = std::min(grid.th, height);
    return grid;
}

// What every loader is given.
struct Job {
    TiffReader& reader;
    const Ifd& ifd;
    const DngImage& image;
    const ParseOptions& options;
    const PixelHooks& hooks;
    PieceBudget& budget;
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
                 const Target& target) {
    const uint64_t w = target.width, h = target.height, s = target.samples;
    const uint64_t x = uint64_t(img.width), y = uint64_t(img.height);
    const uint64_t nf = uint64_t(img.components);
    if (img.samples.empty() || x0 >= w || y0 >= h) return;
    const uint16_t* in = img.samples.data();
    uint16_t* raw = target.raw;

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

// Whether place_piece writes only inside the piece's own tile.
bool stays_in_tile(const LjpegImage& img, uint32_t tw, uint32_t th, uint32_t s) {
    const uint64_t x = uint64_t(img.width), y = uint64_t(img.height);
    const uint64_t nf = uint64_t(img.components);
    const uint64_t row = uint64_t(tw) * s, total = img.samples.size();
    if (x * nf == row || (total % row == 0 && total / row == th)) return total / row <= th;
    return x <= tw && y <= th;
}

[[noreturn]] void unsupported_compression(uint32_t compression, const ParseOptions& options) {
    if (!options.lossy_codecs) {
        throw UnsupportedError(msg::kUnsupportedCompression + std::to_string(compression) +
                               msg::kUnsupportedCompressionTail);
    }
    throw UnsupportedError(msg::kUnsupportedCompression + std::to_string(compression) +
                           msg::compression_name(compression));
}

Interleave read_interleave(TiffReader& reader, const Ifd& ifd, bool declared_types) {
    Interleave interleave;
    if (const IfdEntry* e = find_entry(ifd, kRowInterleaveFactor)) {
        interleave.rows = std::max<uint32_t>(1, read_layout_uint(reader, *e, declared_types));
    }
    if (const IfdEntry* e = find_entry(ifd, kColumnInterleaveFactor)) {
        interleave.columns = std::max<uint32_t>(1, read_layout_uint(reader, *e, declared_types));
    }
    return interleave;
}

// decode(bytes, count, tw, th, window) of a library's tile decoder.
using DecodeTile =
    std::function<void(const uint8_t*, uint32_t, uint32_t, uint32_t, const SampleWindow&)>;

// Tiles or strips that a library decodes straight into their window of the
// image: JPEG XL and lossy JPEG. What they cost is known before any is
// read: the image, bound by the file; the tile grid, which must not be far
// larger than the image; and what the decoder holds for one tile, bound by
// the file as the image is. A piece beyond the grid lands nowhere and is
// not decoded. An interleaved image (fields of rows or columns stored one
// after another) is decoded piece by piece into a buffer and scattered to
// image order.
void load_codec_pieces(const Job& job, const PieceLayout& layout, Target& target,
                       ImageCoding coding, const DecodeTile& decode_tile) {
    if (target.size == 0) return;
    const Pieces& pieces = layout.pieces;
    const TileGrid grid = codec_grid(layout, target.height);
    const uint32_t s = target.samples;
    const uint64_t file_size = job.reader.file_size();
    require_image_fits_file(target.size, s, file_size, coding);
    require_grid_fits_image(grid, s, target.size);
    const Interleave interleave = read_interleave(job.reader, job.ifd, job.options.declared_types);
    const uint64_t buffer_per_pixel = is_interleaved(interleave) ? uint64_t{2} * s : 0;
    require_decode_fits_file(coding, s, uint64_t(grid.tw) * grid.th, buffer_per_pixel, file_size);
    uint16_t* raw = target.room(coding);

    PieceWork work;
    work.name_truncation = job.options.name_truncation;
    work.cost = [](size_t, const uint8_t*, size_t) -> uint64_t { return 0; };
    work.decode = [&](size_t i, const uint8_t* bytes, bool) {
        const uint64_t x0 = grid.x0(i), y0 = grid.y0(i);
        const SampleWindow stored = target.window(x0, y0, grid.tw, grid.th);
        if (stored.width == 0 || stored.height == 0) return true;
        if (!is_interleaved(interleave)) {
            decode_tile(bytes, pieces.counts[i], grid.tw, grid.th, stored);
            return true;
        }
        // The piece's part of the stored image, then its pixels moved.
        std::vector<uint16_t> buffer(uint64_t(stored.width) * stored.height * s);
        SampleWindow tile;
        tile.origin = buffer.data();
        tile.row_stride = uint64_t(stored.width) * s;
        tile.width = stored.width;
        tile.height = stored.height;
        tile.samples = s;
        decode_tile(bytes, pieces.counts[i], grid.tw, grid.th, tile);
        SampleWindow whole;
        whole.origin = raw;
        whole.row_stride = uint64_t(target.width) * s;
        whole.width = target.width;
        whole.height = target.height;
        whole.samples = s;
        scatter_interleaved(buffer.data(), tile.row_stride, uint32_t(x0), uint32_t(y0),
                            stored.width, stored.height, whole, interleave);
        return true;
    };
    run_pieces(job.reader, pieces, 0, job.budget, job.options.threads, job.hooks.poll, work);
}

// 16-bit samples in strips that lie end to end in the buffer, whatever
// RowsPerStrip says; bytes beyond it are not read and a buffer the strips do
// not fill keeps zeros at its end. A strip that is not in the file is
// reported first, before any room is made.
void load_uncompressed_strips(const Job& job, const Pieces& strips, Target& target) {
    TiffReader& reader = job.reader;
    const uint64_t total = target.size * sizeof(uint16_t);  // size <= max_size(): no wrap
    auto for_each_strip = [&](auto&& f) {
        uint64_t pos = 0;
        for (size_t i = 0; i < strips.size(); ++i) {
            const uint64_t len = std::min<uint64_t>(strips.counts[i], total - pos);
            f(strips.offsets[i], pos, len);
            pos += len;
        }
        return pos;
    };
    size_t index = 0;
    for_each_strip([&](uint64_t offset, uint64_t, uint64_t len) {
        if (len > 0) {
            require_piece_in_file(reader, offset, len, index, job.options.name_truncation);
        }
        ++index;
    });

    auto* bytes = reinterpret_cast<uint8_t*>(target.room(ImageCoding::lossless));
    // Samples are stored in the file's byte order. Only the samples read need
    // swapping; the zeros after them are the same either way and stay
    // untouched (and unpaged). The swap follows the reads a megabyte at a
    // time, while the bytes are still in the cache: one pass over memory
    // rather than two. A sample may straddle two strips, so the samples
    // swapped are those whole in the bytes read so far.
    const bool native_little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    const bool swap = reader.little_endian != native_little;
    uint16_t* v = target.raw;
    uint64_t swapped = 0;  // samples
    auto swap_to = [&](uint64_t end) {
        for (; swapped < end; ++swapped) v[swapped] = __builtin_bswap16(v[swapped]);
    };
    constexpr uint64_t kChunk = uint64_t{1} << 20;
    const uint64_t pos = for_each_strip([&](uint64_t offset, uint64_t at, uint64_t len) {
        if (!swap) return reader.read_at(offset, bytes + at, len);
        for (uint64_t done = 0; done < len;) {
            const uint64_t n = std::min(kChunk, len - done);
            reader.read_at(offset + done, bytes + at + done, n);
            done += n;
            swap_to((at + done) / 2);
        }
    });
    if (swap) swap_to((pos + 1) / 2);
}

// Uncompressed samples of 8 to 16 bits in strips (RowsPerStrip rows each,
// the last one short) or tiles (always whole). Each stored row starts on a
// byte boundary. A piece shorter than its rows is a damaged file.
void load_packed(const Job& job, const PieceLayout& layout, Target& target) {
    if (target.size == 0) return;
    const uint32_t bits = job.image.bits_per_sample;
    const Pieces& pieces = layout.pieces;
    const TileGrid& grid = layout.grid;
    const uint32_t s = target.samples;
    const bool tiles = layout.tiles;
    target.room(ImageCoding::lossless);

    const uint64_t row_bytes = packed_row_bytes(uint64_t(grid.tw) * s, bits);
    // Strips hold the rows that are in the image; tiles every row.
    auto rows_of = [&](size_t i) -> uint64_t {
        if (tiles) return grid.th;
        return target.window(grid.x0(i), grid.y0(i), grid.tw, grid.th).height;
    };
    PieceWork work;
    work.name_truncation = job.options.name_truncation;
    // A piece shorter than its rows is refused with its cost, before any of
    // it is read. Compared by division: a tile of 2^31 x 2^30 four-sample
    // pixels claims 2^64 bytes, which a product would wrap to 0.
    work.cost = [&](size_t i, const uint8_t*, size_t) -> uint64_t {
        const uint64_t rows = rows_of(i);
        if (rows > uint64_t(pieces.counts[i]) / row_bytes) {
            throw std::runtime_error(msg::kPackedPieceTooShort + std::to_string(i));
        }
        return rows * grid.tw * s;  // at most 8 x the piece's bytes: no wrap
    };
    work.decode = [&](size_t i, const uint8_t* bytes, bool) {
        const SampleWindow w = target.window(grid.x0(i), grid.y0(i), grid.tw, grid.th);
        // Invariant: the cost above checked that the piece holds its rows.
        for (uint32_t r = 0; r < w.height; ++r) {
            unpack_samples(bytes + r * row_bytes, bits, job.reader.little_endian,
                           uint64_t(w.width) * s, w.origin + r * w.row_stride);
        }
        return true;
    };
    run_pieces(job.reader, pieces, 0, job.budget, job.options.threads, job.hooks.poll, work);
}

// Lossless JPEG pieces, and under the wide rules the DCT-coded frames some
// writers put under Compression 7. A lossless piece costs the samples of its
// frame, read from its header before it is decoded; a DCT piece costs its
// tile, bounded by the grid as for the lossy codings.
void load_ljpeg(const Job& job, const PieceLayout& layout, Target& target) {
    const Pieces& pieces = layout.pieces;
    const TileGrid& grid = layout.grid;
    const uint32_t s = target.samples;
    const ParseOptions& options = job.options;
    if (target.size == 0) {  // a 0-pixel image: nothing to place
        target.room(ImageCoding::lossless);
        return;
    }
    LjpegOptions ljpeg_options;
    ljpeg_options.restart_intervals = options.restart_intervals;
    const TileGrid lossy_grid = codec_grid(layout, target.height);

    // The frame marker of a piece, when DCT frames are read: 0 for none,
    // -1 when the bytes at hand end before it.
    auto frame_marker = [&](const uint8_t* bytes, size_t available, size_t count) {
        if (!options.lossy_codecs) return 0;
        const std::optional<JpegFrame> frame = read_jpeg_frame(bytes, available);
        if (!frame) return available < count ? -1 : 0;
        return frame->marker;
    };
    PieceWork work;
    work.name_truncation = options.name_truncation;
    work.cost = [&](size_t i, const uint8_t* bytes, size_t available) -> uint64_t {
        const uint32_t count = pieces.counts[i];
        const int marker = frame_marker(bytes, available, count);
        if (marker < 0) return PieceWork::kNeedWholePiece;
        if (is_lossy_jpeg_marker(marker)) {
            require_grid_fits_image(lossy_grid, s, target.size);
            require_decode_fits_file(ImageCoding::lossy_jpeg, s,
                                     uint64_t(lossy_grid.tw) * lossy_grid.th, 0,
                                     job.reader.file_size());
            return 0;
        }
        const std::optional<uint64_t> samples =
            ljpeg_frame_samples(bytes, available, count, ljpeg_options);
        return samples ? *samples : PieceWork::kNeedWholePiece;
    };
    // Room for the image is made once the first piece is decoded, so that a
    // first piece that is missing or no stream at all is reported as such.
    // Pieces need not cover the image; what none of them writes stays 0.
    work.decode = [&](size_t i, const uint8_t* bytes, bool in_order) {
        const uint32_t count = pieces.counts[i];
        if (is_lossy_jpeg_marker(frame_marker(bytes, count, count))) {
            if (!options.decoders.lossy_jpeg) {
                throw UnsupportedError(
                    msg::no_decoder(msg::kNoJpegDecoder, options.decoders.lossy_jpeg_left_out));
            }
            target.room(ImageCoding::lossy_jpeg);
            const SampleWindow w =
                target.window(lossy_grid.x0(i), lossy_grid.y0(i), lossy_grid.tw, lossy_grid.th);
            if (w.width == 0 || w.height == 0) return true;
            options.decoders.lossy_jpeg(bytes, count, lossy_grid.tw, lossy_grid.th, s, w);
            return true;
        }
        const LjpegImage img = decode_ljpeg(bytes, count, ljpeg_options);
        // Out of order a piece reaching into other tiles waits for its turn,
        // and its block is let go meanwhile.
        if (!in_order && !stays_in_tile(img, grid.tw, grid.th, s)) return false;
        target.room(ImageCoding::lossless);
        place_piece(img, grid.x0(i), grid.y0(i), grid.tw, grid.th, target);
        return true;
    };
    if (pieces.size() == 0) {
        target.room(ImageCoding::lossless);
        return;
    }
    // The first piece on the calling thread.
    {
        TiffReader& reader = job.reader;
        require_piece_in_file(reader, pieces.offsets[0], pieces.counts[0], 0,
                              options.name_truncation);
        job.budget.spend_bytes(pieces.counts[0]);
        std::vector<uint8_t> scratch;
        const uint8_t* bytes = reader.view(pieces.offsets[0], pieces.counts[0]);
        if (!bytes) {
            scratch.resize(pieces.counts[0]);
            reader.read_at(pieces.offsets[0], scratch.data(), pieces.counts[0]);
            bytes = scratch.data();
        }
        job.budget.spend_samples(work.cost(0, bytes, pieces.counts[0]));
        work.decode(0, bytes, true);
        target.room(ImageCoding::lossless);
    }
    run_pieces(job.reader, pieces, 1, job.budget, options.threads, job.hooks.poll, work);
}

// How the raw image's pieces are read, chosen from Compression and
// BitsPerSample before anything is read.
enum class Coding { strips16, packed, ljpeg, jpeg_xl, lossy_jpeg };

Coding choose_coding(const Ifd& raw_ifd, const DngImage& image, const ParseOptions& options) {
    if (image.compression == 1) {
        const uint32_t bits = image.bits_per_sample;
        const bool strips =
            find_entry(raw_ifd, kStripOffsets) && find_entry(raw_ifd, kStripByteCounts);
        if (bits == 16 && (strips || !options.packed_samples)) return Coding::strips16;
        if (options.packed_samples && bits >= 8 && bits <= 16) return Coding::packed;
        throw UnsupportedError(msg::kUnsupportedBits + std::to_string(bits) +
                               (options.packed_samples ? msg::kUnsupportedBitsWideTail
                                                       : msg::kUnsupportedBitsTail));
    }
    if (image.compression == 7) return Coding::ljpeg;
    if (options.lossy_codecs && image.compression == kJpegXl) {
        if (!options.decoders.jpeg_xl) {
            throw UnsupportedError(
                msg::no_decoder(msg::kNoJxlDecoder, options.decoders.jpeg_xl_left_out));
        }
        return Coding::jpeg_xl;
    }
    if (options.lossy_codecs && image.compression == kLossyJpeg) {
        if (!options.decoders.lossy_jpeg) {
            throw UnsupportedError(
                msg::no_decoder(msg::kNoJpegDecoder, options.decoders.lossy_jpeg_left_out));
        }
        return Coding::lossy_jpeg;
    }
    unsupported_compression(image.compression, options);
}

// Reads the pieces of `layout` into `target` with the chosen decoder.
void load_pieces(const Job& job, Coding coding, const PieceLayout& layout, Target& target) {
    const ParseOptions& options = job.options;
    switch (coding) {
        case Coding::strips16:
            return load_uncompressed_strips(job, layout.pieces, target);
        case Coding::packed:
            return load_packed(job, layout, target);
        case Coding::ljpeg:
            return load_ljpeg(job, layout, target);
        case Coding::jpeg_xl: {
            const uint32_t bits = job.image.bits_per_sample;
            // The largest WhiteLevel; without the tag its default,
            // 2^BitsPerSample - 1, which lies above the depth of a stream
            // of fewer bits (a 12-bit stream in a file of 16 bits).
            const std::vector<uint32_t>& levels = job.image.white_level_per_sample;
            const uint32_t white =
                !levels.empty() ? *std::max_element(levels.begin(), levels.end())
                : bits >= 32    ? 0xFFFFFFFFu
                                : (uint32_t{1} << bits) - 1;
            return load_codec_pieces(
                job, layout, target, ImageCoding::jpeg_xl,
                [&](const uint8_t* b, uint32_t n, uint32_t tw, uint32_t th, const SampleWindow& w) {
                    options.decoders.jpeg_xl(b, n, tw, th, w.samples, bits, w, white);
                });
        }
        case Coding::lossy_jpeg:
            return load_codec_pieces(
                job, layout, target, ImageCoding::lossy_jpeg,
                [&](const uint8_t* b, uint32_t n, uint32_t tw, uint32_t th, const SampleWindow& w) {
                    options.decoders.lossy_jpeg(b, n, tw, th, w.samples, w);
                });
    }
}

// The coding whose bounds an image read with `coding` is held to.
ImageCoding image_coding(Coding coding) {
    switch (coding) {
        case Coding::jpeg_xl:
            return ImageCoding::jpeg_xl;
        case Coding::lossy_jpeg:
            return ImageCoding::lossy_jpeg;
        default:
            return ImageCoding::lossless;
    }
}

// Under the wide rules the pieces present (an offset and a byte count
// other than 0 each) must cover the raw image: as many strips or tiles as
// its grid has cells, in each of `planes` planes. Strips of 16-bit samples,
// which are read end to end whatever RowsPerStrip says, and packed strips
// also cover it when their byte counts add up to the image's bytes
// (`covering_bytes`, 0 for tiles and the compressed codings). A piece that
// is present but short reads as it always did. Checked before any room is
// made: an image that no piece fills is damage, not zeros.
void require_pieces_cover(const Job& job, const Pieces& pieces, const TileGrid& grid,
                          uint64_t planes, uint64_t covering_bytes) {
    if (!job.options.pieces_cover_image) return;
    const uint64_t needed = grid.cells() * planes;  // at most 2^32 x 2^16: no wrap
    uint64_t present = 0, bytes = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        present += pieces.counts[i] > 0;
        bytes += pieces.counts[i];
    }
    if (present >= needed || (covering_bytes > 0 && bytes >= covering_bytes)) return;
    throw std::runtime_error(msg::kPiecesDoNotCover + std::to_string(present) + " of " +
                             std::to_string(needed) + " pieces present");
}

// The bytes of uncompressed strips that hold the whole image (or plane) of
// `samples` samples a pixel; 0 for tiles and the compressed codings, which
// are covered by their count alone.
uint64_t covering_strip_bytes(Coding coding, bool tiles, const DngImage& image,
                              uint32_t samples) {
    if (coding == Coding::strips16) {
        return image_samples(image, image.width, image.height, samples) * sizeof(uint16_t);
    }
    if (coding != Coding::packed || tiles) return 0;
    uint64_t bytes = 0;  // 2^32 rows of up to 2^49 bytes: the product is checked
    if (__builtin_mul_overflow(uint64_t(image.height),
                               packed_row_bytes(uint64_t(image.width) * samples,
                                                image.bits_per_sample),
                               &bytes)) {
        return UINT64_MAX;
    }
    return bytes;
}

// PlanarConfiguration 2: plane p is read from its own run of pieces, as a
// one-sample image, into a plane buffer, then moved into every pixel's
// sample p.
void load_planes(const Job& job, Coding coding, Destination& out, uint32_t s) {
    TiffReader& reader = job.reader;
    const DngImage& image = job.image;
    const bool typed = job.options.declared_types;
    PieceLayout all = piece_layout(reader, job.ifd, typed);
    const uint64_t samples = image_samples(image, image.width, image.height, s);
    if (samples == 0) {
        out.make_room(reader, 0, ImageCoding::lossless);
        return;
    }
    add_grid(reader, job.ifd, typed, image, all);
    require_pieces_cover(job, all.pieces, all.grid, s,
                         s * covering_strip_bytes(coding, all.tiles, image, 1));
    uint16_t* raw = out.make_room(reader, samples, image_coding(coding));
    const uint64_t per_plane = all.grid.cells();
    const uint64_t pixels = samples / s;
    std::vector<uint16_t> plane(pixels);
    for (uint32_t p = 0; p < s; ++p) {
        if (p > 0) std::fill(plane.begin(), plane.end(), uint16_t{0});
        PieceLayout layout = all;
        layout.pieces = slice_pieces(all.pieces, p * per_plane, (p + 1) * per_plane);
        Target target;
        target.width = image.width;
        target.height = image.height;
        target.samples = 1;
        target.size = pixels;
        target.raw = plane.data();
        load_pieces(job, coding, layout, target);
        for (uint64_t i = 0; i < pixels; ++i) raw[i * s + p] = plane[i];
    }
}

}  // namespace

void load_raw_pixels(TiffReader& reader, const Ifd& raw_ifd, DngImage& image) {
    load_raw_pixels(reader, raw_ifd, image, ParseOptions::exact(), PixelHooks{});
}

void load_raw_pixels(TiffReader& reader, const Ifd& raw_ifd, DngImage& image,
                     const ParseOptions& options, const PixelHooks& hooks) {
    Destination out{image, hooks};
    const Coding coding = choose_coding(raw_ifd, image, options);
    PieceBudget budget(reader.file_size());
    const Job job{reader, raw_ifd, image, options, hooks, budget};
    const uint32_t s = samples_per_pixel(image);

    // With one sample a pixel, planar and chunky data are the same bytes.
    if (s > 1) {
        if (const IfdEntry* planar = find_entry(raw_ifd, kPlanarConfiguration)) {
            if (read_layout_uint(reader, *planar, options.declared_types) == 2) {
                if (!options.separate_planes) throw UnsupportedError(msg::kUnsupportedPlanar);
                return load_planes(job, coding, out, s);
            }
        }
    }

    Target target;
    target.width = image.width;
    target.height = image.height;
    target.samples = s;
    target.make_room = [&](ImageCoding asked) {
        // A lossless loader asks for the coding it reads; DCT pieces under
        // Compression 7 for lossy JPEG's.
        return out.make_room(reader, target.size,
                             asked == ImageCoding::lossless ? image_coding(coding) : asked);
    };
    if (coding == Coding::strips16) {
        // The strip tags themselves, before the image's size is known.
        const IfdEntry* offsets = find_entry(raw_ifd, kStripOffsets);
        const IfdEntry* counts = find_entry(raw_ifd, kStripByteCounts);
        if (!offsets || !counts) throw std::runtime_error(msg::kMissingStrips);
        PieceLayout layout;
        layout.pieces = Pieces{read_layout_uints(reader, *offsets, options.declared_types),
                               read_layout_uints(reader, *counts, options.declared_types)};
        target.size = image_samples(image, image.width, image.height, s);
        if (target.size > 0) {
            add_grid(reader, raw_ifd, options.declared_types, image, layout);
            require_pieces_cover(job, layout.pieces, layout.grid, 1,
                                 covering_strip_bytes(coding, false, image, s));
        }
        return load_pieces(job, coding, layout, target);
    }
    PieceLayout layout = piece_layout(reader, raw_ifd, options.declared_types);
    target.size = image_samples(image, image.width, image.height, s);
    if (target.size > 0) {
        add_grid(reader, raw_ifd, options.declared_types, image, layout);
        require_pieces_cover(job, layout.pieces, layout.grid, 1,
                             covering_strip_bytes(coding, layout.tiles, image, s));
    }
    load_pieces(job, coding, layout, target);
}

}  // namespace dng
