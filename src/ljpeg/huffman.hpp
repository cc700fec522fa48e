// Huffman tables of the decoder.
//
// Lossless JPEG codes a difference as a Huffman code for its category s (the
// number of significant bits of the difference, 0 to 16), followed by s
// additional bits that pick the value within the category. The codes are
// canonical: the table lists how many codes each length 1 to 16 has and the
// categories in code order.
//
// Codes of up to kFastBits bits are decoded with one lookup in a table indexed
// by the next kFastBits bits. Where the code and its additional bits together
// fit in those bits, the entry holds the finished difference, so that one
// lookup decodes a whole sample: with typical camera tables (common
// categories 4 to 8 with codes of 2 to 5 bits) that is about 19 samples in
// 20. Longer codes are found by comparing the next 16 bits with the code
// range of each length. A small table stays in the level 1 cache beside the
// other components' tables and is quick to build, which counts, as every
// tile of a DNG file brings its own tables: a tile of 65536 samples with two
// tables of 65536 entries would build two entries per sample.
#pragma once

#include <cstdint>

#include "ljpeg/hints.hpp"

namespace dng::ljpeg_detail {

constexpr int kFastBits = 12;
constexpr uint32_t kFastSize = 1u << kFastBits;

// A fast table entry:
//   bits 0-7    the number of bits that the entry consumes;
//   bits 24-31  0: the entry is complete, and bits 8-23 hold the difference
//               modulo 2^16 (the sample mask never keeps more than 16 bits);
//               1 to 15: bits 0-7 hold the code length, and this is the
//               category, whose additional bits are still to be read;
//               kSlowKind: no code of at most kFastBits bits begins here, or
//               its category is above 16.
// So an entry below 2^24 is complete, and shifted right by 8 it is the
// difference.
constexpr uint32_t kSlowKind = 0xFF;
constexpr uint32_t kSlowEntry = kSlowKind << 24;
constexpr uint32_t kCompleteLimit = 1u << 24;

struct HuffmanTable {
    uint32_t fast[kFastSize];
    // The codes of length L are first[L] to first[L] + count[L] - 1; their
    // categories are values[offset[L]] onwards, in code order.
    uint32_t first[17];
    uint32_t count[17];
    uint32_t offset[17];
    uint8_t values[256];
};

// The s additional bits v (1 <= s <= 15) read as the difference, modulo
// 2^32. Values below 2^(s-1) are the negative half: v - (2^s - 1).
LJPEG_INLINE uint32_t extend(uint32_t v, uint32_t s) {
    // Without a branch: the sign is as good as random.
    const uint32_t negative = (v >> (s - 1)) ^ 1;
    return v - (negative << s) + negative;
}

// Builds a table from the 16 counts and `total` (at most 256) categories of a
// DHT table. Throws kInvalidTable when the counts give more codes of some
// length than the length holds.
void build_table(HuffmanTable& t, const uint8_t* counts, const uint8_t* values, uint32_t total);

struct Code {
    uint32_t length;
    uint32_t category;
};

// The code that the next 16 bits (`index`) begin with. Throws kInvalidCode
// when none does, or when its category is above 16.
Code find_code(const HuffmanTable& t, uint32_t index);

}  // namespace dng::ljpeg_detail
