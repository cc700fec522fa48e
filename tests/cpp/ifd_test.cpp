// Directories and tag values: where a value lies, how each reader decodes it,
// and the exact failure of a directory or value cut off by the end of file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dng/ifd.hpp"
#include "dng/messages.hpp"
#include "tiff_builder.hpp"

namespace {

using namespace dng;
using dngtest::Dir;
using dngtest::error_of;
using dngtest::OpenFile;
using dngtest::Order;
using dngtest::TiffBuilder;

TEST(Ifd, TypeSize) {
    const uint32_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0};
    for (uint16_t type = 0; type < 15; ++type) EXPECT_EQ(type_size(type), sizes[type]) << type;
    EXPECT_EQ(type_size(0xFFFF), 0u);
}

TEST(Ifd, ValuePositionIsInlineUpToFourBytes) {
    struct Case {
        uint16_t type;
        uint32_t count;
        bool out_of_line;
    };
    const Case cases[] = {
        {kShort, 2, false},   {kShort, 3, true},      {kByte, 4, false},
        {kAscii, 5, true},    {kLong, 1, false},      {kLong, 2, true},
        {kRational, 1, true}, {kDouble, 1, true},     {kLong, 0, false},
        {kIfd, 1, false},     {kIfd, 2, true},        // a SubIFDs list of two
        {0, 1000, false},     {14, 1000, false},      {0xFFFF, 0xFFFFFFFF, false},
        // 2^30 LONGs are 2^32 bytes: a 32-bit product would wrap to 0.
        {kLong, 0x40000000, true},
        {kDouble, 0x20000000, true},
    };
    for (const Case& c : cases) {
        IfdEntry e;
        e.type = c.type;
        e.count = c.count;
        e.value_offset = 5000;
        e.position = 100;
        EXPECT_EQ(value_position(e), c.out_of_line ? 5000u : 108u)
            << "type " << c.type << " count " << c.count;
    }
}

class IfdOrder : public testing::TestWithParam<Order> {
protected:
    bool little() const { return GetParam() == Order::II; }

    // Builds IFD0 from `d`, opens the file and reads the directory back.
    struct Parsed {
        OpenFile open;
        Ifd ifd;
        TiffReader& r() { return open.reader; }
        const IfdEntry& at(size_t k) const { return ifd.entries.at(k); }
    };
    std::unique_ptr<Parsed> parse(TiffBuilder& t, const Dir& d) {
        t.set_ifd0(t.add_ifd(d));
        auto p = std::unique_ptr<Parsed>(new Parsed{OpenFile(t), {}});
        p->ifd = read_ifd(p->r(), p->open.ifd0_offset);
        return p;
    }
};

TEST_P(IfdOrder, ReadsEveryEntryInFileOrder) {
    TiffBuilder t(GetParam());
    const uint32_t before = t.add_blob({1, 2, 3});  // IFD0 not right after the header
    Dir d = t.dir();
    d.u32(256, {4000})
        .u16(259, {7})
        .u16(256, {99})  // a second ImageWidth is kept, not merged
        .word(0x1234, 0x5678, 0x9ABCDEF0, 0x0BADF00D);
    d.next = 0xCAFEBABE;
    auto p = parse(t, d);
    const uint64_t dir = p->open.ifd0_offset;
    EXPECT_GT(dir, before);
    EXPECT_EQ(p->ifd.position, dir);
    ASSERT_EQ(p->ifd.entries.size(), 4u);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(p->at(k).position, dir + 2 + 12 * k);
    EXPECT_EQ(p->at(0).tag, 256);
    EXPECT_EQ(p->at(0).type, kLong);
    EXPECT_EQ(p->at(0).value_offset, 4000u);
    // The value word is one 32-bit number: a SHORT lies in its first two bytes.
    EXPECT_EQ(p->at(1).value_offset, little() ? 7u : 7u << 16);
    EXPECT_EQ(p->at(2).tag, 256);
    EXPECT_EQ(p->at(3).tag, 0x1234);
    EXPECT_EQ(p->at(3).type, 0x5678);
    EXPECT_EQ(p->at(3).count, 0x9ABCDEF0u);
    EXPECT_EQ(p->at(3).value_offset, 0x0BADF00Du);
    EXPECT_EQ(p->ifd.next_offset, 0xCAFEBABEu);

    EXPECT_EQ(find_entry(p->ifd, 256), &p->ifd.entries[0]);
    EXPECT_EQ(read_first_u32(p->r(), *find_entry(p->ifd, 256)), 4000u);
    EXPECT_EQ(find_entry(p->ifd, 257), nullptr);
}

TEST_P(IfdOrder, EmptyDirectoryHasNextOffsetRightAfterItsCount) {
    TiffBuilder t(GetParam());
    Dir d = t.dir();
    d.next = 77;
    auto p = parse(t, d);
    EXPECT_TRUE(p->ifd.entries.empty());
    EXPECT_EQ(p->ifd.next_offset, 77u);
    EXPECT_EQ(find_entry(p->ifd, 256), nullptr);
}

TEST_P(IfdOrder, CutOffDirectoryFailsAtFirstMissingField) {
    struct Case {
        int64_t keep;  // bytes of the directory left in the file
        uint64_t offset, length;  // relative to the directory
    };
    const Case cases[] = {
        {0, 0, 2},       {1, 0, 2},                     // entry count
        {2, 2, 2},       {3, 2, 2},                     // entry 0: tag
        {5, 4, 2},       {6, 6, 4},   {9, 6, 4},        // type, count
        {12, 10, 4},     {13, 10, 4},                   // value word
        {14, 14, 2},     {25, 22, 4},                   // entry 1
        {26, 26, 4},     {29, 26, 4},                   // next-IFD offset
    };
    for (const Case& c : cases) {
        TiffBuilder t(GetParam());
        Dir d = t.dir();
        d.u16(256, {1}).u16(257, {2});
        const uint32_t dir = t.add_ifd(d);
        t.set_ifd0(dir);
        ASSERT_EQ(t.bytes.size(), dir + 30u);
        t.bytes.resize(dir + c.keep);
        OpenFile f(t);
        EXPECT_EQ(error_of([&] { read_ifd(f.reader, dir); }),
                  "Read failed at offset " + std::to_string(dir + c.offset) + " len " +
                      std::to_string(c.length))
            << "keep " << c.keep;
    }

    TiffBuilder t(GetParam());
    OpenFile f(t);
    EXPECT_EQ(error_of([&] { read_ifd(f.reader, 1 << 20); }), "Read failed at offset 1048576 len 2");
    EXPECT_EQ(error_of([&] { read_ifd(f.reader, 0xFFFFFFFF); }),
              "Read failed at offset 4294967295 len 2");
}

TEST_P(IfdOrder, IntegerReaders) {
    TiffBuilder t(GetParam());
    Dir d = t.dir();
    d.u16(1, {0x1234, 0xFFFF})                 // inline
        .u16(2, {10, 20, 30})                  // out of line
        .u32(3, {0x00012345})                  // inline LONG
        .u32(4, {0xDEADBEEF, 1, 0xFFFFFFFF})   // out of line
        .u16(5, {4000});
    auto p = parse(t, d);
    TiffReader& r = p->r();
    EXPECT_EQ(read_u16s(r, p->at(0)), (std::vector<uint16_t>{0x1234, 0xFFFF}));
    EXPECT_EQ(read_first_u16(r, p->at(0)), 0x1234);
    EXPECT_EQ(read_u16s(r, p->at(1)), (std::vector<uint16_t>{10, 20, 30}));
    EXPECT_EQ(read_first_u16(r, p->at(1)), 10);
    EXPECT_EQ(read_first_u32(r, p->at(2)), 0x00012345u);
    // The first two bytes of a LONG: the low half in II, the high half in MM.
    EXPECT_EQ(read_first_u16(r, p->at(2)), little() ? 0x2345 : 0x0001);
    EXPECT_EQ(read_u32s(r, p->at(3)), (std::vector<uint32_t>{0xDEADBEEF, 1, 0xFFFFFFFF}));
    EXPECT_EQ(read_first_u32(r, p->at(3)), 0xDEADBEEFu);

    // The readers by declared type: SHORT as 16-bit values, others as 32-bit.
    // A SHORT read as 32 bits in MM is its value times 65536.
    EXPECT_EQ(read_first_u32(r, p->at(4)), little() ? 4000u : 4000u << 16);
    EXPECT_EQ(read_first_uint(r, p->at(4)), 4000u);
    EXPECT_EQ(read_uints(r, p->at(1)), (std::vector<uint32_t>{10, 20, 30}));
    EXPECT_EQ(read_uints(r, p->at(3)), (std::vector<uint32_t>{0xDEADBEEF, 1, 0xFFFFFFFF}));
    EXPECT_EQ(read_first_uint(r, p->at(2)), 0x00012345u);
}

TEST_P(IfdOrder, RationalAndDoubleReaders) {
    TiffBuilder t(GetParam());
    Dir d = t.dir();
    d.rationals(1, {{3, 0}, {4294967295u, 1}, {1, 3}})
        .srationals(2, {{-1, 2}, {1, -4}, {-7, 0}, {INT32_MIN, 1}})
        .doubles(3, {1.0, -2.5, 1e300})
        // The same bytes read as unsigned and as signed.
        .srationals(4, {{-1, 2}});
    auto p = parse(t, d);
    TiffReader& r = p->r();
    EXPECT_EQ(read_rationals(r, p->at(0)), (std::vector<double>{0.0, 4294967295.0, 1.0 / 3}));
    EXPECT_EQ(read_first_rational(r, p->at(0)), 0.0);
    EXPECT_EQ(read_srationals(r, p->at(1)), (std::vector<double>{-0.5, -0.25, 0.0, -2147483648.0}));
    EXPECT_EQ(read_first_srational(r, p->at(1)), -0.5);
    EXPECT_EQ(read_doubles(r, p->at(2)), (std::vector<double>{1.0, -2.5, 1e300}));
    EXPECT_EQ(read_first_rational(r, p->at(3)), 4294967295.0 / 2);
    EXPECT_EQ(read_first_srational(r, p->at(3)), -0.5);
}

TEST(Ifd, BigEndianDoubleBytes) {
    TiffBuilder t(Order::MM);
    Dir d = t.dir();
    d.raw(1, kDouble, 1, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0});
    t.set_ifd0(t.add_ifd(d));
    OpenFile f(t);
    const Ifd ifd = read_ifd(f.reader, f.ifd0_offset);
    EXPECT_EQ(read_doubles(f.reader, ifd.entries[0]), std::vector<double>{1.0});
}

TEST_P(IfdOrder, StringsAndBytes) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::string text;
    };
    const Case cases[] = {
        {{'A', 'B', 'C', 'D', 'E', 0, 0, 0}, "ABCDE"},
        {{'A', 'B'}, "AB"},  // no NUL
        {{'A', 0, 'B'}, "A"},
        {{0, 'A'}, ""},
        {{'a', 'b', 'c', 'd', 'e', 0xC3, 0xA9}, "abcde\xC3\xA9"},  // bytes pass unchanged
        {{}, ""},
    };
    TiffBuilder t(GetParam());
    Dir d = t.dir();
    for (const Case& c : cases) d.bytes(1, c.bytes, kAscii);
    auto p = parse(t, d);
    for (size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(read_string(p->r(), p->at(k)), cases[k].text) << k;
        EXPECT_EQ(read_bytes(p->r(), p->at(k)), cases[k].bytes) << k;
    }
}

TEST_P(IfdOrder, CountZero) {
    TiffBuilder t(GetParam());
    Dir d = t.dir();
    // The value word points far past the end of the file: nothing may be read.
    for (uint16_t type : {kShort, kLong, kRational, kSRational, kDouble, kAscii}) {
        d.word(1, type, 0, 0xFFFFFF00);
    }
    auto p = parse(t, d);
    TiffReader& r = p->r();
    for (const IfdEntry& e : p->ifd.entries) {
        SCOPED_TRACE(e.type);
        EXPECT_EQ(error_of([&] { read_first_u16(r, e); }), "Empty tag");
        EXPECT_EQ(error_of([&] { read_first_u32(r, e); }), "Empty tag");
        EXPECT_EQ(error_of([&] { read_first_rational(r, e); }), "Empty rational tag");
        EXPECT_EQ(error_of([&] { read_first_srational(r, e); }), "Empty srational tag");
        EXPECT_TRUE(read_u16s(r, e).empty());
        EXPECT_TRUE(read_u32s(r, e).empty());
        EXPECT_TRUE(read_uints(r, e).empty());
        EXPECT_TRUE(read_doubles(r, e).empty());
        EXPECT_TRUE(read_rationals(r, e).empty());
        EXPECT_TRUE(read_srationals(r, e).empty());
        EXPECT_TRUE(read_bytes(r, e).empty());
        EXPECT_EQ(read_string(r, e), "");
    }
}

// A type without a size puts any count inline; the reader's own width then
// runs on into the bytes after the entry (here the next entry's tag and type).
TEST_P(IfdOrder, UnknownTypeIsReadInlineWhateverItsCount) {
    for (uint16_t type : {uint16_t(0), uint16_t(14), uint16_t(0xFFFF)}) {
        TiffBuilder t(GetParam());
        Dir d = t.dir();
        d.raw(1, type, 2, t.u32_bytes({0x11223344})).u16(0x0102, {0}, 0x0304);
        auto p = parse(t, d);
        const uint32_t next_entry = little() ? 0x03040102u : 0x01020304u;
        EXPECT_EQ(read_u32s(p->r(), p->at(0)), (std::vector<uint32_t>{0x11223344, next_entry}));
    }
}

// A value that runs past the end of the file is refused before its result is
// allocated, naming the first element (or rational half) that does not fit,
// or the whole length for byte values.
TEST_P(IfdOrder, ValuePastEndOfFile) {
    using Read = std::function<void(TiffReader&, const IfdEntry&)>;
    struct Case {
        const char* what;
        uint16_t type;
        uint32_t count;
        uint32_t present;  // bytes of the value in the file
        Read read;
        uint64_t offset, length;  // of the failing read, offset relative to the value
    };
    const Read u16s = [](TiffReader& r, const IfdEntry& e) { read_u16s(r, e); };
    const Read u32s = [](TiffReader& r, const IfdEntry& e) { read_u32s(r, e); };
    const Read uints = [](TiffReader& r, const IfdEntry& e) { read_uints(r, e); };
    const Read doubles = [](TiffReader& r, const IfdEntry& e) { read_doubles(r, e); };
    const Read rationals = [](TiffReader& r, const IfdEntry& e) { read_rationals(r, e); };
    const Read srationals = [](TiffReader& r, const IfdEntry& e) { read_srationals(r, e); };
    const Read first_rational = [](TiffReader& r, const IfdEntry& e) { read_first_rational(r, e); };
    const Read first_srational = [](TiffReader& r, const IfdEntry& e) { read_first_srational(r, e); };
    const Read first_u32 = [](TiffReader& r, const IfdEntry& e) { read_first_u32(r, e); };
    const Read bytes = [](TiffReader& r, const IfdEntry& e) { read_bytes(r, e); };
    const Read string = [](TiffReader& r, const IfdEntry& e) { read_string(r, e); };
    const Case cases[] = {
        {"u16s", kShort, 5, 6, u16s, 6, 2},
        {"u16s, half an element", kShort, 5, 7, u16s, 6, 2},
        {"u32s", kLong, 3, 9, u32s, 8, 4},
        {"uints SHORT", kShort, 4, 7, uints, 6, 2},
        {"uints LONG", kLong, 4, 15, uints, 12, 4},
        {"doubles", kDouble, 2, 15, doubles, 8, 8},
        {"rationals: denominator", kRational, 2, 12, rationals, 12, 4},
        {"srationals: numerator", kSRational, 2, 10, srationals, 8, 4},
        {"first rational: denominator", kRational, 1, 4, first_rational, 4, 4},
        {"first srational: numerator", kSRational, 1, 0, first_srational, 0, 4},
        {"first u32", kLong, 2, 2, first_u32, 0, 4},
        {"bytes", kUndefined, 100, 99, bytes, 0, 100},
        {"string", kAscii, 100, 99, string, 0, 100},
        // Counts that would claim gigabytes fail without allocating them.
        {"u32s, huge count", kLong, 0xFFFFFFFF, 8, u32s, 8, 4},
        {"doubles, huge count", kDouble, 0xFFFFFFFF, 0, doubles, 0, 8},
        {"rationals, huge count", kRational, 0xFFFFFFFF, 20, rationals, 20, 4},
        {"bytes, huge count", kUndefined, 0xFFFFFFFF, 16, bytes, 0, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        TiffBuilder t(GetParam());
        Dir d = t.dir();
        d.word(1, c.type, c.count, 0);
        const uint32_t dir = t.add_ifd(d);
        t.set_ifd0(dir);
        const uint32_t value = t.add_blob(std::vector<uint8_t>(c.present, 0x5A));
        t.put_u32_at(dir + 2 + 8, value);
        ASSERT_EQ(t.bytes.size(), value + c.present);
        OpenFile f(t);
        const Ifd ifd = read_ifd(f.reader, dir);
        EXPECT_EQ(error_of([&] { c.read(f.reader, ifd.entries[0]); }),
                  "Read failed at offset " + std::to_string(value + c.offset) + " len " +
                      std::to_string(c.length))
            << c.what;
    }

    // A value offset beyond the end of the file names the first element.
    TiffBuilder t(GetParam());
    Dir d = t.dir();
    d.word(1, kLong, 4, 0xFFFFFFF0).word(2, kRational, 1, 0xFFFFFFF0).word(3, kAscii, 9, 0xFFFFFFF0);
    auto p = parse(t, d);
    EXPECT_EQ(error_of([&] { read_u32s(p->r(), p->at(0)); }), "Read failed at offset 4294967280 len 4");
    EXPECT_EQ(error_of([&] { read_rationals(p->r(), p->at(1)); }),
              "Read failed at offset 4294967280 len 4");
    EXPECT_EQ(error_of([&] { read_string(p->r(), p->at(2)); }), "Read failed at offset 4294967280 len 9");
}

// ---------------------------------------------------------------------------
// Readers by declared type

// Every numeric type, as the entry declares it.
constexpr TypeSet kNumericTypes = kRealTypes | kUnsignedTypes | kOffsetTypes |
                                  type_set({kSByte, kSShort, kSLong, kUndefined});

// Each type is read at its own width and in its own way, inline and out of
// line. The same bytes read type-blind (as 32-bit or as rationals) would
// give other numbers: a SHORT read as 32 bits in a big-endian file is its
// value times 65536, and a SHORT list read as LONGs pairs up its values.
TEST_P(IfdOrder, TypedReadersReadEachTypeAsDeclared) {
    struct Case {
        const char* what;
        std::function<void(Dir&)> add;
        std::vector<double> values;
        bool is_unsigned;
    };
    const Case cases[] = {
        {"BYTE inline", [](Dir& d) { d.ints(1, kByte, {7, 255}); }, {7, 255}, true},
        {"BYTE out of line", [](Dir& d) { d.ints(1, kByte, {1, 2, 3, 4, 250}); }, {1, 2, 3, 4, 250}, true},
        {"UNDEFINED", [](Dir& d) { d.ints(1, kUndefined, {9, 0, 200}); }, {9, 0, 200}, true},
        {"SHORT inline", [](Dir& d) { d.ints(1, kShort, {4000}); }, {4000}, true},
        {"SHORT pair inline", [](Dir& d) { d.ints(1, kShort, {2, 3}); }, {2, 3}, true},
        {"SHORT out of line", [](Dir& d) { d.ints(1, kShort, {10, 20, 65535}); }, {10, 20, 65535}, true},
        {"LONG inline", [](Dir& d) { d.ints(1, kLong, {0x12345678}); }, {0x12345678}, true},
        {"LONG out of line", [](Dir& d) { d.ints(1, kLong, {1, 0xFFFFFFFF}); }, {1, 0xFFFFFFFF}, true},
        {"IFD", [](Dir& d) { d.ints(1, kIfd, {8, 70000}); }, {8, 70000}, true},
        {"SBYTE", [](Dir& d) { d.ints(1, kSByte, {-1, 127, -128}); }, {-1, 127, -128}, false},
        {"SSHORT inline", [](Dir& d) { d.ints(1, kSShort, {-2}); }, {-2}, false},
        {"SSHORT out of line", [](Dir& d) { d.ints(1, kSShort, {-2, 300, -32768}); }, {-2, 300, -32768}, false},
        {"SLONG", [](Dir& d) { d.ints(1, kSLong, {-70000, INT32_MIN}); }, {-70000, INT32_MIN}, false},
        {"RATIONAL", [](Dir& d) { d.rationals(1, {{1, 4}, {3, 0}, {4294967295u, 1}}); },
         {0.25, 0.0, 4294967295.0}, false},
        {"SRATIONAL", [](Dir& d) { d.srationals(1, {{-1, 2}, {1, -4}, {-7, 0}}); }, {-0.5, -0.25, 0.0}, false},
        {"FLOAT inline", [](Dir& d) { d.floats(1, {-0.375f}); }, {-0.375}, false},
        {"FLOAT out of line", [](Dir& d) { d.floats(1, {1.5f, 3e38f}); }, {1.5, double(3e38f)}, false},
        {"DOUBLE", [](Dir& d) { d.doubles(1, {1e300, -2.5}); }, {1e300, -2.5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TiffBuilder t(GetParam());
        Dir d = t.dir();
        c.add(d);
        auto p = parse(t, d);
        TiffReader& r = p->r();
        const IfdEntry& e = p->at(0);
        EXPECT_EQ(typed::read_reals(r, e, kNumericTypes), c.values);
        EXPECT_EQ(typed::read_real(r, e, kNumericTypes), c.values[0]);
        if (c.is_unsigned) {
            const std::vector<uint32_t> want(c.values.begin(), c.values.end());
            EXPECT_EQ(typed::read_uints(r, e, kOffsetTypes | type_set({kUndefined})), want);
            EXPECT_EQ(typed::read_uint(r, e, kOffsetTypes | type_set({kUndefined})), want[0]);
        } else {
            // No unsigned reader takes a signed or real type, whatever it is told.
            const std::string wrong = "Tag 1 has a type it cannot hold: " + msg::field_type_name(e.type);
            EXPECT_EQ(error_of([&] { typed::read_uint(r, e, kNumericTypes); }), wrong);
            EXPECT_EQ(error_of([&] { typed::read_uints(r, e, kNumericTypes); }), wrong);
        }
    }
}

// Entries of type codes TIFF does not define are dropped; the others keep
// their order, duplicates included.
TEST_P(IfdOrder, DropUnknownTypes) {
    TiffBuilder t(GetParam());
    Dir d = t.dir();
    d.ints(256, 0, {}).u16(256, {7}).ints(257, 14, {}).ints(258, kIfd, {8}).ints(259, 42, {})
        .u16(256, {8}).ints(262, 0xFFFF, {});
    auto p = parse(t, d);
    drop_unknown_types(p->ifd);
    ASSERT_EQ(p->ifd.entries.size(), 3u);
    EXPECT_EQ(read_first_u16(p->r(), *find_entry(p->ifd, 256)), 7);
    EXPECT_EQ(p->at(1).tag, 258);
    EXPECT_EQ(p->at(2).tag, 256);
}

// A type outside the tag's set is refused, named with the tag, before any
// value is read (an entry without values included).
TEST_P(IfdOrder, TypedReadersRefuseATypeTheTagCannotHold) {
    using Read = std::function<void(TiffReader&, const IfdEntry&)>;
    const Read uint = [](TiffReader& r, const IfdEntry& e) { typed::read_uint(r, e); };
    const Read uints = [](TiffReader& r, const IfdEntry& e) { typed::read_uints(r, e); };
    const Read offsets = [](TiffReader& r, const IfdEntry& e) { typed::read_uints(r, e, kOffsetTypes); };
    const Read real = [](TiffReader& r, const IfdEntry& e) { typed::read_real(r, e); };
    const Read reals = [](TiffReader& r, const IfdEntry& e) { typed::read_reals(r, e); };
    const Read bytes = [](TiffReader& r, const IfdEntry& e) { typed::read_bytes(r, e); };
    const Read string = [](TiffReader& r, const IfdEntry& e) { typed::read_string(r, e); };
    struct Case {
        uint16_t tag, type;
        uint32_t count;
        Read read;
        const char* message;
    };
    const Case cases[] = {
        {256, kRational, 1, uint, "Tag ImageWidth (256) has a type it cannot hold: RATIONAL"},
        {256, kAscii, 5, uint, "Tag ImageWidth (256) has a type it cannot hold: ASCII"},
        {258, kSShort, 1, uint, "Tag BitsPerSample (258) has a type it cannot hold: SSHORT"},
        {259, kDouble, 0, uint, "Tag Compression (259) has a type it cannot hold: DOUBLE"},
        {262, 0, 1, uint, "Tag PhotometricInterpretation (262) has a type it cannot hold: type 0"},
        {262, 99, 1, uint, "Tag PhotometricInterpretation (262) has a type it cannot hold: type 99"},
        // IFD is an offset's type, not a number's.
        {322, kIfd, 1, uint, "Tag TileWidth (322) has a type it cannot hold: IFD"},
        {330, kSRational, 2, offsets, "Tag SubIFDs (330) has a type it cannot hold: SRATIONAL"},
        {50713, kUndefined, 2, uints, "Tag BlackLevelRepeatDim (50713) has a type it cannot hold: UNDEFINED"},
        {50721, kAscii, 40, reals, "Tag ColorMatrix1 (50721) has a type it cannot hold: ASCII"},
        {50964, kShort, 9, reals, "Tag ForwardMatrix1 (50964) has a type it cannot hold: SHORT"},
        {33434, kLong, 1, real, "Tag ExposureTime (33434) has a type it cannot hold: LONG"},
        {51008, kShort, 8, bytes, "Tag OpcodeList1 (51008) has a type it cannot hold: SHORT"},
        {271, kShort, 4, string, "Tag Make (271) has a type it cannot hold: SHORT"},
        {65000, kLong, 1, reals, "Tag 65000 has a type it cannot hold: LONG"},
    };
    for (const Case& c : cases) {
        TiffBuilder t(GetParam());
        Dir d = t.dir();
        // The value word points past the end of the file: no value is read.
        d.word(c.tag, c.type, c.count, 0xFFFFFF00);
        auto p = parse(t, d);
        EXPECT_EQ(error_of([&] { c.read(p->r(), p->at(0)); }), c.message);
    }
}

// A value too large for the field it goes to is refused, so that a LONG does
// not wrap into a 16-bit field (65552 would be read as 16).
TEST_P(IfdOrder, TypedReadersRefuseAValueTooLargeForItsField) {
    TiffBuilder t(GetParam());
    Dir d = t.dir();
    d.ints(258, kLong, {0x10010}).ints(33422, kShort, {0, 1, 256, 2}).ints(277, kShort, {0xFFFF});
    auto p = parse(t, d);
    TiffReader& r = p->r();
    EXPECT_EQ(error_of([&] { typed::read_uint(r, p->at(0), kUnsignedTypes, 0xFFFF); }),
              "Tag BitsPerSample (258) holds a value too large for it: 65552");
    EXPECT_EQ(typed::read_uint(r, p->at(0)), 0x10010u);
    EXPECT_EQ(error_of([&] { typed::read_uints(r, p->at(1), kUnsignedTypes, 0xFF); }),
              "Tag CFAPattern (33422) holds a value too large for it: 256");
    EXPECT_EQ(typed::read_uint(r, p->at(2), kUnsignedTypes, 0xFFFF), 0xFFFFu);
}

// An entry without values: the single-value readers say so as the exact
// ones do for the same type; the list readers return nothing.
TEST_P(IfdOrder, TypedReadersOfAnEntryWithoutValues) {
    TiffBuilder t(GetParam());
    Dir d = t.dir();
    for (uint16_t type : {kShort, kLong, kRational, kSRational, kFloat, kDouble, kAscii}) {
        d.word(1, type, 0, 0xFFFFFF00);
    }
    auto p = parse(t, d);
    TiffReader& r = p->r();
    EXPECT_EQ(error_of([&] { typed::read_uint(r, p->at(0)); }), "Empty tag");
    EXPECT_EQ(error_of([&] { typed::read_uint(r, p->at(1)); }), "Empty tag");
    const char* const empty_real[] = {"Empty rational tag", "Empty srational tag", "Empty tag", "Empty tag"};
    for (size_t k = 2; k < 6; ++k) {
        EXPECT_EQ(error_of([&] { typed::read_real(r, p->at(k)); }), empty_real[k - 2]);
        EXPECT_TRUE(typed::read_reals(r, p->at(k)).empty());
    }
    EXPECT_TRUE(typed::read_uints(r, p->at(1)).empty());
    EXPECT_TRUE(typed::read_bytes(r, p->at(6)).empty());
    EXPECT_EQ(typed::read_string(r, p->at(6)), "");
}

// A value cut off by the end of the file fails at its first missing element
// (or rational half), as the exact readers do, and before a result of a
// damaged count is allocated.
TEST_P(IfdOrder, TypedReadersOfAValuePastEndOfFile) {
    using Read = std::function<void(TiffReader&, const IfdEntry&)>;
    const Read uint = [](TiffReader& r, const IfdEntry& e) { typed::read_uint(r, e); };
    const Read uints = [](TiffReader& r, const IfdEntry& e) { typed::read_uints(r, e); };
    const Read real = [](TiffReader& r, const IfdEntry& e) { typed::read_real(r, e); };
    const Read reals = [](TiffReader& r, const IfdEntry& e) { typed::read_reals(r, e); };
    struct Case {
        const char* what;
        uint16_t type;
        uint32_t count;
        uint32_t present;  // bytes of the value in the file
        Read read;
        uint64_t offset, length;  // of the failing read, relative to the value
    };
    const Case cases[] = {
        {"SHORTs", kShort, 4, 7, uints, 6, 2},
        {"BYTEs: the whole value", kByte, 9, 5, uints, 0, 9},
        {"first LONG", kLong, 2, 3, uint, 0, 4},
        {"RATIONALs: denominator", kRational, 2, 12, reals, 12, 4},
        {"first SRATIONAL: numerator", kSRational, 1, 0, real, 0, 4},
        {"first DOUBLE", kDouble, 1, 7, real, 0, 8},
        {"FLOATs", kFloat, 3, 9, reals, 8, 4},
        {"LONGs, huge count", kLong, 0xFFFFFFFF, 8, uints, 8, 4},
        {"DOUBLEs, huge count", kDouble, 0xFFFFFFFF, 0, reals, 0, 8},
    };
    for (const Case& c : cases) {
        TiffBuilder t(GetParam());
        Dir d = t.dir();
        d.word(1, c.type, c.count, 0);
        const uint32_t dir = t.add_ifd(d);
        t.set_ifd0(dir);
        const uint32_t value = t.add_blob(std::vector<uint8_t>(c.present, 0x5A));
        t.put_u32_at(dir + 2 + 8, value);
        OpenFile f(t);
        const Ifd ifd = read_ifd(f.reader, dir);
        EXPECT_EQ(error_of([&] { c.read(f.reader, ifd.entries[0]); }),
                  "Read failed at offset " + std::to_string(value + c.offset) + " len " +
                      std::to_string(c.length))
            << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Ifd, IfdOrder, testing::Values(Order::II, Order::MM),
                         [](const auto& info) { return dngtest::order_name(info.param); });

}  // namespace
