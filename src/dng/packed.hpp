// Uncompressed samples of 8 to 16 bits, as TIFF packs them.
#pragma once

#include <cstdint>

namespace dng {

// Unpacks `count` samples of `bits` bits (8 to 16) from `in` into `out`.
// Samples of fewer than 16 bits are packed most significant bit first with
// no regard to the byte order; 16-bit samples are words in the file's byte
// order (`little_endian`). `in` holds at least ceil(count * bits / 8) bytes.
void unpack_samples(const uint8_t* in, uint32_t bits, bool little_endian, uint64_t count,
                    uint16_t* out);

// Bytes of one stored row of `samples` samples of `bits` bits: rows start on
// a byte boundary.
inline uint64_t packed_row_bytes(uint64_t samples, uint32_t bits) {
    return (samples * bits + 7) / 8;
}

}  // namespace dng
