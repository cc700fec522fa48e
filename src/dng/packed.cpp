#include "dng/packed.hpp"

#include <cstring>

namespace dng {

namespace {

// Two 12-bit samples in three bytes: the common packing of drone and cinema
// cameras, worth a loop without the bit buffer.
void unpack_12(const uint8_t* in, uint64_t count, uint16_t* out) {
    uint64_t i = 0;
    for (; i + 2 <= count; i += 2, in += 3) {
        out[i] = static_cast<uint16_t>(in[0] << 4 | in[1] >> 4);
        out[i + 1] = static_cast<uint16_t>((in[1] & 0x0F) << 8 | in[2]);
    }
    if (i < count) out[i] = static_cast<uint16_t>(in[0] << 4 | in[1] >> 4);
}

}  // namespace

void unpack_samples(const uint8_t* in, uint32_t bits, bool little_endian, uint64_t count,
                    uint16_t* out) {
    if (count == 0) return;  // `in` and `out` may be null then
    if (bits == 8) {
        for (uint64_t i = 0; i < count; ++i) out[i] = in[i];
        return;
    }
    if (bits == 16) {
        std::memcpy(out, in, count * 2);
        const bool native_little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
        if (little_endian != native_little) {
            for (uint64_t i = 0; i < count; ++i) out[i] = static_cast<uint16_t>(out[i] << 8 | out[i] >> 8);
        }
        return;
    }
    if (bits == 12) return unpack_12(in, count, out);
    // Any other width: a bit buffer fed a byte at a time. Invariant: held
    // < bits before a fill, so at most 15 + 8 bits are ever held.
    const uint32_t mask = (1u << bits) - 1;
    uint32_t buffer = 0, held = 0;
    for (uint64_t i = 0; i < count; ++i) {
        while (held < bits) {
            buffer = buffer << 8 | *in++;
            held += 8;
        }
        held -= bits;
        out[i] = static_cast<uint16_t>((buffer >> held) & mask);
    }
}

}  // namespace dng
