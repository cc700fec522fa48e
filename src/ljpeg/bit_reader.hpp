// The bit reader of the entropy-coded data.
//
// The data is read most significant bit first. A data byte FF is followed by
// a stuffed 00, which is dropped; FF followed by anything else is a marker and
// ends the data, as does FF as the very last byte. Nothing after that point
// is taken. Once the data is used up, the decoder goes on from zero bits.
//
// Without restart intervals a restart marker ends the data like any other
// marker. With them, the data of each interval ends at its restart marker,
// and take_restart_marker steps over the marker to the next interval's data.
#pragma once

#include <cstdint>
#include <cstring>

#include "ljpeg/hints.hpp"

namespace dng::ljpeg_detail {

// The most bits one sample takes: a 16-bit code and 15 additional bits
// (category 16 has no additional bits).
constexpr uint32_t kMaxSampleBits = 31;

// The first FF byte in [p, end), or end. Out of line: it runs about once
// every 256 bytes.
LJPEG_NOINLINE const uint8_t* find_ff(const uint8_t* p, const uint8_t* end);

struct BitReader {
    // The unread bits, the oldest at bit 63. The bits below the count are
    // either zero or already the data bits that follow (a wide refill loads
    // part of a byte that it does not yet count); once the data is used up
    // they are zero, so a lookup there sees the zero bits it must see.
    uint64_t buf = 0;
    uint32_t bits = 0;             // unread bits in buf, 0 to 63
    const uint8_t* pos = nullptr;  // next byte to take
    const uint8_t* end = nullptr;  // end of the data; moved to a marker once met
    // The first FF byte at or after pos, or end. The bytes before it are data
    // bytes as they stand: no stuffing, no marker.
    const uint8_t* ff = nullptr;

    // Starts reading entropy-coded data at `begin`, with nothing buffered.
    void start(const uint8_t* begin, const uint8_t* stop) {
        buf = 0;
        bits = 0;
        pos = begin;
        end = stop;
        ff = find_ff(begin, stop);
    }

    // Takes bytes one at a time while fewer than 56 bits are buffered, so that
    // it ends with 56 to 63 bits or with the data used up. (When bytes are
    // taken makes no difference to the decoding, only which bits there are.)
    LJPEG_INLINE void fill() {
        while (bits < 56 && pos < end) {
            const uint8_t byte = *pos;
            if (byte == 0xFF) {
                if (end - pos < 2 || pos[1] != 0) {
                    end = pos;  // a marker, or FF as the last byte
                    return;
                }
                pos += 2;  // FF 00 is the data byte FF
            } else {
                pos += 1;
            }
            buf |= static_cast<uint64_t>(byte) << (56 - bits);
            bits += 8;
        }
        if (ff < pos) ff = find_ff(pos, end);
    }
};

LJPEG_INLINE uint64_t load_be64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap64(v);
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
#endif
}

// Tops the buffer up to 56 to 63 bits, or to all that is left. When the next
// 8 bytes come before the next FF, one load takes as many whole bytes as fit;
// otherwise bytes are taken one at a time. In 14-bit raw data about one byte
// in 256 is FF, so about 2 refills in 100 go byte by byte. Needs bits <= 63,
// so that the shift is defined.
LJPEG_INLINE void refill(BitReader& br) {
    if (LJPEG_LIKELY(br.ff - br.pos >= 8)) {
        br.buf |= load_be64(br.pos) >> br.bits;
        br.pos += 7 - (br.bits >> 3);  // the whole bytes that fit
        br.bits |= 56;                 // = bits + 8 * those bytes
    } else {
        br.fill();
    }
}

// Ends a restart interval whose samples are all decoded: the bits left of the
// current byte are padding and are dropped; then, after any fill bytes FF,
// the restart marker RSTm (FF D0 + m, m = 0 to 7) must follow at once. The
// reader goes on with the next interval's data after the marker, which runs
// to `stream_end` or to the next marker. Throws kRestartMarker when a whole
// byte of data is left unread, or when the marker is missing or another one.
void take_restart_marker(BitReader& br, const uint8_t* stream_end, uint32_t m);

}  // namespace dng::ljpeg_detail
