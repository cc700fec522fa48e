// unpack_samples: uncompressed samples of 8 to 16 bits against a plain
// bit-by-bit packer.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "dng/packed.hpp"

namespace {

using dng::packed_row_bytes;
using dng::unpack_samples;

// Samples as a TIFF row stores them: one bit string, most significant bit of
// each sample first, the last byte filled with zero bits. With
// `little_endian`, 16-bit samples are words with their low byte first.
std::vector<uint8_t> pack(const std::vector<uint16_t>& samples, unsigned bits, bool little_endian) {
    std::vector<uint8_t> out((samples.size() * bits + 7) / 8, 0);
    size_t at = 0;
    for (uint16_t v : samples) {
        for (int b = int(bits) - 1; b >= 0; --b, ++at) {
            if ((v >> b) & 1) out[at / 8] |= uint8_t(0x80 >> (at % 8));
        }
    }
    if (bits == 16 && little_endian) {
        for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
    }
    return out;
}

std::vector<uint16_t> random_samples(size_t count, unsigned bits, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint16_t> v(count);
    for (uint16_t& x : v) x = uint16_t(rng() & ((1u << bits) - 1));
    // The extremes at both ends, where a bit buffer starts and runs dry.
    if (count >= 2) {
        v.front() = uint16_t((1u << bits) - 1);
        v.back() = uint16_t((1u << bits) - 1);
    }
    return v;
}

// Unpacks from a buffer of exactly the packed size (a sanitizer build sees
// any read beyond it) into one of count + 1 samples, the last a sentinel.
std::vector<uint16_t> unpacked(const std::vector<uint8_t>& bytes, unsigned bits, bool little_endian,
                               size_t count) {
    std::vector<uint16_t> out(count + 1, 0xBEEF);
    static const uint8_t kNothing = 0;  // a valid pointer to no bytes to read
    unpack_samples(bytes.empty() ? &kNothing : bytes.data(), bits, little_endian, count, out.data());
    EXPECT_EQ(out.back(), 0xBEEF) << "wrote past " << count << " samples";
    out.pop_back();
    return out;
}

// Counts that end a bit string anywhere within a byte, and counts long enough
// to run any unrolled loop through its body several times.
const size_t kCounts[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 1001};

class EveryWidth : public testing::TestWithParam<unsigned> {};

TEST_P(EveryWidth, MatchesTheBitByBitPacker) {
    const unsigned bits = GetParam();
    for (size_t count : kCounts) {
        for (bool little : {true, false}) {
            SCOPED_TRACE(testing::Message() << count << " samples, " << (little ? "II" : "MM"));
            const std::vector<uint16_t> samples = random_samples(count, bits, bits * 1000 + count);
            const std::vector<uint8_t> bytes = pack(samples, bits, little);
            ASSERT_EQ(bytes.size(), packed_row_bytes(count, bits));
            EXPECT_EQ(unpacked(bytes, bits, little, count), samples);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Packed, EveryWidth, testing::Range(8u, 17u),
                         [](const auto& info) { return std::to_string(info.param) + "bit"; });

// Below 16 bits the samples are a bit string, whatever the byte order; the
// padding bits of a row's last byte are not read into any sample.
class BelowSixteen : public testing::TestWithParam<unsigned> {};

TEST_P(BelowSixteen, BitStringsIgnoreTheByteOrderAndThePadding) {
    const unsigned bits = GetParam();
    for (size_t count : kCounts) {
        SCOPED_TRACE(count);
        const std::vector<uint16_t> samples = random_samples(count, bits, count);
        std::vector<uint8_t> bytes = pack(samples, bits, false);
        const unsigned padding = unsigned(bytes.size() * 8 - count * bits);
        if (padding > 0) bytes.back() |= uint8_t((1u << padding) - 1);
        EXPECT_EQ(unpacked(bytes, bits, true, count), samples);
        EXPECT_EQ(unpacked(bytes, bits, false, count), samples);
    }
}

INSTANTIATE_TEST_SUITE_P(Packed, BelowSixteen, testing::Range(8u, 16u),
                         [](const auto& info) { return std::to_string(info.param) + "bit"; });

TEST(Packed, SixteenBitWordsFollowTheFileByteOrder) {
    const std::vector<uint8_t> bytes = {0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF};
    EXPECT_EQ(unpacked(bytes, 16, true, 3), (std::vector<uint16_t>{0x3412, 0xCDAB, 0xFF00}));
    EXPECT_EQ(unpacked(bytes, 16, false, 3), (std::vector<uint16_t>{0x1234, 0xABCD, 0x00FF}));
}

TEST(Packed, KnownBytes) {
    // 12-bit: ABC DEF in three bytes; a lone sample in the high 12 bits of two.
    EXPECT_EQ(unpacked({0xAB, 0xCD, 0xEF}, 12, true, 2), (std::vector<uint16_t>{0xABC, 0xDEF}));
    EXPECT_EQ(unpacked({0xAB, 0xC0}, 12, true, 1), (std::vector<uint16_t>{0xABC}));
    // 10-bit: 1111111111 0000000001 0101010101 1010101010, five whole bytes.
    EXPECT_EQ(unpacked({0xFF, 0xC0, 0x15, 0x56, 0xAA}, 10, false, 4),
              (std::vector<uint16_t>{0x3FF, 0x001, 0x155, 0x2AA}));
    // 14-bit: 3FFF and 0001 take 28 bits, the last 4 padding.
    EXPECT_EQ(unpacked({0xFF, 0xFC, 0x00, 0x10}, 14, true, 2), (std::vector<uint16_t>{0x3FFF, 0x0001}));
}

TEST(Packed, RowBytes) {
    EXPECT_EQ(packed_row_bytes(0, 12), 0u);
    EXPECT_EQ(packed_row_bytes(1, 12), 2u);
    EXPECT_EQ(packed_row_bytes(3, 12), 5u);
    EXPECT_EQ(packed_row_bytes(1888, 14), 3304u);  // the Magic Lantern sample's rows
    EXPECT_EQ(packed_row_bytes(3, 10), 4u);
    EXPECT_EQ(packed_row_bytes(5, 8), 5u);
    EXPECT_EQ(packed_row_bytes(5, 16), 10u);
    // Tile rows of 2^32 - 1 pixels of 65535 samples stay far below 2^64.
    EXPECT_EQ(packed_row_bytes(uint64_t(0xFFFFFFFF) * 65535, 16), uint64_t(0xFFFFFFFF) * 65535 * 2);
}

}  // namespace
