// Bounds on what a file can make the parser do: an image larger than its
// file could fill, tiles or SubIFDs that repeat the file's bytes. A fault of
// the file itself (a piece that is missing or no stream) is still reported
// as such, before the bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dng/pixels.hpp"
#include "dng/walk.hpp"
#include "tiff_builder.hpp"

namespace {

using namespace dng;
using namespace dngtest;

const std::string kTooLarge = "Raw image has more samples than the file can hold: ";
const std::string kPiecesRepeat = "Tile or strip byte counts add up to more than the file size: ";
const std::string kSubIfdsRepeat = "SubIFDs add up to more than the file size: ";
const std::string kNoSoi = "Not a valid JPEG stream (no SOI marker)";

DngImage record(uint32_t width, uint32_t height, uint32_t compression, uint32_t tile = 0) {
    DngImage image;
    image.width = width;
    image.height = height;
    image.samples_per_pixel = 1;
    image.compression = compression;
    image.bits_per_sample = 16;
    image.tile_width = image.tile_length = tile;
    image.is_tiled = tile != 0;
    return image;
}

// The file with `raw` as IFD0; runs load_raw_pixels on `image` and returns
// the failure message, or "" when the pixels load.
std::string load(TiffBuilder& t, const Dir& raw, DngImage& image) {
    t.set_ifd0(t.add_ifd(raw));
    OpenFile f(t);
    const std::string error =
        error_of([&] { load_raw_pixels(f.reader, read_ifd(f.reader, f.ifd0_offset), image); });
    return error == "(no error)" ? "" : error;
}

// The size that the file of `t` with `raw` as IFD0 will have.
uint32_t size_with(const TiffBuilder& t, const Dir& raw) {
    TiffBuilder dry = t;
    dry.set_ifd0(dry.add_ifd(raw));
    return uint32_t(dry.bytes.size());
}

std::vector<uint8_t> stream_2x2() {
    LjpegFrame f;
    f.x = f.y = 2;
    f.samples = {1, 2, 3, 4};
    return encode_ljpeg(f);
}

// An uncompressed sample takes two bytes of the file: an image of F / 2
// samples fits a file of F bytes (what the strips leave is 0), one more does
// not.
TEST(Bounds, UncompressedImageNoLargerThanItsFile) {
    for (const bool one_more : {false, true}) {
        TiffBuilder t;
        const uint32_t strip = t.add_blob(t.u16_bytes({7, 8}));
        Dir raw = t.dir();
        raw.u32(tag::StripOffsets, {strip}).u32(tag::StripByteCounts, {4});
        const uint32_t width = size_with(t, raw) / 2 + (one_more ? 1 : 0);
        DngImage image = record(width, 1, 1);
        const std::string error = load(t, raw, image);
        if (one_more) {
            EXPECT_EQ(error, kTooLarge + std::to_string(width));
        } else {
            ASSERT_EQ(error, "");
            EXPECT_EQ(image.raw[0], 7);
            EXPECT_EQ(image.raw[width - 1], 0);
        }
    }
}

TEST(Bounds, MissingStripReportedBeforeTheImageSize) {
    TiffBuilder t;
    Dir raw = t.dir();
    raw.u32(tag::StripOffsets, {1u << 30}).u32(tag::StripByteCounts, {2048000000});
    DngImage image = record(32000, 32000, 1);
    EXPECT_EQ(load(t, raw, image), "Read failed at offset 1073741824 len 2048000000");
}

// A lossless JPEG sample takes at least one bit: an image of 8 F samples
// fits a file of F bytes, one more does not.
TEST(Bounds, LjpegImageNoLargerThanItsFile) {
    for (const bool one_more : {false, true}) {
        TiffBuilder t;
        const std::vector<uint8_t> stream = stream_2x2();
        const uint32_t at = t.add_blob(stream);
        Dir raw = t.dir();
        raw.u32(tag::StripOffsets, {at}).u32(tag::StripByteCounts, {uint32_t(stream.size())});
        const uint32_t width = 8 * size_with(t, raw) + (one_more ? 1 : 0);
        DngImage image = record(width, 1, 7);
        const std::string error = load(t, raw, image);
        if (one_more) {
            EXPECT_EQ(error, kTooLarge + std::to_string(width));
        } else {
            ASSERT_EQ(error, "");
            EXPECT_EQ(image.raw[0], 1);  // the first decoded column, clipped to one row
            EXPECT_EQ(image.raw[2], 0);
        }
    }
}

// A 32000 x 32000 image of a few hundred bytes is refused, but a first piece
// that is missing or no stream is reported first.
TEST(Bounds, LjpegPieceFaultsReportedBeforeTheImageSize) {
    struct Case {
        const char* what;
        std::vector<uint8_t> piece;
        uint32_t offset;  // 0: where the piece is written
        std::string message;
    };
    const Case cases[] = {
        {"a valid piece", stream_2x2(), 0, kTooLarge + "1024000000"},
        {"a placeholder", {'<', 'D', 'u', 'm', 'm', 'y', '>'}, 0, kNoSoi},
        {"a piece beyond the file", stream_2x2(), 1u << 20,
         "Read failed at offset 1048576 len " + std::to_string(stream_2x2().size())},
    };
    for (const Case& c : cases) {
        TiffBuilder t;
        const uint32_t at = c.offset ? c.offset : t.add_blob(c.piece);
        Dir raw = t.dir();
        raw.u32(tag::TileOffsets, {at}).u32(tag::TileByteCounts, {uint32_t(c.piece.size())});
        DngImage image = record(32000, 32000, 7, 256);
        EXPECT_EQ(load(t, raw, image), c.message) << c.what;
    }
}

// Tiles of one file are separate parts of it: the same tile listed over and
// over is refused once the byte counts add up to more than the file.
TEST(Bounds, LjpegPiecesNoMoreThanTheFile) {
    const std::vector<uint8_t> stream = stream_2x2();
    const auto count = uint32_t(stream.size());
    for (const uint32_t listed : {2u, 40u}) {  // 2 fit, 40 do not
        TiffBuilder t;
        const uint32_t at = t.add_blob(stream);
        Dir raw = t.dir();
        raw.u32(tag::TileOffsets, std::vector<uint32_t>(listed, at))
            .u32(tag::TileByteCounts, std::vector<uint32_t>(listed, count));
        const uint32_t file_size = size_with(t, raw);
        DngImage image = record(4, 2, 7, 2);
        const std::string error = load(t, raw, image);
        if (listed * count <= file_size) {
            EXPECT_EQ(error, "");
        } else {
            const uint32_t first_over = (file_size / count + 1) * count;
            EXPECT_EQ(error, kPiecesRepeat + std::to_string(first_over));
        }
    }
}

// IFD0 lists one SubIFD of 100 entries twice: 2 x 1206 bytes of directories
// in a file of about 1300.
TEST(Bounds, SubIfdsNoMoreThanTheFile) {
    TiffBuilder t;
    Dir sub = t.dir();
    for (int k = 0; k < 100; ++k) sub.u16(1, {0});  // a tag that nothing reads
    const uint32_t sub_at = t.add_ifd(sub);
    for (const uint32_t listed : {1u, 2u}) {
        TiffBuilder copy = t;
        Dir ifd0 = copy.dir();
        ifd0.u32(tag::SubIFDs, std::vector<uint32_t>(listed, sub_at), kIfd);
        copy.set_ifd0(copy.add_ifd(ifd0));
        const TempFile file = copy.write();
        EXPECT_EQ(error_of([&] { parse_dng(file.path()); }),
                  listed == 1 ? "No CFA or LinearRaw IFD found in DNG SubIFDs" : kSubIfdsRepeat + "2412");
    }
}

}  // namespace
