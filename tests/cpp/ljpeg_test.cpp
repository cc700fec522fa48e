// Tests of the lossless JPEG decoder: the failure messages, the marker walk,
// hand-checked samples for prediction, categories, the sample mask and the
// end-of-data rules, round trips through the test encoder, restart intervals,
// the fast sample loops against the plain one on random streams, streams
// written by DCMTK (an independent encoder) and real tiles written by a camera
// raw converter.
#include "ljpeg/ljpeg.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ljpeg/ljpeg_internal.hpp"
#include "ljpeg_test_encoder.hpp"

namespace {

using dng::LjpegImage;
using dng::LjpegOptions;
using dng::ljpeg_detail::SampleLoop;
using ljpeg_test::default_table;
using ljpeg_test::DhtTable;
using ljpeg_test::Image;
using ljpeg_test::StreamWriter;
using Bytes = std::vector<uint8_t>;

// Decodes from a heap block of exactly the stream's size, so that the address
// sanitizer sees any read past the end.
LjpegImage decode(const Bytes& bytes, SampleLoop loop = SampleLoop::fast,
                  const LjpegOptions& options = {}) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return dng::ljpeg_detail::decode_ljpeg(copy.get(), bytes.size(), loop, options);
}

const LjpegOptions kRestarts{true};

// The failure message, or "" when the stream decodes.
std::string failure_of(const Bytes& bytes, SampleLoop loop = SampleLoop::fast,
                       const LjpegOptions& options = {}) {
    try {
        decode(bytes, loop, options);
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// Decodes with every sample loop (the fast one as built for this processor
// and for the baseline instruction set, and the plain one), which must agree.
LjpegImage decode_every_loop(const Bytes& bytes, const LjpegOptions& options = {}) {
    const LjpegImage fast = decode(bytes, SampleLoop::fast, options);
    EXPECT_EQ(decode(bytes, SampleLoop::fast_baseline, options).samples, fast.samples);
    EXPECT_EQ(decode(bytes, SampleLoop::plain, options).samples, fast.samples);
    return fast;
}

// The header fields of a crafted stream; the entropy-coded data is given
// separately.
struct Header {
    int precision = 8;
    int width = 1;
    int height = 1;
    int components = 1;
    int predictor = 1;
    int point_transform = 0;
    std::vector<DhtTable> tables = {default_table()};
    std::vector<int> selectors;  // empty: table 0 for every component
    int restart_interval = -1;   // Ri of a DRI segment before the scan; none if negative
};

StreamWriter& write_header(StreamWriter& w, const Header& h) {
    std::vector<uint8_t> ids;
    std::vector<std::pair<uint8_t, uint8_t>> scan;
    for (int c = 0; c < h.components; ++c) {
        ids.push_back(static_cast<uint8_t>(c));
        const int selector = h.selectors.empty() ? 0 : h.selectors[c];
        scan.emplace_back(static_cast<uint8_t>(c), static_cast<uint8_t>(selector));
    }
    w.soi().sof3(h.precision, h.height, h.width, ids);
    for (size_t id = 0; id < h.tables.size(); ++id) w.dht(0, static_cast<int>(id), h.tables[id]);
    if (h.restart_interval >= 0) w.dri(h.restart_interval);
    return w.sos(scan, h.predictor, h.point_transform);
}

Bytes stream(const Header& h, const Bytes& data) {
    StreamWriter w;
    write_header(w, h).raw(data);
    return w.bytes;
}

// A table with codes for the categories `values`, `counts[L-1]` of length L.
DhtTable table(std::vector<uint8_t> counts, std::vector<uint8_t> values) {
    DhtTable t;
    std::copy(counts.begin(), counts.end(), t.counts.begin());
    t.values = std::move(values);
    return t;
}

Image random_image(int width, int height, int components, int precision, uint32_t seed) {
    Image image{width, height, components, precision, {}};
    std::mt19937 rng(seed);
    image.samples.resize(static_cast<size_t>(width) * height * components);
    for (auto& s : image.samples) s = static_cast<uint16_t>(rng() & ((1u << precision) - 1));
    return image;
}

// What decoding gives back: the samples with the low Pt bits cleared.
std::vector<uint16_t> expected_samples(const Image& image, int point_transform) {
    std::vector<uint16_t> out;
    for (uint16_t s : image.samples)
        out.push_back(static_cast<uint16_t>(s >> point_transform << point_transform));
    return out;
}

// ---- Failures ----------------------------------------------------------------

struct FailureCase {
    const char* name;
    Bytes bytes;
    std::string message;
};

// Names the case in test output (GoogleTest would otherwise dump its bytes,
// padding included).
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

std::vector<FailureCase> failure_cases() {
    const Bytes data = {0x00};
    const DhtTable t = default_table();
    auto sof3 = [](StreamWriter& w, int precision, int components) -> StreamWriter& {
        std::vector<uint8_t> ids(components);
        for (int c = 0; c < components; ++c) ids[c] = static_cast<uint8_t>(c);
        return w.sof3(precision, 1, 1, ids);
    };
    std::vector<FailureCase> cases;
    auto add = [&](const char* name, const Bytes& bytes, const std::string& message) {
        cases.push_back({name, bytes, message});
    };
    const std::string no_soi = "Not a valid JPEG stream (no SOI marker)";
    const std::string no_sos = "SOS marker not found in LJPEG stream";
    cases.push_back({"ThreeBytes", {0xFF, 0xD8, 0xFF}, no_soi});
    cases.push_back({"NoSoi", {0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xD9}, no_soi});
    add("SoiThenEoi", StreamWriter().soi().eoi().bytes, no_sos);
    {
        StreamWriter w;
        sof3(w.soi(), 8, 1).dht(0, 0, t);
        add("EndsBeforeScan", w.bytes, no_sos);
    }
    add("MarkerWithoutLength", StreamWriter().soi().marker(0xE0).bytes, no_sos);
    add("Sof3PastEnd",
        StreamWriter().soi().raw({0xFF, 0xC3, 0x00, 0x0B, 0x08, 0x00, 0x01, 0x00}).bytes,
        "SOF3 truncated");
    {
        StreamWriter w;
        w.soi().segment(0xC3, {8, 0, 1, 0, 1}).dht(0, 0, t).sos({{0, 0}}, 1, 0).raw(data);
        add("Sof3TooShortForComponentCount", w.bytes, "SOF3 truncated");
    }
    {
        StreamWriter w;
        w.soi()
            .segment(0xC3, {8, 0, 1, 0, 1, 2, 0, 0x11, 0})
            .dht(0, 0, t)
            .sos({{0, 0}}, 1, 0)
            .raw(data);
        add("Sof3TooShortForSecondComponent", w.bytes, "SOF3 truncated");
    }
    {
        StreamWriter w;
        sof3(w.soi(), 1, 5);
        add("FiveComponents", w.bytes, "Unsupported component count: 5");
    }
    {
        StreamWriter w;
        w.soi().segment(0xC3, {8, 0, 1, 0, 1, 0});
        add("NoComponents", w.bytes, "Unsupported component count: 0");
    }
    {
        StreamWriter w;
        sof3(w.soi(), 17, 1);
        add("Precision17", w.bytes, "Unsupported precision: 17");
    }
    {
        StreamWriter w;
        sof3(w.soi(), 1, 1);
        add("Precision1", w.bytes, "Unsupported precision: 1");
    }
    add("Sof1", StreamWriter().soi().segment(0xC1, {8, 0, 1, 0, 1, 1, 0, 0x11, 0}).bytes,
        "Unsupported JPEG frame marker: 193");
    {
        StreamWriter w;
        w.soi().dht(0, 4, t);
        add("TableId4", w.bytes, "Invalid Huffman table ID");
        StreamWriter w1;
        w1.soi().dht(1, 4, t);
        add("TableId4OfClass1", w1.bytes, "Invalid Huffman table ID");
    }
    add("DhtValuesTruncated",
        StreamWriter()
            .soi()
            .segment(0xC4, {0x00, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2})
            .bytes,
        "DHT values truncated");
    add("DhtPastEnd", StreamWriter().soi().raw({0xFF, 0xC4, 0x00, 0x40, 0x00, 0x01}).bytes,
        "DHT truncated");
    {
        std::vector<uint8_t> values(257, 1);
        StreamWriter w;
        w.soi().dht(0, 0, table({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 255}, values));
        add("MoreThan256Values", w.bytes, "Invalid Huffman table");
    }
    {
        StreamWriter w;
        w.soi().dht(0, 0, table({3}, {0, 1, 2}));
        add("ThreeCodesOfOneBit", w.bytes, "Invalid Huffman table");
        StreamWriter w2;
        w2.soi().dht(0, 0, table({1, 3}, {0, 1, 2, 3}));
        add("FourTwoBitCodesAfterAOneBitCode", w2.bytes, "Invalid Huffman table");
    }
    {
        StreamWriter w;
        sof3(w.soi(), 8, 1).dht(0, 0, t).raw({0xFF, 0xDA, 0x00, 0x08, 0x01, 0x00});
        add("SosPastEnd", w.bytes, "SOS truncated");
        StreamWriter w2;
        sof3(w2.soi(), 8, 1).dht(0, 0, t).segment(0xDA, {}).raw(data);
        add("SosWithoutComponentCount", w2.bytes, "SOS truncated");
        StreamWriter w3;
        sof3(w3.soi(), 8, 1).dht(0, 0, t).segment(0xDA, {2, 0, 0x00}).raw(data);
        add("SosShortComponentList", w3.bytes, "SOS truncated");
    }
    {
        Header h;
        h.components = 2;
        h.selectors = {0, 1};
        add("TableMissingForComponent1", stream(h, data),
            "Huffman table not defined for component 1");
        h.selectors = {5, 0};
        add("SelectorAbove3", stream(h, data), "Huffman table not defined for component 0");
    }
    {
        Header h;
        h.point_transform = 8;
        add("PointTransformNotBelowPrecision", stream(h, data), "Unsupported point transform: 8");
    }
    const std::string invalid_code = "Invalid Huffman code in LJPEG stream";
    {
        Header h;
        h.tables = {table({1}, {0})};  // only the code 0
        add("NoCodeForBits", stream(h, {0x80}), invalid_code);
        h.tables = {table({1}, {17})};
        add("CategoryAbove16", stream(h, {0x00}), invalid_code);
        // The longest code of the default table is 14 bits; 16 one bits match none.
        add("NoLongCodeForBits", stream(Header{}, {0xFF, 0x00, 0xFF, 0x00}), invalid_code);
    }
    return cases;
}

class LjpegFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LjpegFailure, ThrowsItsMessage) {
    for (SampleLoop loop : {SampleLoop::fast, SampleLoop::fast_baseline, SampleLoop::plain}) {
        EXPECT_EQ(failure_of(GetParam().bytes, loop), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Ljpeg, LjpegFailure, ::testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LjpegMarkers, OtherFrameKindsAreRefusedAndC4C8CCAreNot) {
    const Bytes good = stream(Header{}, {0x00});
    for (int m = 0xC0; m <= 0xCF; ++m) {
        if (m == 0xC3 || m == 0xC4) continue;
        StreamWriter w;
        w.soi().segment(static_cast<uint8_t>(m), {8, 0, 1, 0, 1, 1, 0, 0x11, 0});
        w.raw(Bytes(good.begin() + 2, good.end()));
        const bool frame = m != 0xC8 && m != 0xCC;  // JPG (reserved) and DAC are no frames
        EXPECT_EQ(failure_of(w.bytes),
                  frame ? "Unsupported JPEG frame marker: " + std::to_string(m) : "")
            << m;
    }
}

// ---- Marker walk -------------------------------------------------------------

TEST(LjpegMarkers, StreamWithoutFrameIsEmpty) {
    StreamWriter w;
    w.soi().dht(0, 0, default_table()).sos({{0, 0}}, 1, 0).raw({0x12, 0x34});
    const LjpegImage image = decode(w.bytes);
    EXPECT_TRUE(image.samples.empty());
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.components, 0);
    EXPECT_EQ(image.precision, 0);
}

TEST(LjpegMarkers, FrameWithoutLinesOrColumnsIsEmpty) {
    for (auto [width, height] : {std::pair{5, 0}, std::pair{0, 5}}) {
        Header h;
        h.width = width;
        h.height = height;
        h.components = 3;
        h.precision = 12;
        const LjpegImage image = decode(stream(h, {}));
        EXPECT_TRUE(image.samples.empty());
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
        EXPECT_EQ(image.components, 3);
        EXPECT_EQ(image.precision, 12);
    }
}

TEST(LjpegMarkers, PassesOverOtherSegmentsFillBytesAndStrayBytes) {
    const Image image = random_image(7, 3, 1, 12, 1);
    const Bytes data = ljpeg_test::entropy_code(ljpeg_test::differences(image, 1, 0), 1,
                                                {default_table()}, {0}, true);
    StreamWriter w;
    w.soi()
        .raw({0x00, 0x17})                       // stray bytes
        .raw({0xFF, 0xFF})                       // fill bytes before a marker
        .segment(0xE0, {'J', 'F', 'I', 'F', 0})  // APP0
        .segment(0xFE, {'x'})                    // COM
        .segment(0xDB, {0, 1, 2, 3})             // DQT
        .segment(0xDD, {0, 0})                   // DRI
        .marker(0xD0)                            // RST0, no length
        .segment(0xC8, {1, 2})                   // JPG (reserved)
        .segment(0xCC, {3, 4})                   // DAC
        .sof3(12, 3, 7, {0})
        .dht(0, 0, default_table())
        .dht(1, 0, table({1}, {9}))  // an AC table with the same identifier: passed over
        .sos({{0, 0}}, 1, 0)
        .raw(data);
    EXPECT_EQ(decode(w.bytes).samples, image.samples);
}

TEST(LjpegMarkers, LaterSegmentsReplaceEarlierOnes) {
    const Image image = random_image(6, 4, 2, 16, 2);
    ljpeg_test::EncodeOptions options;
    options.tables = {default_table()};
    const Bytes encoded = ljpeg_test::encode(image, options);
    StreamWriter w;
    w.soi().sof3(8, 99, 99, {0}).dht(0, 0, table({2}, {0, 1}));  // both replaced below
    w.raw(Bytes(encoded.begin() + 2, encoded.end()));
    const LjpegImage decoded = decode(w.bytes);
    EXPECT_EQ(decoded.width, 6);
    EXPECT_EQ(decoded.components, 2);
    EXPECT_EQ(decoded.samples, image.samples);
}

TEST(LjpegMarkers, ScanComponentsAreMatchedByIdentifier) {
    // Frame components 7 and 9. The scan names an unknown component, then
    // component 9 twice: the later selector (1) counts. Component 7 is not
    // named and keeps selector 0.
    const Image image = random_image(5, 3, 2, 10, 3);
    const std::vector<DhtTable> tables = {
        default_table(), table({0, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                               {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})};
    const std::vector<int32_t> diffs = ljpeg_test::differences(image, 1, 0);
    StreamWriter w;
    w.soi().sof3(10, 3, 5, {7, 9}).dht(0, 0, tables[0]).dht(0, 1, tables[1]);
    w.sos({{4, 3}, {9, 0}, {9, 1}}, 1, 0);
    w.raw(ljpeg_test::entropy_code(diffs, 2, tables, {0, 1}, true));
    EXPECT_EQ(decode(w.bytes).samples, image.samples);
}

TEST(LjpegMarkers, ShortScanHeaderMeansPredictor1WithoutPointTransform) {
    const Image image = random_image(6, 5, 1, 12, 4);
    const Bytes data = ljpeg_test::entropy_code(ljpeg_test::differences(image, 1, 0), 1,
                                                {default_table()}, {0}, true);
    // Ns, Cs, Td, then Ss = 7 and Se but not the Ah/Al byte; and without Ss.
    for (const Bytes& scan : {Bytes{1, 0, 0x00, 7, 0}, Bytes{1, 0, 0x00}}) {
        StreamWriter w;
        w.soi().sof3(12, 5, 6, {0}).dht(0, 0, default_table()).segment(0xDA, scan).raw(data);
        EXPECT_EQ(decode(w.bytes).samples, image.samples);
    }
}

// ---- Hand-checked samples ------------------------------------------------------
//
// The default table's codes: category 0 is 00; 1 to 5 are 010, 011, 100, 101,
// 110; 6 is 1110, 7 is 11110, ... 11 is 111111110, ... 16 is 11111111111110.

struct HandCase {
    const char* name;
    Header header;
    Bytes data;
    std::vector<uint16_t> expected;
};

Header header(int precision, int width, int height, int components = 1, int predictor = 1,
              int point_transform = 0, std::vector<DhtTable> tables = {default_table()}) {
    Header h;
    h.precision = precision;
    h.width = width;
    h.height = height;
    h.components = components;
    h.predictor = predictor;
    h.point_transform = point_transform;
    h.tables = std::move(tables);
    return h;
}

std::vector<HandCase> hand_cases() {
    // Two 1-bit codes: 0 for category 0 and 1 for category 8.
    const std::vector<DhtTable> zero_or_eight = {table({2}, {0, 8})};
    auto all = [](size_t n, uint16_t v) { return std::vector<uint16_t>(n, v); };
    return {
        // Every difference 0: the initial prediction 2^(P - Pt - 1) everywhere.
        {"ZeroDifferences8Bit", header(8, 3, 2), {0x00, 0x00}, all(6, 128)},
        {"ZeroDifferences12BitPt2", header(12, 3, 2, 1, 1, 2), {0x00, 0x00}, all(6, 512 << 2)},
        // Category 3: additional bits 011 give -4, 100 give +4.
        {"Category3Negative", header(8, 1, 1), {0x8C}, {124}},  // 100 011 00
        {"Category3Positive", header(8, 1, 1), {0x90}, {132}},  // 100 100 00
        // Nf = 2: c0 +1, c1 -1, c0 +2, c1 0: 010 1, 010 0, 011 10, 00.
        {"TwoComponentsInterleaved", header(8, 2, 1, 2), {0x54, 0x70}, {129, 127, 131, 127}},
        // Predictor 5 with Ra 100, Rb 10, Rc 13: 100 + ((10 - 13) >> 1) = 98.
        // Differences -115 (11110 0001100), -3 (011 00), +87 (11110 1010111), 0 (00).
        {"Predictor5", header(8, 2, 2, 1, 5), {0xF0, 0xC6, 0x7A, 0xB8}, {13, 10, 100, 98}},
        // P = 12: 2048 + 2047 = 4095, then 4095 + 1 wraps to 0. The data holds
        // a byte FF, stuffed: 111111110 11111111111 010 1.
        {"WrapAt12Bits", header(12, 2, 1), {0xFF, 0x00, 0x7F, 0xF5}, {4095, 0}},
        // P = 16: 32768 + 32768 (category 16, no additional bits) wraps to 0.
        {"Category16At16Bits", header(16, 1, 1), {0xFF, 0x00, 0xF8}, {0}},
        // One byte 00 00 110 1: two zero differences, then category 5 with a
        // single bit left: its additional bits read as 0 (-31) and the bit
        // stays; it begins code 100 (category 3) whose bits are missing (-7);
        // then zero bits, category 0.
        {"DataUsedUp", header(8, 5, 1), {0x0D}, {128, 128, 97, 90, 90}},
        // FF 00 is the data byte FF: 1 (category 8) 11111111 (+255), then zeros.
        {"StuffedByte",
         header(16, 9, 1, 1, 1, 0, zero_or_eight),
         {0xFF, 0x00, 0x80},
         all(9, 33023)},
        // A marker ends the data: everything decodes from zero bits.
        {"MarkerStopsData",
         header(16, 9, 1, 1, 1, 0, zero_or_eight),
         {0xFF, 0xD0, 0x80},
         all(9, 32768)},
        // FF as the last byte is not data either: category 8 finds 7 bits (-255).
        {"TrailingFF", header(16, 9, 1, 1, 1, 0, zero_or_eight), {0x80, 0xFF}, all(9, 32513)},
    };
}

class LjpegHandChecked : public ::testing::TestWithParam<HandCase> {};

TEST_P(LjpegHandChecked, DecodesTo) {
    EXPECT_EQ(decode_every_loop(stream(GetParam().header, GetParam().data)).samples,
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Ljpeg, LjpegHandChecked, ::testing::ValuesIn(hand_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Round trips through the test encoder ------------------------------------------

// Full-range random samples: every category, differences that wrap around
// the mask, codes up to 16 bits long.
class LjpegRoundTrip : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(LjpegRoundTrip, EveryPredictorAndComponentCount) {
    const auto [components, predictor] = GetParam();
    const Image image = random_image(11, 6, components, 16, 100 * components + predictor);
    ljpeg_test::EncodeOptions options;
    options.predictor = predictor;  // 0 and 8 are written as such and predict like 1
    const LjpegImage decoded = decode_every_loop(ljpeg_test::encode(image, options));
    EXPECT_EQ(decoded.width, 11);
    EXPECT_EQ(decoded.height, 6);
    EXPECT_EQ(decoded.components, components);
    EXPECT_EQ(decoded.precision, 16);
    EXPECT_EQ(decoded.samples, image.samples);
}

INSTANTIATE_TEST_SUITE_P(Ljpeg, LjpegRoundTrip,
                         ::testing::Combine(::testing::Range(1, 5), ::testing::Range(0, 9)));

TEST(LjpegRoundTrip, EveryPrecisionAndPointTransform) {
    for (int precision = 2; precision <= 16; ++precision) {
        for (int pt : {0, precision / 2, precision - 1}) {
            SCOPED_TRACE("P " + std::to_string(precision) + " Pt " + std::to_string(pt));
            const Image image = random_image(9, 4, 3, precision, precision * 31 + pt);
            ljpeg_test::EncodeOptions options;
            options.predictor = 1 + precision % 7;
            options.point_transform = pt;
            const LjpegImage decoded = decode_every_loop(ljpeg_test::encode(image, options));
            EXPECT_EQ(decoded.precision, precision);
            EXPECT_EQ(decoded.samples, expected_samples(image, pt));
        }
    }
}

TEST(LjpegRoundTrip, LastSamplesWithFewBitsLeft) {
    // Smooth data with short codes: the last samples are decoded with fewer
    // than 16 bits left, whether the data ends at EOI, at the end of the
    // stream, or before other bytes; padded with one bits or zero bits.
    const Image image = ljpeg_test::synthetic_image(37, 5, 2, 16, 14, 9, 3);
    for (bool end_marker : {true, false}) {
        for (bool ones : {true, false}) {
            ljpeg_test::EncodeOptions options;
            options.end_marker = end_marker;
            options.pad_with_ones = ones;
            Bytes bytes = ljpeg_test::encode(image, options);
            EXPECT_EQ(decode_every_loop(bytes).samples, image.samples);
            if (end_marker) {
                bytes.insert(bytes.end(), {0x12, 0xFF, 0x00, 0x34});  // after EOI: ignored
                EXPECT_EQ(decode_every_loop(bytes).samples, image.samples);
            }
        }
    }
}

TEST(LjpegBits, MarkerInsideTheDataActsAsItsEnd) {
    const Image image = random_image(16, 8, 2, 16, 5);
    const Bytes full = ljpeg_test::encode(image);
    Bytes stuffed = {0xFF, 0x00};
    ASSERT_NE(std::search(full.begin(), full.end(), stuffed.begin(), stuffed.end()), full.end());
    const size_t cut = full.size() / 2;
    ASSERT_NE(full[cut - 1], 0xFF) << "the cut must not split FF 00";
    const Bytes truncated(full.begin(), full.begin() + cut);
    Bytes with_marker = truncated;
    with_marker.insert(with_marker.end(), {0xFF, 0xD0});
    with_marker.insert(with_marker.end(), full.begin() + cut, full.end());  // never read
    // Zero bits may or may not decode (a table without an all-zero code fails).
    const std::string failure = failure_of(truncated);
    EXPECT_EQ(failure_of(with_marker), failure);
    EXPECT_EQ(failure_of(with_marker, SampleLoop::plain), failure);
    if (failure.empty()) {
        const LjpegImage a = decode_every_loop(truncated);
        const LjpegImage b = decode_every_loop(with_marker);
        EXPECT_EQ(a.samples, b.samples);
        // The first line lies well before the cut.
        EXPECT_TRUE(
            std::equal(image.samples.begin(), image.samples.begin() + 32, b.samples.begin()));
    }
}

// ---- Restart intervals --------------------------------------------------------

// The offsets of the restart markers FF D0 to FF D7 after the scan header
// (the entropy-coded data stuffs every data byte FF with 00, so no data byte
// pair looks like one).
std::vector<size_t> restart_markers(const Bytes& bytes) {
    const Bytes sos = {0xFF, 0xDA};
    const size_t at = static_cast<size_t>(
        std::search(bytes.begin(), bytes.end(), sos.begin(), sos.end()) - bytes.begin());
    std::vector<size_t> markers;
    for (size_t i = at + 2 + (bytes[at + 2] << 8 | bytes[at + 3]); i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] >= 0xD0 && bytes[i + 1] <= 0xD7) markers.push_back(i);
    }
    return markers;
}

Bytes with_bytes(Bytes bytes, size_t at, const Bytes& inserted) {
    bytes.insert(bytes.begin() + static_cast<long>(at), inserted.begin(), inserted.end());
    return bytes;
}

Bytes without_bytes(Bytes bytes, size_t at, size_t count) {
    const auto from = bytes.begin() + static_cast<long>(at);
    bytes.erase(from, from + static_cast<long>(count));
    return bytes;
}

TEST(LjpegRestart, PredictionStartsOverAfterEachMarker) {
    // Two lines of two pixels, predictor 2 (the sample above), one line per
    // interval. Line 0: +4 (100 100) twice: 132, 136, padded with ones. After
    // RST0, line 1 starts over: the initial prediction 128 with 0 (00), then
    // the left neighbour with +1 (010 1): 128, 129. Read without restart
    // intervals, the marker ends the data: line 1 decodes from the padding
    // 1111 and zero bits, with the sample above: 11110 0000000 (-127) gives 5,
    // then 00 gives 136.
    Header h = header(8, 2, 2, 1, 2);
    h.restart_interval = 2;
    const Bytes bytes = stream(h, {0x92, 0x4F, 0xFF, 0xD0, 0x17});
    EXPECT_EQ(decode_every_loop(bytes, kRestarts).samples,
              (std::vector<uint16_t>{132, 136, 128, 129}));
    EXPECT_EQ(decode_every_loop(bytes).samples, (std::vector<uint16_t>{132, 136, 5, 136}));
}

// Every component count and predictors with and without the line above, one
// line per interval (more than eight intervals, so the marker numbers wrap),
// several lines that do not divide the height, and one interval for the
// whole frame (no marker).
class LjpegRestartRoundTrip : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(LjpegRestartRoundTrip, DecodesEveryInterval) {
    const auto [components, predictor, lines] = GetParam();
    const Image image =
        random_image(9, 11, components, 16, 1000 * components + 10 * predictor + lines);
    ljpeg_test::EncodeOptions options;
    options.predictor = predictor;
    options.restart_lines = lines;
    const Bytes bytes = ljpeg_test::encode(image, options);
    ASSERT_EQ(restart_markers(bytes).size(), static_cast<size_t>((11 + lines - 1) / lines - 1));
    EXPECT_EQ(decode_every_loop(bytes, kRestarts).samples, image.samples);
}

INSTANTIATE_TEST_SUITE_P(Ljpeg, LjpegRestartRoundTrip,
                         ::testing::Combine(::testing::Range(1, 5), ::testing::Values(1, 4, 6, 7),
                                            ::testing::Values(1, 3, 11)));

TEST(LjpegRestart, LongLinesThroughTheFastLoop) {
    // Smooth data with short codes and long lines: the fast loop decodes most
    // of each interval and hands its last samples to the plain loop, whose
    // bits end at the marker; padded with one bits or zero bits, with a point
    // transform, and with the data of the last interval ending at EOI or at
    // the end of the stream.
    for (int components : {1, 2, 3}) {
        for (int lines : {1, 4}) {
            for (bool ones : {true, false}) {
                SCOPED_TRACE(std::to_string(components) + " components, " +
                             std::to_string(lines) + " lines, padded with " +
                             (ones ? "ones" : "zeros"));
                const Image image = ljpeg_test::synthetic_image(
                    300 / components, 13, components, 16, 14, 7 * components + lines, 3);
                ljpeg_test::EncodeOptions options;
                options.predictor = components == 3 ? 7 : 6;
                options.point_transform = 1;
                options.restart_lines = lines;
                options.pad_with_ones = ones;
                options.end_marker = !ones;
                EXPECT_EQ(decode_every_loop(ljpeg_test::encode(image, options), kRestarts).samples,
                          expected_samples(image, 1));
            }
        }
    }
}

TEST(LjpegRestart, WithoutTheOptionTheFirstMarkerEndsTheData) {
    // The two-argument decode_ljpeg and default options pass the DRI segment
    // over: the stream decodes as if it ended at its first restart marker.
    // (Padded with zero bits, so that what follows the first interval decodes:
    // one bits and then zero bits need not begin a code.)
    const Image image = ljpeg_test::synthetic_image(40, 6, 2, 16, 14, 11, 3);
    ljpeg_test::EncodeOptions options;
    options.restart_lines = 2;
    options.pad_with_ones = false;
    const Bytes bytes = ljpeg_test::encode(image, options);
    const std::vector<size_t> markers = restart_markers(bytes);
    ASSERT_EQ(markers.size(), 2u);
    const Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(markers[0]));
    const LjpegImage decoded = decode_every_loop(bytes);
    EXPECT_EQ(decoded.samples, decode_every_loop(cut).samples);
    EXPECT_EQ(dng::decode_ljpeg(bytes.data(), bytes.size()).samples, decoded.samples);
    EXPECT_TRUE(std::equal(image.samples.begin(), image.samples.begin() + 2 * 40 * 2,
                           decoded.samples.begin()));
    EXPECT_NE(decoded.samples, image.samples);
    EXPECT_EQ(dng::decode_ljpeg(bytes.data(), bytes.size(), kRestarts).samples, image.samples);
}

struct RestartCase {
    const char* name;
    Bytes bytes;
    std::string with_restarts;  // the failure with restart intervals, "" for none
    // The failure without; not checked for damaged entropy-coded data (the
    // data after a marker's place may or may not decode).
    std::optional<std::string> without;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

std::vector<RestartCase> restart_cases() {
    const Image image = random_image(6, 4, 2, 12, 21);
    ljpeg_test::EncodeOptions options;
    options.restart_lines = 1;
    const Bytes good = ljpeg_test::encode(image, options);
    const size_t first = restart_markers(good).at(0);
    const std::string bad_marker = "Invalid restart marker in LJPEG stream";
    const std::string not_whole = "LJPEG restart interval is not a whole number of lines: ";
    const std::string no_sos = "SOS marker not found in LJPEG stream";
    Bytes renumbered = good;
    renumbered[first + 1] = 0xD1;
    Bytes cut_short(good.begin(), good.begin() + static_cast<long>(first));
    Bytes eoi_instead = cut_short;
    eoi_instead.insert(eoi_instead.end(), {0xFF, 0xD9});
    Header h = header(8, 3, 1);
    auto with_dri = [](const Header& base, int ri) {
        Header c = base;
        c.restart_interval = ri;
        return stream(c, {0x00});
    };
    StreamWriter short_dri;
    short_dri.soi().sof3(8, 1, 3, {0}).segment(0xDD, {0});
    StreamWriter long_dri;
    long_dri.soi().sof3(8, 1, 3, {0}).segment(0xDD, {0, 3, 0});
    const Bytes rest = with_dri(h, -1);  // SOI, then the frame again, the table and the scan
    long_dri.raw(Bytes(rest.begin() + 2, rest.end()));
    StreamWriter dri_past_end;
    dri_past_end.soi().sof3(8, 1, 3, {0}).raw({0xFF, 0xDD, 0x00, 0x04, 0x00});
    return {
        {"WrongMarkerNumber", renumbered, bad_marker, std::nullopt},
        {"MarkerMissing", without_bytes(good, first, 2), bad_marker, std::nullopt},
        {"DataByteBeforeTheMarker", with_bytes(good, first, {0x00}), bad_marker, std::nullopt},
        {"StreamEndsWhereTheMarkerShouldBe", cut_short, bad_marker, std::nullopt},
        {"EoiWhereTheMarkerShouldBe", eoi_instead, bad_marker, std::nullopt},
        {"IntervalNotWholeLines", with_dri(h, 4), not_whole + "4", ""},
        {"IntervalShorterThanALine", with_dri(h, 2), not_whole + "2", ""},
        {"DriLength3", short_dri.bytes, "Invalid DRI segment length: 3", no_sos},
        {"DriLength5", long_dri.bytes, "Invalid DRI segment length: 5", ""},
        {"DriPastEnd", dri_past_end.bytes, "DRI truncated", no_sos},
    };
}

class LjpegRestartCase : public ::testing::TestWithParam<RestartCase> {};

TEST_P(LjpegRestartCase, FailsOrNotWithEachOption) {
    for (SampleLoop loop : {SampleLoop::fast, SampleLoop::fast_baseline, SampleLoop::plain}) {
        EXPECT_EQ(failure_of(GetParam().bytes, loop, kRestarts), GetParam().with_restarts);
        if (GetParam().without) EXPECT_EQ(failure_of(GetParam().bytes, loop), *GetParam().without);
    }
}

INSTANTIATE_TEST_SUITE_P(Ljpeg, LjpegRestartCase, ::testing::ValuesIn(restart_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LjpegRestart, FillBytesAndIntervalZeroDecodeTheImage) {
    const Image image = random_image(6, 4, 2, 12, 21);
    ljpeg_test::EncodeOptions options;
    options.restart_lines = 1;
    const Bytes good = ljpeg_test::encode(image, options);
    const size_t first = restart_markers(good).at(0);
    EXPECT_EQ(decode_every_loop(with_bytes(good, first, {0xFF, 0xFF}), kRestarts).samples,
              image.samples);
    options.restart_lines = 0;
    StreamWriter w;
    w.soi().dri(0);
    const Bytes plain = ljpeg_test::encode(image, options);
    w.raw(Bytes(plain.begin() + 2, plain.end()));
    EXPECT_EQ(decode_every_loop(w.bytes, kRestarts).samples, image.samples);
}

// ---- Fast sample loop against the plain one -------------------------------------

// A valid table over random categories: a random code tree, split leaf by
// leaf, so that every bit string begins with a code; now and then one code
// is dropped (leaving bit strings that match none) or a category above 16,
// which no difference has, is among them.
DhtTable random_table(std::mt19937& rng) {
    const bool odd_categories = rng() % 8 == 0;
    std::vector<uint8_t> categories(odd_categories ? 19 : 17);
    for (size_t s = 0; s < categories.size(); ++s) categories[s] = static_cast<uint8_t>(s);
    std::shuffle(categories.begin(), categories.end(), rng);
    std::vector<int> leaves = {0};  // code lengths
    const size_t n = 1 + rng() % categories.size();
    while (leaves.size() < std::max<size_t>(n, 2)) {
        const size_t i = rng() % leaves.size();
        if (leaves[i] == 16) continue;
        leaves.push_back(++leaves[i]);
    }
    if (rng() % 4 == 0 && leaves.size() > 1) leaves.pop_back();
    DhtTable t;
    for (int length : leaves) ++t.counts[length - 1];
    t.values.assign(categories.begin(), categories.begin() + static_cast<long>(leaves.size()));
    return t;
}

TEST(LjpegDifferential, FastLoopMatchesPlainLoop) {
    // Random headers, tables and data: encoded images cut anywhere, random
    // bytes with stuffing and markers. Every loop must give the same samples
    // or the same failure.
    std::mt19937 rng(20240611);
    int decoded = 0;
    for (int round = 0; round < 3000; ++round) {
        Header h;
        h.components = 1 + static_cast<int>(rng() % 4);
        h.width = 1 + static_cast<int>(rng() % 24);
        h.height = 1 + static_cast<int>(rng() % 5);
        h.precision = 2 + static_cast<int>(rng() % 15);
        h.predictor = static_cast<int>(rng() % 9);
        h.point_transform = static_cast<int>(rng() % h.precision);
        Bytes data;
        if (rng() % 2 == 0) {
            const Image image = random_image(h.width, h.height, h.components, h.precision, rng());
            ljpeg_test::EncodeOptions options;
            options.predictor = h.predictor;
            options.point_transform = h.point_transform;
            const Bytes full = ljpeg_test::encode(image, options);
            data.assign(full.begin(), full.begin() + static_cast<long>(rng() % (full.size() + 1)));
        } else {
            h.tables.clear();
            for (int i = 0; i < 1 + static_cast<int>(rng() % 4); ++i)
                h.tables.push_back(random_table(rng));
            for (int c = 0; c < h.components; ++c)
                h.selectors.push_back(static_cast<int>(rng() % h.tables.size()));
            const size_t length = rng() % 120;
            for (size_t i = 0; i < length; ++i) {
                const uint32_t r = rng() % 16;
                data.push_back(r == 0 ? 0xFF : r == 1 ? 0x00 : static_cast<uint8_t>(rng()));
            }
            data = stream(h, data);
        }
        const std::string fast = failure_of(data, SampleLoop::fast);
        ASSERT_EQ(fast, failure_of(data, SampleLoop::fast_baseline)) << "round " << round;
        ASSERT_EQ(fast, failure_of(data, SampleLoop::plain)) << "round " << round;
        if (fast.empty()) {
            ++decoded;
            const std::vector<uint16_t> samples = decode(data, SampleLoop::fast).samples;
            ASSERT_EQ(decode(data, SampleLoop::fast_baseline).samples, samples)
                << "round " << round;
            ASSERT_EQ(decode(data, SampleLoop::plain).samples, samples) << "round " << round;
        }
    }
    EXPECT_GT(decoded, 1000);  // most rounds reach the end of the samples
}

TEST(LjpegDifferential, FastLoopMatchesPlainLoopWithRestartIntervals) {
    // Streams with restart intervals, then damaged: cut anywhere, a byte
    // changed (a marker renumbered, a marker made data) or a marker dropped.
    std::mt19937 rng(20240612);
    int decoded = 0;
    for (int round = 0; round < 1500; ++round) {
        const int components = 1 + static_cast<int>(rng() % 4);
        const int precision = 2 + static_cast<int>(rng() % 15);
        const Image image = random_image(1 + static_cast<int>(rng() % 30),
                                         1 + static_cast<int>(rng() % 6), components, precision,
                                         rng());
        ljpeg_test::EncodeOptions options;
        options.predictor = static_cast<int>(rng() % 9);
        options.point_transform = static_cast<int>(rng() % precision);
        options.restart_lines = 1 + static_cast<int>(rng() % 3);
        options.pad_with_ones = rng() % 2 == 0;
        Bytes data = ljpeg_test::encode(image, options);
        const std::vector<size_t> markers = restart_markers(data);
        switch (rng() % 4) {
            case 0: break;
            case 1: data.resize(rng() % (data.size() + 1)); break;
            case 2: {
                const size_t at = data.size() / 2 + rng() % (data.size() / 2);
                data[at] = static_cast<uint8_t>(rng() % 4 == 0 ? 0xD0 + rng() % 8 : rng());
                break;
            }
            default:
                if (!markers.empty()) {
                    data = without_bytes(data, markers[rng() % markers.size()], 2);
                }
        }
        const std::string fast = failure_of(data, SampleLoop::fast, kRestarts);
        ASSERT_EQ(fast, failure_of(data, SampleLoop::fast_baseline, kRestarts))
            << "round " << round;
        ASSERT_EQ(fast, failure_of(data, SampleLoop::plain, kRestarts)) << "round " << round;
        if (fast.empty()) {
            ++decoded;
            const std::vector<uint16_t> samples = decode(data, SampleLoop::fast, kRestarts).samples;
            ASSERT_EQ(decode(data, SampleLoop::fast_baseline, kRestarts).samples, samples)
                << "round " << round;
            ASSERT_EQ(decode(data, SampleLoop::plain, kRestarts).samples, samples)
                << "round " << round;
        }
    }
    EXPECT_GT(decoded, 400);
}

// ---- Streams from DCMTK ------------------------------------------------------------

struct Fixture {
    std::string stream, raw;
    int width, height, components, precision, predictor, point_transform;
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.stream; }

std::string data_path(const std::string& name) {
    return std::string(DNG_TEST_DATA_DIR) + "/ljpeg/" + name;
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<Fixture> dcmtk_fixtures() {
    std::vector<Fixture> fixtures;
    std::ifstream list(data_path("fixtures.txt"));
    Fixture f;
    while (list >> f.stream >> f.raw >> f.width >> f.height >> f.components >> f.precision >>
           f.predictor >> f.point_transform) {
        fixtures.push_back(f);
    }
    return fixtures;
}

class LjpegDcmtk : public ::testing::TestWithParam<Fixture> {};

TEST_P(LjpegDcmtk, DecodesToTheOriginalImage) {
    const Fixture& f = GetParam();
    const Bytes raw = read_file(data_path(f.raw));
    ASSERT_EQ(raw.size(), 2u * f.width * f.height * f.components);
    Image original{f.width, f.height, f.components, f.precision, {}};
    for (size_t i = 0; i < raw.size(); i += 2)
        original.samples.push_back(static_cast<uint16_t>(raw[i] | raw[i + 1] << 8));
    const LjpegImage decoded = decode_every_loop(read_file(data_path(f.stream)));
    EXPECT_EQ(decoded.width, f.width);
    EXPECT_EQ(decoded.height, f.height);
    EXPECT_EQ(decoded.components, f.components);
    EXPECT_EQ(decoded.samples, expected_samples(original, f.point_transform));
}

INSTANTIATE_TEST_SUITE_P(Ljpeg, LjpegDcmtk, ::testing::ValuesIn(dcmtk_fixtures()),
                         [](const auto& info) {
                             std::string name =
                                 info.param.stream.substr(0, info.param.stream.find('.'));
                             return name;
                         });

TEST(LjpegDcmtk, AllFixturesListed) { EXPECT_EQ(dcmtk_fixtures().size(), 15u); }

// Streams with restart intervals from DCMTK's lossless JPEG library (which
// dcmcjpeg offers no option for; see make_fixtures.sh), precision 16.
struct RestartFixture {
    Fixture f;
    int lines;  // per restart interval
};

void PrintTo(const RestartFixture& r, std::ostream* os) { *os << r.f.stream; }

std::vector<RestartFixture> dcmtk_restart_fixtures() {
    std::vector<RestartFixture> fixtures;
    std::ifstream list(data_path("restart_fixtures.txt"));
    RestartFixture r;
    while (list >> r.f.stream >> r.f.raw >> r.f.width >> r.f.height >> r.f.components >>
           r.f.precision >> r.f.predictor >> r.f.point_transform >> r.lines) {
        fixtures.push_back(r);
    }
    return fixtures;
}

class LjpegDcmtkRestart : public ::testing::TestWithParam<RestartFixture> {};

TEST_P(LjpegDcmtkRestart, DecodesToTheOriginalImage) {
    const Fixture& f = GetParam().f;
    const Bytes raw = read_file(data_path(f.raw));
    ASSERT_EQ(raw.size(), 2u * f.width * f.height * f.components);
    Image original{f.width, f.height, f.components, f.precision, {}};
    for (size_t i = 0; i < raw.size(); i += 2)
        original.samples.push_back(static_cast<uint16_t>(raw[i] | raw[i + 1] << 8));
    const Bytes bytes = read_file(data_path(f.stream));
    const std::vector<size_t> markers = restart_markers(bytes);
    ASSERT_EQ(markers.size(), static_cast<size_t>((f.height - 1) / GetParam().lines));
    const LjpegImage decoded = decode_every_loop(bytes, kRestarts);
    EXPECT_EQ(decoded.width, f.width);
    EXPECT_EQ(decoded.components, f.components);
    EXPECT_EQ(decoded.samples, expected_samples(original, f.point_transform));
    // Without the option the first marker ends the data (which may then
    // fail on the padding, the same way).
    const Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(markers[0]));
    EXPECT_EQ(failure_of(bytes), failure_of(cut));
    if (failure_of(cut).empty()) EXPECT_EQ(decode(bytes).samples, decode(cut).samples);
}

INSTANTIATE_TEST_SUITE_P(Ljpeg, LjpegDcmtkRestart, ::testing::ValuesIn(dcmtk_restart_fixtures()),
                         [](const auto& info) {
                             return info.param.f.stream.substr(0, info.param.f.stream.find('.'));
                         });

TEST(LjpegDcmtkRestart, AllFixturesListed) { EXPECT_EQ(dcmtk_restart_fixtures().size(), 6u); }

// ---- Real tiles -------------------------------------------------------------------

// The Hero6 file written by the DNG SDK: 192 SOF3 tiles of 256 x 256 pixels
// as two components at half width, for a 4000 x 3000 image. The figures are
// those of the sample manifest: row 0 starts 169 439 142 387, row 2999 ends
// 130 66, min 0, max 16383, mean 1787.81.
TEST(LjpegRealTiles, GoProHero6) {
    const Bytes file =
        read_file(std::string(DNG_SAMPLES_DIR) + "/gopro-hero6-sdk-cfa-ljpeg-tiled.dng");
    if (file.empty()) {
        // The shared samples must be there in CI; elsewhere they may be absent.
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << "sample file missing in CI";
        GTEST_SKIP() << "sample file not present";
    }
    // Each tile begins with SOI followed by SOF3; the tiles lie in tile order.
    const Bytes start = {0xFF, 0xD8, 0xFF, 0xC3};
    std::vector<size_t> tiles;
    for (auto it = file.begin();
         (it = std::search(it, file.end(), start.begin(), start.end())) != file.end(); ++it) {
        tiles.push_back(static_cast<size_t>(it - file.begin()));
    }
    ASSERT_EQ(tiles.size(), 192u);
    tiles.push_back(file.size());
    uint64_t sum = 0, count = 0;
    uint16_t low = 65535, high = 0;
    for (size_t t = 0; t < 192; ++t) {
        const LjpegImage tile = decode(Bytes(file.begin() + tiles[t], file.begin() + tiles[t + 1]));
        ASSERT_EQ(tile.width, 128);
        ASSERT_EQ(tile.height, 256);
        ASSERT_EQ(tile.components, 2);
        ASSERT_EQ(tile.precision, 16);
        const int columns = std::min(256, 4000 - static_cast<int>(t % 16) * 256);
        const int rows = std::min(256, 3000 - static_cast<int>(t / 16) * 256);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < columns; ++x) {
                const uint16_t v = tile.samples[y * 256 + x];
                sum += v;
                ++count;
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
        if (t == 0)
            EXPECT_EQ(std::vector<uint16_t>(tile.samples.begin(), tile.samples.begin() + 4),
                      (std::vector<uint16_t>{169, 439, 142, 387}));
        if (t == 191)
            EXPECT_EQ(std::vector<uint16_t>(tile.samples.begin() + 183 * 256 + 158,
                                            tile.samples.begin() + 183 * 256 + 160),
                      (std::vector<uint16_t>{130, 66}));
    }
    EXPECT_EQ(count, 12000000u);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 16383);
    EXPECT_NEAR(static_cast<double>(sum) / count, 1787.81, 0.005);
}

}  // namespace
