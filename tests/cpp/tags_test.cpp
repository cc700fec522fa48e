// Metadata extraction: which tag of which directory fills which field, how it
// is read, and when it is passed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dng/messages.hpp"
#include "dng/tag_table.hpp"
#include "dng/tags.hpp"
#include "tiff_builder.hpp"

namespace {

using namespace dng;
using namespace dngtest;

// Writes the raw IFD and IFD0, reads both back and takes their tags, IFD0
// first, as the walk does. The Exif IFD, when a test has one, is added to
// `t` before.
DngImage take(TiffBuilder& t, const Dir& ifd0, const Dir& raw) {
    const uint32_t raw_at = t.add_ifd(raw);
    t.set_ifd0(t.add_ifd(ifd0));
    OpenFile f(t);
    DngImage image;
    take_ifd0_tags(f.reader, read_ifd(f.reader, f.ifd0_offset), image);
    take_raw_ifd_tags(f.reader, read_ifd(f.reader, raw_at), image);
    return image;
}

using Matrix = std::array<float, 9>;

class TagsOrder : public testing::TestWithParam<Order> {};

TEST(Tags, EmptyDirectoriesLeaveTheDefaults) {
    TiffBuilder t;
    const DngImage image = take(t, t.dir(), t.dir());
    expect_same_record(image, DngImage{});
    EXPECT_EQ(image.calibration_illuminant_1, 255);
    EXPECT_EQ(image.calibration_illuminant_2, 255);
    EXPECT_FALSE(image.noise_profile.present);
    EXPECT_EQ(image.color_matrix_1, Matrix{});
    EXPECT_EQ(image.noise_profile.slope, 0.0);
}

TEST_P(TagsOrder, Ifd0AndExif) {
    TiffBuilder t(GetParam());
    Dir exif = t.dir();
    exif.rationals(tag::ExposureTime, {{1, 250}})
        .rationals(tag::FNumber, {{28, 10}})
        .u16(tag::ISOSpeedRatings, {400, 800})
        .rationals(tag::FocalLength, {{50, 1}});
    const uint32_t exif_at = t.add_ifd(exif);

    Dir d = t.dir();
    d.srationals(tag::ColorMatrix1, {{-1, 2}, {3, 4}, {-5, 1}, {0, 1}, {1, 0}, {7, 8}, {-9, 10},
                                     {1, 1}, {2, 1}})
        // RATIONAL: the numerator is unsigned; twelve values, the first nine count.
        .rationals(tag::ColorMatrix2, {{0xFFFFFFFE, 2}, {1, 2}, {1, 4}, {1, 8}, {1, 16}, {3, 1},
                                       {5, 1}, {7, 1}, {9, 1}, {100, 1}, {100, 1}, {100, 1}})
        .rationals(tag::ForwardMatrix1, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1},
                                         {8, 1}, {9, 1}})
        .rationals(tag::ForwardMatrix2, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}})  // too few
        .u32(tag::ExifIFD, {exif_at})
        .raw(tag::Make, kAscii, 8, {'C', 'a', 'n', 'o', 'n', 0, 0, 0})
        .raw(tag::Model, kAscii, 5, {'E', 'O', 'S', ' ', 'R'})  // no NUL
        .ascii(tag::UniqueCameraModel, "Canon EOS R")
        .ascii(tag::CameraSerialNumber, "0123456789")
        .rationals(tag::AsShotNeutral, {{1, 2}, {1, 1}, {3, 4}})
        .srationals(tag::BaselineExposure, {{-1, 2}})
        .u16(tag::CalibrationIlluminant1, {21})
        .u16(tag::CalibrationIlluminant2, {17})
        .doubles(tag::NoiseProfile, {2e-5, 3e-7, 1, 2, 3, 4})
        .bytes(tag::DNGVersion, {1, 6, 0, 0, 9, 9});
    const DngImage m = take(t, d, t.dir());

    EXPECT_EQ(m.color_matrix_1, (Matrix{-0.5f, 0.75f, -5, 0, 0, 0.875f, -0.9f, 1, 2}));
    EXPECT_EQ(m.color_matrix_2, (Matrix{2147483647.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 3, 5, 7, 9}));
    EXPECT_TRUE(m.has_color_matrix_2);
    EXPECT_EQ(m.forward_matrix_1, (Matrix{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(m.has_forward_matrix_1);
    EXPECT_FALSE(m.has_forward_matrix_2);
    EXPECT_EQ(m.exposure_time, 1.0 / 250);
    EXPECT_EQ(m.f_number, 2.8);
    EXPECT_EQ(m.iso_speed, 400.0);
    EXPECT_EQ(m.focal_length, 50.0);
    EXPECT_EQ(m.make, "Canon");
    EXPECT_EQ(m.model, "EOS R");
    EXPECT_EQ(m.unique_camera_model, "Canon EOS R");
    EXPECT_EQ(m.serial_number, "0123456789");
    EXPECT_EQ(m.as_shot_neutral, (std::vector<double>{0.5, 1.0, 0.75}));
    EXPECT_EQ(m.baseline_exposure, -0.5);
    EXPECT_EQ(m.calibration_illuminant_1, 21);
    EXPECT_EQ(m.calibration_illuminant_2, 17);
    EXPECT_TRUE(m.noise_profile.present);
    EXPECT_EQ(m.noise_profile.slope, 2e-5);
    EXPECT_EQ(m.noise_profile.offset, 3e-7);
    EXPECT_EQ(m.dng_version, (std::array<uint8_t, 4>{1, 6, 0, 0}));
}

// Tags whose reading depends on the declared type or the number of values.
TEST_P(TagsOrder, Ifd0Variants) {
    struct Case {
        const char* what;
        std::function<void(Dir&)> build;
        std::function<void(const DngImage&)> check;
    };
    const Case cases[] = {
        {"BaselineExposure RATIONAL reads the numerator unsigned",
         [](Dir& d) { d.rationals(tag::BaselineExposure, {{0xFFFFFFFF, 2}}); },
         [](const DngImage& m) { EXPECT_EQ(m.baseline_exposure, 2147483647.5); }},
        {"BaselineExposure with denominator 0",
         [](Dir& d) { d.srationals(tag::BaselineExposure, {{-3, 0}}); },
         [](const DngImage& m) { EXPECT_EQ(m.baseline_exposure, 0.0); }},
        {"ColorMatrix1 with eight values is passed over",
         [](Dir& d) { d.rationals(tag::ColorMatrix1, std::vector<Rational>(8, {1, 1})); },
         [](const DngImage& m) { EXPECT_EQ(m.color_matrix_1, Matrix{}); }},
        {"ColorMatrix2 with six values leaves its flag clear",
         [](Dir& d) { d.srationals(tag::ColorMatrix2, std::vector<SRational>(6, {1, 1})); },
         [](const DngImage& m) { EXPECT_FALSE(m.has_color_matrix_2); }},
        {"DNGVersion of two bytes",
         [](Dir& d) { d.bytes(tag::DNGVersion, {1, 4}); },
         [](const DngImage& m) { EXPECT_EQ(m.dng_version, (std::array<uint8_t, 4>{1, 4, 0, 0})); }},
        {"AsShotNeutral as SHORT holds integers",
         [](Dir& d) { d.u16(tag::AsShotNeutral, {1024, 512, 700}); },
         [](const DngImage& m) {
             EXPECT_EQ(m.as_shot_neutral, (std::vector<double>{1024, 512, 700}));
         }},
        {"AsShotNeutral without values empties the list",
         [](Dir& d) { d.word(tag::AsShotNeutral, kRational, 0, 0); },
         [](const DngImage& m) { EXPECT_TRUE(m.as_shot_neutral.empty()); }},
        {"ISOSpeedRatings in IFD0 is not taken",
         [](Dir& d) { d.u16(tag::ISOSpeedRatings, {100}); },
         [](const DngImage& m) { EXPECT_EQ(m.iso_speed, 0.0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TiffBuilder t(GetParam());
        Dir d = t.dir();
        c.build(d);
        c.check(take(t, d, t.dir()));
    }
}

TEST_P(TagsOrder, RawIfd) {
    TiffBuilder t(GetParam());
    Dir raw = t.dir();
    raw.u32(tag::ImageWidth, {6016})
        .u32(tag::ImageLength, {4016})
        .u16(tag::BitsPerSample, {14, 14, 14})
        .u16(tag::SamplesPerPixel, {1})
        .u16(tag::Compression, {7})
        .u16(tag::PhotometricInterpretation, {dngtest::kCfa})
        .u32(tag::TileWidth, {256})
        .u32(tag::TileLength, {512})
        .u16(tag::CFARepeatPatternDim, {2, 3})
        .bytes(tag::CFAPattern, {0, 1, 1, 2, 2, 0})
        .u16(tag::CFALayout, {1})
        .u16(tag::BlackLevelRepeatDim, {2, 2})
        .rationals(tag::BlackLevel, {{1025, 2}, {512, 1}, {3, 0}, {0xFFFFFFFF, 1}})
        .u32(tag::WhiteLevel, {16383, 16000, 15000})
        .u16(tag::LinearizationTable, {0, 2, 4, 65535})
        .u32(tag::ActiveArea, {8, 16, 4008, 6016, 99})
        .rationals(tag::DefaultCropOrigin, {{25, 2}, {8, 1}})
        .rationals(tag::DefaultCropSize, {{6000, 1}, {4000, 1}, {1, 1}})
        .bytes(tag::OpcodeList1, {0, 0, 0, 1, 0xAB}, kUndefined)
        .bytes(tag::OpcodeList2, {0, 0, 0, 0}, kUndefined)
        .word(tag::OpcodeList3, kUndefined, 0, 0)
        .doubles(tag::NoiseProfile, {1e-4, 2e-6});
    const DngImage m = take(t, t.dir(), raw);

    EXPECT_EQ(m.width, 6016u);
    EXPECT_EQ(m.height, 4016u);
    EXPECT_EQ(m.bits_per_sample, 14);
    EXPECT_EQ(m.samples_per_pixel, 1);
    EXPECT_EQ(m.compression, 7u);
    EXPECT_EQ(m.photometric_interpretation, dngtest::kCfa);
    EXPECT_TRUE(m.is_tiled);
    EXPECT_EQ(m.tile_width, 256u);
    EXPECT_EQ(m.tile_length, 512u);
    EXPECT_EQ(m.cfa_repeat_rows, 2);
    EXPECT_EQ(m.cfa_repeat_cols, 3);
    EXPECT_EQ(m.cfa_pattern, (std::vector<uint8_t>{0, 1, 1, 2, 2, 0}));
    EXPECT_EQ(m.cfa_layout, 1);
    EXPECT_EQ(m.black_level_repeat_rows, 2);
    EXPECT_EQ(m.black_level_repeat_cols, 2);
    EXPECT_EQ(m.black_level, (std::vector<double>{512.5, 512, 0, 4294967295.0}));
    EXPECT_EQ(m.white_level, 16383u);
    EXPECT_EQ(m.white_level_per_sample, (std::vector<uint32_t>{16383, 16000, 15000}));
    EXPECT_EQ(m.linearization_table, (std::vector<uint16_t>{0, 2, 4, 65535}));
    EXPECT_TRUE(m.has_active_area);
    EXPECT_EQ(m.active_area, (std::array<uint32_t, 4>{8, 16, 4008, 6016}));
    EXPECT_EQ(m.default_crop_origin, (std::array<double, 2>{12.5, 8}));
    EXPECT_EQ(m.default_crop_size, (std::array<double, 2>{6000, 4000}));
    EXPECT_EQ(m.opcode_list_1, (std::vector<uint8_t>{0, 0, 0, 1, 0xAB}));
    EXPECT_EQ(m.opcode_list_2, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_TRUE(m.opcode_list_3.empty());
    EXPECT_TRUE(m.noise_profile.present);
    EXPECT_EQ(m.noise_profile.slope, 1e-4);
    EXPECT_EQ(m.noise_profile.offset, 2e-6);
}

// Geometry, tile size, ActiveArea, WhiteLevel and the crop tags may be SHORT
// or LONG and are read by their declared type. Read as 32-bit values, a
// single SHORT in a big-endian file would be multiplied by 65536 and a SHORT
// list would pair up its values; the crop tags read as rationals would be
// garbage.
TEST_P(TagsOrder, RawIfdIntegersByDeclaredType) {
    for (uint16_t type : {kShort, kLong}) {
        SCOPED_TRACE(type == kShort ? "SHORT" : "LONG");
        TiffBuilder t(GetParam());
        Dir raw = t.dir();
        raw.uint(tag::ImageWidth, type, {4000})
            .uint(tag::ImageLength, type, {3000})
            .uint(tag::TileWidth, type, {256})
            .uint(tag::TileLength, type, {128})
            .uint(tag::WhiteLevel, type, {4095})
            .uint(tag::ActiveArea, type, {2, 4, 3002, 4004})
            .uint(tag::DefaultCropOrigin, type, {6, 8})
            .uint(tag::DefaultCropSize, type, {3990, 2980});
        const DngImage m = take(t, t.dir(), raw);
        EXPECT_EQ(m.width, 4000u);
        EXPECT_EQ(m.height, 3000u);
        EXPECT_EQ(m.tile_width, 256u);
        EXPECT_EQ(m.tile_length, 128u);
        EXPECT_EQ(m.white_level, 4095u);
        EXPECT_EQ(m.white_level_per_sample, std::vector<uint32_t>{4095});
        EXPECT_TRUE(m.has_active_area);
        EXPECT_EQ(m.active_area, (std::array<uint32_t, 4>{2, 4, 3002, 4004}));
        EXPECT_EQ(m.default_crop_origin, (std::array<double, 2>{6, 8}));
        EXPECT_EQ(m.default_crop_size, (std::array<double, 2>{3990, 2980}));
    }
}

TEST_P(TagsOrder, RawIfdConditions) {
    struct Case {
        const char* what;
        std::function<void(Dir&)> build;
        std::function<void(const DngImage&)> check;
    };
    const Case cases[] = {
        {"TileWidth without TileLength",
         [](Dir& d) { d.u32(tag::TileWidth, {256}); },
         [](const DngImage& m) {
             EXPECT_FALSE(m.is_tiled);
             EXPECT_EQ(m.tile_width, 0u);
         }},
        {"TileLength without TileWidth",
         [](Dir& d) { d.u32(tag::TileLength, {256}); },
         [](const DngImage& m) {
             EXPECT_FALSE(m.is_tiled);
             EXPECT_EQ(m.tile_length, 0u);
         }},
        {"ActiveArea with three values",
         [](Dir& d) { d.u32(tag::ActiveArea, {1, 2, 3}); },
         [](const DngImage& m) {
             EXPECT_FALSE(m.has_active_area);
             EXPECT_EQ(m.active_area, (std::array<uint32_t, 4>{}));
         }},
        {"crop tags and repeat dimensions with one value",
         [](Dir& d) {
             d.u16(tag::PhotometricInterpretation, {dngtest::kCfa})
                 .rationals(tag::DefaultCropOrigin, {{5, 1}})
                 .u32(tag::DefaultCropSize, {7})
                 .u16(tag::CFARepeatPatternDim, {2})
                 .u16(tag::BlackLevelRepeatDim, {2});
         },
         [](const DngImage& m) {
             EXPECT_EQ(m.default_crop_origin, (std::array<double, 2>{}));
             EXPECT_EQ(m.default_crop_size, (std::array<double, 2>{}));
             EXPECT_EQ(m.cfa_repeat_rows, 0);
             EXPECT_EQ(m.black_level_repeat_rows, 0);
         }},
        {"BlackLevel SHORT", [](Dir& d) { d.u16(tag::BlackLevel, {1, 2, 3, 65535}); },
         [](const DngImage& m) { EXPECT_EQ(m.black_level, (std::vector<double>{1, 2, 3, 65535})); }},
        {"BlackLevel LONG", [](Dir& d) { d.u32(tag::BlackLevel, {4294967295u}); },
         [](const DngImage& m) { EXPECT_EQ(m.black_level, std::vector<double>{4294967295.0}); }},
        {"BlackLevel SRATIONAL is passed over",
         [](Dir& d) { d.srationals(tag::BlackLevel, {{256, 1}}); },
         [](const DngImage& m) { EXPECT_TRUE(m.black_level.empty()); }},
        {"BlackLevel DOUBLE is passed over", [](Dir& d) { d.doubles(tag::BlackLevel, {256}); },
         [](const DngImage& m) { EXPECT_TRUE(m.black_level.empty()); }},
        {"WhiteLevel SHORT list", [](Dir& d) { d.u16(tag::WhiteLevel, {4095, 1023, 255}); },
         [](const DngImage& m) {
             EXPECT_EQ(m.white_level, 4095u);
             EXPECT_EQ(m.white_level_per_sample, (std::vector<uint32_t>{4095, 1023, 255}));
         }},
        {"WhiteLevel without values", [](Dir& d) { d.word(tag::WhiteLevel, kLong, 0, 0); },
         [](const DngImage& m) {
             EXPECT_EQ(m.white_level, 0u);
             EXPECT_TRUE(m.white_level_per_sample.empty());
         }},
        // For linear raw data the CFA tags are not even read: these would fail.
        {"LinearRaw passes over the CFA tags",
         [](Dir& d) {
             d.u16(tag::PhotometricInterpretation, {dngtest::kLinearRaw})
                 .u16(tag::CFARepeatPatternDim, {2, 2})  // fine, but not taken
                 .word(tag::CFAPattern, kByte, 8, 0xFFFFFF00)
                 .word(tag::CFALayout, kShort, 0, 0);
         },
         [](const DngImage& m) {
             EXPECT_EQ(m.cfa_repeat_rows, 0);
             EXPECT_TRUE(m.cfa_pattern.empty());
             EXPECT_EQ(m.cfa_layout, 0);
         }},
        {"no PhotometricInterpretation: CFA tags passed over",
         [](Dir& d) { d.bytes(tag::CFAPattern, {0, 1, 1, 2}); },
         [](const DngImage& m) { EXPECT_TRUE(m.cfa_pattern.empty()); }},
        // The first entry of a tag counts, even when it is unusable.
        {"a second, usable ActiveArea is ignored",
         [](Dir& d) { d.u32(tag::ActiveArea, {1, 2}).u32(tag::ActiveArea, {1, 2, 3, 4}); },
         [](const DngImage& m) { EXPECT_FALSE(m.has_active_area); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TiffBuilder t(GetParam());
        Dir raw = t.dir();
        c.build(raw);
        c.check(take(t, t.dir(), raw));
    }
}

// Each table applies to its own directory only.
TEST(Tags, TagsInTheOtherDirectoryAreIgnored) {
    TiffBuilder t;
    Dir exif = t.dir();
    exif.u16(tag::ISOSpeedRatings, {400});
    const uint32_t exif_at = t.add_ifd(exif);
    Dir ifd0 = t.dir();
    ifd0.u32(tag::ImageWidth, {100})
        .u16(tag::BlackLevel, {64})
        .bytes(tag::OpcodeList1, {1, 2, 3, 4, 5})
        .u32(tag::ActiveArea, {1, 2, 3, 4});
    Dir raw = t.dir();
    raw.rationals(tag::ColorMatrix1, std::vector<Rational>(9, {1, 1}))
        .ascii(tag::Make, "Nikon")
        .u32(tag::ExifIFD, {exif_at})
        .u16(tag::CalibrationIlluminant1, {21})
        .bytes(tag::DNGVersion, {1, 4, 0, 0});
    expect_same_record(take(t, ifd0, raw), DngImage{});
}

TEST(Tags, NoiseProfileComesFromOneDirectory) {
    struct Case {
        const char* what;
        std::vector<double> ifd0, raw;  // empty: no entry
        bool present;
        double slope;
    };
    const Case cases[] = {
        {"IFD0 only", {1, 2}, {}, true, 1},
        {"raw IFD only", {}, {3, 4}, true, 3},
        {"both: IFD0 wins", {1, 2}, {3, 4}, true, 1},
        {"IFD0 with one value leaves it to the raw IFD", {1}, {3, 4}, true, 3},
        {"one value in each", {1}, {3}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TiffBuilder t;
        Dir ifd0 = t.dir(), raw = t.dir();
        if (!c.ifd0.empty()) ifd0.doubles(tag::NoiseProfile, c.ifd0);
        if (!c.raw.empty()) raw.doubles(tag::NoiseProfile, c.raw);
        const DngImage m = take(t, ifd0, raw);
        EXPECT_EQ(m.noise_profile.present, c.present);
        EXPECT_EQ(m.noise_profile.slope, c.slope);
    }
}

// A failing read ends the extraction; no tag is passed over because of it.
TEST(Tags, ReadFailuresEndTheParse) {
    struct Case {
        const char* what;
        bool in_ifd0;
        std::function<void(Dir&)> build;
        std::string message;
    };
    const Case cases[] = {
        {"CalibrationIlluminant1 without values", true,
         [](Dir& d) { d.word(tag::CalibrationIlluminant1, kShort, 0, 0); }, "Empty tag"},
        {"BaselineExposure SRATIONAL without values", true,
         [](Dir& d) { d.word(tag::BaselineExposure, kSRational, 0, 0); }, "Empty srational tag"},
        {"BaselineExposure RATIONAL without values", true,
         [](Dir& d) { d.word(tag::BaselineExposure, kRational, 0, 0); }, "Empty rational tag"},
        {"ExifIFD without values", true, [](Dir& d) { d.word(tag::ExifIFD, kLong, 0, 0); },
         "Empty tag"},
        {"Exif IFD past the end of the file", true,
         [](Dir& d) { d.u32(tag::ExifIFD, {0x10000}); }, "Read failed at offset 65536 len 2"},
        {"Make past the end of the file", true,
         [](Dir& d) { d.word(tag::Make, kAscii, 40, 0x10000); }, "Read failed at offset 65536 len 40"},
        {"ImageWidth without values", false,
         [](Dir& d) { d.word(tag::ImageWidth, kShort, 0, 0); }, "Empty tag"},
        {"CFALayout without values in a CFA image", false,
         [](Dir& d) {
             d.u16(tag::PhotometricInterpretation, {dngtest::kCfa}).word(tag::CFALayout, kShort, 0, 0);
         },
         "Empty tag"},
        {"OpcodeList2 past the end of the file", false,
         [](Dir& d) { d.word(tag::OpcodeList2, kUndefined, 5000, 0x10000); },
         "Read failed at offset 65536 len 5000"},
        {"NoiseProfile past the end of the file", false,
         [](Dir& d) { d.word(tag::NoiseProfile, kDouble, 2, 0x10000); },
         "Read failed at offset 65536 len 8"},
    };
    for (const Case& c : cases) {
        TiffBuilder t;
        Dir ifd0 = t.dir(), raw = t.dir();
        c.build(c.in_ifd0 ? ifd0 : raw);
        EXPECT_EQ(error_of([&] { take(t, ifd0, raw); }), c.message) << c.what;
    }

    // Exif tags: an empty ExposureTime fails even after a usable FNumber.
    TiffBuilder t;
    Dir exif = t.dir();
    exif.rationals(tag::FNumber, {{4, 1}}).word(tag::ExposureTime, kRational, 0, 0);
    Dir ifd0 = t.dir();
    ifd0.u32(tag::ExifIFD, {t.add_ifd(exif)});
    EXPECT_EQ(error_of([&] { take(t, ifd0, t.dir()); }), "Empty rational tag");
}

// ---------------------------------------------------------------------------
// Declared types (the wide rules)

// One tag of a test file with its values (numerator over denominator) as
// written in the type the format gives it, and the other types that hold
// the same values.
enum class Where { ifd0, exif, raw };
struct TypedTag {
    uint16_t tag;
    Where where;
    uint16_t type;
    std::vector<SRational> values;
    std::vector<uint16_t> other_types;
};

const std::vector<TypedTag>& typed_tags() {
    const uint16_t B = kByte, S = kShort, L = kLong, R = kRational, SR = kSRational, F = kFloat,
                   D = kDouble, U = kUndefined;
    auto ints = [](std::vector<int32_t> v) {
        std::vector<SRational> out;
        for (int32_t x : v) out.push_back({x, 1});
        return out;
    };
    static const std::vector<TypedTag> tags = {
        {tag::ImageWidth, Where::raw, L, ints({200}), {B, S}},
        {tag::ImageLength, Where::raw, L, ints({150}), {B, S}},
        {tag::BitsPerSample, Where::raw, S, ints({12}), {B, L}},
        {tag::SamplesPerPixel, Where::raw, S, ints({1}), {B, L}},
        {tag::Compression, Where::raw, S, ints({7}), {B, L}},
        {tag::PhotometricInterpretation, Where::raw, S, ints({dngtest::kCfa}), {L}},
        {tag::TileWidth, Where::raw, S, ints({64}), {B, L}},
        {tag::TileLength, Where::raw, S, ints({32}), {B, L}},
        {tag::CFARepeatPatternDim, Where::raw, S, ints({2, 2}), {B, L}},
        {tag::CFAPattern, Where::raw, B, ints({0, 1, 1, 2}), {U, S, L}},
        {tag::CFALayout, Where::raw, S, ints({1}), {B, L}},
        {tag::BlackLevelRepeatDim, Where::raw, S, ints({2, 2}), {B, L}},
        {tag::BlackLevel, Where::raw, S, ints({64, 65, 66, 250}), {B, L, R, SR, F, D}},
        {tag::WhiteLevel, Where::raw, S, ints({4095}), {L}},
        {tag::LinearizationTable, Where::raw, S, ints({0, 10, 300, 4095}), {L}},
        {tag::ActiveArea, Where::raw, L, ints({0, 0, 150, 200}), {B, S}},
        {tag::DefaultCropOrigin, Where::raw, R, ints({8, 6}), {B, S, L, SR, F, D}},
        {tag::DefaultCropSize, Where::raw, R, {{369, 2}, {138, 1}}, {SR, F, D}},
        {tag::OpcodeList1, Where::raw, U, ints({0, 0, 0, 1, 0xAB}), {B}},
        {tag::NoiseProfile, Where::raw, D, {{1, 1024}, {1, 65536}}, {F, R, SR}},
        {tag::ColorMatrix1, Where::ifd0, SR,
         {{-1, 2}, {3, 4}, {-5, 1}, {0, 1}, {1, 8}, {7, 8}, {-9, 16}, {1, 1}, {2, 1}}, {F, D}},
        {tag::ForwardMatrix1, Where::ifd0, SR,
         {{1, 2}, {1, 4}, {1, 8}, {1, 16}, {3, 4}, {1, 1}, {0, 1}, {5, 8}, {3, 8}}, {R, F, D}},
        {tag::AsShotNeutral, Where::ifd0, R, {{1, 2}, {1, 1}, {3, 4}}, {SR, F, D}},
        {tag::BaselineExposure, Where::ifd0, SR, {{-3, 4}}, {F, D}},
        {tag::CalibrationIlluminant1, Where::ifd0, S, ints({17}), {B, L}},
        {tag::DNGVersion, Where::ifd0, B, ints({1, 6, 0, 0}), {U, S, L}},
        {tag::ExposureTime, Where::exif, R, {{1, 256}}, {SR, F, D}},
        {tag::FNumber, Where::exif, R, {{5, 2}}, {SR, F, D}},
        {tag::ISOSpeedRatings, Where::exif, S, ints({200}), {B, L}},
    };
    return tags;
}

// Writes values of a numerator-over-denominator list as `type`.
void put_values(Dir& d, uint16_t tag, uint16_t type, const std::vector<SRational>& values) {
    std::vector<int64_t> ints;
    std::vector<Rational> rationals;
    std::vector<float> floats;
    std::vector<double> doubles;
    for (const SRational& v : values) {
        ints.push_back(v.num);
        rationals.push_back({uint32_t(v.num), uint32_t(v.den)});
        floats.push_back(float(double(v.num) / v.den));
        doubles.push_back(double(v.num) / v.den);
    }
    switch (type) {
        case kRational: d.rationals(tag, rationals); break;
        case kSRational: d.srationals(tag, values); break;
        case kFloat: d.floats(tag, floats); break;
        case kDouble: d.doubles(tag, doubles); break;
        default: d.ints(tag, type, ints);
    }
}

// A file of every typed tag, the one at `changed` written as `type` (and
// `count` values of it when given), with IFD0, the Exif IFD and the raw
// IFD read back and their tags taken.
DngImage take_typed(Order order, bool declared, size_t changed = SIZE_MAX, uint16_t type = 0) {
    TiffBuilder t(order);
    Dir ifd0 = t.dir(), exif = t.dir(), raw = t.dir();
    const auto& tags = typed_tags();
    for (size_t k = 0; k < tags.size(); ++k) {
        const TypedTag& g = tags[k];
        Dir& d = g.where == Where::ifd0 ? ifd0 : g.where == Where::exif ? exif : raw;
        put_values(d, g.tag, k == changed ? type : g.type, g.values);
    }
    ifd0.u32(tag::ExifIFD, {t.add_ifd(exif)});
    const uint32_t raw_at = t.add_ifd(raw);
    t.set_ifd0(t.add_ifd(ifd0));
    OpenFile f(t);
    DngImage image;
    take_ifd0_tags(f.reader, read_ifd(f.reader, f.ifd0_offset), image, declared);
    take_raw_ifd_tags(f.reader, read_ifd(f.reader, raw_at), image, declared);
    return image;
}

// Each tag stored as another type that holds its values gives the same
// record as the type the format gives it. Read type-blind, most of these
// files give other numbers: in a big-endian file a LONG PhotometricInterpretation
// read as 16 bits is 0, a SHORT read as 32 bits its value times 65536.
TEST_P(TagsOrder, DeclaredTypesGiveTheSameRecordInEveryTypeThatHoldsTheValues) {
    const DngImage want = take_typed(GetParam(), true);
    EXPECT_EQ(want.width, 200u);
    EXPECT_EQ(want.photometric_interpretation, dngtest::kCfa);
    EXPECT_EQ(want.cfa_pattern, (std::vector<uint8_t>{0, 1, 1, 2}));
    EXPECT_EQ(want.black_level, (std::vector<double>{64, 65, 66, 250}));
    EXPECT_EQ(want.default_crop_size, (std::array<double, 2>{184.5, 138}));
    EXPECT_EQ(want.color_matrix_1, (Matrix{-0.5f, 0.75f, -5, 0, 0.125f, 0.875f, -0.5625f, 1, 2}));
    EXPECT_EQ(want.baseline_exposure, -0.75);
    EXPECT_EQ(want.noise_profile.offset, 1.0 / 65536);
    EXPECT_EQ(want.exposure_time, 1.0 / 256);
    EXPECT_EQ(want.iso_speed, 200.0);
    EXPECT_EQ(want.dng_version, (std::array<uint8_t, 4>{1, 6, 0, 0}));
    // The types the format gives: the exact rules read the same record.
    expect_same_record(take_typed(GetParam(), false), want);

    const auto& tags = typed_tags();
    for (size_t k = 0; k < tags.size(); ++k) {
        for (uint16_t type : tags[k].other_types) {
            SCOPED_TRACE(std::string(dng::tag_name(tags[k].tag)) + " as " + msg::field_type_name(type));
            expect_same_record(take_typed(GetParam(), true, k, type), want);
        }
    }
}

// A type that cannot hold the tag's values, or a value too large for its
// field, is refused with the tag's name; the exact rules read on.
TEST_P(TagsOrder, DeclaredTypesRefuseATypeTheTagCannotHold) {
    struct Case {
        uint16_t tag;
        uint16_t type;
        const char* message;
    };
    const Case cases[] = {
        {tag::ImageWidth, kRational, "Tag ImageWidth (256) has a type it cannot hold: RATIONAL"},
        {tag::ImageLength, kAscii, "Tag ImageLength (257) has a type it cannot hold: ASCII"},
        {tag::BitsPerSample, kSShort, "Tag BitsPerSample (258) has a type it cannot hold: SSHORT"},
        {tag::PhotometricInterpretation, kFloat,
         "Tag PhotometricInterpretation (262) has a type it cannot hold: FLOAT"},
        {tag::TileWidth, kDouble, "Tag TileWidth (322) has a type it cannot hold: DOUBLE"},
        {tag::CFAPattern, kRational, "Tag CFAPattern (33422) has a type it cannot hold: RATIONAL"},
        {tag::BlackLevel, kAscii, "Tag BlackLevel (50714) has a type it cannot hold: ASCII"},
        {tag::WhiteLevel, kRational, "Tag WhiteLevel (50717) has a type it cannot hold: RATIONAL"},
        {tag::ActiveArea, kSLong, "Tag ActiveArea (50829) has a type it cannot hold: SLONG"},
        {tag::DefaultCropOrigin, kAscii, "Tag DefaultCropOrigin (50719) has a type it cannot hold: ASCII"},
        {tag::OpcodeList1, kShort, "Tag OpcodeList1 (51008) has a type it cannot hold: SHORT"},
        {tag::NoiseProfile, kLong, "Tag NoiseProfile (51041) has a type it cannot hold: LONG"},
        {tag::ColorMatrix1, kAscii, "Tag ColorMatrix1 (50721) has a type it cannot hold: ASCII"},
        {tag::ForwardMatrix1, kShort, "Tag ForwardMatrix1 (50964) has a type it cannot hold: SHORT"},
        {tag::AsShotNeutral, kUndefined, "Tag AsShotNeutral (50728) has a type it cannot hold: UNDEFINED"},
        {tag::BaselineExposure, kSLong, "Tag BaselineExposure (50730) has a type it cannot hold: SLONG"},
        {tag::CalibrationIlluminant1, kRational,
         "Tag CalibrationIlluminant1 (50778) has a type it cannot hold: RATIONAL"},
        {tag::DNGVersion, kAscii, "Tag DNGVersion (50706) has a type it cannot hold: ASCII"},
        {tag::ExposureTime, kLong, "Tag ExposureTime (33434) has a type it cannot hold: LONG"},
        {tag::ISOSpeedRatings, kSRational, "Tag ISOSpeedRatings (34855) has a type it cannot hold: SRATIONAL"},
    };
    const auto& tags = typed_tags();
    for (const Case& c : cases) {
        const auto k = size_t(std::find_if(tags.begin(), tags.end(), [&](const TypedTag& g) {
                                  return g.tag == c.tag;
                              }) - tags.begin());
        ASSERT_LT(k, tags.size());
        EXPECT_EQ(error_of([&] { take_typed(GetParam(), true, k, c.type); }), c.message);
        EXPECT_NO_THROW(take_typed(GetParam(), false, k, c.type)) << c.message;
    }
}

// Each tag is refused in every type the tag table does not give it, and in
// no other: the readers take their types from the table.
TEST_P(TagsOrder, DeclaredTypesRefuseWhatTheTagTableLeavesOut) {
    const auto& tags = typed_tags();
    for (size_t k = 0; k < tags.size(); ++k) {
        for (uint16_t type = kByte; type <= kIfd; ++type) {
            const std::string refused = msg::wrong_field_type(tags[k].tag, type);
            const std::string error = error_of([&] { take_typed(GetParam(), true, k, type); });
            EXPECT_EQ(error == refused, !holds(tag_types(tags[k].tag), type)) << refused << ": " << error;
        }
    }
}

TEST_P(TagsOrder, DeclaredTypesRefuseAValueTooLargeForItsField) {
    struct Case {
        std::function<void(Dir& ifd0, Dir& raw)> build;
        const char* message;
    };
    const Case cases[] = {
        {[](Dir&, Dir& raw) { raw.u32(tag::BitsPerSample, {0x10010}); },
         "Tag BitsPerSample (258) holds a value too large for it: 65552"},
        {[](Dir&, Dir& raw) {
             raw.u16(tag::PhotometricInterpretation, {dngtest::kCfa}).u16(tag::CFAPattern, {0, 1, 256, 2});
         },
         "Tag CFAPattern (33422) holds a value too large for it: 256"},
        {[](Dir&, Dir& raw) { raw.u32(tag::LinearizationTable, {0, 65536}); },
         "Tag LinearizationTable (50712) holds a value too large for it: 65536"},
        {[](Dir& ifd0, Dir&) { ifd0.u32(tag::CalibrationIlluminant2, {0x10011}); },
         "Tag CalibrationIlluminant2 (50779) holds a value too large for it: 65553"},
    };
    for (const Case& c : cases) {
        TiffBuilder t(GetParam());
        Dir ifd0 = t.dir(), raw = t.dir();
        c.build(ifd0, raw);
        const uint32_t raw_at = t.add_ifd(raw);
        t.set_ifd0(t.add_ifd(ifd0));
        OpenFile f(t);
        DngImage image;
        EXPECT_EQ(error_of([&] {
                      take_ifd0_tags(f.reader, read_ifd(f.reader, f.ifd0_offset), image, true);
                      take_raw_ifd_tags(f.reader, read_ifd(f.reader, raw_at), image, true);
                  }),
                  c.message);
    }

    // Fields of 32 bits take a LONG whole; an entry of a type code TIFF does
    // not define is passed over.
    TiffBuilder t(GetParam());
    Dir exif = t.dir();
    exif.u32(tag::ISOSpeedRatings, {102400}).word(tag::ExposureTime, 42, 1, 0xFFFFFF00);
    Dir ifd0 = t.dir(), raw = t.dir();
    ifd0.u32(tag::ExifIFD, {t.add_ifd(exif)});
    raw.u32(tag::Compression, {0x10007});
    const uint32_t raw_at = t.add_ifd(raw);
    t.set_ifd0(t.add_ifd(ifd0));
    OpenFile f(t);
    DngImage image;
    take_ifd0_tags(f.reader, read_ifd(f.reader, f.ifd0_offset), image, true);
    take_raw_ifd_tags(f.reader, read_ifd(f.reader, raw_at), image, true);
    EXPECT_EQ(image.iso_speed, 102400.0);
    EXPECT_EQ(image.exposure_time, 0.0);
    EXPECT_EQ(image.compression, 0x10007u);
}

INSTANTIATE_TEST_SUITE_P(Tags, TagsOrder, testing::Values(Order::II, Order::MM),
                         [](const auto& info) { return order_name(info.param); });

}  // namespace
