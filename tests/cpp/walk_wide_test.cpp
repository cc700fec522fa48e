// parse_dng under the wide rules: the raw image in IFD0 when no SubIFD is
// one, the SubIFD choice of the exact rules otherwise, the message when
// neither holds one, and the same record from every byte source.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dng/walk.hpp"
#include "tiff_builder.hpp"

namespace {

using namespace dng;
using namespace dngtest;

const std::string kNoRawExact = "No CFA or LinearRaw IFD found in DNG SubIFDs";
const std::string kNoRawWide = "No CFA or LinearRaw image found in IFD0 or its SubIFDs";

constexpr uint16_t kRgb = 2;
constexpr int kAbsent = -1;  // no NewSubfileType entry

// An uncompressed 16-bit directory of `width` x 1 pixels, every sample
// `width`, so the parsed record tells which directory was chosen.
Dir image_dir(TiffBuilder& t, uint16_t photometric, uint16_t width, int new_subfile_type) {
    Dir d = t.dir();
    if (new_subfile_type != kAbsent) d.u32(tag::NewSubfileType, {uint32_t(new_subfile_type)});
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

struct Image {
    uint16_t photometric;
    uint16_t width;
    int new_subfile_type = kAbsent;
};

// IFD0 as `ifd0` (width 0: a directory with no image) with the SubIFDs.
TiffBuilder file_with(Order order, Image ifd0, const std::vector<Image>& subs) {
    TiffBuilder t(order);
    std::vector<uint32_t> offsets;
    for (const Image& s : subs) offsets.push_back(t.add_ifd(image_dir(t, s.photometric, s.width, s.new_subfile_type)));
    Dir d = ifd0.width ? image_dir(t, ifd0.photometric, ifd0.width, ifd0.new_subfile_type) : t.dir();
    d.bytes(tag::DNGVersion, {1, 4, 0, 0});
    if (!offsets.empty()) d.u32(tag::SubIFDs, offsets);
    t.set_ifd0(t.add_ifd(d));
    return t;
}

ParsedDng parse(const TiffBuilder& t, const ParseOptions& options) {
    TiffReader reader(memory_source(t.bytes.data(), t.bytes.size()));
    return parse_dng(reader, options);
}

class WalkWide : public testing::TestWithParam<Order> {};

TEST_P(WalkWide, ChoosesTheRawImage) {
    struct Case {
        const char* what;
        Image ifd0;
        std::vector<Image> subs;
        int chosen;  // index of the chosen SubIFD, -1 for IFD0, -2 for none
    };
    const Image raw_ifd0{kCfa, 9, 0};
    const Case cases[] = {
        // A SubIFD that qualifies is chosen as under the exact rules, even
        // when IFD0 is a raw image too.
        {"full-resolution SubIFD over IFD0", raw_ifd0, {{kRgb, 5, 1}, {kCfa, 3, 0}}, 1},
        {"reduced-resolution SubIFD over IFD0", raw_ifd0, {{kLinearRaw, 4, 1}}, 0},
        {"first of two full-resolution SubIFDs", raw_ifd0, {{kCfa, 2, 0}, {kLinearRaw, 3, 0}}, 0},
        // IFD0 when no SubIFD is a raw image.
        {"no SubIFDs", raw_ifd0, {}, -1},
        {"only previews in the SubIFDs", raw_ifd0, {{kRgb, 5, 1}, {kRgb, 6, 0}}, -1},
        {"LinearRaw IFD0 without NewSubfileType", {kLinearRaw, 7, kAbsent}, {}, -1},
        // NewSubfileType bit 0 marks a reduced-resolution copy; the other
        // bits do not keep IFD0 from being the raw image.
        {"IFD0 NewSubfileType 2", {kCfa, 9, 2}, {}, -1},
        {"IFD0 NewSubfileType 1", {kCfa, 9, 1}, {}, -2},
        {"IFD0 NewSubfileType 5", {kCfa, 9, 5}, {{kRgb, 5, 0}}, -2},
        {"an RGB IFD0", {kRgb, 9, 0}, {{kRgb, 5, 0}}, -2},
        {"IFD0 without an image", {0, 0}, {}, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TiffBuilder t = file_with(GetParam(), c.ifd0, c.subs);
        if (c.chosen >= 0) {
            const ParsedDng exact = parse(t, ParseOptions::exact());
            EXPECT_EQ(exact.raw_sub_ifd, c.chosen);
            EXPECT_EQ(exact.image.width, c.subs[size_t(c.chosen)].width);
        } else {
            EXPECT_EQ(error_of([&] { parse(t, ParseOptions::exact()); }), kNoRawExact);
        }
        if (c.chosen == -2) {
            EXPECT_EQ(error_of([&] { parse(t, ParseOptions::wide(1)); }), kNoRawWide);
            continue;
        }
        const ParsedDng wide = parse(t, ParseOptions::wide(1));
        EXPECT_EQ(wide.raw_sub_ifd, c.chosen);
        const uint16_t width = c.chosen >= 0 ? c.subs[size_t(c.chosen)].width : c.ifd0.width;
        EXPECT_EQ(wide.image.width, width);
        EXPECT_EQ(wide.image.raw, PixelBuffer(width, width));
    }
}

// The walk's own tags (SubIFDs, PhotometricInterpretation, NewSubfileType)
// are read by their declared type under the wide rules. Read type-blind, a
// LONG PhotometricInterpretation in a big-endian file is 0 and two SHORT
// SubIFD offsets are one 32-bit number.
TEST_P(WalkWide, ReadsTheWalkTagsByDeclaredType) {
    const bool little = GetParam() == Order::II;
    using Edit = std::function<void(Dir& preview, Dir& raw)>;
    using List = std::function<void(Dir& ifd0, const std::vector<uint32_t>& offsets)>;
    const Edit as_built = [](Dir&, Dir&) {};
    const List as_long = [](Dir& ifd0, const std::vector<uint32_t>& o) { ifd0.u32(tag::SubIFDs, o); };
    auto list_as = [](uint16_t type) {
        return [type](Dir& ifd0, const std::vector<uint32_t>& o) {
            ifd0.ints(tag::SubIFDs, type, std::vector<int64_t>(o.begin(), o.end()));
        };
    };
    const std::string kFails = "(fails)";
    struct Case {
        const char* what;
        Edit edit;
        List list;
        std::string exact;  // the exact rules' failure; empty: they choose SubIFD 1 too
        std::string wide;   // the wide rules' failure; empty: they choose SubIFD 1
    };
    const Case cases[] = {
        {"PhotometricInterpretation and Compression as LONG",
         [](Dir&, Dir& raw) {
             raw.without(tag::PhotometricInterpretation).u32(tag::PhotometricInterpretation, {kCfa});
             raw.without(tag::Compression).u32(tag::Compression, {1});
         },
         as_long, little ? "" : kNoRawExact, ""},
        {"PhotometricInterpretation of the preview as BYTE",
         [](Dir& preview, Dir&) {
             preview.without(tag::PhotometricInterpretation).ints(tag::PhotometricInterpretation, kByte, {kRgb});
         },
         as_long, "", ""},
        {"NewSubfileType as SHORT", [](Dir&, Dir& raw) { raw.ints(tag::NewSubfileType, kShort, {0}); },
         as_long, "", ""},
        {"SubIFDs as SHORT", as_built, list_as(kShort), kFails, ""},
        {"SubIFDs as IFD", as_built, list_as(kIfd), "", ""},
        {"PhotometricInterpretation of the preview as RATIONAL",
         [](Dir& preview, Dir&) {
             preview.without(tag::PhotometricInterpretation).rationals(tag::PhotometricInterpretation, {{2, 1}});
         },
         as_long, "", "Tag PhotometricInterpretation (262) has a type it cannot hold: RATIONAL"},
        // An entry of a type code TIFF does not define is passed over: the
        // ImageWidth after it counts.
        {"an ImageWidth of type 99 first",
         [](Dir&, Dir& raw) {
             raw.without(tag::ImageWidth).word(tag::ImageWidth, 99, 0, 0).u32(tag::ImageWidth, {4});
         },
         as_long, "Empty tag", ""},
        {"SubIFDs as SRATIONAL", as_built, list_as(kSRational), kFails,
         "Tag SubIFDs (330) has a type it cannot hold: SRATIONAL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TiffBuilder t(GetParam());
        Dir preview = image_dir(t, kRgb, 3, 1);
        Dir raw = image_dir(t, kCfa, 4, kAbsent);
        c.edit(preview, raw);
        const std::vector<uint32_t> offsets = {t.add_ifd(preview), t.add_ifd(raw)};
        Dir ifd0 = t.dir();
        c.list(ifd0, offsets);
        t.set_ifd0(t.add_ifd(ifd0));

        const std::string exact = error_of([&] { parse(t, ParseOptions::exact()); });
        if (c.exact.empty()) {
            EXPECT_EQ(exact, "(no error)");
            if (exact == "(no error)") EXPECT_EQ(parse(t, ParseOptions::exact()).raw_sub_ifd, 1);
        } else if (c.exact == kFails) {
            EXPECT_NE(exact, "(no error)");
        } else {
            EXPECT_EQ(exact, c.exact);
        }
        if (c.wide.empty()) {
            const ParsedDng wide = parse(t, ParseOptions::wide(1));
            EXPECT_EQ(wide.raw_sub_ifd, 1);
            EXPECT_EQ(wide.image.raw, PixelBuffer(4, 4));
        } else {
            EXPECT_EQ(error_of([&] { parse(t, ParseOptions::wide(1)); }), c.wide);
        }
    }
}

// Under the wide rules a CFA image has one sample per pixel and a LinearRaw
// image one to four; no SamplesPerPixel is one. The exact rules read any
// count.
TEST_P(WalkWide, SamplesPerPixelOfTheRawImage) {
    struct Case {
        uint16_t photometric;
        int samples;  // kAbsent: no entry
        uint16_t type;
        std::string wide;  // the failure; empty: read
    };
    const Case cases[] = {
        {kCfa, kAbsent, kShort, ""},
        {kCfa, 1, kShort, ""},
        {kCfa, 1, kLong, ""},
        {kCfa, 2, kShort, "CFA image must have SamplesPerPixel 1, not 2"},
        {kCfa, 15, kShort, "CFA image must have SamplesPerPixel 1, not 15"},
        {kCfa, 0, kShort, "CFA image must have SamplesPerPixel 1, not 0"},
        {kLinearRaw, kAbsent, kShort, ""},
        {kLinearRaw, 1, kShort, ""},
        {kLinearRaw, 3, kShort, ""},
        {kLinearRaw, 4, kByte, ""},
        {kLinearRaw, 5, kShort, "LinearRaw image must have SamplesPerPixel 1 to 4, not 5"},
        {kLinearRaw, 0, kShort, "LinearRaw image must have SamplesPerPixel 1 to 4, not 0"},
        {kLinearRaw, 65535, kShort, "LinearRaw image must have SamplesPerPixel 1 to 4, not 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.photometric) + " with " + std::to_string(c.samples));
        TiffBuilder t(GetParam());
        Dir raw = image_dir(t, c.photometric, 4, 0);
        if (c.samples != kAbsent) raw.ints(tag::SamplesPerPixel, c.type, {c.samples});
        const uint32_t at = t.add_ifd(raw);
        Dir ifd0 = t.dir();
        ifd0.u32(tag::SubIFDs, {at});
        t.set_ifd0(t.add_ifd(ifd0));
        EXPECT_NO_THROW(parse(t, ParseOptions::exact()));
        if (c.wide.empty()) {
            const ParsedDng wide = parse(t, ParseOptions::wide(1));
            const size_t samples = c.samples == kAbsent ? 1 : size_t(c.samples);
            EXPECT_EQ(wide.image.raw.size(), 4 * samples);
        } else {
            EXPECT_EQ(error_of([&] { parse(t, ParseOptions::wide(1)); }), c.wide);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Walk, WalkWide, testing::Values(Order::II, Order::MM),
                         [](const auto& info) { return order_name(info.param); });

// A 6 x 4 CFA image in IFD0 with metadata, packed 12-bit samples in strips
// of three rows (the last one short); the first strip's byte count is
// `first_strip_bytes` (27 holds its three rows).
TiffBuilder ifd0_raw_file(Order order, uint32_t first_strip_bytes = 27) {
    TiffBuilder t(order);
    Dir exif = t.dir();
    exif.rationals(tag::ExposureTime, {{1, 100}}).u16(tag::ISOSpeedRatings, {400});
    const uint32_t exif_at = t.add_ifd(exif);
    // Rows of six 12-bit samples, 9 bytes each: sample x of row y is
    // 0x100 y + x, so row y packs as y0 0y 01 ... (three bytes per pair).
    auto strip = [&](uint32_t first_row, uint32_t rows) {
        std::vector<uint8_t> out;
        for (uint32_t y = first_row; y < first_row + rows; ++y) {
            for (uint32_t x = 0; x < 6; x += 2) {
                const uint32_t a = 0x100 * y + x, b = a + 1;
                out.push_back(uint8_t(a >> 4));
                out.push_back(uint8_t((a & 0xF) << 4 | b >> 8));
                out.push_back(uint8_t(b));
            }
        }
        return out;
    };
    const uint32_t s0 = t.add_blob(strip(0, 3)), s1 = t.add_blob(strip(3, 1));
    Dir d = t.dir();
    d.u32(tag::NewSubfileType, {0})
        .u32(tag::ImageWidth, {6})
        .u32(tag::ImageLength, {4})
        .u16(tag::BitsPerSample, {12})
        .u16(tag::Compression, {1})
        .u16(tag::PhotometricInterpretation, {kCfa})
        .ascii(tag::Make, "Corvel")
        .u32(tag::StripOffsets, {s0, s1})
        .u16(tag::SamplesPerPixel, {1})
        .u32(tag::RowsPerStrip, {3})
        .u32(tag::StripByteCounts, {first_strip_bytes, 9})
        .u16(tag::CFARepeatPatternDim, {2, 2})
        .bytes(tag::CFAPattern, {0, 1, 1, 2})
        .u32(tag::ExifIFD, {exif_at})
        .bytes(tag::DNGVersion, {1, 4, 0, 0})
        .u16(tag::WhiteLevel, {4095});
    t.set_ifd0(t.add_ifd(d));
    return t;
}

class WalkWideSources : public testing::TestWithParam<Order> {};

// The file, the same bytes in memory and a descriptor read from where the
// file starts within a larger one give the same record, on one thread or two.
TEST_P(WalkWideSources, EverySourceGivesTheSameRecord) {
    const TiffBuilder t = ifd0_raw_file(GetParam());
    const TempFile file = t.write();
    TiffReader from_file(file.path());
    const ParsedDng want = parse_dng(from_file, ParseOptions::wide(1));
    EXPECT_EQ(want.raw_sub_ifd, -1);
    EXPECT_EQ(want.image.make, "Corvel");
    EXPECT_EQ(want.image.iso_speed, 400);
    PixelBuffer expected;
    for (uint16_t y = 0; y < 4; ++y) {
        for (uint16_t x = 0; x < 6; ++x) expected.push_back(uint16_t(0x100 * y + x));
    }
    EXPECT_EQ(want.image.raw, expected);

    std::vector<uint8_t> embedded = t.bytes;
    embedded.insert(embedded.begin(), 1000, 0xA5);
    const TempFile outer(embedded);
    const int fd = ::open(outer.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        TiffReader in_memory(memory_source(t.bytes.data(), t.bytes.size()));
        const ParsedDng a = parse_dng(in_memory, ParseOptions::wide(threads));
        expect_same_record(a.image, want.image);
        EXPECT_EQ(a.raw_sub_ifd, want.raw_sub_ifd);
        TiffReader at_offset(descriptor_source(fd, 1000));
        const ParsedDng b = parse_dng(at_offset, ParseOptions::wide(threads));
        expect_same_record(b.image, want.image);
        EXPECT_EQ(b.raw_sub_ifd, want.raw_sub_ifd);
    }
    ::close(fd);

    // The exact rules look for the raw image in SubIFDs only.
    TiffReader exact(memory_source(t.bytes.data(), t.bytes.size()));
    EXPECT_EQ(error_of([&] { parse_dng(exact, ParseOptions::exact()); }), kNoRawExact);
}

// A memory source and a file give the same failure, on one thread or two:
// a directory cut off (the file ends with IFD0) and a strip one byte short
// of its rows.
TEST_P(WalkWideSources, EverySourceFailsAlike) {
    TiffBuilder cut = ifd0_raw_file(GetParam());
    cut.bytes.resize(cut.bytes.size() - 100);
    const TiffBuilder short_strip = ifd0_raw_file(GetParam(), 26);
    const struct {
        const TiffBuilder& t;
        std::string message_start;
    } cases[] = {
        {cut, "Read failed at offset "},
        {short_strip, "Uncompressed strip or tile is shorter than its rows: piece 0"},
    };
    for (const auto& c : cases) {
        const TempFile file = c.t.write();
        TiffReader first(file.path());
        const std::string message = error_of([&] { parse_dng(first, ParseOptions::wide(1)); });
        EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
        for (unsigned threads : {1u, 2u}) {
            TiffReader from_file(file.path());
            EXPECT_EQ(error_of([&] { parse_dng(from_file, ParseOptions::wide(threads)); }), message);
            TiffReader in_memory(memory_source(c.t.bytes.data(), c.t.bytes.size()));
            EXPECT_EQ(error_of([&] { parse_dng(in_memory, ParseOptions::wide(threads)); }), message);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Walk, WalkWideSources, testing::Values(Order::II, Order::MM),
                         [](const auto& info) { return order_name(info.param); });

}  // namespace
