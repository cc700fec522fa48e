// Bounds on what a file can make the parser do: an image far larger than
// its file could fill, tiles or SubIFDs that repeat the file's bytes many
// times over. Each bound is max(a generous constant, k x the file's size), so
// small legal files are never refused. A fault of the file itself (a piece
// that is missing or no stream) is still reported as such, before the bound.
#include <gtest/gtest.h>

#include <algorithm>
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
const std::string kDecodedTooMuch = "Tiles or strips decode to more samples than the file can hold: ";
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

// An image may take max(256 MiB, 64 x the file's size) of samples; what
// the strips or tiles leave is 0. At the bound it loads, one sample more is
// refused. `padding` makes the file large enough for the 64 x side to count.
uint64_t image_limit_samples(uint64_t file_size) {
    return std::max<uint64_t>(uint64_t{256} << 20, 64 * file_size) / 2;
}

struct ImageBoundCase {
    const char* name;
    uint32_t compression;
    uint32_t padding;
};

class ImageBound : public ::testing::TestWithParam<ImageBoundCase> {};

TEST_P(ImageBound, LoadsUpToTheBoundAndRefusesOneSampleMore) {
    const ImageBoundCase& c = GetParam();
    for (const bool one_more : {false, true}) {
        TiffBuilder t;
        const std::vector<uint8_t> piece =
            c.compression == 1 ? t.u16_bytes({7, 8}) : stream_2x2();
        const uint32_t at = t.add_blob(piece);
        if (c.padding) t.add_blob(std::vector<uint8_t>(c.padding, 0));
        Dir raw = t.dir();
        raw.u32(tag::StripOffsets, {at}).u32(tag::StripByteCounts, {uint32_t(piece.size())});
        const uint64_t width = image_limit_samples(size_with(t, raw)) + (one_more ? 1 : 0);
        DngImage image = record(uint32_t(width), 1, c.compression);
        const std::string error = load(t, raw, image);
        if (one_more) {
            EXPECT_EQ(error, kTooLarge + std::to_string(width));
        } else {
            ASSERT_EQ(error, "");
            EXPECT_EQ(image.raw[0], c.compression == 1 ? 7 : 1);
            EXPECT_EQ(image.raw[width - 1], 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, ImageBound,
    ::testing::Values(ImageBoundCase{"Uncompressed", 1, 0},
                      ImageBoundCase{"UncompressedLargeFile", 1, 5u << 20},
                      ImageBoundCase{"Ljpeg", 7, 0},
                      ImageBoundCase{"LjpegLargeFile", 7, 5u << 20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Bounds, MissingStripReportedBeforeTheImageSize) {
    TiffBuilder t;
    Dir raw = t.dir();
    raw.u32(tag::StripOffsets, {1u << 30}).u32(tag::StripByteCounts, {2048000000});
    DngImage image = record(32000, 32000, 1);
    EXPECT_EQ(load(t, raw, image), "Read failed at offset 1073741824 len 2048000000");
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

// Tiles of one file are separate parts of it: one tile listed over and over
// is refused once the byte counts add up to more than max(64 MiB, 4 x the
// file's size). A 2 x 2 stream padded to 1 MiB: 64 listings load, the 65th
// is refused.
TEST(Bounds, LjpegPieceBytes) {
    std::vector<uint8_t> stream = stream_2x2();
    stream.resize(1u << 20);  // bytes after EOI are not read by the decoder
    const auto count = uint32_t(stream.size());
    for (const uint32_t listed : {64u, 65u}) {
        TiffBuilder t;
        const uint32_t at = t.add_blob(stream);
        Dir raw = t.dir();
        raw.u32(tag::TileOffsets, std::vector<uint32_t>(listed, at))
            .u32(tag::TileByteCounts, std::vector<uint32_t>(listed, count));
        DngImage image = record(4, 2, 7, 2);
        const std::string error = load(t, raw, image);
        EXPECT_EQ(error, listed == 64 ? "" : kPiecesRepeat + std::to_string(65ull * count));
    }
}

// A stream of a few dozen bytes may claim a frame of up to 4 Mi samples,
// decoded from the zero bits after its data. Listed over and over, the
// decoded samples are refused once they add up to more than max(4 Mi, 8 x
// the file's size): four 1024 x 1024 frames load, the fifth is refused.
TEST(Bounds, LjpegDecodedSamples) {
    std::vector<uint8_t> stream = stream_2x2();
    // The frame header's Y and X, big-endian after SOI, marker, length and P.
    for (size_t i : {7, 9}) {
        stream[i] = 1024 >> 8;
        stream[i + 1] = 1024 & 0xFF;
    }
    for (const uint32_t listed : {4u, 5u}) {
        TiffBuilder t;
        const uint32_t at = t.add_blob(stream);
        Dir raw = t.dir();
        raw.u32(tag::TileOffsets, std::vector<uint32_t>(listed, at))
            .u32(tag::TileByteCounts, std::vector<uint32_t>(listed, uint32_t(stream.size())));
        DngImage image = record(4, 2, 7, 2);
        const std::string error = load(t, raw, image);
        EXPECT_EQ(error, listed == 4 ? "" : kDecodedTooMuch + std::to_string(5ull << 20));
    }
}

// IFD0 lists one SubIFD of 100 entries (1206 bytes) over and over: directories
// may add up to max(4 MiB, 4 x the file's size), so 3477 listings are read
// and the 3478th is refused.
TEST(Bounds, SubIfdsRepeated) {
    TiffBuilder t;
    Dir sub = t.dir();
    for (int k = 0; k < 100; ++k) sub.u16(1, {0});  // a tag that nothing reads
    const uint32_t sub_at = t.add_ifd(sub);
    for (const uint32_t listed : {3477u, 3478u}) {
        TiffBuilder copy = t;
        Dir ifd0 = copy.dir();
        ifd0.u32(tag::SubIFDs, std::vector<uint32_t>(listed, sub_at), kIfd);
        copy.set_ifd0(copy.add_ifd(ifd0));
        const TempFile file = copy.write();
        EXPECT_EQ(error_of([&] { parse_dng(file.path()); }),
                  listed == 3477 ? "No CFA or LinearRaw IFD found in DNG SubIFDs"
                                 : kSubIfdsRepeat + std::to_string(3478 * 1206));
    }
}

}  // namespace
