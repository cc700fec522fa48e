// The opcode lists: the parse (hostile lists above all) and the application
// of the area-based opcodes on small images.
#include "develop/opcodes/opcodes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "develop/opcodes/apply.hpp"

using namespace dng::develop;

namespace {

// Builds a big-endian opcode list.
struct ListBuilder {
    std::vector<uint8_t> bytes{0, 0, 0, 0};
    uint32_t count = 0;

    void u32(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(v >> s));
    }
    void u16(uint16_t v) {
        bytes.push_back(uint8_t(v >> 8));
        bytes.push_back(uint8_t(v));
    }
    void f32(float v) {
        uint32_t b;
        std::memcpy(&b, &v, 4);
        u32(b);
    }
    void f64(double v) {
        uint64_t b;
        std::memcpy(&b, &v, 8);
        u32(uint32_t(b >> 32));
        u32(uint32_t(b));
    }
    void area(int32_t t, int32_t l, int32_t b, int32_t r, uint32_t plane = 0,
              uint32_t planes = 1, uint32_t row_pitch = 1, uint32_t col_pitch = 1) {
        for (uint32_t v : {uint32_t(t), uint32_t(l), uint32_t(b), uint32_t(r), plane, planes,
                           row_pitch, col_pitch}) {
            u32(v);
        }
    }
    // Starts an opcode; the parameters follow, then end().
    size_t begin(uint32_t id, uint32_t flags = 0) {
        ++count;
        u32(id);
        bytes.insert(bytes.end(), {1, 3, 0, 0});
        u32(flags);
        const size_t at = bytes.size();
        u32(0);
        return at;
    }
    void end(size_t at) {
        const uint32_t n = uint32_t(bytes.size() - at - 4);
        for (int k = 0; k < 4; ++k) bytes[at + k] = uint8_t(n >> (24 - 8 * k));
    }
    std::vector<uint8_t> done() {
        for (int k = 0; k < 4; ++k) bytes[k] = uint8_t(count >> (24 - 8 * k));
        return bytes;
    }
};

std::vector<Opcode> parse(const std::vector<uint8_t>& b) {
    return parse_opcode_list(b.data(), b.size());
}

std::string parse_error(const std::vector<uint8_t>& b) {
    try {
        parse(b);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// A 1-plane image with sample (r, c) = (r * cols + c) / 65535.
Image ramp(uint32_t rows, uint32_t cols) {
    Image image(rows, cols, 1);
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) image.at(0, r, c) = float(r * cols + c) / 65535.0f;
    }
    return image;
}

uint32_t value16(const Image& image, uint32_t r, uint32_t c, uint32_t p = 0) {
    return uint32_t(std::lround(image.at(p, r, c) * 65535.0f));
}

TEST(OpcodeParse, GainMapKeepsHeaderAndValues) {
    ListBuilder b;
    size_t at = b.begin(kMapTable, 1);
    b.area(0, 0, 0, 0);
    b.u32(2);
    b.u16(7);
    b.u16(9);
    b.end(at);
    at = b.begin(kGainMap, 2);
    b.area(0, 0, 8, 8, 0, 1, 2, 2);
    b.u32(2);  // points v, h
    b.u32(3);
    for (double d : {0.5, 0.25, 0.1, 0.2}) b.f64(d);
    b.u32(1);
    for (int k = 0; k < 6; ++k) b.f32(1.0f + k);
    b.end(at);
    const std::vector<Opcode> ops = parse(b.done());
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_TRUE(ops[0].optional);
    EXPECT_FALSE(ops[0].skip_if_preview);
    EXPECT_EQ(ops[0].version[1], 3);
    EXPECT_EQ(std::get<MapTable>(ops[0].parameters).table, (std::vector<uint16_t>{7, 9}));
    EXPECT_TRUE(ops[1].skip_if_preview);
    EXPECT_EQ(ops[1].offset, 4u + 16 + 32 + 4 + 4);
    const GainMap& g = std::get<GainMap>(ops[1].parameters);
    EXPECT_EQ(g.area.row_pitch, 2u);
    EXPECT_EQ(g.points_h, 3u);
    EXPECT_DOUBLE_EQ(g.origin_h, 0.2);
    EXPECT_EQ(g.gain(1, 2, 0), 6.0f);
}

TEST(OpcodeParse, UnknownIdKeepsItsBytes) {
    ListBuilder b;
    const size_t at = b.begin(99);
    b.u32(0xDEADBEEF);
    b.end(at);
    const std::vector<Opcode> ops = parse(b.done());
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(opcode_name(ops[0].id), "Opcode 99");
    EXPECT_EQ(std::get<UnknownOpcode>(ops[0].parameters).bytes,
              (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
}

// Hostile lists: each refused with the opcode's name and offset, before
// anything is allocated for a claimed count.
TEST(OpcodeParse, MalformedListsNameTheOpcode) {
    struct Case {
        const char* what;
        std::vector<uint8_t> list;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({"no count", {0, 0}, "Malformed opcode list: count at byte 0"});
    cases.push_back({"a billion opcodes", {0x3B, 0x9A, 0xCA, 0x00, 0, 0, 0, 0},
                     "Malformed opcode list: count at byte 0"});
    {
        ListBuilder b;  // a GainMap of 2^31 points with 16 bytes of gains
        const size_t at = b.begin(kGainMap);
        b.area(0, 0, 0, 0);
        b.u32(0x10000);
        b.u32(0x8000);
        for (double d : {0.1, 0.1, 0.0, 0.0}) b.f64(d);
        b.u32(1);
        for (int k = 0; k < 4; ++k) b.f32(1.0f);
        b.end(at);
        cases.push_back({"gain map points", b.done(), "Malformed opcode list: GainMap at byte 4"});
    }
    {
        ListBuilder b;  // map planes times points overflows 32 bits
        const size_t at = b.begin(kGainMap);
        b.area(0, 0, 0, 0);
        b.u32(0x10000);
        b.u32(0x10000);
        for (double d : {0.1, 0.1, 0.0, 0.0}) b.f64(d);
        b.u32(0x10000);
        b.end(at);
        cases.push_back({"gain map planes", b.done(), "Malformed opcode list: GainMap at byte 4"});
    }
    {
        ListBuilder b;  // a table of 65536 entries claimed, 2 given
        const size_t at = b.begin(kMapTable);
        b.area(0, 0, 0, 0);
        b.u32(0x10000);
        b.u16(1);
        b.end(at);
        cases.push_back({"map table", b.done(), "Malformed opcode list: MapTable at byte 4"});
    }
    {
        ListBuilder b;  // a valid opcode, then a per-row list of the wrong count
        size_t at = b.begin(kTrimBounds);
        for (uint32_t v : {0u, 0u, 2u, 2u}) b.u32(v);
        b.end(at);
        at = b.begin(kDeltaPerRow);
        b.area(0, 0, 10, 4, 0, 1, 2, 1);  // 5 rows of the pitch
        b.u32(4);
        for (int k = 0; k < 4; ++k) b.f32(0.0f);
        b.end(at);
        cases.push_back({"per-row count", b.done(), "Malformed opcode list: DeltaPerRow at byte 36"});
    }
    {
        ListBuilder b;  // a pitch of 0
        const size_t at = b.begin(kScalePerColumn);
        b.area(0, 0, 4, 4, 0, 1, 1, 0);
        b.u32(4);
        for (int k = 0; k < 4; ++k) b.f32(1.0f);
        b.end(at);
        cases.push_back({"zero pitch", b.done(), "Malformed opcode list: ScalePerColumn at byte 4"});
    }
    {
        ListBuilder b;  // parameter bytes beyond the list
        b.begin(kFixVignetteRadial);
        b.bytes.back() = 56;
        for (int k = 0; k < 5; ++k) b.f64(0.0);
        cases.push_back({"cut short", b.done(), "Malformed opcode list: FixVignetteRadial at byte 4"});
    }
    {
        ListBuilder b;  // a polynomial of degree 9
        const size_t at = b.begin(kMapPolynomial);
        b.area(0, 0, 0, 0);
        b.u32(9);
        for (int k = 0; k < 10; ++k) b.f64(0.0);
        b.end(at);
        cases.push_back({"degree", b.done(), "Malformed opcode list: MapPolynomial at byte 4"});
    }
    {
        ListBuilder b;  // a second opcode announced, none there
        const size_t at = b.begin(kTrimBounds);
        for (uint32_t v : {0u, 0u, 2u, 2u}) b.u32(v);
        b.end(at);
        b.count = 2;
        b.bytes.resize(b.bytes.size() + 8);
        cases.push_back({"second header", b.done(), "Malformed opcode list: count at byte 0"});
    }
    for (const Case& c : cases) EXPECT_EQ(parse_error(c.list), c.message) << c.what;
}

std::vector<Opcode> one(const std::vector<uint8_t>& list) { return parse(list); }

TEST(OpcodeApply, AreaWithPitchTouchesItsSamplesOnly) {
    ListBuilder b;
    const size_t at = b.begin(kMapTable);
    // Rows 1, 3 and columns 2, 5 of a 5 x 7 image: the area starts outside
    // the image at column -1 and runs past its right edge.
    b.area(1, -1, 4, 9, 0, 1, 2, 3);
    b.u32(1);
    b.u16(60000);
    b.end(at);
    Image image = ramp(5, 7);
    const Image before = image;
    OpcodeReport report;
    apply_opcode_list(image, one(b.done()), 2, on_threads(1), report);
    for (uint32_t r = 0; r < 5; ++r) {
        for (uint32_t c = 0; c < 7; ++c) {
            const bool hit = (r == 1 || r == 3) && (c == 2 || c == 5);
            EXPECT_EQ(value16(image, r, c), hit ? 60000u : value16(before, r, c)) << r << "," << c;
        }
    }
}

TEST(OpcodeApply, MapTablePastItsEndTakesTheLastEntry) {
    ListBuilder b;
    const size_t at = b.begin(kMapTable);
    b.area(0, 0, 0, 0);
    b.u32(3);
    for (uint16_t v : {100, 200, 300}) b.u16(v);
    b.end(at);
    Image image = ramp(1, 5);  // 0..4
    OpcodeReport report;
    apply_opcode_list(image, one(b.done()), 1, on_threads(1), report);
    for (uint32_t c = 0; c < 5; ++c) EXPECT_EQ(value16(image, 0, c), c < 3 ? 100u * (c + 1) : 300u);
}

TEST(OpcodeApply, PerRowValuesFollowTheAreaNotTheImage) {
    // Rows 2, 4 of the area get deltas 10 and 20 (16-bit units); the first
    // delta of row 0 of the area lies above the image and is not used.
    ListBuilder b;
    size_t at = b.begin(kDeltaPerRow);
    b.area(-2, 0, 5, 3, 0, 1, 2, 1);
    b.u32(4);
    for (float v : {1000.0f, 10.0f, 20.0f, 30.0f}) b.f32(v);
    b.end(at);
    at = b.begin(kScalePerColumn);
    b.area(0, 1, 5, 3);
    b.u32(2);
    b.f32(2.0f);
    b.f32(0.5f);
    b.end(at);
    Image image = ramp(5, 3);
    OpcodeReport report;
    apply_opcode_list(image, one(b.done()), 2, on_threads(2), report);
    for (uint32_t r = 0; r < 5; ++r) {
        const uint32_t delta = r == 0 ? 10 : r == 2 ? 20 : r == 4 ? 30 : 0;
        for (uint32_t c = 0; c < 3; ++c) {
            double want = r * 3 + c + delta;
            if (c == 1) want = std::nearbyint(want * 2.0);
            // Stored as 16 bits with halves rounded up: 2.5 is 3.
            if (c == 2) want = std::floor(want * 0.5 + 0.5);
            EXPECT_EQ(value16(image, r, c), uint32_t(want)) << r << "," << c;
        }
    }
}

TEST(OpcodeApply, GainMapInterpolatesBetweenPointsAndHoldsItsEdges) {
    // Two points across: gain 1 at u = 0.25 and 3 at u = 0.75 of the width.
    ListBuilder b;
    const size_t at = b.begin(kGainMap);
    b.area(0, 0, 0, 0);
    b.u32(1);
    b.u32(2);
    for (double d : {1.0, 0.5, 0.0, 0.25}) b.f64(d);
    b.u32(1);
    b.f32(1.0f);
    b.f32(3.0f);
    b.end(at);
    Image image(1, 8, 1);
    for (uint32_t c = 0; c < 8; ++c) image.at(0, 0, c) = 1000.0f / 65535.0f;
    OpcodeReport report;
    apply_opcode_list(image, one(b.done()), 2, on_threads(1), report);
    // Column c's centre is at (c + 0.5) / 8.
    const uint32_t want[8] = {1000, 1000, 1250, 1750, 2250, 2750, 3000, 3000};
    for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(value16(image, 0, c), want[c]) << c;
}

TEST(OpcodeApply, TrimBoundsCutsTheImage) {
    ListBuilder b;
    const size_t at = b.begin(kTrimBounds);
    for (uint32_t v : {1u, 2u, 3u, 6u}) b.u32(v);
    b.end(at);
    Image image = ramp(4, 7);
    OpcodeReport report;
    apply_opcode_list(image, one(b.done()), 1, on_threads(1), report);
    ASSERT_EQ(image.rows, 2u);
    ASSERT_EQ(image.cols, 4u);
    EXPECT_EQ(value16(image, 0, 0), 9u);
    EXPECT_EQ(value16(image, 1, 3), 19u);

    Image small = ramp(2, 2);  // the same bounds do not fit
    EXPECT_THROW(apply_opcode_list(small, one(b.done()), 1, on_threads(1), report), std::runtime_error);
}

TEST(OpcodeApply, OpcodesNotAppliedAreSkippedOrRefused) {
    ListBuilder b;
    size_t at = b.begin(99, 1);  // optional: skipped and reported
    b.end(at);
    at = b.begin(kWarpFisheye, 3);  // optional, and a preview may skip it: reported
    b.u32(1);
    for (int k = 0; k < 6; ++k) b.f64(k == 0 ? 1.0 : 0.0);
    b.end(at);
    const std::vector<uint8_t> skipped = b.done();
    Image image = ramp(2, 2);
    OpcodeReport report;
    apply_opcode_list(image, one(skipped), 3, on_threads(1), report);
    EXPECT_EQ(report.skipped, (std::vector<std::string>{"Opcode 99 (OpcodeList3)",
                                                         "WarpFisheye (OpcodeList3)"}));

    // Flagged for previews only, it is applied to the full image: refused.
    ListBuilder r;
    at = r.begin(kWarpFisheye, 2);
    r.u32(1);
    for (int k = 0; k < 6; ++k) r.f64(k == 0 ? 1.0 : 0.0);
    r.end(at);
    try {
        apply_opcode_list(image, one(r.done()), 3, on_threads(1), report);
        FAIL() << "no error";
    } catch (const dng::UnsupportedError& e) {
        EXPECT_STREQ(e.what(), "Unsupported opcode: WarpFisheye (OpcodeList3)");
    }
}

}  // namespace

// The work of a list, reckoned on the image's size: the samples each opcode
// reaches (pitch, planes, the area cut by the image) times its weight, the
// sizes TrimBounds leaves for the opcodes after it, and a saturated sum.
TEST(OpcodeWork, CountsTheSamplesReachedOnTheSizesTrimBoundsLeaves) {
    ListBuilder b;
    size_t at = b.begin(kMapTable);  // rows 0, 2, ..., 8; columns 0, 3, 6; planes 1-2
    b.area(0, 0, 9, 8, 1, 5, 2, 3);
    b.u32(1);
    b.u16(7);
    b.end(at);
    at = b.begin(kTrimBounds);
    for (uint32_t v : {0u, 0u, 4u, 5u}) b.u32(v);
    b.end(at);
    at = b.begin(kMapPolynomial);  // the whole trimmed image, degree 1
    b.area(0, 0, 0, 0, 0, 3);
    b.u32(1);
    b.f64(0.0);
    b.f64(1.0);
    b.end(at);
    OpcodeShape shape{20, 8, 3};
    const uint64_t table = 1 + 2 * (5 * 2 * (3 + 16));    // 5 rows x 2 planes x (3 + call)
    const uint64_t trim = 4 * 5 * 3;                      // the copy
    const uint64_t polynomial = (4 * 3 * (5 + 16)) * 6;   // 4 rows x 3 planes, 4 + 2 coefficients
    EXPECT_EQ(opcode_list_work(parse(b.done()), shape), 3 * 256 + table + trim + polynomial);
    EXPECT_EQ(shape.rows, 4u);
    EXPECT_EQ(shape.cols, 5u);

    ListBuilder rects;  // one FixBadPixelsList of one whole-image rectangle
    at = rects.begin(kFixBadPixelsList);
    for (uint32_t v : {0u, 0u, 1u}) rects.u32(v);
    rects.area(0, 0, 65535, 65535);  // a rectangle is the first 16 bytes of an area
    rects.bytes.resize(rects.bytes.size() - 16);
    rects.end(at);
    OpcodeShape big{65535, 65535, 1};
    const uint64_t one_rect = opcode_list_work(parse(rects.done()), big);
    EXPECT_GT(one_rect, uint64_t(65535) * 65535 * 512);
    EXPECT_THROW(require_opcode_work_fits_file(one_rect, 1 << 20), std::runtime_error);
    EXPECT_NO_THROW(require_opcode_work_fits_file(kOpcodeWorkAlways, 0));
    EXPECT_NO_THROW(require_opcode_work_fits_file(256 * uint64_t(1 << 30), 1 << 30));
}
