// Pixel loading: uncompressed 16-bit strips and lossless JPEG tiles or strips
// placed into the record's buffer.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "dng/pixels.hpp"
#include "tiff_builder.hpp"

namespace {

using namespace dng;
using namespace dngtest;
using Samples = std::vector<uint16_t>;

// A record with the structure fields that pixel loading reads.
DngImage record(uint32_t width, uint32_t height, uint16_t spp, uint32_t compression,
                uint16_t bits = 16, uint32_t tile_width = 0, uint32_t tile_length = 0) {
    DngImage image;
    image.width = width;
    image.height = height;
    image.samples_per_pixel = spp;
    image.compression = compression;
    image.bits_per_sample = bits;
    image.tile_width = tile_width;
    image.tile_length = tile_length;
    image.is_tiled = tile_width && tile_length;
    return image;
}

// Writes `raw` as IFD0, reads it back and loads the pixels into `image`.
void load(TiffBuilder& t, const Dir& raw, DngImage& image) {
    t.set_ifd0(t.add_ifd(raw));
    OpenFile f(t);
    load_raw_pixels(f.reader, read_ifd(f.reader, f.ifd0_offset), image);
}

Samples pixels(const DngImage& image) { return Samples(image.raw.begin(), image.raw.end()); }

Samples seq(size_t n, uint16_t first) {
    Samples v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(Pixels, ChecksRunInOrderBeforeAnyPixelRead) {
    struct Case {
        const char* what;
        uint32_t compression;
        uint16_t bits;
        std::function<void(Dir&)> tags;
        std::string message;
    };
    // Offsets that point past the end of the file: they must not be read.
    auto strips = [](Dir& d) { d.u32(tag::StripOffsets, {0xFFFF00}).u32(tag::StripByteCounts, {8}); };
    auto tiles = [](Dir& d) { d.u32(tag::TileOffsets, {0xFFFF00}).u32(tag::TileByteCounts, {8}); };
    const std::string missing_pieces =
        "Missing TileOffsets/TileByteCounts or StripOffsets/StripByteCounts";
    const Case cases[] = {
        {"no Compression tag", 0, 16, strips,
         "Unsupported compression: 0. Only uncompressed (1) and LJPEG (7) are supported."},
        {"compression before bit depth", 34892, 12, strips,
         "Unsupported compression: 34892. Only uncompressed (1) and LJPEG (7) are supported."},
        {"bit depth before tags", 1, 12, [](Dir&) {},
         "Unsupported BitsPerSample for uncompressed: 12. Only 16-bit is supported."},
        {"8-bit", 1, 8, strips, "Unsupported BitsPerSample for uncompressed: 8. Only 16-bit is supported."},
        {"uncompressed in tiles", 1, 16, tiles, "Missing StripOffsets or StripByteCounts"},
        {"StripOffsets alone", 1, 16, [](Dir& d) { d.u32(tag::StripOffsets, {8}); },
         "Missing StripOffsets or StripByteCounts"},
        {"StripByteCounts alone", 1, 16, [](Dir& d) { d.u32(tag::StripByteCounts, {8}); },
         "Missing StripOffsets or StripByteCounts"},
        {"LJPEG without pieces", 7, 16, [](Dir& d) { d.u32(tag::RowsPerStrip, {2}); }, missing_pieces},
        {"TileOffsets with StripByteCounts", 7, 16,
         [](Dir& d) { d.u32(tag::TileOffsets, {8}).u32(tag::StripByteCounts, {8}); }, missing_pieces},
        {"StripOffsets with TileByteCounts", 7, 16,
         [](Dir& d) { d.u32(tag::StripOffsets, {8}).u32(tag::TileByteCounts, {8}); }, missing_pieces},
        // The lossless JPEG path does not look at the bit depth.
        {"LJPEG of 12 bits reads its tiles", 7, 12, tiles, "Read failed at offset 16776960 len 8"},
    };
    for (const Case& c : cases) {
        TiffBuilder t;
        Dir raw = t.dir();
        c.tags(raw);
        DngImage image = record(4, 2, 1, c.compression, c.bits);
        EXPECT_EQ(error_of([&] { load(t, raw, image); }), c.message) << c.what;
    }
}

TEST(Pixels, ImageTooLargeForMemoryIsALengthError) {
    TiffBuilder t;
    Dir raw = t.dir();
    raw.u32(tag::StripOffsets, {8}).u32(tag::StripByteCounts, {8});
    DngImage image = record(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 1);  // 2^80 bytes
    EXPECT_THROW(load(t, raw, image), std::length_error);
}

TEST(Pixels, UncompressedSamplesAreInTheFileByteOrder) {
    for (Order order : {Order::II, Order::MM}) {
        TiffBuilder t(order);
        const uint32_t strip = t.add_blob({0x01, 0x02, 0xFF, 0x00, 0x00, 0xFF});
        Dir raw = t.dir();
        raw.u32(tag::StripOffsets, {strip}).u32(tag::StripByteCounts, {6});
        DngImage image = record(2, 2, 1, 1);
        load(t, raw, image);
        // The fourth sample is not in the file and stays 0 after conversion.
        EXPECT_EQ(pixels(image), order == Order::II ? (Samples{0x0201, 0x00FF, 0xFF00, 0})
                                                : (Samples{0x0102, 0xFF00, 0x00FF, 0}))
            << order_name(order);
    }
}

class PixelsLayout : public testing::TestWithParam<std::tuple<Order, uint16_t>> {
protected:
    Order order() const { return std::get<0>(GetParam()); }
    // Field type of the offset, byte count and RowsPerStrip entries.
    uint16_t type() const { return std::get<1>(GetParam()); }
};

// Strips laid end to end after the directory, the last one ending the file,
// plus offsets of strips that are not in the file at all.
struct Strips {
    std::vector<Samples> data;
    std::vector<uint32_t> counts;
    std::vector<uint32_t> missing = {};  // further offsets, past the end of the file
    uint32_t rows_per_strip = 0;
};

TEST_P(PixelsLayout, UncompressedStrips) {
    struct Case {
        const char* what;
        uint16_t spp;
        Strips strips;
        Samples expected;  // of a 4 x 2 image
    };
    const Case cases[] = {
        {"one strip per row", 1, {{seq(4, 1), seq(4, 5)}, {8, 8}}, seq(8, 1)},
        {"strips end to end, RowsPerStrip not consulted", 1,
         {{seq(3, 1), seq(5, 4)}, {6, 10}, {}, 1}, seq(8, 1)},
        {"a strip of 20 bytes: only the 16 that fit are read", 1, {{seq(8, 1)}, {20}}, seq(8, 1)},
        {"a short strip leaves the rest 0", 1, {{seq(3, 1)}, {6}}, {1, 2, 3, 0, 0, 0, 0, 0}},
        {"three offsets, two byte counts", 1, {{seq(4, 1), seq(4, 5)}, {8, 8}, {60000}}, seq(8, 1)},
        {"a full buffer reads no further strip", 1,
         {{seq(8, 1)}, {16, 8, 8}, {60000, 60002}}, seq(8, 1)},
        {"SamplesPerPixel absent: one sample", 0, {{seq(8, 1)}, {16}}, seq(8, 1)},
        {"three samples per pixel", 3, {{seq(24, 1)}, {48}}, seq(24, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Strips& s = c.strips;
        TiffBuilder t(order());
        const size_t n = s.data.size() + s.missing.size();
        Dir raw = t.dir();
        raw.uint(tag::StripOffsets, type(), std::vector<uint32_t>(n, 0))
            .uint(tag::StripByteCounts, type(), s.counts);
        if (s.rows_per_strip) raw.uint(tag::RowsPerStrip, type(), {s.rows_per_strip});
        const uint32_t dir = t.add_ifd(raw);
        t.set_ifd0(dir);
        const uint32_t width = type_size(type());
        const uint32_t offsets_at = t.value_at(dir, 0, n * width <= 4);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t at = i < s.data.size() ? t.add_blob(t.u16_bytes(s.data[i]))
                                                  : s.missing[i - s.data.size()];
            if (type() == kShort) {
                t.put_u16_at(offsets_at + 2 * uint32_t(i), uint16_t(at));
            } else {
                t.put_u32_at(offsets_at + 4 * uint32_t(i), at);
            }
        }
        OpenFile f(t);
        DngImage image = record(4, 2, c.spp, 1);
        load_raw_pixels(f.reader, read_ifd(f.reader, dir), image);
        EXPECT_EQ(pixels(image), c.expected);
    }
}

TEST(Pixels, UncompressedStripCutOffByTheEndOfFile) {
    TiffBuilder t;
    Dir raw = t.dir();
    raw.u32(tag::StripOffsets, {0}).u32(tag::StripByteCounts, {100});
    const uint32_t dir = t.add_ifd(raw);
    t.set_ifd0(dir);
    const uint32_t strip = t.add_blob(t.u16_bytes(seq(6, 1)));
    t.put_u32_at(t.value_at(dir, 0, true), strip);
    OpenFile f(t);
    // 100 bytes are asked for, clipped to the 16 of the buffer; 12 are there.
    DngImage image = record(4, 2, 1, 1);
    EXPECT_EQ(error_of([&] { load_raw_pixels(f.reader, read_ifd(f.reader, dir), image); }),
              "Read failed at offset " + std::to_string(strip) + " len 16");
}

// ---------------------------------------------------------------------------
// Lossless JPEG

std::vector<uint8_t> piece(uint16_t x, uint16_t y, uint8_t nf, uint16_t first) {
    LjpegFrame f;
    f.x = x;
    f.y = y;
    f.nf = nf;
    f.samples = seq(size_t(x) * y * nf, first);
    return encode_ljpeg(f);
}

// The pieces as blobs, then the raw IFD with their offsets and byte counts
// as tiles or strips.
void add_pieces(TiffBuilder& t, Dir& raw, bool tiles, const std::vector<std::vector<uint8_t>>& pieces,
                uint16_t type = kLong) {
    std::vector<uint32_t> offsets, counts;
    for (const auto& p : pieces) {
        offsets.push_back(t.add_blob(p));
        counts.push_back(uint32_t(p.size()));
    }
    raw.uint(tiles ? tag::TileOffsets : tag::StripOffsets, type, offsets)
        .uint(tiles ? tag::TileByteCounts : tag::StripByteCounts, type, counts);
}

// How decoded pieces land in the image. A piece whose frame lines hold whole
// tile rows (X Nf = tw S), or whose frame holds exactly one tile
// (X Y Nf = tw th S), fills the tile in raster order whatever its frame
// shape; any other piece is placed one decoded column per pixel.
TEST_P(PixelsLayout, LjpegPlacement) {
    struct Case {
        const char* what;
        uint32_t width, height;
        uint16_t spp;
        uint32_t tw, th;  // 0: no TileWidth/TileLength, the pieces are strips
        uint32_t rows_per_strip;
        std::vector<std::vector<uint8_t>> pieces;
        Samples expected;
    };
    const Case cases[] = {
        {"two components at half the tile width", 8, 2, 1, 4, 2, 0,
         {piece(2, 2, 2, 1), piece(2, 2, 2, 101)},
         {1, 2, 3, 4, 101, 102, 103, 104,  //
          5, 6, 7, 8, 105, 106, 107, 108}},
        {"two tile rows per frame line, clipped at the right edge", 6, 2, 1, 4, 2, 0,
         {piece(8, 1, 1, 1), piece(8, 1, 1, 101)},
         {1, 2, 3, 4, 101, 102,  //
          5, 6, 7, 8, 105, 106}},
        {"three components for three samples", 2, 2, 3, 0, 0, 0, {piece(2, 2, 3, 1)}, seq(12, 1)},
        {"other shapes: one decoded column per pixel, first component", 4, 2, 1, 4, 2, 0,
         {piece(3, 2, 2, 1)},
         {1, 3, 5, 0,  //
          7, 9, 11, 0}},
        {"other shapes: samples beyond Nf stay 0", 4, 1, 2, 4, 1, 0, {piece(3, 1, 1, 1)},
         {1, 0, 2, 0, 3, 0, 0, 0}},
        {"other shapes: a block wider than its tile spills; a later tile overwrites", 8, 2, 1, 4, 2, 0,
         {piece(5, 2, 1, 1), piece(1, 1, 1, 101)},
         {1, 2, 3, 4, 101, 0, 0, 0,  //
          6, 7, 8, 9, 10, 0, 0, 0}},
        {"strips without RowsPerStrip: the image is one tile", 4, 2, 1, 0, 0, 0,
         {piece(4, 2, 1, 1), piece(4, 2, 1, 101)}, seq(8, 1)},
        {"strips of RowsPerStrip rows, the last clipped", 3, 5, 1, 0, 0, 2,
         {piece(3, 2, 1, 1), piece(3, 2, 1, 11), piece(3, 2, 1, 21)},
         {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16, 21, 22, 23}},
        {"strips of RowsPerStrip rows coded at half width", 4, 2, 1, 0, 0, 1,
         {piece(2, 1, 2, 1), piece(2, 1, 2, 11)}, {1, 2, 3, 4, 11, 12, 13, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TiffBuilder t(order());
        Dir raw = t.dir();
        const bool tiles = c.tw != 0;
        add_pieces(t, raw, tiles, c.pieces, type());
        if (c.rows_per_strip) raw.uint(tag::RowsPerStrip, type(), {c.rows_per_strip});
        DngImage image = record(c.width, c.height, c.spp, 7, 16, c.tw, c.th);
        load(t, raw, image);
        EXPECT_EQ(pixels(image), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Pixels, PixelsLayout,
                         testing::Combine(testing::Values(Order::II, Order::MM),
                                          testing::Values(kShort, kLong)),
                         [](const auto& info) {
                             return std::string(order_name(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) == kShort ? "_SHORT" : "_LONG");
                         });

// 500 x 300 in 256 x 256 tiles: two tiles across; the right and bottom tiles
// are cut at the image's edges.
TEST(Pixels, LjpegTileGridClippedAtTheImageEdges) {
    auto value = [](uint32_t tile, uint32_t r, uint32_t c) {
        return uint16_t(tile << 14 | ((r * 3 + c * 7) & 0x3FFF));
    };
    TiffBuilder t;
    std::vector<std::vector<uint8_t>> pieces;
    for (uint32_t tile = 0; tile < 4; ++tile) {
        LjpegFrame f;
        f.x = f.y = 256;
        for (uint32_t r = 0; r < 256; ++r) {
            for (uint32_t c = 0; c < 256; ++c) f.samples.push_back(value(tile, r, c));
        }
        pieces.push_back(encode_ljpeg(f));
    }
    Dir raw = t.dir();
    add_pieces(t, raw, true, pieces);
    DngImage image = record(500, 300, 1, 7, 16, 256, 256);
    load(t, raw, image);
    ASSERT_EQ(image.raw.size(), 500u * 300u);
    size_t wrong = 0;
    for (uint32_t y = 0; y < 300; ++y) {
        for (uint32_t x = 0; x < 500; ++x) {
            const uint32_t tile = (y / 256) * 2 + x / 256;
            wrong += image.raw[y * 500 + x] != value(tile, y % 256, x % 256);
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(image.raw[256 * 500 + 256], value(3, 0, 0));
    EXPECT_EQ(image.raw[299 * 500 + 499], value(3, 43, 243));
}

// A stream without a frame header decodes to nothing: no error, nothing placed.
TEST(Pixels, LjpegPieceWithoutFrameHeaderPlacesNothing) {
    std::vector<uint8_t> stream = piece(2, 2, 1, 1);
    ASSERT_EQ(stream[3], 0xC3);
    const size_t sof_length = size_t(stream[4]) << 8 | stream[5];
    stream.erase(stream.begin() + 2, stream.begin() + 4 + long(sof_length));
    TiffBuilder t;
    Dir raw = t.dir();
    add_pieces(t, raw, false, {stream, piece(2, 2, 1, 1)});  // the second lands below the image
    DngImage image = record(2, 2, 1, 7);
    load(t, raw, image);
    EXPECT_EQ(pixels(image), Samples(4, 0));
}

TEST(Pixels, LjpegFailures) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> pieces;
        std::string message;
    };
    const std::string no_soi = "Not a valid JPEG stream (no SOI marker)";
    const Case cases[] = {
        {"a piece of 0 bytes", {{}}, no_soi},
        {"not a stream", {{'J', 'P', 'E', 'G'}}, no_soi},
        // Every piece is decoded, also one that would place nothing.
        {"a later strip below the image", {piece(4, 2, 1, 1), {1, 2, 3, 4}}, no_soi},
    };
    for (const Case& c : cases) {
        TiffBuilder t;
        Dir raw = t.dir();
        add_pieces(t, raw, false, c.pieces);
        DngImage image = record(4, 2, 1, 7);
        EXPECT_EQ(error_of([&] { load(t, raw, image); }), c.message) << c.what;
    }

    // A tile past the end of the file is refused before room is made for it.
    TiffBuilder t;
    const std::vector<uint8_t> stream = piece(4, 2, 1, 1);
    const uint32_t tile = t.add_blob(stream);
    Dir raw = t.dir();
    raw.u32(tag::TileOffsets, {tile, tile})
        .u32(tag::TileByteCounts, {uint32_t(stream.size()), 0xFFFFFFFF});
    DngImage image = record(8, 2, 1, 7, 16, 4, 2);
    EXPECT_EQ(error_of([&] { load(t, raw, image); }),
              "Read failed at offset " + std::to_string(tile) + " len 4294967295");
}

// An image without pixels gets an empty buffer: lossless JPEG pieces are not
// decoded, uncompressed strips are clipped to 0 bytes and never read.
TEST(Pixels, LjpegImageWithoutPixels) {
    struct Case {
        uint32_t width, height, tw, th;
    };
    for (const Case& c : {Case{0, 4, 0, 0}, Case{0, 4, 16, 16}, Case{4, 0, 0, 0}, Case{4, 0, 16, 16}}) {
        TiffBuilder t;
        Dir raw = t.dir();
        add_pieces(t, raw, c.tw != 0, {{1, 2, 3}, {}});
        DngImage image = record(c.width, c.height, 1, 7, 16, c.tw, c.th);
        EXPECT_NO_THROW(load(t, raw, image)) << c.width << " x " << c.height;
        EXPECT_TRUE(image.raw.empty());
    }
}

TEST(Pixels, UncompressedImageWithoutPixels) {
    for (uint32_t width : {0u, 4u}) {
        TiffBuilder t;
        Dir raw = t.dir();
        raw.u32(tag::StripOffsets, {0xFFFFFF00}).u32(tag::StripByteCounts, {64});
        DngImage image = record(width, 4 - width, 1, 1);
        EXPECT_NO_THROW(load(t, raw, image)) << width;
        EXPECT_TRUE(image.raw.empty());
    }
}

}  // namespace
