// TiffReader: the header check, the byte order and positioned reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "dng/reader.hpp"
#include "tiff_builder.hpp"

namespace {

using dng::TiffReader;
using dngtest::error_of;
using dngtest::file_of;

TEST(Reader, HeaderFixesByteOrderAndReturnsIfd0Offset) {
    struct Case {
        std::vector<uint8_t> header;
        bool little;
        uint32_t ifd0;
    };
    const Case cases[] = {
        {{'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00}, true, 8},
        {{'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08}, false, 8},
        {{'I', 'I', 0x2A, 0x00, 0x78, 0x56, 0x34, 0x12}, true, 0x12345678},
        {{'M', 'M', 0x00, 0x2A, 0x12, 0x34, 0x56, 0x78}, false, 0x12345678},
        // The offset is not checked against the file.
        {{'I', 'I', 0x2A, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, true, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        auto file = file_of(c.header);
        TiffReader reader(file.path());
        EXPECT_EQ(reader.read_header(), c.ifd0);
        EXPECT_EQ(reader.little_endian, c.little);
    }
}

TEST(Reader, ValuesFollowTheFileByteOrder) {
    const std::vector<uint8_t> body = {0x01, 0x02, 0x03, 0x04, 0xFE, 0xFF};
    for (bool little : {true, false}) {
        std::vector<uint8_t> bytes = little ? std::vector<uint8_t>{'I', 'I', 0x2A, 0, 8, 0, 0, 0}
                                            : std::vector<uint8_t>{'M', 'M', 0, 0x2A, 0, 0, 0, 8};
        bytes.insert(bytes.end(), body.begin(), body.end());
        auto file = file_of(bytes);
        TiffReader reader(file.path());
        reader.read_header();
        SCOPED_TRACE(little ? "II" : "MM");
        // Reads are positioned: out of order, and the same offset twice.
        EXPECT_EQ(reader.read_u16_at(12), little ? 0xFFFE : 0xFEFF);
        EXPECT_EQ(reader.read_u32_at(8), little ? 0x04030201u : 0x01020304u);
        EXPECT_EQ(reader.read_u16_at(9), little ? 0x0302 : 0x0203);
        EXPECT_EQ(reader.read_u32_at(8), little ? 0x04030201u : 0x01020304u);
        uint8_t raw[3] = {};
        reader.read_at(9, raw, 3);  // bytes are never reordered
        EXPECT_EQ(raw[0], 0x02);
        EXPECT_EQ(raw[2], 0x04);
    }
}

TEST(Reader, HeaderFailures) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    const Case cases[] = {
        {"mixed mark IM", {'I', 'M', 0x2A, 0, 8, 0, 0, 0}, "Invalid TIFF byte order mark"},
        {"mixed mark MI", {'M', 'I', 0, 0x2A, 0, 0, 0, 8}, "Invalid TIFF byte order mark"},
        {"lower case", {'i', 'i', 0x2A, 0, 8, 0, 0, 0}, "Invalid TIFF byte order mark"},
        {"empty file", {}, "Invalid TIFF byte order mark"},
        {"one byte", {'I'}, "Invalid TIFF byte order mark"},
        {"42 in the other order, II", {'I', 'I', 0x00, 0x2A, 8, 0, 0, 0},
         "Invalid TIFF magic number: 10752"},
        {"42 in the other order, MM", {'M', 'M', 0x2A, 0x00, 0, 0, 0, 8},
         "Invalid TIFF magic number: 10752"},
        {"BigTIFF", {'I', 'I', 0x2B, 0x00, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "Invalid TIFF magic number: 43"},
        {"magic cut off", {'I', 'I', 0x2A}, "Read failed at offset 2 len 2"},
        {"offset cut off", {'M', 'M', 0x00, 0x2A, 0, 0}, "Read failed at offset 4 len 4"},
        {"offset cut off, 7 bytes", {'I', 'I', 0x2A, 0, 8, 0, 0}, "Read failed at offset 4 len 4"},
    };
    for (const Case& c : cases) {
        auto file = file_of(c.bytes);
        TiffReader reader(file.path());
        EXPECT_EQ(error_of([&] { reader.read_header(); }), c.message) << c.what;
    }
}

TEST(Reader, OpenFailures) {
    const std::string missing = testing::TempDir() + "no such dir/missing.dng";
    EXPECT_EQ(error_of([&] { TiffReader reader(missing); }), "Cannot open file: " + missing);

    // A directory may open, but reading it gives no byte order mark.
    EXPECT_EQ(error_of([&] {
                  TiffReader reader(testing::TempDir());
                  reader.read_header();
              }),
              "Invalid TIFF byte order mark");
}

TEST(Reader, ReadAtDeliversAllBytesOrFails) {
    std::vector<uint8_t> bytes = {'I', 'I', 0x2A, 0, 8, 0, 0, 0};
    for (uint8_t i = 0; i < 8; ++i) bytes.push_back(uint8_t(0xA0 + i));  // 16 bytes in all
    auto file = file_of(bytes);
    TiffReader reader(file.path());
    reader.read_header();

    uint8_t buf[8] = {};
    reader.read_at(12, buf, 4);  // ends exactly at the end of the file
    EXPECT_EQ(buf[3], 0xA7);

    // A read of nothing succeeds anywhere and leaves the buffer alone.
    uint8_t untouched[2] = {0x55, 0x55};
    reader.read_at(3, untouched, 0);
    reader.read_at(1000, untouched, 0);
    reader.read_at(3, nullptr, 0);
    EXPECT_EQ(untouched[0], 0x55);

    struct Case {
        uint64_t offset, length;
        std::string message;
    };
    const Case failures[] = {
        {13, 4, "Read failed at offset 13 len 4"},
        {16, 1, "Read failed at offset 16 len 1"},
        {0, 17, "Read failed at offset 0 len 17"},
        // Numbers beyond any stream offset are reported, not wrapped.
        {uint64_t(1) << 40, 2, "Read failed at offset 1099511627776 len 2"},
        {8, UINT64_MAX, "Read failed at offset 8 len 18446744073709551615"},
        {UINT64_MAX, 1, "Read failed at offset 18446744073709551615 len 1"},
    };
    for (const Case& c : failures) {
        EXPECT_EQ(error_of([&] { reader.read_at(c.offset, buf, c.length); }), c.message);
    }
    EXPECT_EQ(error_of([&] { reader.read_u32_at(14); }), "Read failed at offset 14 len 4");
    EXPECT_EQ(error_of([&] { reader.read_u16_at(15); }), "Read failed at offset 15 len 2");
}

}  // namespace
