// The input of the tile targets (jxl_tile, jpeg_tile): a header that says
// what the parser would tell the decoder about one tile, then the tile's
// stream. All numbers little-endian:
//
//   u16  tile width  (TileWidth; 0 is not a tile)
//   u16  tile length (TileLength; 0 is not a tile)
//   u8   bits 0-2: samples per pixel - 1 (1 to 8);
//        bits 3-7: samples of the image beside the window on each row (the
//        image is wider than the tile's window by that much)
//   u8   BitsPerSample, as the file gives it (jxl_tile only)
//   u16  columns of the tile beyond the image's right edge, modulo the
//        tile width: the window is the tile's width less those
//   u16  rows of the tile below the image's bottom edge, likewise
//
// Tiles of more than 4 Mi samples are not tried: a small legal stream could
// otherwise ask for seconds of decoding under the instrumentation.
//
// TileImage is the part of the image that the tile lands in: exactly the
// window's rows at the image's row stride, the last row ending at the
// window's last sample, so that AddressSanitizer sees a write past it.
// Samples start as 0xFFFF; those beside the window must stay so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "common/sample_window.hpp"

namespace fuzz {

inline void check(bool ok) {
    if (!ok) std::abort();  // a broken invariant is a bug, not bad input
}

constexpr uint64_t kMaxTileSamples = uint64_t{1} << 22;
constexpr uint16_t kUnwritten = 0xFFFF;

struct TileInput {
    uint32_t tile_width = 0;
    uint32_t tile_length = 0;
    uint32_t samples = 1;
    uint32_t bits_per_sample = 0;
    uint32_t window_width = 0;
    uint32_t window_height = 0;
    uint32_t row_gap = 0;  // samples beside the window on each image row
    const uint8_t* stream = nullptr;
    size_t stream_size = 0;
};

inline uint32_t read_u16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

// The header and the stream after it; nullopt for an input too short or a
// tile that no parser passes on (empty or above the bound).
inline std::optional<TileInput> read_tile_input(const uint8_t* data, size_t size,
                                                bool with_bits) {
    const size_t header = with_bits ? 10 : 9;
    if (size < header) return std::nullopt;
    TileInput in;
    in.tile_width = read_u16(data);
    in.tile_length = read_u16(data + 2);
    in.samples = 1 + (data[4] & 7);
    in.row_gap = data[4] >> 3;
    const uint8_t* p = data + 5;
    if (with_bits) in.bits_per_sample = *p++;
    if (in.tile_width == 0 || in.tile_length == 0) return std::nullopt;
    if (uint64_t{in.tile_width} * in.tile_length * in.samples > kMaxTileSamples) {
        return std::nullopt;
    }
    in.window_width = in.tile_width - read_u16(p) % in.tile_width;
    in.window_height = in.tile_length - read_u16(p + 2) % in.tile_length;
    in.stream = data + header;
    in.stream_size = size - header;
    return in;
}

class TileImage {
public:
    explicit TileImage(const TileInput& in)
        : width_(in.window_width),
          height_(in.window_height),
          samples_(in.samples),
          stride_(uint64_t{in.window_width} * in.samples + in.row_gap),
          // The window's rows at the image's stride, the last one without
          // the gap after it.
          buffer_((height_ - 1) * stride_ + uint64_t{width_} * samples_, kUnwritten) {}

    dng::SampleWindow window() {
        dng::SampleWindow w;
        w.origin = buffer_.data();
        w.row_stride = stride_;
        w.width = width_;
        w.height = height_;
        w.samples = samples_;
        return w;
    }

    // The samples between the window's rows are as they were.
    bool gaps_untouched() const {
        const uint64_t row = uint64_t{width_} * samples_;
        for (uint64_t y = 0; y + 1 < height_; ++y) {
            for (uint64_t k = y * stride_ + row; k < (y + 1) * stride_; ++k) {
                if (buffer_[k] != kUnwritten) return false;
            }
        }
        return true;
    }

    // The largest sample of the window (kUnwritten where one was not written).
    uint16_t max_sample() const {
        uint16_t top = 0;
        const uint64_t row = uint64_t{width_} * samples_;
        for (uint64_t y = 0; y < height_; ++y) {
            for (uint64_t k = y * stride_; k < y * stride_ + row; ++k) {
                if (buffer_[k] > top) top = buffer_[k];
            }
        }
        return top;
    }

private:
    uint32_t width_, height_, samples_;
    uint64_t stride_;
    std::vector<uint16_t> buffer_;
};

}  // namespace fuzz
