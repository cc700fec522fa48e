// parse_dng: which directories are read, which one is the raw image, and the
// order in which a file's faults are reported.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dng/walk.hpp"
#include "tiff_builder.hpp"

namespace {

using namespace dng;
using namespace dngtest;

// The tests compare whole messages, so this text and the one the parser throws have to change
// together.
const std::string kNoRaw = "No CFA or LinearRaw IFD found in DNG SubIFDs";

// Both markers are negative, which keeps them apart from the real values 0 and 1 used in the
// tables. They are tested before the cast to uint32_t, so neither one is written to a file.
constexpr int kNoNewSubfileType = -1;
constexpr int kEmptyNewSubfileType = -2;  // an entry without values: reading it fails

// A directory of `width` x 1 pixels, uncompressed, every sample `width`, so
// the parsed width tells which directory was chosen. Photometric 0 gives an
// empty directory.
Dir image_dir(TiffBuilder& t, uint16_t photometric, uint16_t width, int new_subfile_type) {
    Dir d = t.dir();
    // Returning here leaves the builder without a pixel blob too, and the width passed in is
    // ignored.
    if (photometric == 0) return d;
    if (new_subfile_type == kEmptyNewSubfileType) {
        // The count is 0, so the tag is present but has no value. A parser that reads it reports
        // an error, while one that passes over the directory does not notice.
        d.word(tag::NewSubfileType, kLong, 0, 0);
    } else if (new_subfile_type != kNoNewSubfileType) {
        d.u32(tag::NewSubfileType, {uint32_t(new_subfile_type)});
    }
    // The pixels go into the builder first because the directory has to store their offset. Width
    // 3 gives three samples of value 3, which is 6 bytes and matches the 2 * width in
    // StripByteCounts.
    const uint32_t strip = t.add_blob(t.u16_bytes(std::vector<uint16_t>(width, width)));
    d.u32(tag::ImageWidth, {width})
        .u32(tag::ImageLength, {1})
        .u16(tag::BitsPerSample, {16})
        .u16(tag::Compression, {1})
        .u16(tag::PhotometricInterpretation, {photometric})
        .u32(tag::StripOffsets, {strip})
        .u32(tag::StripByteCounts, {2u * width});
    return d;
}

struct Sub {
    uint16_t photometric;
    uint16_t width;
    // The default lets a case leave out the third value, as in {kLinearRaw, 4}, to get a directory
    // without the tag.
    int new_subfile_type = kNoNewSubfileType;
};

// IFD0 with a DNGVersion and the SubIFDs (of `type`) listed.
TiffBuilder file_with(Order order, const std::vector<Sub>& subs, uint16_t type = kLong) {
    TiffBuilder t(order);
    std::vector<uint32_t> offsets;
    // The SubIFDs are written before IFD0, since IFD0 stores their offsets. The offsets keep the
    // order of `subs`, on which the "first of two" cases depend.
    for (const Sub& s : subs) offsets.push_back(t.add_ifd(image_dir(t, s.photometric, s.width, s.new_subfile_type)));
    Dir ifd0 = t.dir();
    ifd0.bytes(tag::DNGVersion, {1, 4, 0, 0});
    // With no SubIFDs the tag is left out altogether, so that case tests an absent entry and not
    // one with a count of zero.
    if (!offsets.empty()) ifd0.u32(tag::SubIFDs, offsets, type);
    t.set_ifd0(t.add_ifd(ifd0));
    return t;
}

DngImage parse(const TiffBuilder& t) {
    // The named local keeps the temporary file object alive until parse_dng has returned its
    // record.
    const TempFile file = t.write();
    return parse_dng(file.path());
}

class WalkOrder : public testing::TestWithParam<Order> {};

// The rule under test: the first full-resolution directory with a raw photometric kind wins, and
// failing that the first reduced one. In the preview case widths 5 and 6 are not raw and 2 is
// reduced, so the later 4 is chosen. Widths within a case must differ, or the check could not tell
// the directories apart.
TEST_P(WalkOrder, ChoosesTheRawImage) {
    constexpr uint16_t kRgb = 2, kYCbCr = 6;
    struct Case {
        const char* what;
        std::vector<Sub> subs;
        uint16_t chosen;  // width of the chosen directory; 0: none qualifies
    };
    const Case cases[] = {
        {"full resolution after reduced", {{kCfa, 2, 1}, {kCfa, 3, 0}}, 3},
        {"only a reduced-resolution raw image", {{kCfa, 2, 1}}, 2},
        {"LinearRaw without NewSubfileType", {{kLinearRaw, 4}}, 4},
        {"previews are never chosen",
         {{kRgb, 5, 0}, {kYCbCr, 6, 0}, {kCfa, 2, 1}, {kLinearRaw, 4, 0}}, 4},
        {"the first of two full-resolution images", {{kCfa, 2, 0}, {kLinearRaw, 3, 0}}, 2},
        {"the first of two reduced ones", {{kLinearRaw, 3, 1}, {kCfa, 2, 1}}, 3},
        {"an empty directory is passed over", {{0, 0}, {kCfa, 3}}, 3},
        // NewSubfileType is read only for a raw photometric kind.
        {"a preview's NewSubfileType is not read", {{kRgb, 5, kEmptyNewSubfileType}, {kCfa, 3}}, 3},
        {"only an RGB preview", {{kRgb, 5, 0}}, 0},
        {"no SubIFDs", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TiffBuilder t = file_with(GetParam(), c.subs);
        if (c.chosen == 0) {
            EXPECT_EQ(error_of([&] { parse(t); }), kNoRaw);
        } else {
            const DngImage image = parse(t);
            EXPECT_EQ(image.width, c.chosen);
            // The arguments are count and value: for width 3 the single row must be {3, 3, 3}.
            // This shows that the pixels as well as the tags came from the chosen directory.
            EXPECT_EQ(image.raw, PixelBuffer(c.chosen, c.chosen));
        }
    }
}

// SubIFDs may be LONG or IFD (type 13, four bytes each): two or more offsets
// lie out of line in either case.
TEST_P(WalkOrder, SubIfdsOfTypeLongOrIfd) {
    for (uint16_t type : {kLong, kIfd}) {
        SCOPED_TRACE(type);
        // A single offset takes four bytes and so sits in the entry itself, unlike the two lists
        // below.
        EXPECT_EQ(parse(file_with(GetParam(), {{kCfa, 3}}, type)).width, 3u);
        EXPECT_EQ(parse(file_with(GetParam(), {{2, 5}, {kCfa, 3}}, type)).width, 3u);
        // Three offsets take 12 bytes, and the raw image is the last of them, so the whole list
        // has to be read correctly.
        EXPECT_EQ(parse(file_with(GetParam(), {{2, 5}, {2, 6}, {kLinearRaw, 4}}, type)).width, 4u);
    }
}

// Only IFD0, its first SubIFDs entry's directories and its Exif IFD are read:
// not IFD0 itself as a raw image, not the directory chained after IFD0, not a
// second SubIFDs entry.
TEST_P(WalkOrder, ReadsNoOtherDirectory) {
    // Each place that must be ignored holds a valid raw image of its own width: 3 in the chained
    // directory, 4 in the second SubIFDs entry and 6 in IFD0. Reading any of them as a candidate
    // would make the parse succeed, so the error covers all three at once.
    TiffBuilder t(GetParam());
    const uint32_t preview = t.add_ifd(image_dir(t, 2, 5, 0));
    const uint32_t chained = t.add_ifd(image_dir(t, kCfa, 3, 0));
    const uint32_t second = t.add_ifd(image_dir(t, kCfa, 4, 0));
    Dir ifd0 = image_dir(t, kCfa, 6, 0);  // IFD0 holds a raw image of its own
    ifd0.u32(tag::SubIFDs, {preview}).u32(tag::SubIFDs, {second});
    // The link has to be set before add_ifd below writes the directory out.
    ifd0.next = chained;
    t.set_ifd0(t.add_ifd(ifd0));
    EXPECT_EQ(error_of([&] { parse(t); }), kNoRaw);

    // The second file has no SubIFDs tag at all, which shows that IFD0 is no fallback in that case
    // either.
    TiffBuilder raw_in_ifd0(GetParam());
    raw_in_ifd0.set_ifd0(raw_in_ifd0.add_ifd(image_dir(raw_in_ifd0, kCfa, 6, 0)));
    EXPECT_EQ(error_of([&] { parse(raw_in_ifd0); }), kNoRaw);
}

// A 6 x 4 CFA image with every metadata tag, uncompressed in strips of two
// rows or lossless JPEG in 4 x 4 tiles coded as two components at half width.
// Little- and big-endian files give the same record.
class WalkFile : public testing::TestWithParam<std::tuple<Order, uint32_t>> {};

TEST_P(WalkFile, ParsesEveryField) {
    const auto [order, compression] = GetParam();
    constexpr uint32_t W = 6, H = 4;
    // Every pixel gets its own nonzero value: row 0 holds 1 to 6 and row 3 holds 301 to 306. A
    // swapped row, a shifted tile or an unwritten zero therefore shows up in the comparison.
    auto sample = [](uint32_t x, uint32_t y) { return uint16_t(100 * y + x + 1); };

    TiffBuilder t(order);
    Dir exif = t.dir();
    exif.rationals(tag::ExposureTime, {{1, 100}})
        .rationals(tag::FNumber, {{17, 10}})
        .u16(tag::ISOSpeedRatings, {200})
        .rationals(tag::FocalLength, {{24, 1}});
    const uint32_t exif_at = t.add_ifd(exif);
    // A reduced RGB preview is listed ahead of the raw directory, so taking the first SubIFD would
    // give the wrong record.
    const uint32_t preview_at = t.add_ifd(image_dir(t, 2, 5, 1));

    Dir raw = t.dir();
    // The width is stored as SHORT and the length as LONG, so both types have to be read in both
    // byte orders. The opcode lists take 4, 8 and 1 bytes, which covers values held in the entry
    // as well as values stored out of line.
    raw.u32(tag::NewSubfileType, {0})
        .u16(tag::ImageWidth, {W})
        .u32(tag::ImageLength, {H})
        .u16(tag::BitsPerSample, {16})
        .u16(tag::Compression, {uint16_t(compression)})
        .u16(tag::PhotometricInterpretation, {kCfa})
        .u16(tag::SamplesPerPixel, {1})
        .u16(tag::CFARepeatPatternDim, {2, 2})
        .bytes(tag::CFAPattern, {0, 1, 1, 2})
        .u16(tag::CFALayout, {1})
        .u16(tag::BlackLevelRepeatDim, {1, 1})
        .u16(tag::BlackLevel, {64})
        .u16(tag::WhiteLevel, {1023})
        .u16(tag::LinearizationTable, {0, 1, 4, 9})
        .u16(tag::ActiveArea, {0, 0, H, W})
        .u16(tag::DefaultCropOrigin, {1, 1})
        .rationals(tag::DefaultCropSize, {{4, 1}, {5, 2}})
        .bytes(tag::OpcodeList1, {0, 0, 0, 0}, kUndefined)
        .bytes(tag::OpcodeList2, {0, 0, 0, 1, 0, 0, 0, 7}, kUndefined)
        .bytes(tag::OpcodeList3, {9}, kUndefined);
    if (compression == 1) {
        std::vector<uint32_t> offsets, counts;
        for (uint32_t strip = 0; strip < 2; ++strip) {
            std::vector<uint16_t> samples;
            // Strip 1 covers rows 2 and 3.
            for (uint32_t y = 2 * strip; y < 2 * strip + 2; ++y) {
                for (uint32_t x = 0; x < W; ++x) samples.push_back(sample(x, y));
            }
            offsets.push_back(t.add_blob(t.u16_bytes(samples)));
            // Two rows of W samples at two bytes each: 2 * 6 * 2 = 24 bytes.
            counts.push_back(2 * W * 2);
        }
        raw.u32(tag::RowsPerStrip, {2}).u32(tag::StripOffsets, offsets).u32(tag::StripByteCounts, counts);
    } else {
        std::vector<uint32_t> offsets, counts;
        // Six columns need two tiles of width 4, and the four rows fit in one tile, so there are
        // two tiles in all.
        for (uint32_t tile = 0; tile < 2; ++tile) {
            LjpegFrame f;
            // Two columns of two components carry the four samples of a tile row, so neighbouring
            // pixels alternate between the components.
            f.x = 2;
            f.y = 4;
            f.nf = 2;
            for (uint32_t y = 0; y < 4; ++y) {
                for (uint32_t x = 4 * tile; x < 4 * tile + 4; ++x) {
                    // Tile 1 spans columns 4 to 7, of which 6 and 7 are padding. The filler is far
                    // above the largest real sample, 306, so padding copied into the image would
                    // be noticed.
                    f.samples.push_back(x < W ? sample(x, y) : 0xEEEE);  // right of the image
                }
            }
            const std::vector<uint8_t> stream = encode_ljpeg(f);
            offsets.push_back(t.add_blob(stream));
            // The coded length depends on the data, so it is taken from the stream and not
            // computed from the tile size.
            counts.push_back(uint32_t(stream.size()));
        }
        raw.u16(tag::TileWidth, {4}).u16(tag::TileLength, {4});
        raw.u32(tag::TileOffsets, offsets).u32(tag::TileByteCounts, counts);
    }
    // The directory is written only now because the strip or tile tags were added in the branches
    // above.
    const uint32_t raw_at = t.add_ifd(raw);

    Dir ifd0 = t.dir();
    ifd0.u32(tag::NewSubfileType, {1})
        .ascii(tag::Make, "DJI")
        .ascii(tag::Model, "FC3582")
        .u32(tag::SubIFDs, {preview_at, raw_at})
        .u32(tag::ExifIFD, {exif_at})
        .bytes(tag::DNGVersion, {1, 4, 0, 0})
        .ascii(tag::UniqueCameraModel, "DJI FC3582")
        .srationals(tag::ColorMatrix1, {{1, 1}, {-1, 2}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 4}})
        .srationals(tag::ColorMatrix2, {{2, 1}, {0, 1}, {0, 1}, {0, 1}, {2, 1}, {0, 1}, {0, 1}, {0, 1}, {2, 1}})
        .rationals(tag::AsShotNeutral, {{1, 2}, {1, 1}, {2, 3}})
        .srationals(tag::BaselineExposure, {{-3, 4}})
        .ascii(tag::CameraSerialNumber, "SN42")
        .u16(tag::CalibrationIlluminant1, {17})
        .u16(tag::CalibrationIlluminant2, {21})
        .rationals(tag::ForwardMatrix1, {{1, 2}, {1, 4}, {1, 8}, {1, 2}, {1, 4}, {1, 8}, {1, 2}, {1, 4}, {1, 8}})
        .doubles(tag::NoiseProfile, {1e-5, 2e-7});
    t.set_ifd0(t.add_ifd(ifd0));

    // One expected record serves all four runs: byte order does not enter into it, and only the
    // compression and tile fields depend on the parameters. Fields not set below keep their
    // default values.
    DngImage want;
    want.width = W;
    want.height = H;
    want.bits_per_sample = 16;
    want.samples_per_pixel = 1;
    want.compression = compression;
    want.photometric_interpretation = kCfa;
    for (uint32_t y = 0; y < H; ++y) {
        // The samples are expected exactly as stored, row by row and without tile padding. The
        // linearization table and black level in the file are recorded but not applied to them.
        for (uint32_t x = 0; x < W; ++x) want.raw.push_back(sample(x, y));
    }
    want.is_tiled = compression == 7;
    // A file in strips reports tile dimensions of 0.
    want.tile_width = want.tile_length = compression == 7 ? 4 : 0;
    want.cfa_repeat_rows = want.cfa_repeat_cols = 2;
    want.cfa_pattern = {0, 1, 1, 2};
    want.cfa_layout = 1;
    want.black_level_repeat_rows = want.black_level_repeat_cols = 1;
    want.black_level = {64};
    want.white_level = 1023;
    // The single WhiteLevel value is expected twice, as the plain number and as a list of one.
    want.white_level_per_sample = {1023};
    want.linearization_table = {0, 1, 4, 9};
    want.color_matrix_1 = {1, -0.5f, 0, 0, 1, 0, 0, 0, 0.25f};
    want.color_matrix_2 = {2, 0, 0, 0, 2, 0, 0, 0, 2};
    want.has_color_matrix_2 = true;
    want.calibration_illuminant_1 = 17;
    want.calibration_illuminant_2 = 21;
    want.forward_matrix_1 = {0.5f, 0.25f, 0.125f, 0.5f, 0.25f, 0.125f, 0.5f, 0.25f, 0.125f};
    want.has_forward_matrix_1 = true;
    // The division keeps the expected value as close to the stored rational 2/3 as the type
    // allows, where a typed decimal would be rounded.
    want.as_shot_neutral = {0.5, 1, 2.0 / 3};
    want.active_area = {0, 0, H, W};
    want.has_active_area = true;
    want.default_crop_origin = {1, 1};
    // The crop height 5/2 has to stay 2.5, so crop sizes are not rounded to whole pixels.
    want.default_crop_size = {4, 2.5};
    want.baseline_exposure = -0.75;
    want.iso_speed = 200;
    want.exposure_time = 0.01;
    want.f_number = 1.7;
    want.focal_length = 24;
    want.noise_profile = {1e-5, 2e-7, true};
    want.opcode_list_1 = {0, 0, 0, 0};
    want.opcode_list_2 = {0, 0, 0, 1, 0, 0, 0, 7};
    want.opcode_list_3 = {9};
    want.make = "DJI";
    want.model = "FC3582";
    want.unique_camera_model = "DJI FC3582";
    want.serial_number = "SN42";
    want.dng_version = {1, 4, 0, 0};

    expect_same_record(parse(t), want);
}

INSTANTIATE_TEST_SUITE_P(Walk, WalkOrder, testing::Values(Order::II, Order::MM),
                         [](const auto& info) { return order_name(info.param); });
// Two byte orders times two compressions give four runs. The name function below uses both
// parameters because test names within a suite must be unique.
INSTANTIATE_TEST_SUITE_P(Walk, WalkFile,
                         testing::Combine(testing::Values(Order::II, Order::MM), testing::Values(1u, 7u)),
                         [](const auto& info) {
                             return std::string(order_name(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) == 1 ? "_uncompressed" : "_ljpeg");
                         });

// Faults are reported in the order of the walk: header, IFD0, SubIFDs, IFD0
// and Exif metadata, the raw image choice, the raw IFD's tags, the pixels.
TEST(Walk, FirstFaultIsReported) {
    struct Case {
        const char* what;
        // A function rather than a finished builder, so each file is built only when its case
        // runs.
        std::function<TiffBuilder()> build;
        std::string message;
    };
    const Case cases[] = {
        {"IFD0 past the end of the file",
         [] {
             TiffBuilder t;
             // The first thing read from a directory is its two-byte entry count, hence "len 2" in
             // the message.
             t.set_ifd0(4096);
             return t;
         },
         "Read failed at offset 4096 len 2"},
        {"a SubIFD past the end, before a faulty Exif IFD",
         [] {
             TiffBuilder t;
             Dir ifd0 = t.dir();
             // The two bad offsets differ, so the message tells which one was followed first.
             ifd0.u32(tag::ExifIFD, {8192}).u32(tag::SubIFDs, {4096});
             t.set_ifd0(t.add_ifd(ifd0));
             return t;
         },
         "Read failed at offset 4096 len 2"},
        {"the Exif IFD past the end, in a file without a raw image",
         [] {
             TiffBuilder t;
             Dir ifd0 = t.dir();
             // The missing raw image is a fault too, but the Exif directory is read before the
             // choice is made, so its error wins.
             ifd0.u32(tag::ExifIFD, {8192});
             t.set_ifd0(t.add_ifd(ifd0));
             return t;
         },
         "Read failed at offset 8192 len 2"},
        {"an empty IFD0 metadata tag, in a file without a raw image",
         [] {
             TiffBuilder t;
             Dir ifd0 = t.dir();
             ifd0.word(tag::CalibrationIlluminant1, kShort, 0, 0);
             t.set_ifd0(t.add_ifd(ifd0));
             return t;
         },
         "Empty tag"},
        {"IFD0 without entries",
         [] {
             TiffBuilder t;
             // An empty IFD0 is not an error in itself, and neither is the absent DNGVersion: the
             // walk goes on until no raw image is found.
             t.set_ifd0(t.add_ifd(t.dir()));
             return t;
         },
         kNoRaw},
        {"a SubIFD's PhotometricInterpretation without values",
         [] {
             TiffBuilder t;
             Dir sub = t.dir();
             // The choice needs this value, so an empty one stops the parse instead of making the
             // directory count as a preview.
             sub.word(tag::PhotometricInterpretation, kShort, 0, 0);
             const uint32_t at = t.add_ifd(sub);
             Dir ifd0 = t.dir();
             ifd0.u32(tag::SubIFDs, {at});
             t.set_ifd0(t.add_ifd(ifd0));
             return t;
         },
         "Empty tag"},
        {"a raw IFD tag past the end, before an unsupported compression",
         [] {
             TiffBuilder t;
             Dir sub = image_dir(t, kCfa, 2, 0);
             // The Compression entry from image_dir is removed first so that 9 is the only one.
             // Eight CFAPattern bytes do not fit in the entry's four-byte field, so 4096 is taken
             // as an offset and the read there fails with "len 8".
             sub.without(tag::Compression)
                 .u16(tag::Compression, {9})
                 .word(tag::CFAPattern, kByte, 8, 4096);
             const uint32_t at = t.add_ifd(sub);
             Dir ifd0 = t.dir();
             ifd0.u32(tag::SubIFDs, {at});
             t.set_ifd0(t.add_ifd(ifd0));
             return t;
         },
         "Read failed at offset 4096 len 8"},
        {"a raw IFD without Compression",
         [] {
             TiffBuilder t;
             Dir sub = image_dir(t, kCfa, 2, 0);
             // An absent Compression is reported as 0 and is not taken to mean uncompressed.
             sub.without(tag::Compression);
             const uint32_t at = t.add_ifd(sub);
             Dir ifd0 = t.dir();
             ifd0.u32(tag::SubIFDs, {at});
             t.set_ifd0(t.add_ifd(ifd0));
             return t;
         },
         "Unsupported compression: 0. Only uncompressed (1) and LJPEG (7) are supported."},
    };
    for (const Case& c : cases) {
        // Building happens inside the lambda together with parsing, and the case name is added to
        // a failure because this loop sets no trace.
        EXPECT_EQ(error_of([&] { parse(c.build()); }), c.message) << c.what;
    }

    const std::string missing = testing::TempDir() + "missing.dng";
    EXPECT_EQ(error_of([&] { parse_dng(missing); }), "Cannot open file: " + missing);
    // A directory gets past the opening step, so the fault appears only when the header is
    // checked.
    EXPECT_EQ(error_of([&] { parse_dng(testing::TempDir()); }), "Invalid TIFF byte order mark");
}

}  // namespace
