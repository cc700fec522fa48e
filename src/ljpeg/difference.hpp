// Decoding one difference: a Huffman code and its additional bits, read with
// the bit reader and a table. Two decoders: the plain one applies the
// end-of-data rules at every step; the fast one needs a whole sample's bits
// buffered and applies none.
#pragma once

#include <cstdint>

#include "ljpeg/bit_reader.hpp"
#include "ljpeg/hints.hpp"
#include "ljpeg/huffman.hpp"

namespace dng::ljpeg_detail {

// The plain decoder. After the data is used up, the lookup sees the
// remaining bits followed by zeros and a code takes at most what is left; a
// category whose additional bits are not all there reads them as 0 and takes
// nothing.
inline uint32_t decode_plain(BitReader& br, const HuffmanTable& t) {
    if (br.bits < 16) refill(br);  // fewer than 16 afterwards: the data is used up
    const Code code = find_code(t, static_cast<uint32_t>(br.buf >> 48));
    br.buf <<= code.length;
    br.bits = br.bits > code.length ? br.bits - code.length : 0;
    const uint32_t s = code.category;
    if (s == 0) return 0;
    if (s == 16) return 32768;
    if (br.bits < s) {
        refill(br);
        if (br.bits < s) return extend(0, s);
    }
    const uint32_t v = static_cast<uint32_t>(br.buf >> (64 - s));
    br.buf <<= s;
    br.bits -= s;
    return extend(v, s);
}

// What decode_rest took: the buffer after it, the bits and the difference.
// Sixteen bytes, so returned in registers.
struct Taken {
    uint64_t buf;
    uint32_t bits;
    uint32_t difference;
};

// The rest of decode_fast for an entry that is not complete (one sample in
// 20): a code longer than kFastBits bits, or additional bits that do not fit
// the index. Out of line, and on values only, so that the caller's reader
// stays in registers.
LJPEG_NOINLINE Taken decode_rest(uint64_t buf, const HuffmanTable& t, uint32_t entry);

// The fast decoder, for when at least kMaxSampleBits bits are buffered: no
// step can then run out of bits.
//
// With kRefill it also tops the buffer up, while the lookup is under way: the
// lookup takes the longest on the way from one sample to the next (index,
// load, shift), and the new bits land below the unread ones without changing
// the index. After a refill 56 bits or more are buffered, and a sample seldom
// takes more than 25 bits: refilling every other sample keeps 31 bits or more
// at the start of nearly every sample.
template <bool kRefill>
LJPEG_INLINE uint32_t decode_fast(BitReader& br, const HuffmanTable& t) {
    const uint32_t entry = t.fast[br.buf >> (64 - kFastBits)];
    if constexpr (kRefill) refill(br);
    if (LJPEG_LIKELY(entry < kCompleteLimit)) {  // code and difference in one
        // At most 31 bits: "& 63" is what a 64-bit shift instruction applies
        // to its count anyway, so it costs nothing on the way to the next
        // lookup.
        const uint32_t length = entry & 63;
        br.buf <<= length;
        br.bits -= length;
        return entry >> 8;
    }
    const Taken taken = decode_rest(br.buf, t, entry);
    br.buf = taken.buf;
    br.bits -= taken.bits;
    return taken.difference;
}

// Makes sure the next sample's bits are buffered; false when the data left is
// too short for that, and the plain decoder has to take over. As decode_fast
// refills every other sample, this seldom has to.
LJPEG_INLINE bool ensure_sample_bits(BitReader& br) {
    if (LJPEG_LIKELY(br.bits >= kMaxSampleBits)) return true;
    refill(br);
    return br.bits >= kMaxSampleBits;
}

}  // namespace dng::ljpeg_detail
