#include "dng/pieces.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "dng/messages.hpp"
#include "dng/parallel.hpp"
#include "dng/tag_table.hpp"

namespace dng {

namespace {

// The headers of a JPEG stream (tables, frame header) fit in the first few
// kilobytes; a piece's cost is looked for there before all of it is read.
constexpr size_t kCostPrefix = 4096;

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

// The cost of piece i from as few of its bytes as will do: none, a prefix,
// then all of them.
uint64_t peek_cost(const TiffReader& reader, const Pieces& pieces, size_t i,
                   const PieceWork& work, std::vector<uint8_t>& scratch) {
    const uint32_t count = pieces.counts[i];
    if (const uint8_t* view = reader.view(pieces.offsets[i], count)) {
        return work.cost(i, view, count);
    }
    uint64_t cost = work.cost(i, nullptr, 0);
    for (const size_t length : {std::min<size_t>(count, kCostPrefix), size_t{count}}) {
        if (cost != PieceWork::kNeedWholePiece) break;
        scratch.resize(length);
        reader.read_at(pieces.offsets[i], scratch.data(), length);
        cost = work.cost(i, scratch.data(), length);
    }
    return cost;
}

}  // namespace

uint32_t read_layout_uint(TiffReader& reader, const IfdEntry& entry, bool declared_types) {
    return declared_types ? typed::read_uint(reader, entry, tag_types(entry.tag))
                          : read_first_uint(reader, entry);
}

std::vector<uint32_t> read_layout_uints(TiffReader& reader, const IfdEntry& entry,
                                        bool declared_types) {
    return declared_types ? typed::read_uints(reader, entry, tag_types(entry.tag))
                          : read_uints(reader, entry);
}

bool find_pieces(TiffReader& reader, const Ifd& ifd, bool declared_types, Pieces& pieces,
                 bool& tiles) {
    const IfdEntry* tile_offsets = find_entry(ifd, kTileOffsets);
    const IfdEntry* tile_counts = find_entry(ifd, kTileByteCounts);
    const IfdEntry* strip_offsets = find_entry(ifd, kStripOffsets);
    const IfdEntry* strip_counts = find_entry(ifd, kStripByteCounts);
    tiles = tile_offsets && tile_counts;
    if (!tiles && !(strip_offsets && strip_counts)) return false;
    const IfdEntry& offsets = tiles ? *tile_offsets : *strip_offsets;
    const IfdEntry& counts = tiles ? *tile_counts : *strip_counts;
    pieces = Pieces{read_layout_uints(reader, offsets, declared_types),
                    read_layout_uints(reader, counts, declared_types)};
    return true;
}

Pieces slice_pieces(const Pieces& pieces, size_t begin, size_t end) {
    end = std::min(end, pieces.size());
    begin = std::min(begin, end);
    Pieces slice;
    slice.offsets.assign(pieces.offsets.begin() + begin, pieces.offsets.begin() + end);
    slice.counts.assign(pieces.counts.begin() + begin, pieces.counts.begin() + end);
    return slice;
}

TileGrid tile_grid(TiffReader& reader, const Ifd& ifd, bool declared_types, uint32_t width,
                   uint32_t height, uint32_t tile_width, uint32_t tile_length, bool tiles) {
    TileGrid grid;
    grid.tw = tile_width ? tile_width : width;
    grid.th = tile_length ? tile_length : height;
    if (!tiles) {
        if (const IfdEntry* rows = find_entry(ifd, kRowsPerStrip)) {
            const uint32_t rps = read_layout_uint(reader, *rows, declared_types);
            if (rps > 0) {
                grid.tw = width;
                grid.th = rps;
            }
        }
    }
    grid.across = static_cast<uint32_t>((uint64_t(width) + grid.tw - 1) / grid.tw);
    grid.down = static_cast<uint32_t>((uint64_t(height) + grid.th - 1) / grid.th);
    return grid;
}

uint64_t lossy_samples_limit(ImageCoding coding, uint32_t samples_per_pixel,
                             uint64_t file_size) {
    const uint64_t s = samples_per_pixel == 0 ? 1 : samples_per_pixel;
    const uint64_t per_byte = coding == ImageCoding::jpeg_xl
                                  ? bounds::kJxlSamplesPerFileByte
                                  : bounds::kJpegPixelsPerFileByte * s;  // s < 2^32: no wrap
    return bounds::limit(bounds::kLossySamplesAlways, per_byte, file_size);
}

void require_image_fits_file(uint64_t samples, uint32_t samples_per_pixel, uint64_t file_size,
                             ImageCoding coding) {
    const uint64_t limit =
        coding == ImageCoding::lossless
            ? bounds::limit(bounds::kImageBytesAlways, bounds::kImageBytesPerFileByte, file_size) /
                  sizeof(uint16_t)
            : lossy_samples_limit(coding, samples_per_pixel, file_size);
    if (samples > limit) {
        throw std::runtime_error(msg::kImageLargerThanFile + std::to_string(samples));
    }
}

namespace {

// Bytes a pixel that the lossy decoders hold for a frame, measured on frames
// of 2048 and 4096 pixels square, lossless and lossy, flat and noisy
// (fuzz/measure_bombs.py --decoders), rounded up. libjxl keeps more for
// one colour channel than for three.
uint64_t decoder_bytes_per_pixel(ImageCoding coding, uint32_t samples_per_pixel) {
    const uint64_t s = samples_per_pixel == 0 ? 1 : samples_per_pixel;
    switch (coding) {
        case ImageCoding::lossless:
            return 0;
        case ImageCoding::lossy_jpeg:
            return 3 * s;  // coefficients (2 bytes each), rows and tables
        case ImageCoding::jpeg_xl: {
            static constexpr uint64_t kPerPixel[] = {17, 26, 5, 26};
            return s <= 4 ? kPerPixel[s - 1] : 7 * s;
        }
    }
    return 0;
}

}  // namespace

uint64_t decoder_bytes(ImageCoding coding, uint32_t samples_per_pixel, uint64_t pixels) {
    const uint64_t per_pixel = decoder_bytes_per_pixel(coding, samples_per_pixel);
    return pixels > UINT64_MAX / (per_pixel + 1) ? UINT64_MAX : per_pixel * pixels;
}

void require_decode_fits_file(ImageCoding coding, uint32_t samples_per_pixel,
                              uint64_t tile_pixels, uint64_t buffer_bytes_per_pixel,
                              uint64_t file_size) {
    if (coding == ImageCoding::lossless) return;
    const uint64_t s = samples_per_pixel == 0 ? 1 : samples_per_pixel;
    const uint64_t per_pixel = decoder_bytes_per_pixel(coding, samples_per_pixel) +
                               buffer_bytes_per_pixel;
    // The pixels the image's bound lets the file claim, at this cost each.
    const uint64_t pixels = lossy_samples_limit(coding, samples_per_pixel, file_size) / s;
    const uint64_t scaled = pixels > UINT64_MAX / per_pixel ? UINT64_MAX : pixels * per_pixel;
    const uint64_t limit = std::max(bounds::kDecodeBytesAlways, scaled);
    const uint64_t bytes =
        tile_pixels > UINT64_MAX / per_pixel ? UINT64_MAX : tile_pixels * per_pixel;
    if (bytes > limit) {
        throw std::runtime_error(msg::kDecodeLargerThanFile + std::to_string(bytes));
    }
}

void require_piece_in_file(const TiffReader& reader, uint64_t offset, uint64_t count,
                           size_t index, bool name_truncation) {
    const uint64_t size = reader.file_size();
    if (!name_truncation || (offset <= size && count <= size - offset)) {
        return reader.require(offset, count);
    }
    throw std::runtime_error(msg::kFileTruncated + "piece " + std::to_string(index) + " at offset " +
                             std::to_string(offset) + " len " + std::to_string(count) +
                             " (file size " + std::to_string(size) + ")");
}

void require_grid_fits_image(const TileGrid& grid, uint32_t samples_per_pixel,
                             uint64_t image_samples) {
    // At most 2^32 cells of 2^64 samples: the product is checked.
    uint64_t samples = 0;
    if (__builtin_mul_overflow(grid.cells(), uint64_t(grid.tw) * grid.th, &samples) ||
        __builtin_mul_overflow(samples, uint64_t(samples_per_pixel), &samples) ||
        samples > bounds::limit(bounds::kGridSamplesAlways, bounds::kGridSamplesPerImageSample,
                                image_samples)) {
        throw std::runtime_error(msg::kTilesLargerThanImage + std::to_string(grid.tw) + "x" +
                                 std::to_string(grid.th));
    }
}

PieceBudget::PieceBudget(uint64_t file_size)
    : bytes_limit(bounds::limit(bounds::kPieceBytesAlways, bounds::kPieceBytesPerFileByte,
                                file_size)),
      samples_limit(bounds::limit(bounds::kDecodedSamplesAlways,
                                  bounds::kDecodedSamplesPerFileByte, file_size)) {}

void PieceBudget::spend_bytes(uint32_t count) {
    bytes += count;
    if (bytes > bytes_limit) {
        throw std::runtime_error(msg::kPiecesLargerThanFile + std::to_string(bytes));
    }
}

void PieceBudget::spend_samples(uint64_t decoded) {
    samples = decoded > UINT64_MAX - samples ? UINT64_MAX : samples + decoded;
    if (samples > samples_limit) {
        throw std::runtime_error(msg::kPiecesDecodeTooMuch + std::to_string(samples));
    }
}

// On several threads every piece is one task of a single parallel loop, with
// no barrier between pieces. Everything that needs no decoding is checked
// first, in order: the range in the file, the bytes and the cost. Pieces
// from the first that fails a check on are not decoded. A decoder places a
// piece as soon as it is decoded when the piece stays inside its own cell
// (the pieces of real files do): no other piece writes there. The outcome in
// order is then read off: a piece that failed raises its error; a piece that
// was not run (the loop stops early once a piece fails) or that reaches into
// other cells (it must be placed in its turn, as later pieces overwrite it
// where they meet) has it and everything after it decoded again, in order,
// on the calling thread. That loop in order also raises the failed check.
void run_pieces(const TiffReader& reader, const Pieces& pieces, size_t first,
                PieceBudget& budget, unsigned threads, const std::function<void()>& poll,
                const PieceWork& work) {
    const size_t n = pieces.size();
    auto run_in_order = [&](size_t begin) {
        std::vector<uint8_t> scratch;
        for (size_t i = begin; i < n; ++i) {
            if (poll) poll();
            require_piece_in_file(reader, pieces.offsets[i], pieces.counts[i], i, work.name_truncation);  // before allocating
            budget.spend_bytes(pieces.counts[i]);
            const uint8_t* bytes = piece_bytes(reader, pieces, i, scratch);
            budget.spend_samples(work.cost(i, bytes, pieces.counts[i]));
            work.decode(i, bytes, true);
        }
    };
    if (threads <= 1 || n - std::min(first, n) < 2) return run_in_order(first);

    size_t stop = n;
    std::vector<uint64_t> costs;
    {
        PieceBudget trial = budget;
        std::vector<uint8_t> scratch;
        for (size_t i = first; i < n; ++i) {
            try {
                require_piece_in_file(reader, pieces.offsets[i], pieces.counts[i], i, work.name_truncation);
                trial.spend_bytes(pieces.counts[i]);
                const uint64_t cost = peek_cost(reader, pieces, i, work, scratch);
                trial.spend_samples(cost);
                costs.push_back(cost);
            } catch (...) {
                stop = i;  // raised again by the loop in order
                break;
            }
        }
    }

    const size_t count = stop - first;
    std::vector<std::exception_ptr> errors(count);
    std::vector<uint8_t> placed(count, 0);
    std::atomic<size_t> first_failed{stop};
    std::atomic<bool> interrupted{false};
    std::exception_ptr interrupt;
    const std::thread::id caller = std::this_thread::get_id();
    parallel_for(first, stop, threads, [&](size_t i) {
        const size_t k = i - first;
        if (interrupted.load(std::memory_order_relaxed) ||
            i > first_failed.load(std::memory_order_relaxed)) {
            return;  // not needed, or decoded again in order below
        }
        if (poll && std::this_thread::get_id() == caller) {
            try {
                poll();  // only the calling thread may look for signals
            } catch (...) {
                interrupt = std::current_exception();
                interrupted = true;
                return;
            }
        }
        try {
            std::vector<uint8_t> scratch;
            placed[k] = work.decode(i, piece_bytes(reader, pieces, i, scratch), false) ? 1 : 0;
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
        if (errors[k]) std::rethrow_exception(errors[k]);
        if (!placed[k]) return run_in_order(i);
        budget.spend_bytes(pieces.counts[i]);
        budget.spend_samples(costs[k]);
    }
    run_in_order(stop);
}

}  // namespace dng
