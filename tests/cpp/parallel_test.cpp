// Pieces decoded on several threads give the image and the failure that one
// thread gives: pieces that reach into their neighbours' tiles land in piece
// order, and the first failing piece in order is the one reported. Also the
// program the thread sanitizer runs (see fuzz/README.md).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dng/pixels.hpp"
#include "tiff_builder.hpp"

namespace {

using namespace dng;
using namespace dngtest;

std::vector<uint8_t> frame(uint16_t x, uint16_t y, uint16_t first) {
    LjpegFrame f;
    f.x = x;
    f.y = y;
    f.precision = 12;
    for (size_t i = 0; i < size_t(x) * y; ++i) f.samples.push_back(uint16_t((first + i * 7) % 4096));
    return encode_ljpeg(f);
}

// A 64 x 48 CFA image of 8 x 8 tiles whose frames are `side` x `side`
// (larger than the tile: each reaches into the tiles right of and below it);
// the tiles listed in `broken` hold no stream or a cut one.
struct Tiled {
    TiffBuilder t;
    Dir raw;
    Tiled(uint16_t side, const std::vector<size_t>& broken) : raw(t.dir()) {
        std::vector<uint32_t> offsets, counts;
        for (size_t i = 0; i < 48; ++i) {
            std::vector<uint8_t> piece = frame(side, side, uint16_t(i * 100));
            for (size_t k = 0; k < broken.size(); ++k) {
                if (broken[k] == i) piece = k % 2 ? std::vector<uint8_t>(piece.begin(), piece.begin() + 20)
                                                  : std::vector<uint8_t>{'<', 'x', '>'};
            }
            offsets.push_back(t.add_blob(piece));
            counts.push_back(uint32_t(piece.size()));
        }
        raw.u32(tag::TileOffsets, offsets).u32(tag::TileByteCounts, counts);
        t.set_ifd0(t.add_ifd(raw));
    }
};

DngImage record() {
    DngImage image;
    image.width = 64;
    image.height = 48;
    image.samples_per_pixel = 1;
    image.compression = 7;
    image.bits_per_sample = 12;
    image.tile_width = image.tile_length = 8;
    image.is_tiled = true;
    return image;
}

std::string load(Tiled& tiled, unsigned threads, DngImage& image) {
    OpenFile f(tiled.t);
    const Ifd ifd = read_ifd(f.reader, f.ifd0_offset);
    const std::string error = error_of(
        [&] { load_raw_pixels(f.reader, ifd, image, ParseOptions::wide(threads), PixelHooks{}); });
    return error;
}

TEST(Parallel, SameImageAsOneThread) {
    for (const uint16_t side : {8, 12, 4}) {  // fits, reaches into neighbours, smaller
        Tiled tiled(side, {});
        DngImage serial = record();
        ASSERT_EQ(load(tiled, 1, serial), "(no error)");
        for (const unsigned threads : {2u, 3u, 8u}) {
            DngImage parallel = record();
            ASSERT_EQ(load(tiled, threads, parallel), "(no error)");
            EXPECT_EQ(parallel.raw, serial.raw) << "side " << side << ", threads " << threads;
        }
    }
}

TEST(Parallel, FirstFailingPieceInOrder) {
    for (const std::vector<size_t>& broken :
         {std::vector<size_t>{30, 9}, {9, 30}, {1}, {47}, {12, 13, 14}}) {
        Tiled tiled(8, broken);
        DngImage serial = record();
        const std::string expected = load(tiled, 1, serial);
        ASSERT_NE(expected, "(no error)");
        for (int run = 0; run < 10; ++run) {
            DngImage parallel = record();
            EXPECT_EQ(load(tiled, 4, parallel), expected);
        }
    }
}

}  // namespace
