#include "dng/pixels.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include "dng/errors.hpp"
#include "dng/interleave.hpp"
#include "dng/messages.hpp"
#include "dng/packed.hpp"
#include "dng/parallel.hpp"
#include "common/sample_window.hpp"
#include "ljpeg/ljpeg.hpp"
#ifdef DNG_HAVE_JXL
#include "jxl/jxl.hpp"
#endif
#ifdef DNG_HAVE_JPEG
#include "jpeg/jpeg.hpp"
#endif

namespace dng {

namespace {

enum : uint16_t {
    kStripOffsets = 273,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kPlanarConfiguration = 284,
    kTileOffsets = 324,
    kTileByteCounts = 325,
    kRowInterleaveFactor = 50975,
    kColumnInterleaveFactor = 52547,
};

enum : uint32_t {
    kLossyJpeg = 34892,
    kJpegXl = 52546,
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

// The tile pieces when the directory has both tile tags, else the strip
// pieces when it has both strip tags; false when it has neither pair.
bool find_pieces(TiffReader& reader, const Ifd& ifd, Pieces& pieces, bool& tiles) {
    const IfdEntry* tile_offsets = find_entry(ifd, kTileOffsets);
    const IfdEntry* tile_counts = find_entry(ifd, kTileByteCounts);
    const IfdEntry* strip_offsets = find_entry(ifd, kStripOffsets);
    const IfdEntry* strip_counts = find_entry(ifd, kStripByteCounts);
    tiles = tile_offsets && tile_counts;
    if (!tiles && !(strip_offsets && strip_counts)) return false;
    pieces = tiles ? read_pieces(reader, *tile_offsets, *tile_counts)
                   : read_pieces(reader, *strip_offsets, *strip_counts);
    return true;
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

// What the pieces of one image may cost, spent in piece order.
struct PieceBudget {
    uint64_t bytes_limit, samples_limit;
    uint64_t bytes = 0, samples = 0;

    explicit PieceBudget(uint64_t file_size)
        : bytes_limit(bound(kPieceBytesAlways, kPieceBytesPerFileByte, file_size)),
          samples_limit(bound(kDecodedSamplesAlways, kDecodedSamplesPerFileByte, file_size)) {}

    void spend_bytes(uint32_t count) {
        bytes += count;
        if (bytes > bytes_limit) {
            throw std::runtime_error(msg::kPiecesLargerThanFile + std::to_string(bytes));
        }
    }
    void spend_samples(uint64_t decoded) {
        samples += decoded;
        if (samples > samples_limit) {
            throw std::runtime_error(msg::kPiecesDecodeTooMuch + std::to_string(samples));
        }
    }
};

uint32_t samples_per_pixel(const DngImage& image) {
    return image.samples_per_pixel == 0 ? 1 : image.samples_per_pixel;
}

// Where the samples go: the record's buffer, or the caller's memory.
struct Destination {
    DngImage& image;
    const PixelHooks& hooks;
    uint16_t* raw = nullptr;

    uint16_t* make_room(const TiffReader& reader, uint64_t samples) {
        require_room_in_file(reader, samples);
        if (hooks.allocate) {
            raw = hooks.allocate(image, samples);
        } else {
            image.raw.resize(samples);  // zeros
            raw = image.raw.data();
        }
        return raw;
    }
};

// The area of the image a piece covers: its origin and the tile's width and
// height (which may reach past the image's right and bottom edges).
struct TileGrid {
    uint32_t tw = 0, th = 0, across = 0;
    uint64_t x0(size_t i) const { return uint64_t(i % across) * tw; }
    uint64_t y0(size_t i) const { return uint64_t(i / across) * th; }
};

// The tile grid of the pieces: tiles by TileWidth and TileLength, strips as
// image-wide bands of RowsPerStrip rows. Without either the whole image is
// one tile. `strip_rows` says whether strips follow RowsPerStrip.
TileGrid tile_grid(TiffReader& reader, const Ifd& ifd, const DngImage& image, bool tiles,
                   bool strip_rows) {
    TileGrid grid;
    grid.tw = image.tile_width ? image.tile_width : image.width;
    grid.th = image.tile_length ? image.tile_length : image.height;
    if (!tiles && strip_rows) {
        if (const IfdEntry* rows = find_entry(ifd, kRowsPerStrip)) {
            const uint32_t rps = read_first_uint(reader, *rows);
            if (rps > 0) {
                grid.tw = image.width;
                grid.th = rps;
            }
        }
    }
    grid.across = static_cast<uint32_t>((uint64_t(image.width) + grid.tw - 1) / grid.tw);
    return grid;
}

// The pieces of a tiled or stripped image and where they go: strips follow
// RowsPerStrip (image-wide bands of that many rows), tiles their grid.
struct PieceLayout {
    Pieces pieces;
    bool tiles = false;
    uint32_t s = 1;        // samples per pixel
    uint64_t samples = 0;  // of the whole image
    TileGrid grid;
};

PieceLayout piece_layout(TiffReader& reader, const Ifd& ifd, const DngImage& image) {
    PieceLayout layout;
    if (!find_pieces(reader, ifd, layout.pieces, layout.tiles)) {
        throw std::runtime_error(msg::kMissingPieces);
    }
    layout.s = samples_per_pixel(image);
    layout.samples = image_samples(image, layout.s);
    if (layout.samples > 0) layout.grid = tile_grid(reader, ifd, image, layout.tiles, true);
    return layout;
}

// The window of the image that the piece at (x0, y0) of tw x th covers.
SampleWindow window_of(uint16_t* raw, const DngImage& image, uint32_t s, uint64_t x0,
                       uint64_t y0, uint32_t tw, uint32_t th) {
    SampleWindow w;
    w.samples = s;
    w.row_stride = uint64_t(image.width) * s;
    if (x0 >= image.width || y0 >= image.height) return w;  // width, height 0
    w.origin = raw + (y0 * image.width + x0) * s;
    w.width = static_cast<uint32_t>(std::min<uint64_t>(tw, image.width - x0));
    w.height = static_cast<uint32_t>(std::min<uint64_t>(th, image.height - y0));
    return w;
}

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
                 uint32_t s, const DngImage& image, uint16_t* raw) {
    const uint64_t w = image.width, h = image.height;
    const uint64_t x = uint64_t(img.width), y = uint64_t(img.height);
    const uint64_t nf = uint64_t(img.components);
    if (img.samples.empty() || x0 >= w || y0 >= h) return;
    const uint16_t* in = img.samples.data();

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

// The bytes of piece i: a view of the file when it is in memory, else read
// into `scratch`.
const uint8_t* piece_bytes(const TiffReader& reader, const Pieces& pieces, size_t i,
                           std::vector<uint8_t>& scratch) {
    const uint32_t count = pieces.counts[i];
    if (const uint8_t* view = reader.view(pieces.offsets[i], count)) return view;
    scratch.resize(count);
    reader.read_at(pieces.offsets[i], scratch.data(), count);
    return scratch.data();
}

// Runs the pieces from `first` on, with the outcome a loop over them in
// order would have: for each piece its range in the file is checked, its
// bytes are spent, it is decoded and placed (decode(i, bytes, ordered,
// result)), the decoded samples are spent and result.place() runs. The first
// failure in piece order ends the load, whatever order the threads finished
// in.
//
// On several threads every piece is one task of a single parallel loop, with
// no barrier between pieces. A decoder places a piece as soon as it is
// decoded when the piece stays inside its own tile (the pieces of real files
// do): no other piece writes there. The outcome in order is then read off:
// a piece that failed raises its error; a piece that was not run (the loop
// stops early once a piece fails or the decoded samples pass their bound)
// or that reaches into other tiles (result.deferred: a later piece must
// overwrite it where they meet) has it and everything after it decoded
// again, in order, on the calling thread.
template <typename Result, typename Decode>
void run_pieces(const TiffReader& reader, const Pieces& pieces, size_t first,
                PieceBudget& budget, unsigned threads, const PixelHooks& hooks, Decode&& decode) {
    const size_t n = pieces.size();
    auto run_in_order = [&](size_t begin) {
        std::vector<uint8_t> scratch;
        Result result;
        for (size_t i = begin; i < n; ++i) {
            if (hooks.poll) hooks.poll();
            reader.require(pieces.offsets[i], pieces.counts[i]);  // before allocating
            budget.spend_bytes(pieces.counts[i]);
            decode(i, piece_bytes(reader, pieces, i, scratch), true, result);
            budget.spend_samples(result.decoded);
            result.place();
        }
    };
    if (threads <= 1 || n - std::min(first, n) < 2) return run_in_order(first);

    // The checks that need no decoding, in order, on a copy of the budget:
    // pieces from the first that fails them on are not decoded.
    size_t stop = n;
    {
        PieceBudget trial = budget;
        for (size_t i = first; i < n; ++i) {
            if (pieces.offsets[i] > reader.file_size() ||
                pieces.counts[i] > reader.file_size() - pieces.offsets[i]) {
                stop = i;
                break;
            }
            trial.bytes += pieces.counts[i];
            if (trial.bytes > trial.bytes_limit) {
                stop = i;
                break;
            }
        }
    }
    const size_t count = stop - first;
    std::vector<Result> results(count);
    std::vector<std::exception_ptr> errors(count);
    std::vector<uint8_t> done(count, 0);
    std::atomic<size_t> first_failed{stop};
    std::atomic<uint64_t> decoded{budget.samples};
    std::atomic<bool> cancelled{false};
    std::exception_ptr interrupt;
    const std::thread::id caller = std::this_thread::get_id();
    parallel_for(first, stop, threads, [&](size_t i) {
        const size_t k = i - first;
        if (cancelled.load(std::memory_order_relaxed) ||
            i > first_failed.load(std::memory_order_relaxed)) {
            return;  // not needed, or decoded again in order below
        }
        if (hooks.poll && std::this_thread::get_id() == caller) {
            try {
                hooks.poll();  // only the calling thread may look for signals
            } catch (...) {
                interrupt = std::current_exception();
                cancelled = true;
                return;
            }
        }
        try {
            std::vector<uint8_t> scratch;
            decode(i, piece_bytes(reader, pieces, i, scratch), false, results[k]);
            done[k] = 1;
            const uint64_t total = decoded.fetch_add(results[k].decoded) + results[k].decoded;
            if (total > budget.samples_limit) cancelled = true;
        } catch (...) {
            errors[k] = std::current_exception();
            size_t seen = first_failed.load();
            while (i < seen && !first_failed.compare_exchange_weak(seen, i)) {
            }
        }
    });
    if (interrupt) std::rethrow_exception(interrupt);
    for (size_t i = first; i < stop; ++i) {
        const size_t k = i - first;
        if (errors[k]) {
            budget.spend_bytes(pieces.counts[i]);
            std::rethrow_exception(errors[k]);
        }
        if (!done[k] || results[k].deferred) return run_in_order(i);
        budget.spend_bytes(pieces.counts[i]);
        budget.spend_samples(results[k].decoded);
    }
    run_in_order(stop);  // the piece that failed the checks raises its failure
}

// A decoded lossless JPEG piece. Placed at once when it stays inside its
// tile; otherwise kept until it is its turn (deferred).
struct LjpegResult {
    LjpegImage img;
    uint64_t decoded = 0;
    bool deferred = false;
    std::function<void(const LjpegImage&)> placer;
    void place() {
        if (placer) placer(img);
        img = LjpegImage();  // release the block
        placer = nullptr;
    }
};

// A piece a decoder wrote straight into the image.
struct DirectResult {
    uint64_t decoded = 0;
    bool deferred = false;
    void place() {}
};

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

// Whether a Compression 7 piece is DCT-coded (baseline, extended, ...)
// rather than lossless.
bool is_lossy_frame(const uint8_t* bytes, uint32_t count) {
#ifdef DNG_HAVE_JPEG
    return is_lossy_jpeg_marker(jpeg_frame_marker(bytes, count));
#else
    (void)bytes;
    (void)count;
    return false;  // the lossless decoder refuses it as an unsupported frame
#endif
}

void decode_lossy_jpeg(const uint8_t* bytes, uint32_t count, uint32_t tw, uint32_t th,
                       uint32_t s, const SampleWindow& w) {
#ifdef DNG_HAVE_JPEG
    decode_jpeg_tile(bytes, count, tw, th, s, w);
#else
    (void)bytes, (void)count, (void)tw, (void)th, (void)s, (void)w;
    throw UnsupportedError(msg::kNoJpegDecoder);
#endif
}

void decode_jpeg_xl(const uint8_t* bytes, uint32_t count, uint32_t tw, uint32_t th, uint32_t s,
                    uint32_t bits, const SampleWindow& w) {
#ifdef DNG_HAVE_JXL
    decode_jxl_tile(bytes, count, tw, th, s, bits, w);
#else
    (void)bytes, (void)count, (void)tw, (void)th, (void)s, (void)bits, (void)w;
    throw UnsupportedError(msg::kNoJxlDecoder);
#endif
}

Interleave read_interleave(TiffReader& reader, const Ifd& ifd) {
    Interleave interleave;
    if (const IfdEntry* e = find_entry(ifd, kRowInterleaveFactor)) {
        interleave.rows = std::max<uint32_t>(1, read_first_uint(reader, *e));
    }
    if (const IfdEntry* e = find_entry(ifd, kColumnInterleaveFactor)) {
        interleave.columns = std::max<uint32_t>(1, read_first_uint(reader, *e));
    }
    return interleave;
}

// Tiles or strips that a library decodes straight into their window of the
// image: JPEG XL and lossy JPEG. decode_tile(bytes, count, tw, th, window).
// An interleaved image (fields of rows or columns stored one after another)
// is decoded piece by piece into a buffer and scattered to image order.
template <typename DecodeTile>
void load_codec_pieces(TiffReader& reader, const Ifd& raw_ifd, DngImage& image, Destination& out,
                       const ParseOptions& options, const PixelHooks& hooks,
                       DecodeTile&& decode_tile) {
    const PieceLayout layout = piece_layout(reader, raw_ifd, image);
    if (layout.samples == 0) return;
    const Pieces& pieces = layout.pieces;
    const TileGrid& grid = layout.grid;
    const uint32_t s = layout.s;
    const Interleave interleave = read_interleave(reader, raw_ifd);
    uint16_t* raw = out.make_room(reader, layout.samples);

    PieceBudget budget(reader.file_size());
    run_pieces<DirectResult>(
        reader, pieces, 0, budget, options.threads, hooks,
        [&](size_t i, const uint8_t* bytes, bool, DirectResult& result) {
            const uint64_t x0 = grid.x0(i), y0 = grid.y0(i);
            result.decoded = uint64_t(grid.tw) * grid.th * s;
            if (!is_interleaved(interleave)) {
                decode_tile(bytes, pieces.counts[i], grid.tw, grid.th,
                            window_of(raw, image, s, x0, y0, grid.tw, grid.th));
                return;
            }
            // The piece's part of the stored image, then its pixels moved.
            const SampleWindow stored = window_of(raw, image, s, x0, y0, grid.tw, grid.th);
            if (stored.width == 0 || stored.height == 0) return;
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
            whole.row_stride = uint64_t(image.width) * s;
            whole.width = image.width;
            whole.height = image.height;
            whole.samples = s;
            scatter_interleaved(buffer.data(), tile.row_stride, uint32_t(x0), uint32_t(y0),
                                stored.width, stored.height, whole, interleave);
        });
}

void load_uncompressed_strips(TiffReader& reader, const Ifd& raw_ifd, DngImage& image,
                              Destination& out) {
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

    auto* bytes = reinterpret_cast<uint8_t*>(out.make_room(reader, samples));
    const uint64_t pos = for_each_strip([&](uint64_t offset, uint64_t at, uint64_t len) {
        reader.read_at(offset, bytes + at, len);
    });

    // Samples are stored in the file's byte order. Only the samples read need
    // swapping; the zeros after them are the same either way and stay
    // untouched (and unpaged).
    const bool native_little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    if (reader.little_endian != native_little) {
        uint16_t* v = out.raw;
        for (uint64_t i = 0, n = (pos + 1) / 2; i < n; ++i) {
            v[i] = static_cast<uint16_t>(v[i] << 8 | v[i] >> 8);
        }
    }
}

// Uncompressed samples of 8 to 16 bits in strips (RowsPerStrip rows each,
// the last one short) or tiles (always whole). Each stored row starts on a
// byte boundary. A piece shorter than its rows is a damaged file.
void load_packed(TiffReader& reader, const Ifd& raw_ifd, DngImage& image, Destination& out,
                 const ParseOptions& options, const PixelHooks& hooks) {
    const uint32_t bits = image.bits_per_sample;
    if (const IfdEntry* planar = find_entry(raw_ifd, kPlanarConfiguration)) {
        if (read_first_u16(reader, *planar) == 2) throw UnsupportedError(msg::kUnsupportedPlanar);
    }
    const PieceLayout layout = piece_layout(reader, raw_ifd, image);
    if (layout.samples == 0) return;
    const Pieces& pieces = layout.pieces;
    const TileGrid& grid = layout.grid;
    const uint32_t s = layout.s;
    const bool tiles = layout.tiles;
    uint16_t* raw = out.make_room(reader, layout.samples);

    const uint64_t row_bytes = packed_row_bytes(uint64_t(grid.tw) * s, bits);
    PieceBudget budget(reader.file_size());
    run_pieces<DirectResult>(
        reader, pieces, 0, budget, options.threads, hooks,
        [&](size_t i, const uint8_t* bytes, bool, DirectResult& result) {
            const SampleWindow w = window_of(raw, image, s, grid.x0(i), grid.y0(i), grid.tw, grid.th);
            // Strips hold the rows that are in the image; tiles every row.
            const uint64_t rows = tiles ? grid.th : w.height;
            // Compared by division: a tile of 2^31 x 2^30 four-sample pixels
            // claims 2^64 bytes, which a product would wrap to 0.
            if (rows > uint64_t(pieces.counts[i]) / row_bytes) {
                throw std::runtime_error(msg::kPackedPieceTooShort + std::to_string(i));
            }
            for (uint32_t r = 0; r < w.height; ++r) {
                unpack_samples(bytes + r * row_bytes, bits, reader.little_endian,
                               uint64_t(w.width) * s, w.origin + r * w.row_stride);
            }
            result.decoded = rows * grid.tw * s;
        });
}

void load_ljpeg(TiffReader& reader, const Ifd& raw_ifd, DngImage& image, Destination& out,
                const ParseOptions& options, const PixelHooks& hooks) {
    const PieceLayout layout = piece_layout(reader, raw_ifd, image);
    const Pieces& pieces = layout.pieces;
    const TileGrid& grid = layout.grid;
    const uint32_t s = layout.s;
    const uint64_t samples = layout.samples;
    if (samples == 0) {  // a 0-pixel image: nothing to place
        image.raw.clear();
        return;
    }
    LjpegOptions ljpeg_options;
    ljpeg_options.restart_intervals = options.restart_intervals;

    // Room for the image is made once the first piece is decoded, so that a
    // first piece that is missing or no stream at all is reported as such.
    // Pieces need not cover the image; what none of them writes stays 0.
    PieceBudget budget(reader.file_size());
    auto decode = [&](size_t i, const uint8_t* bytes, bool ordered, LjpegResult& result) {
        if (options.lossy_codecs && is_lossy_frame(bytes, pieces.counts[i])) {
            // Previews, and some cameras' raw tiles, are DCT-coded JPEG
            // under Compression 7. Such a piece is decoded straight into
            // the image; the first one makes room first.
            if (!out.raw) out.make_room(reader, samples);
            const SampleWindow w =
                window_of(out.raw, image, s, grid.x0(i), grid.y0(i), grid.tw, grid.th);
            decode_lossy_jpeg(bytes, pieces.counts[i], grid.tw, grid.th, s, w);
            result.decoded = uint64_t(grid.tw) * grid.th * s;
            return;
        }
        result.img = decode_ljpeg(bytes, pieces.counts[i], ljpeg_options);
        result.decoded = result.img.samples.size();
        auto placer = [&, i](const LjpegImage& img) {
            place_piece(img, grid.x0(i), grid.y0(i), grid.tw, grid.th, s, image, out.raw);
        };
        if (!ordered && stays_in_tile(result.img, grid.tw, grid.th, s)) {
            placer(result.img);
            result.img = LjpegImage();
        } else {
            result.placer = placer;
            result.deferred = !ordered;
        }
    };
    if (pieces.size() == 0) {
        out.make_room(reader, samples);
        return;
    }
    // The first piece on the calling thread.
    {
        reader.require(pieces.offsets[0], pieces.counts[0]);
        budget.spend_bytes(pieces.counts[0]);
        std::vector<uint8_t> scratch;
        LjpegResult first;
        decode(0, piece_bytes(reader, pieces, 0, scratch), true, first);
        budget.spend_samples(first.decoded);
        if (!out.raw) out.make_room(reader, samples);
        first.place();
    }
    run_pieces<LjpegResult>(reader, pieces, 1, budget, options.threads, hooks, decode);
}

}  // namespace

void load_raw_pixels(TiffReader& reader, const Ifd& raw_ifd, DngImage& image) {
    load_raw_pixels(reader, raw_ifd, image, ParseOptions::exact(), PixelHooks{});
}

void load_raw_pixels(TiffReader& reader, const Ifd& raw_ifd, DngImage& image,
                     const ParseOptions& options, const PixelHooks& hooks) {
    Destination out{image, hooks};
    if (image.compression == 1) {
        const uint32_t bits = image.bits_per_sample;
        const bool strips = find_entry(raw_ifd, kStripOffsets) && find_entry(raw_ifd, kStripByteCounts);
        if (bits == 16 && (strips || !options.packed_samples)) {
            return load_uncompressed_strips(reader, raw_ifd, image, out);
        }
        if (options.packed_samples && bits >= 8 && bits <= 16) {
            return load_packed(reader, raw_ifd, image, out, options, hooks);
        }
        throw UnsupportedError(msg::kUnsupportedBits + std::to_string(bits) +
                               (options.packed_samples ? msg::kUnsupportedBitsWideTail
                                                       : msg::kUnsupportedBitsTail));
    }
    if (image.compression == 7) return load_ljpeg(reader, raw_ifd, image, out, options, hooks);
    if (options.lossy_codecs && image.compression == kJpegXl) {
        const uint32_t bits = image.bits_per_sample;
        return load_codec_pieces(reader, raw_ifd, image, out, options, hooks,
                                 [bits](const uint8_t* b, uint32_t n, uint32_t tw, uint32_t th,
                                        const SampleWindow& w) {
                                     decode_jpeg_xl(b, n, tw, th, w.samples, bits, w);
                                 });
    }
    if (options.lossy_codecs && image.compression == kLossyJpeg) {
        return load_codec_pieces(reader, raw_ifd, image, out, options, hooks,
                                 [](const uint8_t* b, uint32_t n, uint32_t tw, uint32_t th,
                                    const SampleWindow& w) {
                                     decode_lossy_jpeg(b, n, tw, th, w.samples, w);
                                 });
    }
    unsupported_compression(image.compression, options);
}

}  // namespace dng
